"""The optimiser through the module: report tuples, decompositions, errors, threads and chunks."""

import json
import os
import re
import subprocess
import sys
import threading
import time

import pytest

import vorn._native as native
from circuit_oracle import equivalent, parse, random_circuit, seeded_shapes

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\n'


def optimize(body, **kwargs):
    return native._optimize_qasm(HEADER + body, **kwargs)


def test_report_tuple_shape_and_values():
    text, report = optimize("h q[0];\ncx q[0],q[1];\nt q[1];\nrz(pi/3) q[2];\nccx q[0],q[1],q[2];\n",
                            passes=["DecomposeCz"])
    assert isinstance(text, str) and text.startswith("OPENQASM 2.0;")
    assert len(report) == 4
    before, again, after, stats = report
    assert before == again
    # gates, two-qubit gates, depth, T count, rz count
    assert before == (5, 1, 4, 1, 1)
    assert after == before
    assert len(stats) == 10
    assert (stats[0], stats[1], stats[5]) == (0, 0, 0)
    assert stats[6] is False  # a pass list without PhaseFoldRand is not randomized
    assert stats[9] == 0.0


@pytest.mark.parametrize("source", ["", " \n\t", "// nothing\n", 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'],
                         ids=["empty", "blanks", "comment", "headers only"])
def test_an_empty_text_is_an_empty_circuit(source):
    empty = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[0];\n'
    text, (before, again, after, _) = native._optimize_qasm(source)
    assert text == empty
    assert before == again == after == (0, 0, 0, 0, 0)
    assert native._optimize_qasm(source, passes=["CancelGates"])[0] == empty
    assert native._sdk_qasm(source) == empty


@pytest.mark.parametrize("kwargs, randomized", [
    pytest.param({"level": "O1"}, True, id="O1"),
    pytest.param({"passes": ["DecomposeToffoli"]}, False, id="DecomposeToffoli"),
    pytest.param({"passes": ["PhaseFoldRand"]}, True, id="PhaseFoldRand"),
])
def test_randomized_flag(kwargs, randomized):
    _, report = optimize("h q[0];\n", **kwargs)
    assert report[3][6] is randomized


@pytest.mark.parametrize("body, kwargs, gone", [
    pytest.param("ccx q[0],q[1],q[2];\nccz q[2],q[0],q[1];\n", {"decompose_ccx": True}, ("ccx", "ccz"),
                 id="ccx and ccz"),
    pytest.param("cz q[0],q[1];\ncz q[2],q[1];\n", {"decompose_cz": True}, ("cz",), id="cz"),
    pytest.param("ccx q[0],q[1],q[2];\ncz q[0],q[2];\n", {"decompose_ccx": True, "decompose_cz": True}, ("ccx", "cz"),
                 id="ccx and cz"),
])
def test_decomposition_post_passes_are_exact(body, kwargs, gone):
    text, report = optimize(body, level="O1", **kwargs)
    names = {line.split()[0].split("(")[0] for line in text.splitlines()[4:] if line}
    assert not names & set(gone)
    assert equivalent(HEADER + body, text, up_to_phase=False)
    if "ccx" in gone:
        assert report[2][3] >= 7  # each Toffoli costs T gates


def _gate_names(text):
    return [name for name, _, _ in parse(text)[1]]


TOFFOLI_KINDS = {"ccx", "ccz", "cswap"}
CSWAP_BODIES = [
    "cswap q[0],q[1],q[2];\n",
    "cswap q[2],q[0],q[1];\nh q[1];\ncswap q[1],q[2],q[0];\n",
    "ccx q[0],q[1],q[2];\ncswap q[1],q[0],q[2];\nccz q[2],q[0],q[1];\nt q[0];\n",
]
DECOMPOSE_CCX_RUNS = [
    {"passes": ["DecomposeToffoli"]},
    {"level": "O1", "decompose_ccx": True},
    {"level": "O2", "decompose_ccx": True},
    {"level": "O3", "decompose_ccx": True},
]


@pytest.mark.parametrize("kwargs", DECOMPOSE_CCX_RUNS, ids=lambda k: k.get("level", "pass list"))
@pytest.mark.parametrize("body", CSWAP_BODIES, ids=["cswap", "two cswaps around an h", "cswap between ccx and ccz"])
def test_toffoli_decomposition_leaves_no_toffoli_kind_in_the_text(body, kwargs):
    text, report = optimize(body, **kwargs)
    names = _gate_names(text)
    assert not set(names) & TOFFOLI_KINDS
    assert equivalent(HEADER + body, text)
    # The report measures the circuit that was written; a cswap left whole would be written with
    # a Toffoli whose seven T gates the report does not count.
    assert report[2][3] == sum(name in ("t", "tdg") for name in names)
    assert report[2][3] > 0


def test_cswap_is_written_as_before_without_toffoli_decomposition():
    text, report = optimize("cswap q[2],q[0],q[1];\n", level="O1")
    assert text.splitlines()[4:] == ["cx q[0],q[1];", "ccx q[2],q[1],q[0];", "cx q[0],q[1];"]
    assert report[2][:4] == (1, 0, 1, 0)


@pytest.mark.parametrize("seed,qubits,gates",
                         [pytest.param(*shape, id=f"seed {shape[0]}") for shape in seeded_shapes(40, 3000)])
def test_random_circuits_with_cswap_under_toffoli_decomposition(seed, qubits, gates):
    kinds = ["h", "x", "s", "t", "tdg", "cx", "cz", "rz", "ccx", "ccz", "cswap", "cswap"]
    source = random_circuit(seed, max(qubits, 3), gates, kinds=kinds, measure=seed % 4 == 1)
    for kwargs in DECOMPOSE_CCX_RUNS[:2] + [{"level": "O3", "decompose_ccx": True}] * (seed % 5 == 0):
        text, report = native._optimize_qasm(source, **kwargs)
        assert equivalent(source, text), f"seed {seed} {kwargs}"
        names = _gate_names(text)
        assert not set(names) & TOFFOLI_KINDS, f"seed {seed} {kwargs}"
        assert report[2][3] == sum(name in ("t", "tdg") for name in names), f"seed {seed} {kwargs}"


def test_decomposition_leaves_circuits_without_its_kinds_alone():
    body = "h q[0];\ncx q[0],q[1];\n"
    text, report = optimize(body, level="O1", decompose_ccx=True, decompose_cz=True)
    assert report[2] == report[0]


TINY = 5e-324  # the least positive subnormal: a twelfth of it rounds to zero


@pytest.mark.parametrize("body, kwargs, message", [
    pytest.param("h q[0];\nrz(pi/7) q[1];\n", {"passes": ["SuperOpt"], "superopt_qubits": 6},
                 "failed to initialize SuperOpt: invalid SuperOpt MURM config: max_qubits must be in 1..=5, got 6",
                 id="SuperOpt of 6 qubits"),
    pytest.param("h q[0];\nrz(pi/7) q[1];\n", {"level": "O1", "decompose_rotations": True, "rz_epsilon": 1e-81},
                 "rotation synthesis failed: gate 1, epsilon 0." + "0" * 80 + "1: "
                 "certification precision limit: epsilon must be at least 1e-80",
                 id="epsilon below 1e-80"),
    pytest.param("h q[0];\ncp(0.3) q[1],q[2];\n", {"passes": ["DecomposeRotations"], "rz_epsilon": TINY},
                 "rotation synthesis failed: gate 1, epsilon 0." + "0" * 323 + "5: "
                 "rotation synthesis epsilon underflows when split across terms",
                 id="epsilon split to zero"),
])
def test_optimization_errors(body, kwargs, message):
    with pytest.raises(native.OptimizationError) as info:
        optimize(body, **kwargs)
    assert str(info.value) == message


def test_rotation_free_circuit_passes_rotation_decomposition():
    _, report = optimize("h q[0];\nt q[1];\n", level="O1", decompose_rz=True)
    assert report[2][0] == 2
    assert report[3][7:] == (0, 0, 0.0)


def test_reader_errors_are_qasm_errors():
    with pytest.raises(native.QasmError, match=r"^line 5: "):
        optimize("h q[7];\n")
    assert issubclass(native.QasmError, native.VornError)


# Runs `calls` in a child process whose address space is capped at what it uses after the import
# plus `headroom` bytes, so that a call that takes memory fails there instead of taking the
# machine's. Each call is (function, text, keyword arguments); each result is (exception class name
# or None, message, seconds).
CAPPED_CHILD = r"""
import json, resource, sys, time
import vorn._native as native
headroom, calls = json.load(sys.stdin)
size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + headroom, size + headroom))
results = []
for function, text, kwargs in calls:
    start = time.perf_counter()
    try:
        getattr(native, function)(text, **kwargs)
        outcome = (None, "")
    except Exception as error:
        outcome = (type(error).__name__, str(error))
    results.append((*outcome, time.perf_counter() - start))
print(json.dumps(results))
"""


def run_capped(calls, headroom=1 << 30):
    child = subprocess.run([sys.executable, "-c", CAPPED_CHILD], input=json.dumps([headroom, calls]),
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    return [tuple(result) for result in json.loads(child.stdout)]


PAST = re.compile(r", taking the circuit past the (\d+) gates supported$")


def machine_ceiling():
    """The reader's ceiling on whole-register expansion, as its message names it."""
    [(kind, message, _)] = run_capped([("_sdk_qasm", "qreg q[4294967295]; reset q;", {})])
    assert kind == "QasmError"
    return int(PAST.search(message).group(1))


TINY_PROGRAM = "OPENQASM 2.0;\nqreg q[268435456];\nreset q;\n"


# A whole-register reset or measure that takes the circuit past the gates this machine can carry
# through a call is refused in constant time, with the ceiling it used; the message names the
# statement that crosses it and that statement's own count. Each case gives the circuit's total
# after its last statement, and runs only where that total is past the ceiling: a circuit the
# machine has memory for is not built here.
@pytest.mark.parametrize("function", ["_optimize_qasm", "_sdk_qasm"])
def test_whole_register_expansion_is_refused_before_allocating(function):
    assert len(TINY_PROGRAM.encode()) == 42
    ceiling = machine_ceiling()
    # Room for the largest circuit the reader accepts: it fills at least 200 bytes a gate.
    assert 0 < ceiling <= os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 200
    # Two resets of 2^27: the running total, 2^28, is what must pass the ceiling. Where the first
    # reset fits, the second is refused, after the first has built its 2^27 gates: that child gets
    # room for them (the reader's ceiling says the machine has it).
    two_resets = "qreg q[134217728];\nreset q;\nreset q;\n"
    first_fits = ceiling >= 134217728
    cases = [
        (TINY_PROGRAM, 268435456, "line 3: reset on register 'q' expands to 268435456 gates"),
        (two_resets, 268435456,
         f"line {3 if first_fits else 2}: reset on register 'q' expands to 134217728 gates"),
        (f"qreg q[{ceiling + 1}]; reset q;", ceiling + 1,
         f"line 1: reset on register 'q' expands to {ceiling + 1} gates"),
        ("qreg q[1000000000]; reset q;", 1000000000, "line 1: reset on register 'q' expands to 1000000000 gates"),
        ("qreg q[4294967295];creg c[4294967295];measure q->c;", 4294967295,
         "line 1: measure on register 'q' expands to 4294967295 gates"),
    ]
    cases = [case for case in cases if ceiling < case[1] <= 4294967295]
    def builds_first(text):
        return first_fits and text == two_resets

    results = [run_capped([(function, text, {})], 134217728 * 100 if builds_first(text) else 1 << 30)[0]
               for text, _, _ in cases]
    for (text, _, message), (kind, got, seconds) in zip(cases, results):
        assert (kind, got) == ("QasmError", f"{message}, taking the circuit past the {ceiling} gates supported"), text
        assert seconds < 1.0 or builds_first(text), text


# An allocation failure that still happens (memory taken by others, a process limit) raises
# MemoryError naming what was being built. 2^22 reset gates pass the reader's ceiling; the cap
# leaves the child room for reading them (about 300 MB at the peak) but not for the optimisation
# at O1 (about 670 MB) or for the exported copy and text of _sdk_qasm.
@pytest.mark.parametrize("function, kwargs, headroom, stage", [
    pytest.param("_optimize_qasm", {"level": "O1"}, 128 << 20, "reading the circuit", id="reading"),
    pytest.param("_optimize_qasm", {"level": "O1"}, 400 << 20, "optimising the circuit", id="optimising"),
    pytest.param("_sdk_qasm", {}, 400 << 20, "writing the output", id="writing"),
])
def test_out_of_memory_names_what_was_being_built(function, kwargs, headroom, stage):
    text = f"qreg q[{1 << 22}];\nreset q;\n"
    [(kind, message, _)] = run_capped([(function, text, kwargs)], headroom)
    assert (kind, message) == ("MemoryError", f"out of memory while {stage}")


@pytest.mark.parametrize("angle", ["7^20000", "(1/7)^20000", "109-121e-16093"])
def test_written_angles_near_the_limits_read_back(angle):
    # 7^20000 has 56148 bits and 16902 digits; 109-121e-16093 a numerator and denominator of
    # about 53460 bits each. All are under the 65536-bit limit, so their text must read back.
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n'
    text, _ = native._optimize_qasm(header + f"rz({angle}) q[0];\n", passes=["DecomposeCz"])
    again, _ = native._optimize_qasm(text, passes=["DecomposeCz"])
    assert again == text
    # The value read back is the one written: it cancels against the original's negation.
    back, _ = native._optimize_qasm(text + f"rz(-({angle})) q[0];\n", passes=["CancelGates"])
    assert back.splitlines()[3:] == []


def test_sdk_qasm_exports_exact_numbers_and_refuses_symbolic_angles():
    text = native._sdk_qasm(HEADER + "rz(0.5) q[0];\nu1(0.25) q[1];\nh q[2];\n")
    assert "rz(0.5) q[0];" in text and "u1(0.25) q[1];" in text
    with pytest.raises(native.OptimizationError, match=r"^gate 2: "):
        native._sdk_qasm(HEADER + "h q[0];\nrz(0.5) q[0];\nrz(sin(1)) q[1];\n")


def test_parallel_and_sequential_runs_agree_on_chunk_local_passes():
    for seed in range(20):
        src = random_circuit(seed, num_qubits=4, num_gates=60, measure=True)
        seq, seq_report = native._optimize_qasm(src, passes=["DecomposeToffoli", "DecomposeCz"])
        par, par_report = native._optimize_qasm(src, passes=["DecomposeToffoli", "DecomposeCz"], parallel=True)
        assert seq == par
        assert seq_report == par_report


def test_concurrent_calls_from_several_threads_give_the_sequential_results():
    sources = [random_circuit(100 + i, num_qubits=5, num_gates=300, measure=True) for i in range(8)]
    kwargs = {"level": "O3", "decompose_ccx": True, "decompose_cz": True}
    expected = [native._optimize_qasm(s, **kwargs)[0] for s in sources]
    got = [None] * len(sources)

    def work(i):
        for _ in range(5):
            got[i] = native._optimize_qasm(sources[i], **kwargs)[0]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(sources))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


def _big_circuit(gates):
    lines = [HEADER.replace("q[3]", "q[16]").replace("c[3]", "c[16]")]
    for i in range(gates):
        a, b, c = i % 16, (i * 7 + 3) % 16, (i * 5 + 1) % 16
        if len({a, b, c}) == 3:
            lines.append(f"ccx q[{a}],q[{b}],q[{c}];\n")
    return "".join(lines)


def test_the_interpreter_lock_is_released_while_optimising():
    src = _big_circuit(40000)
    gaps, done = [], threading.Event()
    result = {}

    def work():
        start = time.perf_counter()
        native._optimize_qasm(src, level="O3", decompose_ccx=True)
        result["seconds"] = time.perf_counter() - start
        done.set()

    worker = threading.Thread(target=work)
    last = time.perf_counter()
    worker.start()
    while not done.is_set():
        now = time.perf_counter()
        gaps.append(now - last)
        last = now
        time.sleep(0.0005)
    worker.join()
    # With the lock held for the whole call, this thread could not run for all of it.
    assert max(gaps) < 0.8 * result["seconds"]
