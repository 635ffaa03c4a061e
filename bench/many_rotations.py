#!/usr/bin/python3
"""Times one _optimize_qasm call that synthesises many distinct rz rotations.

    PYTHONPATH=build/python bench/many_rotations.py [count] [epsilon]

Default: 10^4 distinct rz angles on 16 qubits at epsilon 1e-10, DecomposeRotations alone. Prints
the wall time and the CPU time of the call and the process's peak resident memory.
"""

import resource
import sys
import time

from vorn import _native


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    epsilon = float(sys.argv[2]) if len(sys.argv) > 2 else 1e-10
    qubits = 16
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
    for i in range(count):
        # Distinct, irrational-looking angles; none is a multiple of pi/4.
        angle = 0.001 + (i * 0.6180339887498949) % 3.1
        lines.append(f"rz({angle!r}) q[{i % qubits}];")
    qasm = "\n".join(lines) + "\n"
    wall = time.perf_counter()
    cpu = time.process_time()
    out, _report = _native._optimize_qasm(qasm, passes=["DecomposeRotations"], rz_epsilon=epsilon)
    cpu = time.process_time() - cpu
    wall = time.perf_counter() - wall
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{count} distinct rz at {epsilon:g}: wall {wall:.1f} s, cpu {cpu:.1f} s, "
          f"peak RSS {peak_mb:.0f} MB, output {out.count(chr(10))} lines")


if __name__ == "__main__":
    main()
