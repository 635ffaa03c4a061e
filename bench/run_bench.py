#!/usr/bin/python3
"""Benchmark of _optimize_qasm over the benchmark circuits and random Clifford+T circuits.

Every case (one input, one level or one single pass) runs in a subprocess of its own, so that its
peak resident memory (ru_maxrss) and its time are its own. Prints a table, or JSON with --json.

    bench/run_bench.py                          # everything
    bench/run_bench.py --filter 'tof|adder' --levels O1 O3 --passes
    bench/run_bench.py --sizes 10000 --json > out.json

The benchmark circuits are written with ccx gates, so level runs use decompose_ccx=True on them
(no T gate is counted before the decomposition). Pass runs give the pass alone, exactly as named.
"""

import argparse
import json
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QASM_DIR = os.path.join(os.path.dirname(REPO), "shared", "bench", "qasm")
LEVELS = ["O1", "O2", "O3", "Osuper"]
PASSES = [
    "DecomposeToffoli",
    "DecomposeCz",
    "DecomposeRotations",
    "CancelGates",
    "SuperOpt",
    "PhaseFoldRand",
    "PhaseFoldPauli",
    "CnotMin",
]
SIZES = [10_000, 100_000, 1_000_000]
METRICS = ["gates", "two_qubit", "depth", "t_count", "rz_count"]


# ---- the subprocess side ---------------------------------------------------------------------------


def run_child(spec):
    sys.path.insert(0, os.path.join(REPO, "build", "python"))
    from vorn import _native

    with open(spec["path"], encoding="utf-8") as f:
        text = f.read()
    result = {}
    start = time.perf_counter()
    try:
        _, report = _native._optimize_qasm(text, **spec["kwargs"])
        result["before"] = dict(zip(METRICS, report[0]))
        result["after"] = dict(zip(METRICS, report[2]))
        result["status"] = "ok"
    except Exception as e:  # the error is part of the result
        result["status"] = f"{type(e).__name__}: {e}"
    result["seconds"] = time.perf_counter() - start
    result["peak_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps(result))


# ---- the driver side -------------------------------------------------------------------------------


def random_clifford_t(num_gates, seed, qubits=None):
    """A random circuit over h, s, sdg, t, tdg, x, z and cx on `qubits` qubits, by default on a
    qubit count that grows with size."""
    rng = random.Random(seed)
    if qubits is None:
        qubits = max(8, int(round(num_gates ** 0.4)))
    one_qubit = ["h", "s", "sdg", "t", "tdg", "x", "z"]
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
    for _ in range(num_gates):
        if rng.random() < 0.3:
            a, b = rng.sample(range(qubits), 2)
            lines.append(f"cx q[{a}],q[{b}];")
        else:
            lines.append(f"{rng.choice(one_qubit)} q[{rng.randrange(qubits)}];")
    return "\n".join(lines) + "\n"


def inputs(args, tmpdir):
    """(name, path, holds_ccx) for every input of the run."""
    found = []
    pattern = re.compile(args.filter) if args.filter else None
    for name in sorted(os.listdir(QASM_DIR)):
        if name.endswith(".qasm") and (pattern is None or pattern.search(name)):
            found.append((name[: -len(".qasm")], os.path.join(QASM_DIR, name), True))
    for size in args.sizes:
        name = f"random_{size}"
        if pattern is not None and not pattern.search(name):
            continue
        path = os.path.join(tmpdir, name + ".qasm")
        with open(path, "w", encoding="utf-8") as f:
            f.write(random_clifford_t(size, seed=size))
        found.append((name, path, False))
    return found


def cases(args, tmpdir):
    for name, path, holds_ccx in inputs(args, tmpdir):
        for level in args.levels:
            kwargs = {"level": level, "parallel": args.parallel}
            if holds_ccx:
                kwargs["decompose_ccx"] = True
            yield name, level, path, kwargs
        for pass_name in args.passes:
            yield name, pass_name, path, {"passes": [pass_name], "parallel": args.parallel}


def run_case(path, kwargs, timeout):
    spec = json.dumps({"path": path, "kwargs": kwargs})
    try:
        done = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--child", spec],
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        return {"status": f"timeout after {timeout} s"}
    if done.returncode != 0 or not done.stdout.strip():
        tail = (done.stderr.strip().splitlines() or ["no output"])[-1]
        return {"status": f"exit {done.returncode}: {tail}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def pair(result, key):
    if "before" not in result:
        return "-"
    return f"{result['before'][key]}->{result['after'][key]}"


def print_table(rows):
    header = ["circuit", "run", "gates", "2q gates", "depth", "T count", "seconds", "peak MiB", "status"]
    body = []
    for row in rows:
        r = row["result"]
        body.append(
            [
                row["circuit"],
                row["run"],
                pair(r, "gates"),
                pair(r, "two_qubit"),
                pair(r, "depth"),
                pair(r, "t_count"),
                f"{r['seconds']:.3f}" if "seconds" in r else "-",
                f"{r['peak_kib'] / 1024:.1f}" if "peak_kib" in r else "-",
                r["status"],
            ]
        )
    widths = [max(len(str(x)) for x in col) for col in zip(header, *body)]
    for line in [header, *body]:
        print("  ".join(str(x).ljust(w) for x, w in zip(line, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    parser.add_argument("--filter", help="regular expression selecting input names")
    parser.add_argument("--levels", nargs="*", default=LEVELS, help="levels to run (default: all)")
    parser.add_argument("--passes", nargs="*", default=PASSES, help="single passes to run (default: all)")
    parser.add_argument("--sizes", nargs="*", type=int, default=SIZES, help="random circuit sizes in gates")
    parser.add_argument("--parallel", action="store_true", help="run every case with parallel=True")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds allowed per case")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        run_child(json.loads(args.child))
        return

    rows = []
    with tempfile.TemporaryDirectory(prefix="vorn-bench-") as tmpdir:
        for circuit, run, path, kwargs in cases(args, tmpdir):
            result = run_case(path, kwargs, args.timeout)
            rows.append({"circuit": circuit, "run": run, "options": kwargs, "result": result})
            if not args.json:
                print(f"{circuit} {run}: {result['status']}", file=sys.stderr)
    if args.json:
        json.dump(rows, sys.stdout, indent=2)
        print()
    else:
        print_table(rows)


if __name__ == "__main__":
    main()
