"""Randomized phase folding through the module. (Seeded random circuits through the pass are in
test_random_circuits.py.)"""

import re

import vorn._native as native


def fold(text):
    out, (before, _again, after, _stats) = native._optimize_qasm(text, passes=["PhaseFoldRand"])
    return out, before, after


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
