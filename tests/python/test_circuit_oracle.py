"""The oracle itself must tell equal circuits from different ones, or every pass test is void."""

import pytest

from circuit_oracle import equivalent, random_circuit

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\ncreg c[3];\n'


@pytest.mark.parametrize(
    "a, b, same",
    [
        pytest.param("h q[0]; h q[0];", "", True, id="h pair"),
        pytest.param("t q[0]; t q[0];", "s q[0];", True, id="t pair is s"),
        pytest.param("rz(pi/2) q[0];", "s q[0];", True, id="rz(pi/2) is s up to a phase"),
        pytest.param("p(pi/4) q[1];", "u1(pi/4) q[1];", True, id="p is u1"),
        pytest.param("cu1(pi/2) q[0],q[1];", "cp(pi/2) q[0],q[1];", True, id="cu1 is cp"),
        pytest.param("swap q[0],q[1];", "cx q[0],q[1]; cx q[1],q[0]; cx q[0],q[1];", True, id="swap is three cx"),
        pytest.param("sx q[2];", "h q[2]; s q[2]; h q[2];", True, id="sx is h s h"),
        pytest.param("crz(pi/3) q[0],q[1];", "crz(pi/3) q[1],q[0];", False, id="crz operands swapped"),
        pytest.param("cx q[0],q[1];", "cx q[1],q[0];", False, id="cx operands swapped"),
        pytest.param("t q[0];", "tdg q[0];", False, id="t is not tdg"),
        pytest.param("rz(4*pi) q[0];", "", True, id="rz(4pi) is nothing"),
        pytest.param("rz(2*pi) q[0];", "", True, id="rz(2pi) is -I, a global phase"),
        pytest.param("crz(2*pi) q[0],q[1];", "", False, id="crz(2pi) is controlled -I, a relative phase"),
        pytest.param("measure q[0] -> c[0]; h q[0];", "h q[0]; measure q[0] -> c[0];", False,
                     id="measure and h swapped"),
        pytest.param("reset q[0]; x q[0];", "reset q[0]; x q[0];", True, id="reset then x"),
        pytest.param("reset q[0]; x q[0];", "x q[0]; reset q[0];", False, id="reset and x swapped"),
        pytest.param("rz(sin(pi/3)/2) q[0]; rz(-sin(pi/3)/2) q[0];", "", True, id="symbolic angles cancel"),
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
