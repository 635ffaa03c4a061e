import subprocess
import sys

from circuit_oracle import random_circuit

# Four threads make parallel calls; once they have ended, the process sleeps and reports the CPU
# time it used meanwhile. The pool's workers may look for work a moment before they sleep, but an
# idle pool must not keep a thread running.
IDLE = """
import resource, sys, threading, time, vorn._native as native
source = sys.stdin.read()
def calls():
    for _ in range(50):
        native._optimize_qasm(source, level="O1", parallel=True)
threads = [threading.Thread(target=calls) for _ in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
time.sleep(0.05)
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
before = cpu()
time.sleep(2)
print(cpu() - before)
"""


def test_an_idle_pool_uses_no_cpu():
    source = random_circuit(5, num_qubits=6, num_gates=200, kinds=["h", "s", "t", "tdg", "cx"])
    done = subprocess.run([sys.executable, "-c", IDLE], input=source, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) < 0.01
