"""SuperOpt through the module: the output stays equivalent, a Clifford+T circuit never grows, and
measure, reset and rotations stay where they were."""

import math

import pytest

import vorn._native as native
from circuit_oracle import (ONE_QUBIT, THREE_QUBIT, TWO_QUBIT, UNITARY_KINDS, equivalent, parse,
                            random_circuit)

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx", "cz"]
# Small tables keep the suite fast; each configuration is built once per process.
SMALL = {"superopt_qubits": 2, "superopt_window_gates": 6}
SMALL_THREE = {"superopt_qubits": 3, "superopt_window_gates": 4, "superopt_murm_entries": 20000}


@pytest.fixture(autouse=True)
def private_cache_dir(tmp_path, monkeypatch):
    """Table files written by a build land in the test's directory, never in the user's cache."""
    monkeypatch.setenv("VORN_CACHE_DIR", str(tmp_path))


def run(text, **kwargs):
    """The output text, after checking from the report that the gate count did not grow."""
    out, report = native._optimize_qasm(text, **kwargs)
    before, _, after, _ = report
    assert after[0] <= before[0]
    return out


def shrinks(text, **kwargs):
    _, report = native._optimize_qasm(text, **kwargs)
    return report[2][0] < report[0][0]


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("options", [SMALL, SMALL_THREE], ids=["2 qubits", "3 qubits"])
def test_random_clifford_t_circuits_stay_equivalent(seed, options):
    source = random_circuit(seed, num_qubits=2 + seed % 3, num_gates=30 + seed, kinds=CLIFFORD_T)
    assert equivalent(source, run(source, passes=["SuperOpt"], **options))


def test_superopt_shortens_what_it_can():
    source = random_circuit(3, num_qubits=2, num_gates=60, kinds=CLIFFORD_T)
    assert shrinks(source, passes=["SuperOpt"], **SMALL)
    out = run(source, passes=["SuperOpt"], **SMALL)
    # A second call with a fresh pass object finds nothing more in the windows it already took.
    again = run(source, passes=["SuperOpt"], **SMALL)
    assert again == out


def _barriers(text):
    """Measure, reset and the rotations SuperOpt cannot turn into phase gates, in order."""
    def kept(name, angle):
        if name in ("measure", "reset"):
            return True
        if angle is None:
            return False
        quarter_turns = angle / (math.pi / 4)
        return name != "rz" or abs(quarter_turns - round(quarter_turns)) > 1e-9
    return [(name, qubits, angle) for name, qubits, angle in parse(text)[1] if kept(name, angle)]


# The writer spells swap, cswap, crx and cry with other gates; leave them out where gates are
# compared one by one.
WRITTEN_AS_READ = [k for k in UNITARY_KINDS if k not in ("swap", "cswap", "crx", "cry")]


@pytest.mark.parametrize("seed", range(8))
def test_barriers_and_non_basis_gates_pass_through(seed):
    source = random_circuit(100 + seed, num_qubits=3, num_gates=40, kinds=WRITTEN_AS_READ, measure=True)
    # No gate-count check here: an rz by 3*pi/4 or 5*pi/4 becomes two phase gates first.
    out = native._optimize_qasm(source, passes=["SuperOpt"], **SMALL)[0]
    assert equivalent(source, out)
    before, after = _barriers(source), _barriers(out)
    assert before
    assert [(n, q) for n, q, _ in before] == [(n, q) for n, q, _ in after]
    for (_, _, a), (_, _, b) in zip(before, after):
        assert (a is None and b is None) or math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


def test_non_basis_gates_can_be_replaced():
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n'
    source = header + "y q[0];\nx q[0];\nswap q[0],q[1];\nswap q[1],q[0];\n"
    out = run(source, passes=["SuperOpt"], **SMALL)
    assert parse(out)[1] == [("z", [0], None)]
    assert equivalent(source, out)


@pytest.mark.parametrize("seed", range(6))
def test_level_o3_with_small_tables_stays_equivalent(seed):
    kinds = CLIFFORD_T + ["ccx", "ccz"] if seed % 2 else CLIFFORD_T
    source = random_circuit(200 + seed, num_qubits=3 + seed % 2, num_gates=50, kinds=kinds)
    assert equivalent(source, run(source, level="O3", **SMALL_THREE))


def test_level_o3_with_the_default_table():
    source = random_circuit(7, num_qubits=4, num_gates=80, kinds=CLIFFORD_T)
    assert shrinks(source, level="O3")
    assert equivalent(source, run(source, level="O3"))


def test_kinds_outside_the_gate_sets_are_untouched():
    # Every two- and three-qubit kind that SuperOpt may hold, next to kinds it may not.
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\n'
    body = "".join(f"{k} q[0],q[1];\n" for k in TWO_QUBIT) + "".join(f"{k} q[0],q[1],q[2];\n" for k in THREE_QUBIT)
    body += "".join(f"{k} q[2];\n" for k in ONE_QUBIT) + "rx(0.3) q[1];\nmeasure q[1] -> c[1];\nreset q[2];\n"
    source = header + body
    out = run(source, passes=["SuperOpt"], **SMALL)
    assert equivalent(source, out)
    assert _barriers(out) == _barriers(source)


def test_table_set_up_failure_reaches_python():
    with pytest.raises(native.OptimizationError) as info:
        native._optimize_qasm('OPENQASM 2.0;\nqreg q[1];\nh q[0];\n', superopt_qubits=2**64 - 1)
    assert str(info.value) == ("failed to initialize SuperOpt: invalid SuperOpt MURM config: "
                               "max_qubits must be in 1..=5, got 18446744073709551615")


def test_table_too_large_for_memory_is_refused():
    with pytest.raises(native.OptimizationError) as info:
        native._optimize_qasm('OPENQASM 2.0;\nqreg q[1];\nh q[0];\n', superopt_murm_entries=10**12)
    message = str(info.value)
    assert message.startswith("failed to initialize SuperOpt: superopt_murm_entries 1000000000000 "
                              "needs an estimated ")
    assert "bytes of physical memory" in message
