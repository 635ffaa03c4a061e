"""Pauli phase folding through the module, checked against the dense simulator. (Seeded random
circuits through the pass are in test_random_circuits.py.)"""

import re

import vorn._native as native
from circuit_oracle import equivalent


def fold(text):
    out, (before, _again, after, _stats) = native._optimize_qasm(text, passes=["PhaseFoldPauli"])
    return out, before, after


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
