"""Pauli phase folding through the module, checked against the dense simulator."""

import re

import pytest

import vorn._native as native
from circuit_oracle import equivalent, random_circuit, seeded_shapes

# Every Clifford the pass sees through, the phase gates it merges, and the gates that block
# (ccx, ccz, measure, reset) or cut (ch, cswap, cp) merges.
CLIFFORDS = ["h", "s", "sdg", "x", "z", "y", "sx", "cx", "cz", "swap", "cy"]
CLIFFORD_T = ["t"] * 6 + ["tdg"] * 3 + CLIFFORDS
BLOCKERS = ["ccx", "ccz", "ch", "cswap"]
ROTATIONS = ["rz", "rx", "ry", "p"] * 2 + ["cp", "crz"]
NON_CLIFFORD = re.compile(r"^(t|tdg|rz|rx|ry|p)[ (]", re.M)


def fold(text):
    out, (before, _again, after, _stats) = native._optimize_qasm(text, passes=["PhaseFoldPauli"])
    return out, before, after


# Without rz gates every merged angle is a multiple of pi/4 and carries at most one t, so neither
# the T count nor the gate count grows.
@pytest.mark.parametrize("seed,qubits,gates", list(seeded_shapes(250, 0)))
def test_clifford_t_folding_is_exact_and_never_adds_t(seed, qubits, gates):
    kinds = CLIFFORD_T + (BLOCKERS if seed % 3 == 0 else [])
    text = random_circuit(seed, qubits, gates, kinds=kinds, measure=seed % 4 == 1)
    out, before, after = fold(text)
    assert equivalent(text, out), out
    assert after[3] <= before[3], (before, after)
    assert after[0] <= before[0], (before, after)


# With rotations on every axis a merge is taken only when the merged angle needs no more gates
# than it replaces, so the non-Clifford gates never grow in number.
@pytest.mark.parametrize("seed,qubits,gates", list(seeded_shapes(150, 1000)))
def test_rotation_folding_is_exact(seed, qubits, gates):
    text = random_circuit(seed, qubits, gates, kinds=CLIFFORD_T + ROTATIONS, measure=seed % 5 == 2)
    out, _before, _after = fold(text)
    assert equivalent(text, out), out
    assert len(NON_CLIFFORD.findall(out)) <= len(NON_CLIFFORD.findall(text)), out


def test_merges_see_through_cliffords_and_keep_signs():
    header = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n'
    body = "ry(1/5) q[0];\nt q[0];\nh q[1];\nt q[0];\nrx(1/10) q[0];\nt q[1];\ncx q[0],q[1];\nh q[1];\nt q[1];\n"
    out, before, after = fold(header + body)
    assert equivalent(header + body, out), out
    # The t pair on q0 becomes s; the rx then sees -Y and absorbs the ry; the t on q1 stays (its
    # axis changed under cx and h).
    assert out.endswith("h q[1];\ns q[0];\nrx((-1/10)) q[0];\nt q[1];\ncx q[0],q[1];\nh q[1];\nt q[1];\n"), out
    assert (before[3], after[3]) == (4, 2)


def test_scattered_qubits_of_a_large_register():
    body = "t q[7];\nh q[7];\ncx q[19999],q[7];\nh q[7];\nh q[7];\ncx q[19999],q[7];\nh q[7];\nt q[7];\n"
    out, before, after = fold(f"OPENQASM 2.0;\nqreg q[20000];\n{body}")
    assert "qreg q[20000];" in out
    assert re.findall(r"^(\w+) ", out, re.M)[-1] == "s"
    assert (before[3], after[3]) == (2, 0)


def test_register_too_large_for_the_frames_is_left_alone():
    last = 4294967294
    text = f"OPENQASM 2.0;\nqreg q[{last + 1}];\nt q[{last}];\nt q[{last}];\n"
    out, before, after = fold(text)
    assert (before[3], after[3]) == (2, 2)
