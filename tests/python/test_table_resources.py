"""The SuperOpt table under scarce resources, each call in a child process with its own limits: a
cap on threads (the table loader, the chunk runner and the table build run their work on the
calling thread and give the same circuit) and sparse cache files that declare far more records
than they hold (they cost what they hold, and are replaced)."""

import collections
import grp
import os
import pwd
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

import pytest

from circuit_oracle import random_circuit
from package_path import package_dir

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx", "cz"]
SOURCE = random_circuit(11, num_qubits=4, num_gates=120, kinds=CLIFFORD_T)

CHILD = """
import sys, vorn._native as native
kwargs = eval(sys.argv[1])
out, report = native._optimize_qasm(sys.stdin.read(), **kwargs)
sys.stdout.write(out)
"""

# Appended to a child: writes to stderr the threads the process runs ("live": the caller and the
# pool's workers) and how many more it may start under its cap now ("room").
THREAD_REPORT = """
import os, threading
def thread_report():
    live = len(os.listdir("/proc/self/task"))
    release, held = threading.Event(), []
    while len(held) < 64:
        thread = threading.Thread(target=release.wait)
        try:
            thread.start()
        except RuntimeError:
            break
        held.append(thread)
    release.set()
    for thread in held:
        thread.join()
    sys.stderr.write(f"\\nthreads {live} {len(held)}\\n")
"""

# Tells whether this process may start a thread.
PROBE = """
import threading
try:
    threading.Thread(target=lambda: None).start()
    print("granted")
except RuntimeError:
    print("refused")
"""


def child_env(cache_dir, packages=None):
    env = dict(os.environ, VORN_CACHE_DIR=cache_dir, PYTHONPATH=packages or package_dir())
    env.pop("RAYON_NUM_THREADS", None)
    return env


def thread_capped(command, uid, nproc=1):
    """`command` run as `uid` with RLIMIT_NPROC at `nproc` (the process itself counts). The kernel
    enforces the cap only for an unprivileged user, and counts every task of that user against
    it, so `uid` must have none (see free_uid)."""
    setpriv = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
    return setpriv + ["prlimit", f"--nproc={nproc}", "--"] + command


def users_with_tasks():
    """The real users of all processes on the machine."""
    users = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        users.add(int(fields["Uid"].split()[0]))
    return users


def has_entry(lookup, number):
    try:
        lookup(number)
    except KeyError:
        return False
    return True


# Where free_uid looks: far above the users and groups a system hands out. The start moves with
# this process's id, so that test runs side by side on one machine take different users.
FREE_UID_BASE = 0x70000000


def mapped_uid_ranges():
    """The uids a child can be switched to, [begin, end) each: in a user namespace (a rootless
    container, say) only those its uid map holds."""
    try:
        with open("/proc/self/uid_map") as f:
            return [(int(inside), int(inside) + int(count)) for inside, _, count in (line.split() for line in f)]
    except OSError:
        return [(0, 1 << 32)]


def free_uid():
    """A uid that no task on the machine runs as and that has no passwd or group entry, so that the
    thread cap of a child run as it counts that child's tasks alone; None when there is none. Looked
    for from FREE_UID_BASE up, or where the uid map ends below that."""
    busy = users_with_tasks()
    offset = (os.getpid() % (1 << 20)) * 16
    for begin, end in mapped_uid_ranges():
        start = FREE_UID_BASE + offset if begin <= FREE_UID_BASE + offset + 4096 <= end else max(begin, end - 8192)
        for uid in range(start, min(end, start + 4096)):
            if uid not in busy and not has_entry(pwd.getpwuid, uid) and not has_entry(grp.getgrgid, uid):
                return uid
    return None


# A directory for thread-capped children, and the user they run as.
Place = collections.namedtuple("Place", "dir uid")


def run_child(script, args, source, place, nproc=None):
    """The child's output and its thread report (live, room), run in `place` (see shared_place)
    with RLIMIT_NPROC at `nproc` when given."""
    command = [sys.executable, "-c", THREAD_REPORT + script + "thread_report()\n"] + args
    if nproc is not None:
        command = thread_capped(command, place.uid, nproc)
    done = subprocess.run(command, input=source, capture_output=True, text=True, cwd=place.dir,
                          env=child_env(os.path.join(place.dir, "cache"), os.path.join(place.dir, "packages")),
                          timeout=300)
    assert done.returncode == 0, done.stderr
    _, live, room = done.stderr.split()[-3:]
    return done.stdout, int(live), int(room)


@pytest.fixture
def shared_place():
    """A directory that the unprivileged user of a thread-capped child can use: a copy of the
    package (the build tree may be private to its owner) and a cache directory; and a user of the
    child's own, with no task on the machine."""
    if shutil.which("prlimit") is None or shutil.which("setpriv") is None:
        pytest.skip("prlimit and setpriv are needed to cap threads")
    if os.geteuid() != 0:
        pytest.skip("the cap is counted against the tasks of a user: only root can give a child a user of its own")
    uid = free_uid()
    if uid is None:
        pytest.skip(f"no uid without tasks or entries found above {FREE_UID_BASE}")
    place = tempfile.mkdtemp(prefix="vorn-thread-cap-")
    try:
        shutil.copytree(os.path.join(package_dir(), "vorn"), os.path.join(place, "packages", "vorn"))
        os.mkdir(os.path.join(place, "cache"))
        for root, dirs, files in os.walk(place):
            os.chmod(root, 0o777)
            for name in files:
                os.chmod(os.path.join(root, name), 0o755)
        probe = subprocess.run(thread_capped([sys.executable, "-c", "import vorn._native\n" + PROBE], uid),
                               capture_output=True, text=True, cwd=place,
                               env=child_env(place, os.path.join(place, "packages")))
        if probe.stdout.strip() != "refused":
            pytest.skip("no thread cap can be set here: " + (probe.stderr.strip() or probe.stdout.strip()))
        yield Place(place, uid)
    finally:
        shutil.rmtree(place)


def pool_workers_wanted():
    """The workers a parallel call's pool asks for here: one fewer than the CPUs."""
    return len(os.sched_getaffinity(0)) - 1


@pytest.mark.parametrize(
    "kwargs, pool",
    [
        # The default table is stored by the uncapped call first: the capped call loads it warm.
        ({"level": "O3"}, False),
        # The chunk runner, and a table build (its own size, so that the capped call builds it).
        ({"level": "O2", "parallel": True}, True),
        ({"passes": ["SuperOpt"], "superopt_qubits": 2, "superopt_window_gates": 6}, True),
    ],
    ids=["warm O3 table load", "chunk runner", "table build"],
)
# No thread at all, or two besides the main one: fewer than the pool and the loader ask for.
@pytest.mark.parametrize("nproc", [1, 3], ids=["no thread", "two threads"])
def test_thread_cap_gives_the_same_circuit(shared_place, kwargs, pool, nproc):
    if pool and nproc - 1 >= pool_workers_wanted():
        pytest.skip(f"a pool on {pool_workers_wanted() + 1} CPUs gets all the workers it asks for under this cap")
    uncapped, _, _ = run_child(CHILD, [repr(kwargs)], SOURCE, shared_place)
    murm = os.path.join(shared_place.dir, "cache", "murm")
    if "superopt_qubits" in kwargs:
        shutil.rmtree(murm)
    stored = {}
    if kwargs == {"level": "O3"}:
        # A rebuild gives the same circuit too, but stores a new file by rename: with the folder
        # writable by the capped user, an unchanged file shows that the call loaded it.
        os.chmod(murm, 0o777)
        stored = {name: os.stat(os.path.join(murm, name)) for name in os.listdir(murm)}
        assert stored
    out, live, room = run_child(CHILD, [repr(kwargs)], SOURCE, shared_place, nproc)
    assert out == uncapped
    # The pool kept the workers the cap granted, and no other thread of the call outlived it.
    assert (live, room) == ((nproc, 0) if pool else (1, nproc - 1))
    for name, before in stored.items():
        after = os.stat(os.path.join(murm, name))
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), name


# Several threads of the program call in parallel under a cap, after a call with nothing to do has
# created the pool. The callers start first (a caller the cap refuses runs on the main thread) and
# stay until all calls are done, so the pool's workers get exactly the slots the callers left. A
# start the cap refuses (a table load's short-lived threads may hold the slot at that moment) is
# tried again only by a loop that comes 10 ms later, and the calls may all end before then: one
# more call, on the main thread 20 ms after the others, gives the pool that loop.
CALLERS = """
import sys, threading, vorn._native as native
callers, kwargs = int(sys.argv[1]), eval(sys.argv[2])
source = sys.stdin.read()
native._optimize_qasm("", level="O1", parallel=True)
created_with_workers = len(os.listdir("/proc/self/task")) - 1
go, done = threading.Event(), threading.Event()
outs = [None] * callers
def call(i):
    go.wait()
    outs[i] = native._optimize_qasm(source, **kwargs)[0]
def caller(i):
    call(i)
    done.wait()
started, inline = [], []
for i in range(callers):
    thread = threading.Thread(target=caller, args=(i,))
    try:
        thread.start()
        started.append(thread)
    except RuntimeError:
        inline.append(i)
go.set()
for i in inline:
    call(i)
while any(out is None for out in outs):
    threading.Event().wait(0.01)
threading.Event().wait(0.02)
outs.append(native._optimize_qasm(source, **kwargs)[0])
live = len(os.listdir("/proc/self/task")) - len(started)
done.set()
for thread in started:
    thread.join()
sys.stdout.write(repr((created_with_workers, len(started), live, outs)))
"""

CALLERS_SOURCE = random_circuit(29, num_qubits=6, num_gates=600, kinds=CLIFFORD_T + ["rz"])


@pytest.mark.parametrize(
    "callers, kwargs, nproc",
    [
        (6, {"level": "O2", "parallel": True}, 5),
        (6, {"level": "O2", "parallel": True}, 8),
        (3, {"level": "O1", "parallel": True}, 4),
        (3, {"level": "O1", "parallel": True}, 6),
    ],
    ids=["O2, callers take every slot", "O2, a slot left for a worker", "O1, callers take every slot",
         "O1, two slots left for workers"],
)
def test_parallel_callers_under_a_cap_give_the_uncapped_circuits(shared_place, callers, kwargs, nproc):
    args = [str(callers), repr(kwargs)]
    expected, _, _ = run_child(CALLERS, args, CALLERS_SOURCE, shared_place)
    created_with_workers, _, _, expected_outs = eval(expected)
    assert created_with_workers == 0  # a call with nothing to run in parallel starts no worker
    out, _, _ = run_child(CALLERS, args, CALLERS_SOURCE, shared_place, nproc)
    created_with_workers, started, live, outs = eval(out)
    assert outs == expected_outs
    assert started == min(callers, nproc - 1)
    slots = nproc - 1 - started
    if pool_workers_wanted() < slots:
        pytest.skip(f"a pool on {pool_workers_wanted() + 1} CPUs asks for fewer workers than the cap leaves")
    assert live == 1 + slots


# The table build is the pool's first user here (a pass list of SuperOpt alone makes no pool), so
# the pool takes its size from the environment: one far beyond any thread count the system grants,
# which must cost only the workers started, and give the default size's circuit. The children run
# with MEMORY_CAP bytes of address space, so that memory taken in proportion to the size fails
# however much the machine has, or leaves no room to start workers. The pool starts a worker for each
# range of the build while the system grants them, so the table is a small one (146 ranges beyond
# the caller's; over a hundred workers start under the cap), where the default table's build has
# thousands.
def test_a_huge_pool_size_builds_the_default_sizes_table(tmp_path):
    kwargs = {"passes": ["SuperOpt"], "superopt_qubits": 2, "superopt_window_gates": 4}
    script = THREAD_REPORT + CHILD + "thread_report()\n"

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))

    def run(cache, num_threads=None):
        """The circuit, and the threads the child ran at its end (the pool keeps its workers)."""
        env = child_env(str(tmp_path / cache))
        if num_threads is not None:
            env["RAYON_NUM_THREADS"] = num_threads
        done = subprocess.run([sys.executable, "-c", script, repr(kwargs)], input=SOURCE, capture_output=True,
                              text=True, env=env, preexec_fn=cap, timeout=100)
        assert done.returncode == 0, done.stderr
        _, live, _ = done.stderr.split()[-3:]
        return done.stdout, int(live)

    huge, huge_threads = run("huge", "4000000000")
    default, default_threads = run("default")
    assert huge == default
    # The huge pool started workers beyond the default one's: it took room for them as they came.
    assert huge_threads > default_threads


H_ONLY = {"passes": ["SuperOpt"], "superopt_qubits": 1, "superopt_gates": "h"}
H_SOURCE = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nh q[0];\nh q[0];\nh q[0];\n'
MEMORY_CAP = 2 << 30


def run_with_memory_cap(kwargs, cache_dir):
    """The output of the call in a child with MEMORY_CAP bytes of address space, and the child's
    peak resident memory in KiB."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))

    script = CHILD + "import resource\nsys.stderr.write(str(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))\n"
    done = subprocess.run([sys.executable, "-c", script, repr(kwargs)], input=H_SOURCE, capture_output=True,
                          text=True, env=child_env(cache_dir), preexec_fn=cap, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout, int(done.stderr.split()[-1])


@pytest.mark.parametrize("declared", [2 * 10**8, 2**32], ids=["2e8 records", "2^32 records"])
def test_sparse_file_costs_what_it_holds_and_is_replaced(tmp_path, declared):
    kwargs = dict(H_ONLY, superopt_murm_entries=declared)
    expected, _ = run_with_memory_cap(kwargs, str(tmp_path))
    [name] = os.listdir(tmp_path / "murm")
    path = tmp_path / "murm" / name
    real = path.read_bytes()
    # Width 1's record count follows the header, the width count and width 0's count; the file is
    # then stretched without data to the size the count needs.
    edited = bytearray(real)
    edited[46:54] = struct.pack("<Q", declared)
    with open(path, "wb") as f:
        f.write(edited)
        f.truncate(len(edited) + 16 * declared)

    out, peak_kib = run_with_memory_cap(kwargs, str(tmp_path))
    assert out == expected
    # A fresh interpreter with the module takes a few tens of MB.
    assert peak_kib < 200 * 1024
    # The store put a good table in its place, which the next call loads.
    assert path.read_bytes() == real
    assert run_with_memory_cap(kwargs, str(tmp_path))[0] == expected
