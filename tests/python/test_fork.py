"""A process forked while its other threads are inside calls: the child has only the thread that
forked, and must still finish a call of its own, with the output of an unforked process. Where the
parent's calls have started pool workers (parallel calls, cold table builds), the child's call must
run on workers of its own; rotation synthesis runs nothing on the pool, so there it cannot tell.

Each case runs in a fresh process that keeps six threads busy with one kind of work and meanwhile
forks 40 children, each of which makes one parallel call: parallel calls; rotation synthesis, which
holds a process-wide lock through a whole synthesis; cold table builds."""

import collections
import itertools
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import vorn._native as native
from circuit_oracle import random_circuit
from package_path import package_dir

pytestmark = pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2,
                                reason="a child's pool starts workers only with two CPUs or more")

FORKS = 40
BUSY_THREADS = 6
# A sound child takes well under a second; one that waits for a thread it does not have never ends.
CHILD_TIMEOUT = 30.0

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx"]
PARALLEL_SOURCE = random_circuit(600, num_qubits=13, num_gates=600, kinds=CLIFFORD_T)
PARALLEL_ARGS = {"level": "O1", "parallel": True}
SYNTHESIS_ARGS = {"passes": ["DecomposeRotations"], "rz_epsilon": 1e-10, "parallel": True}
TABLE_SOURCE = random_circuit(60, num_qubits=4, num_gates=60, kinds=CLIFFORD_T)


def rotations(seed, count, exact):
    """One-qubit rotations: by multiples of pi/4 when `exact` (phase gates, no grid synthesis), else
    by angles that need a synthesis each."""
    rng = random.Random(seed)
    angle = (lambda: f"{rng.randrange(1, 8)}*pi/4") if exact else (lambda: repr(rng.uniform(0.1, 3.0)))
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', "qreg q[4];"]
    lines += [f"{rng.choice(['rz', 'rx', 'ry'])}({angle()}) q[{rng.randrange(4)}];" for _ in range(count)]
    return "\n".join(lines) + "\n"


def table_args(entries):
    # A small SuperOpt table: a cold build takes some tens to hundreds of milliseconds.
    return {"level": "O3", "superopt_qubits": 3, "superopt_window_gates": 25, "superopt_murm_entries": entries,
            "parallel": True}


# What the busy threads repeat; `k` numbers the calls of a run. Every synthesis is of new angles and
# every table of a new configuration, so each call synthesises and builds afresh.
BUSY_CALLS = {
    "parallel calls": lambda k: (PARALLEL_SOURCE, PARALLEL_ARGS),
    "rotation synthesis": lambda k: (rotations(f"busy {k}", 6, exact=False), SYNTHESIS_ARGS),
    "cold table builds": lambda k: (TABLE_SOURCE, table_args(20000 + k)),
}

# What each child makes. A child's rotations are exact: grid synthesis remembers answers for the
# whole process, and a remembered answer can change a later word, so words synthesised in a child
# could differ from an unforked process's whatever the fork does. Exact rotations still take the
# synthesis lock. A child's table is one the parent never builds, so the child builds it.
CHILD_CALLS = {
    "parallel calls": (PARALLEL_SOURCE, PARALLEL_ARGS),
    "rotation synthesis": (rotations("child", 200, exact=True), SYNTHESIS_ARGS),
    "cold table builds": (TABLE_SOURCE, table_args(10000)),
}

# Exit codes of a child, and what the parent calls them.
FINISHED, RAISED, WRONG_OUTPUT, NO_WORKERS = 0, 3, 4, 5
OUTCOMES = {FINISHED: "finished", RAISED: "raised", WRONG_OUTPUT: "wrong output", NO_WORKERS: "no workers of its own"}


def package_env(**extra):
    return dict(os.environ, PYTHONPATH=package_dir(), **extra)


@pytest.fixture(scope="module")
def unforked_outputs(tmp_path_factory):
    """The output of each child's call in a process that never forked."""
    script = ("import json, sys, vorn._native as native\n"
              "calls = json.load(sys.stdin)\n"
              "json.dump({case: native._optimize_qasm(source, **args)[0] for case, (source, args) in calls.items()},"
              " sys.stdout)\n")
    done = subprocess.run([sys.executable, "-c", script], input=json.dumps(CHILD_CALLS), capture_output=True,
                          text=True, env=package_env(VORN_CACHE_DIR=str(tmp_path_factory.mktemp("unforked"))),
                          timeout=300, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("case", list(CHILD_CALLS))
def test_a_child_forked_while_threads_are_busy_finishes_its_own_call(case, unforked_outputs, tmp_path):
    done = subprocess.run([sys.executable, __file__, case, str(tmp_path)], input=unforked_outputs[case],
                          capture_output=True, text=True, env=package_env(), timeout=600)
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout)
    assert outcomes == {"finished": FORKS}, f"{FORKS} children: {outcomes}"


# ---- The forking process ------------------------------------------------------------------------


class BusyThreads:
    """Threads that repeat a call until the block ends; an exception in one fails the run."""

    def __init__(self, call):
        self.call = call
        self.numbers = itertools.count()
        self.stop = threading.Event()
        self.started = threading.Barrier(BUSY_THREADS + 1)
        self.errors = []
        self.threads = [threading.Thread(target=self.loop) for _ in range(BUSY_THREADS)]

    def loop(self):
        self.started.wait()
        try:
            while not self.stop.is_set():
                source, args = self.call(next(self.numbers))
                native._optimize_qasm(source, **args)
        except BaseException as error:  # noqa: B036 - reported by the main thread
            self.errors.append(error)

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        self.started.wait()
        # Into their calls, past the first creation of the pool and the caches.
        time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for thread in self.threads:
            thread.join()
        if self.errors:
            raise self.errors[0]


def child_outcome(source, args, expected):
    """In the child: its call, then whether the output is right and the call had workers of its own."""
    try:
        text, _ = native._optimize_qasm(source, **args)
    except BaseException:  # noqa: B036 - any escape is a failed child
        return RAISED
    if text != expected:
        return WRONG_OUTPUT
    # The workers stay parked after the call; without any, the caller alone ran the loops.
    return FINISHED if len(os.listdir("/proc/self/task")) > 1 else NO_WORKERS


def reap(pid, deadline):
    """The child's outcome; a child still running at the deadline is killed and counted as hung."""
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.01)
    if os.WIFEXITED(status):
        return OUTCOMES.get(os.WEXITSTATUS(status), f"exit {os.WEXITSTATUS(status)}")
    return f"signal {os.WTERMSIG(status)}"


def fork_while_busy(case, workdir, expected):
    """Forks FORKS children at random moments while the busy threads of `case` run; their outcomes."""
    caches = os.path.join(workdir, "caches")
    os.environ["VORN_CACHE_DIR"] = os.path.join(caches, "parent")
    source, args = CHILD_CALLS[case]
    spacing = random.Random(case)
    children = []
    with BusyThreads(BUSY_CALLS[case]):
        for i in range(FORKS):
            time.sleep(spacing.uniform(0.0, 0.05))
            pid = os.fork()
            if pid == 0:
                code = RAISED
                try:
                    # A cache directory of its own, so that a table is built here, not read.
                    os.environ["VORN_CACHE_DIR"] = os.path.join(caches, f"child {i}")
                    code = child_outcome(source, args, expected)
                finally:
                    os._exit(code)
            children.append((pid, time.monotonic() + CHILD_TIMEOUT))
    outcomes = collections.Counter(reap(pid, deadline) for pid, deadline in children)
    # Some tens of megabytes of table files nobody reads again.
    shutil.rmtree(caches, ignore_errors=True)
    return outcomes


if __name__ == "__main__":
    json.dump(fork_while_busy(sys.argv[1], sys.argv[2], sys.stdin.read()), sys.stdout)
