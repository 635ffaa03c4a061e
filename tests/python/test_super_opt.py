"""SuperOpt through the module: the output stays equivalent, a Clifford+T circuit never grows, and
measure, reset and rotations stay where they were. (Seeded random circuits through the pass and
level O3 are in test_random_circuits.py.)"""

import pytest

import vorn._native as native
from circuit_oracle import (ONE_QUBIT, THREE_QUBIT, TWO_QUBIT, equivalent, parse, random_circuit,
                            superopt_barriers)

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx", "cz"]
# Small tables keep the suite fast; each configuration is built once per process.
SMALL = {"superopt_qubits": 2, "superopt_window_gates": 6}

pytestmark = pytest.mark.usefixtures("private_cache_dir")


def run(text, **kwargs):
    """The output text, after checking from the report that the gate count did not grow."""
    out, report = native._optimize_qasm(text, **kwargs)
    before, _, after, _ = report
    assert after[0] <= before[0]
    return out


def shrinks(text, **kwargs):
    _, report = native._optimize_qasm(text, **kwargs)
    return report[2][0] < report[0][0]


def test_superopt_shortens_what_it_can():
    source = random_circuit(3, num_qubits=2, num_gates=60, kinds=CLIFFORD_T)
    assert shrinks(source, passes=["SuperOpt"], **SMALL)
    out = run(source, passes=["SuperOpt"], **SMALL)
    # A second call, with a table set-up of its own, finds nothing more in the windows it already took.
    again = run(source, passes=["SuperOpt"], **SMALL)
    assert again == out


def test_non_basis_gates_can_be_replaced():
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n'
    source = header + "y q[0];\nx q[0];\nswap q[0],q[1];\nswap q[1],q[0];\n"
    out = run(source, passes=["SuperOpt"], **SMALL)
    assert parse(out)[1] == [("z", [0], None)]
    assert equivalent(source, out)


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
    assert superopt_barriers(out) == superopt_barriers(source)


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
