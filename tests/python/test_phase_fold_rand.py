"""Randomized phase folding through the module, checked against the dense simulator."""

import re

import pytest

import vorn._native as native
from circuit_oracle import equivalent, random_circuit, seeded_shapes

# Weighted towards the gates the pass tracks (phase gates, X/CNOT/Toffoli family, diagonal
# gates), with the odd barrier kind so terms are also cut.
TRACKED = ["t"] * 4 + ["tdg"] * 2 + ["s", "sdg", "z", "x", "h"] + ["cx"] * 4 + ["ccx"] * 2 + ["cz", "ccz"]
BARRIERS = ["swap", "y", "sx", "ch", "cy", "cswap"]
ROTATIONS = ["rz"] * 3 + ["p", "rx", "cp", "crz"]


def fold(text):
    out, (before, _again, after, _stats) = native._optimize_qasm(text, passes=["PhaseFoldRand"])
    return out, before, after


# Without rz gates every term is a sum of multiples of pi/4, so a merged term never needs a T gate
# unless one of its members was one: the T count never grows.
@pytest.mark.parametrize("seed,qubits,gates", list(seeded_shapes(200, 0)))
def test_clifford_t_folding_is_exact_and_never_adds_t(seed, qubits, gates):
    kinds = TRACKED + (BARRIERS if seed % 3 == 0 else [])
    text = random_circuit(seed, qubits, gates, kinds=kinds, measure=seed % 4 == 1)
    out, before, after = fold(text)
    assert equivalent(text, out), out
    assert after[3] <= before[3], (before, after)
    assert after[0] <= before[0], (before, after)


# With symbolic and floating rotations merges may go through the exact builders or be refused;
# the output stays equivalent and never has more gates.
@pytest.mark.parametrize("seed,qubits,gates", list(seeded_shapes(120, 1000)))
def test_rotation_folding_is_exact(seed, qubits, gates):
    text = random_circuit(seed, qubits, gates, kinds=TRACKED + ROTATIONS, measure=seed % 5 == 2)
    out, before, after = fold(text)
    assert equivalent(text, out), out
    assert after[0] <= before[0], (before, after)


def test_folding_reaches_across_qubits_and_finds_complements():
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\n'
    body = ("cx q[0],q[1];\nt q[1];\ncx q[0],q[1];\ncx q[1],q[0];\nt q[0];\n"  # on q0 xor q1
            "h q[2];\nt q[2];\nx q[2];\nt q[2];\n")  # on f, then on not f
    out, before, after = fold(header + body)
    assert out.endswith("cx q[0],q[1];\ncx q[0],q[1];\ncx q[1],q[0];\ns q[0];\nh q[2];\nx q[2];\n")
    assert (before[3], after[3]) == (4, 0)


def test_huge_declared_register_with_few_used_qubits():
    last = 4294967294
    text = (f"OPENQASM 2.0;\nqreg q[{last + 1}];\ncx q[0],q[{last}];\nt q[{last}];\n"
            f"cx q[0],q[{last}];\ncx q[{last}],q[0];\nt q[0];\n")
    out, _before, after = fold(text)
    assert f"qreg q[{last + 1}];" in out
    assert re.findall(r"^(\w+) ", out, re.M)[-4:] == ["cx", "cx", "cx", "s"]
    assert after[3] == 0
