"""The SuperOpt table under scarce resources, each call in a child process with its own limits: a
cap on threads (the table loader, the chunk runner and the table build run their work on the
calling thread and give the same circuit) and sparse cache files that declare far more records
than they hold (they cost what they hold, and are replaced)."""

import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

import pytest

from circuit_oracle import random_circuit

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx", "cz"]
SOURCE = random_circuit(11, num_qubits=4, num_gates=120, kinds=CLIFFORD_T)

CHILD = """
import sys, vorn._native as native
kwargs = eval(sys.argv[1])
out, report = native._optimize_qasm(sys.stdin.read(), **kwargs)
sys.stdout.write(out)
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


def package_dir():
    import vorn
    return os.path.dirname(os.path.dirname(os.path.abspath(vorn.__file__)))


def child_env(cache_dir, packages=None):
    env = dict(os.environ, VORN_CACHE_DIR=cache_dir, PYTHONPATH=packages or package_dir())
    env.pop("RAYON_NUM_THREADS", None)
    return env


def thread_capped(command, nproc=1):
    """`command` with RLIMIT_NPROC at `nproc` (the process itself counts), which the kernel enforces
    only for an unprivileged user: root runs it as nobody."""
    prefix = ["prlimit", f"--nproc={nproc}", "--"]
    if os.geteuid() == 0:
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + prefix
    return prefix + command


def optimize_in_child(kwargs, place, nproc=None):
    """The output of the call in a child that works in `place` (see shared_place), with RLIMIT_NPROC
    at `nproc` when given."""
    command = [sys.executable, "-c", CHILD, repr(kwargs)]
    if nproc is not None:
        command = thread_capped(command, nproc)
    done = subprocess.run(command, input=SOURCE, capture_output=True, text=True, cwd=place,
                          env=child_env(os.path.join(place, "cache"), os.path.join(place, "packages")),
                          timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def shared_place():
    """A directory that the unprivileged user of a thread-capped child can use: a copy of the
    package (the build tree may be private to its owner) and a cache directory."""
    if shutil.which("prlimit") is None or (os.geteuid() == 0 and shutil.which("setpriv") is None):
        pytest.skip("prlimit (and setpriv as root) are needed to cap threads")
    place = tempfile.mkdtemp(prefix="vorn-thread-cap-")
    try:
        shutil.copytree(os.path.join(package_dir(), "vorn"), os.path.join(place, "packages", "vorn"))
        os.mkdir(os.path.join(place, "cache"))
        for root, dirs, files in os.walk(place):
            os.chmod(root, 0o777)
            for name in files:
                os.chmod(os.path.join(root, name), 0o755)
        probe = subprocess.run(thread_capped([sys.executable, "-c", "import vorn._native\n" + PROBE]),
                               capture_output=True, text=True, cwd=place,
                               env=child_env(place, os.path.join(place, "packages")))
        if probe.stdout.strip() != "refused":
            pytest.skip("no thread cap can be set here: " + (probe.stderr.strip() or probe.stdout.strip()))
        yield place
    finally:
        shutil.rmtree(place)


@pytest.mark.parametrize(
    "kwargs",
    [
        # The default table is stored by the uncapped call first: the capped call loads it warm.
        {"level": "O3"},
        # The chunk runner, and a table build (its own size, so that the capped call builds it).
        {"level": "O2", "parallel": True},
        {"passes": ["SuperOpt"], "superopt_qubits": 2, "superopt_window_gates": 6},
    ],
    ids=["warm O3 table load", "chunk runner", "table build"],
)
# No thread at all, or two besides the main one: fewer than the pool and the loader ask for.
@pytest.mark.parametrize("nproc", [1, 3], ids=["no thread", "two threads"])
def test_thread_cap_gives_the_same_circuit(shared_place, kwargs, nproc):
    uncapped = optimize_in_child(kwargs, shared_place)
    murm = os.path.join(shared_place, "cache", "murm")
    if "superopt_qubits" in kwargs:
        shutil.rmtree(murm)
    stored = {}
    if kwargs == {"level": "O3"}:
        # A rebuild gives the same circuit too, but stores a new file by rename: with the folder
        # writable by the capped user, an unchanged file shows that the call loaded it.
        os.chmod(murm, 0o777)
        stored = {name: os.stat(os.path.join(murm, name)) for name in os.listdir(murm)}
        assert stored
    assert optimize_in_child(kwargs, shared_place, nproc) == uncapped
    for name, before in stored.items():
        after = os.stat(os.path.join(murm, name))
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), name


# The pool is created by a call with nothing to do, then the program starts threads of its own
# that take slots under the cap, then a parallel call hands the pool its first work: the pool's
# workers must not be started only then.
THREADS_AFTER_THE_POOL = """
import sys, threading, vorn._native as native
native._optimize_qasm("", level="O1", parallel=True)
release = threading.Event()
waiting = []
for _ in range(2):
    thread = threading.Thread(target=release.wait)
    try:
        thread.start()
    except RuntimeError:  # the cap holds no slot for it: the pool's workers have them
        continue
    waiting.append(thread)
out, report = native._optimize_qasm(sys.stdin.read(), level="O1", parallel=True)
release.set()
for thread in waiting:
    thread.join()
sys.stdout.write(out)
"""


@pytest.mark.parametrize(
    "cap",
    # A cap of 4 threads grants a pool of more than 4 too few workers (so it has none); a cap with
    # room for exactly a whole pool, whose workers the threads started after it must not take.
    [lambda cpus: 4, lambda cpus: cpus + 1],
    ids=["pool refused", "pool granted"],
)
def test_threads_started_after_the_pool_leave_it_working(shared_place, cap):
    source = random_circuit(23, num_qubits=6, num_gates=1000, kinds=CLIFFORD_T)
    command = [sys.executable, "-c", THREADS_AFTER_THE_POOL]
    env = child_env(os.path.join(shared_place, "cache"), os.path.join(shared_place, "packages"))
    expected = subprocess.run(command, input=source, capture_output=True, text=True, cwd=shared_place,
                              env=env, timeout=300)
    assert expected.returncode == 0, expected.stderr
    nproc = cap(len(os.sched_getaffinity(0)))
    capped = subprocess.run(thread_capped(command, nproc=nproc), input=source, capture_output=True, text=True,
                            cwd=shared_place, env=env, timeout=300)
    assert capped.returncode == 0, capped.stderr
    assert capped.stdout == expected.stdout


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
