#!/usr/bin/python3
"""One call of a workload that runs on the thread pool, for timing whole processes side by side.

    PYTHONPATH=build/python bench/pool_workloads.py WORKLOAD

WORKLOAD is one of:
  o1-parallel   run_bench.py's random Clifford+T circuit of 10^6 gates at O1 with parallel=True
  o3-cold       the default (O3) SuperOpt table built from nothing
  osuper-cold   the Osuper SuperOpt table built from nothing
  rz-parallel   2,000 distinct rz rotations synthesised with parallel=True
  small-calls   5,000 calls on a 60-gate random Clifford+T circuit on 6 qubits at O1, from one
                calling thread and from four, with parallel=False and parallel=True in turns of
                100 calls

Each cold build gets an empty cache directory of its own. Prints the call's wall time and the
output's gate count; run it under `taskset` to set the CPUs it may use.

small-calls prints, for each mode, the median, 99th percentile and mean of a call and the wall time
per call (the time from the first call's start to the last call's end in each round, summed over
the rounds and divided by the calls), and the ratios of parallel to serial. With four callers a
call also waits while the other callers' calls hold the interpreter lock, so its median depends on
how the lock passes between the callers, and calls that stall for a millisecond or more (counted as
calls over 1 ms) leave the lock to fewer callers for that time. The wall time per call is what the
four callers get done together.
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
    """Per-call wall times of `calls` calls shared out among `callers` threads started together, and
    the wall time from the first call's start until the last call's end (the threads' own start and
    end left out: with short rounds they would weigh on the figure)."""
    barrier = threading.Barrier(callers)
    times = [[] for _ in range(callers)]
    spans = []

    def caller(mine):
        barrier.wait()
        first = time.perf_counter()
        for _ in range(calls // callers):
            start = time.perf_counter()
            _native._optimize_qasm(text, **kwargs)
            mine.append(time.perf_counter() - start)
        spans.append((first, time.perf_counter()))

    threads = [threading.Thread(target=caller, args=(mine,)) for mine in times]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    return [t for mine in times for t in mine], wall


def small_calls():
    text = random_clifford_t(60, seed=60, qubits=6)
    for callers in (1, 4):
        # Serial and parallel take turns in short rounds, so that a change in the machine's speed falls
        # on both: on a virtual machine that now and then ran every call about 1.4 times slower, the
        # one-caller ratio of the medians moved between 0.89 and 1.46 from run to run of one build with
        # rounds of 1,000 calls, and between 1.11 and 1.20 with rounds of 100.
        times = {False: [], True: []}
        wall = {False: 0.0, True: 0.0}
        for _ in range(50):
            for parallel in (False, True):
                round_times, round_wall = call_times(text, {"level": "O1", "parallel": parallel}, callers, 100)
                times[parallel] += round_times
                wall[parallel] += round_wall
        figures = {}
        for parallel in (False, True):
            ordered = sorted(times[parallel])
            figures[parallel] = (statistics.median(ordered), statistics.fmean(ordered), wall[parallel] / len(ordered))
            p99 = ordered[int(0.99 * (len(ordered) - 1))]
            median, mean, per_call = figures[parallel]
            over_1ms = sum(1 for t in ordered if t > 1e-3)
            print(f"small-calls, {callers} caller(s), parallel={parallel}: "
                  f"median {median * 1e6:.1f} us, p99 {p99 * 1e6:.1f} us, mean {mean * 1e6:.1f} us, "
                  f"wall time per call {per_call * 1e6:.1f} us, calls over 1 ms {over_1ms}")
        median, mean, per_call = (figures[True][i] / figures[False][i] for i in range(3))
        print(f"small-calls, {callers} caller(s): parallel/serial {median:.2f} (median), {mean:.2f} (mean), "
              f"{per_call:.2f} (wall time per call)")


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
