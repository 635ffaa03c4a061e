"""The oracle itself must tell equal circuits from different ones, or every pass test is void."""

import pytest

from circuit_oracle import equivalent, random_circuit

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\n'


@pytest.mark.parametrize(
    "a, b, same",
    [
        ("h q[0]; h q[0];", "", True),
        ("t q[0]; t q[0];", "s q[0];", True),
        ("rz(pi/2) q[0];", "s q[0];", True),  # equal up to a global phase
        ("p(pi/4) q[1];", "u1(pi/4) q[1];", True),
        ("cu1(pi/2) q[0],q[1];", "cp(pi/2) q[0],q[1];", True),
        ("swap q[0],q[1];", "cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1];", True),
        ("sx q[2];", "h q[2]; s q[2]; h q[2];", True),
        ("crz(pi/3) q[0],q[1];", "crz(pi/3) q[1],q[0];", False),
        ("cx q[0],q[1];", "cx q[1],q[0];", False),
        ("t q[0];", "tdg q[0];", False),
        ("rz(4*pi) q[0];", "", True),
        ("rz(2*pi) q[0];", "", True),  # -I: a global phase
        ("crz(2*pi) q[0],q[1];", "", False),  # controlled -I is a relative phase
        ("measure q[0] -> c[0]; h q[0];", "h q[0]; measure q[0] -> c[0];", False),
        ("reset q[0]; x q[0];", "reset q[0]; x q[0];", True),
        ("reset q[0]; x q[0];", "x q[0]; reset q[0];", False),
        ("rz(sin(pi/3)/2) q[0]; rz(-sin(pi/3)/2) q[0];", "", True),
    ],
)
def test_equivalence_table(a, b, same):
    assert equivalent(HEADER + a, HEADER + b) is same


def test_global_phase_only_ignored_when_asked():
    a, b = HEADER + "rz(pi/2) q[0];", HEADER + "s q[0];"
    assert equivalent(a, b)
    assert not equivalent(a, b, up_to_phase=False)


def test_random_circuits_are_reproducible_and_self_equivalent():
    text = random_circuit(7, num_qubits=4, num_gates=30, measure=True)
    assert text == random_circuit(7, num_qubits=4, num_gates=30, measure=True)
    assert equivalent(text, text)
    assert not equivalent(text, random_circuit(8, num_qubits=4, num_gates=30, measure=True))
