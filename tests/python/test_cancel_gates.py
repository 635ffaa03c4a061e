"""CancelGates through the module: the output applies the same map as the input and never has more
gates, on seeded random circuits over every unitary kind, measure and reset."""
import math
import random

import pytest

import vorn._native as native
from circuit_oracle import equivalent, parse, random_circuit

OPTIONS = [{"passes": ["CancelGates"]}, {"level": "O1"}]
IDS = ["CancelGates", "O1"]

# Kinds that cancel often, so that the rewrites themselves get exercised (the full kind list
# mostly produces circuits with nothing to cancel): all the cancelling kinds, and the CNOT family
# with the one-qubit gates that commute with parts of it.
CANCELLING_KINDS = [
    ["h", "x", "z", "s", "sdg", "t", "tdg", "rz", "cx", "cz", "ccx", "ccz", "cp", "crz"],
    ["cx", "cz", "ccx", "ccz", "t", "x"],
]


def gate_count(metrics):
    return metrics[0]


def two_gate_rotations(text):
    """The rz gates by 3pi/4 or 5pi/4 (mod 2pi). The pass first turns every rz by a multiple of pi/4
    into its phase gates, and these two become two gates each (s t, z t): the only way its output
    can hold more gates than its input."""
    count = 0
    for name, _, angle in parse(text)[1]:
        if name == "rz":
            k = angle / (math.pi / 4)
            count += abs(k - round(k)) < 1e-9 and round(k) % 8 in (3, 5)
    return count


def check(text, options):
    out, (before, _, after, _stats) = native._optimize_qasm(text, **options)
    assert gate_count(after) <= gate_count(before) + two_gate_rotations(text), (text, out)
    assert equivalent(text, out), (text, out)
    return out, gate_count(before), gate_count(after)


@pytest.mark.parametrize("options", OPTIONS, ids=IDS)
def test_random_circuits_over_every_kind(options):
    for seed in range(120):
        text = random_circuit(seed, num_qubits=1 + seed % 5, num_gates=10 + seed % 51, measure=seed % 3 == 0)
        check(text, options)


@pytest.mark.parametrize("options", OPTIONS, ids=IDS)
def test_random_circuits_rich_in_cancellations(options):
    shrunk = 0
    for seed in range(200):
        text = random_circuit(1000 + seed, num_qubits=2 + seed % 4, num_gates=20 + seed % 41,
                              kinds=CANCELLING_KINDS[seed % 2], measure=seed % 4 == 0)
        _, before, after = check(text, options)
        shrunk += after < before
    assert shrunk > 100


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
