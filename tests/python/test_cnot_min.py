"""CnotMin through the module: a parity block is re-synthesised with fewer gates. (Seeded random
circuits through the pass and the levels that run it are in test_random_circuits.py.)"""

import vorn._native as native


def test_cnot_min_cuts_a_parity_block():
    text = ("OPENQASM 2.0;\nqreg q[2];\n"
            "cx q[0],q[1];\nt q[1];\ncx q[0],q[1];\ncx q[0],q[1];\nt q[1];\ncx q[0],q[1];\n")
    out, (_, _, after, _) = native._optimize_qasm(text, passes=["CnotMin"])
    assert out.splitlines()[-3:] == ["cx q[0],q[1];", "s q[1];", "cx q[0],q[1];"]
    assert after[:2] == (3, 2)
