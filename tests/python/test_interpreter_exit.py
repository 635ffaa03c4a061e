"""The interpreter exits while daemon threads are inside calls of the module: the process ends with
the interpreter's own status, whatever CPython does to a thread that asks for the interpreter lock
back while it exits (let it go on, block it for good, or end it with pthread_exit's forced unwind
through the call's frames)."""

import subprocess
import sys

import pytest

# Six daemon threads call the module in a loop while the main thread sleeps half a second and
# returns. The main thread's own first call loads (or builds) the SuperOpt table, so that the
# threads' calls are short and many of them end while the interpreter exits.
CHILD = """
import sys, threading, time
import vorn._native as native

def rotations(count, qubits):
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
    for i in range(count):
        lines.append(f"rz({0.001 + (i * 0.6180339887498949) % 3.1!r}) q[{i % qubits}];")
    return "\\n".join(lines) + "\\n"

class SlowPasses:
    # A sequence that lets go of the interpreter lock while its item is read.
    def __len__(self):
        return 1
    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        time.sleep(0.001)
        return "CancelGates"

def toffoli_network(qubits):
    # The make-up of a 16-bit multiplier over GF(2): 256 ccx, 45 cx and 574 h, here in a seeded order.
    import random
    rng = random.Random(16)
    gates = ["ccx"] * 256 + ["cx"] * 45 + ["h"] * 574
    rng.shuffle(gates)
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
    for gate in gates:
        operands = rng.sample(range(qubits), {"ccx": 3, "cx": 2, "h": 1}[gate])
        lines.append(gate + " " + ",".join(f"q[{q}]" for q in operands) + ";")
    return "\\n".join(lines) + "\\n"

def optimiser_calls():
    # Two kinds of parallel call: each thread is inside the optimiser, without the lock, most of
    # the time, and takes the lock back at its end.
    network = toffoli_network(48)
    rz = rotations(24, 16)
    native._optimize_qasm(network, level="O2", parallel=True, decompose_ccx=True)
    return [
        lambda: native._optimize_qasm(network, level="O2", parallel=True, decompose_ccx=True),
        lambda: native._optimize_qasm(rz, passes=["DecomposeRotations"], parallel=True),
    ]

def argument_reads():
    # The lock is given up inside the module's argument reading, while it holds Python objects.
    text = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\nqreg q[1];\\nh q[0];\\n'
    return [lambda: native._optimize_qasm(text, passes=SlowPasses())]

calls = {"optimiser": optimiser_calls, "arguments": argument_reads}[sys.argv[1]]()

def loop(call):
    while True:
        call()

for i in range(6):
    threading.Thread(target=loop, args=(calls[i % len(calls)],), daemon=True).start()
time.sleep(0.5)
"""

RUNS = 10


@pytest.mark.parametrize("where", ["optimiser", "arguments"])
def test_exit_with_daemon_threads_inside_calls(private_cache_dir, where):
    for run in range(RUNS):
        done = subprocess.run([sys.executable, "-c", CHILD, where], capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stderr) == (0, ""), f"run {run + 1} of {RUNS}: {done.stderr[-300:]}"
