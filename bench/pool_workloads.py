#!/usr/bin/python3
"""One call of a workload that runs on the thread pool, for timing whole processes side by side.

    PYTHONPATH=build/python bench/pool_workloads.py WORKLOAD

WORKLOAD is one of:
  o1-parallel   run_bench.py's random Clifford+T circuit of 10^6 gates at O1 with parallel=True
  o3-cold       the default (O3) SuperOpt table built from nothing
  osuper-cold   the Osuper SuperOpt table built from nothing
  rz-parallel   2,000 distinct rz rotations synthesised with parallel=True

Each cold build gets an empty cache directory of its own. Prints the call's wall time and the
output's gate count; run it under `taskset` to set the CPUs it may use.
"""

import os
import sys
import tempfile
import time

from vorn import _native

from run_bench import random_clifford_t


def header(qubits):
    return ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]


def rotations(count, qubits):
    lines = header(qubits)
    for i in range(count):
        angle = 0.001 + (i * 0.6180339887498949) % 3.1  # none is a multiple of pi/4
        lines.append(f"rz({angle!r}) q[{i % qubits}];")
    return "\n".join(lines) + "\n"


def main():
    workload = sys.argv[1] if len(sys.argv) > 1 else ""
    one_gate = "\n".join(header(3) + ["h q[0];"]) + "\n"
    with tempfile.TemporaryDirectory(prefix="vorn-pool-bench-") as cache:
        os.environ["VORN_CACHE_DIR"] = cache
        if workload == "o1-parallel":
            text, kwargs = random_clifford_t(10**6, seed=10**6), {"level": "O1", "parallel": True}
        elif workload == "o3-cold":
            text, kwargs = one_gate, {"level": "O3"}
        elif workload == "osuper-cold":
            text, kwargs = one_gate, {"level": "Osuper"}
        elif workload == "rz-parallel":
            text, kwargs = rotations(2000, 16), {"passes": ["DecomposeRotations"], "parallel": True}
        else:
            sys.exit(__doc__)
        start = time.perf_counter()
        out, report = _native._optimize_qasm(text, **kwargs)
        print(f"{workload}: {time.perf_counter() - start:.3f} s, {report[2][0]} gates")


if __name__ == "__main__":
    main()
