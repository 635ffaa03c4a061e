"""CnotMin against the dense oracle: seeded random circuits stay equivalent, and the pass never
adds two-qubit gates. The O2 and O3 pipelines, which run CnotMin first, stay equivalent too."""

import pytest

import circuit_oracle as oracle
import vorn._native as native

# Rich in CNOT-dihedral gates so that blocks form; h ends them.
DIHEDRAL = ["x", "s", "sdg", "z", "t", "tdg", "rz", "cx", "cz", "cx", "cz", "h"]


def _cases(count, seed_base):
    for i in range(count):
        seed = seed_base + i
        qubits = 1 + i % 5
        gates = 5 + (i * 7) % 56
        if i % 4 == 3:
            yield seed, oracle.random_circuit(seed, qubits, gates, measure=True)
        else:
            yield seed, oracle.random_circuit(seed, qubits, gates, kinds=DIHEDRAL, measure=i % 8 == 1)


def test_cnot_min_keeps_circuits_and_never_adds_two_qubit_gates():
    shrunk = 0
    for seed, text in _cases(250, 1000):
        out, (before, _, after, _) = native._optimize_qasm(text, passes=["CnotMin"])
        assert oracle.equivalent(text, out), f"seed {seed}"
        # Metrics are (gates, two-qubit gates, ...) of the circuits themselves; the writer may
        # spell some kinds with more gates, so the text is not counted.
        assert after[1] <= before[1], f"seed {seed}"
        if after[1] == before[1]:
            assert after[0] <= before[0], f"seed {seed}"
        shrunk += after[0] < before[0]
    # The generator must actually give the pass blocks to rewrite.
    assert shrunk > 50


@pytest.mark.parametrize("level", ["O2", "O3"])
def test_levels_running_cnot_min_keep_circuits(level):
    for seed, text in _cases(120, 5000):
        out, _ = native._optimize_qasm(text, level=level)
        assert oracle.equivalent(text, out), f"seed {seed} level {level}"


def test_cnot_min_cuts_a_parity_block():
    text = ("OPENQASM 2.0;\nqreg q[2];\n"
            "cx q[0],q[1];\nt q[1];\ncx q[0],q[1];\ncx q[0],q[1];\nt q[1];\ncx q[0],q[1];\n")
    out, (_, _, after, _) = native._optimize_qasm(text, passes=["CnotMin"])
    assert out.splitlines()[-3:] == ["cx q[0],q[1];", "s q[1];", "cx q[0],q[1];"]
    assert after[:2] == (3, 2)
