#!/usr/bin/python3
"""One call of a workload that runs on the thread pool, for timing whole processes side by side.

    PYTHONPATH=build/python bench/pool_workloads.py WORKLOAD

WORKLOAD is one of:
  o1-parallel   run_bench.py's random Clifford+T circuit of 10^6 gates at O1 with parallel=True
  o3-cold       the default (O3) SuperOpt table built from nothing
  osuper-cold   the Osuper SuperOpt table built from nothing
  rz-parallel   2,000 distinct rz rotations synthesised with parallel=True
  small-calls   5,000 calls on a 60-gate random Clifford+T circuit on 6 qubits at O1, from one
                calling thread and from four, with parallel=False and parallel=True in turns

Each cold build gets an empty cache directory of its own. Prints the call's wall time and the
output's gate count (small-calls: the median and 99th percentile of a call, and the median's ratio
of parallel to serial); run it under `taskset` to set the CPUs it may use.
"""

import os
import statistics
import sys
import tempfile
import threading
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


def call_times(text, kwargs, callers, calls):
    """Per-call wall times of `calls` calls shared out among `callers` threads started together."""
    barrier = threading.Barrier(callers)
    times = [[] for _ in range(callers)]

    def caller(mine):
        barrier.wait()
        for _ in range(calls // callers):
            start = time.perf_counter()
            _native._optimize_qasm(text, **kwargs)
            mine.append(time.perf_counter() - start)

    threads = [threading.Thread(target=caller, args=(mine,)) for mine in times]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return [t for mine in times for t in mine]


def small_calls():
    text = random_clifford_t(60, seed=60, qubits=6)
    for callers in (1, 4):
        # Serial and parallel take turns in rounds, so that a change in the machine's load falls on both.
        times = {False: [], True: []}
        for _ in range(5):
            for parallel in (False, True):
                times[parallel] += call_times(text, {"level": "O1", "parallel": parallel}, callers, 1000)
        medians = {}
        for parallel in (False, True):
            ordered = sorted(times[parallel])
            medians[parallel] = statistics.median(ordered)
            p99 = ordered[int(0.99 * (len(ordered) - 1))]
            print(f"small-calls, {callers} caller(s), parallel={parallel}: "
                  f"median {medians[parallel] * 1e6:.1f} us, p99 {p99 * 1e6:.1f} us")
        print(f"small-calls, {callers} caller(s): parallel/serial {medians[True] / medians[False]:.2f}")


def main():
    workload = sys.argv[1] if len(sys.argv) > 1 else ""
    if workload == "small-calls":
        small_calls()
        return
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
