"""CancelGates through the module: nested pairs of self-inverse gates vanish. (Seeded random circuits
through the pass are in test_random_circuits.py.)"""
import random

import vorn._native as native
from circuit_oracle import equivalent, random_circuit


def check(text, options):
    out, (before, _, after, _stats) = native._optimize_qasm(text, **options)
    assert after[0] <= before[0], (text, out)
    assert equivalent(text, out), (text, out)
    return out, before[0], after[0]


def test_a_self_inverse_circuit_and_its_mirror_vanish():
    # The walk cancels nested pairs, so the mirror image of a circuit of self-inverse gates undoes it
    # completely.
    for seed in range(40):
        rng = random.Random(seed)
        lines = random_circuit(seed, num_qubits=4, num_gates=25,
                               kinds=["h", "x", "z", "cx", "cz", "ccx", "ccz"]).splitlines()
        header, body = lines[:3], lines[3:]
        text = "\n".join(header + body + body[::-1]) + "\n"
        out, before, after = check(text, {"passes": ["CancelGates"]})
        assert before == 50 and after == 0, out
        # A blocking gate in the middle keeps the pairs around it.
        q = rng.randrange(4)
        blocked = "\n".join(header + body + [f"y q[{q}];"] + body[::-1]) + "\n"
        check(blocked, {"passes": ["CancelGates"]})
