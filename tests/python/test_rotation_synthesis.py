"""Certified rotation synthesis through the module: Clifford+T output within the reported bound."""

import math

import numpy as np
import pytest

import vorn._native as native
from circuit_oracle import circuit_map

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\n'
CLIFFORD_T = {"h", "s", "sdg", "t", "tdg", "z", "x", "cx"}
ROTATIONS = {"rz", "p", "u1", "rx", "ry", "cp", "cu1", "crx", "cry", "crz"}


def gate_names(text):
    body = [line for line in text.splitlines() if line and not line.startswith(("OPENQASM", "include", "qreg", "creg"))]
    return [line.split()[0].split("(")[0] for line in body]


def distance_up_to_phase(a, b):
    """min over phases p of the operator norm of a - p*b, for unitaries a and b.

    With e^(i x_k) the eigenvalues of b^H a, the distance is 2 sin(w/4) for w the width of the
    shortest arc holding every x_k.
    """
    angles = np.sort(np.angle(np.linalg.eigvals(b.conj().T @ a)))
    gaps = np.diff(np.concatenate([angles, [angles[0] + 2 * math.pi]]))
    width = 2 * math.pi - gaps.max()
    return 2 * math.sin(width / 4)


def next_up(x):
    return math.nextafter(x, math.inf)


@pytest.mark.parametrize("body, epsilon", [
    pytest.param("rz(0.1) q[0];\nrx(pi/5) q[1];\nry(-0.7) q[2];\nh q[0];\np(1/3) q[0];\n", 1e-3,
                 id="one-qubit rotations"),
    pytest.param("h q[0];\ncp(0.3) q[0],q[1];\ncrx(pi/3) q[1],q[2];\ncry(-1.1) q[2],q[0];\ncrz(2) q[0],q[2];\n", 1e-4,
                 id="controlled rotations"),
    pytest.param("h q[1];\nrz(sin(1)) q[0];\ncrz(pi/3 + 1/2) q[0],q[1];\nry(sqrt(2)*pi) q[2];\ncx q[2],q[1];\n"
                 "cp(exp(1)/7) q[2],q[0];\n", 1e-6, id="symbolic angles"),
    pytest.param("h q[0];\nrz(pi/4) q[0];\nrx(pi/2) q[1];\ncrz(pi/2) q[0],q[1];\ncp(pi) q[1],q[2];\nry(3*pi/4) q[2];\n"
                 "crx(4*pi) q[0],q[2];\n", 1e-3, id="multiples of pi/4"),
    pytest.param("h q[0];\nh q[1];\ncx q[0],q[2];\ncrz(0.5) q[0],q[1];\nrx(-2.5) q[2];\n", 1e-10, id="epsilon 1e-10"),
])
def test_rotations_become_clifford_t_within_the_reported_bound(body, epsilon):
    source = HEADER + body
    text, report = native._optimize_qasm(source, level="O1", decompose_rotations=True, rz_epsilon=epsilon)
    names = gate_names(text)
    assert set(names) <= CLIFFORD_T, set(names) - CLIFFORD_T
    stats = report[3]
    synthesized, failures, bound = stats[7], stats[8], stats[9]
    assert failures == 0
    # Each approximated rotation adds its epsilon, rounded upwards.
    assert synthesized * epsilon <= bound <= synthesized * epsilon * (1 + 1e-12) + 1e-300
    assert distance_up_to_phase(circuit_map(text), circuit_map(source)) <= bound + 1e-9


def test_exact_rotations_are_not_counted():
    body = "rz(pi/4) q[0];\nrx(pi/2) q[1];\ncrz(pi/2) q[0],q[1];\ncp(pi) q[1],q[2];\nry(-3*pi/4) q[2];\n"
    text, report = native._optimize_qasm(HEADER + body, passes=["DecomposeRotations"], rz_epsilon=1e-3)
    assert report[3][7:] == (0, 0, 0.0)
    assert gate_names(text) == ["t", "h", "s", "h", "t", "cx", "tdg", "cx", "s", "s", "cx", "sdg", "cx",
                                "sdg", "h", "z", "t", "h", "s"]
    assert distance_up_to_phase(circuit_map(text), circuit_map(HEADER + body)) <= 1e-9


def test_statistics_and_repeated_angles():
    epsilon = 1e-3
    body = ("rz(0.1) q[0];\nrz(0.1) q[1];\nrz(pi/4) q[2];\ncrz(0.000000001) q[0],q[1];\ncrz(0) q[1],q[2];\n"
            "h q[2];\n")
    text, report = native._optimize_qasm(HEADER + body, passes=["DecomposeRotations"], rz_epsilon=epsilon)
    # rz(0.1) twice and the crz within epsilon of the identity (dropped, still approximated).
    expected_bound = 0.0
    for _ in range(3):
        expected_bound = next_up(expected_bound + epsilon)
    assert report[3][7:] == (3, 0, expected_bound)
    assert report[3][:2] == (0, 0) and report[3][5] == 0
    # The repeated rotation gets the same word on its own qubit, and a second call gives the same text.
    lines = [line for line in text.splitlines() if line.endswith(("q[0];", "q[1];")) and "," not in line]
    on_0 = [line.split()[0] for line in lines if line.endswith("q[0];")]
    on_1 = [line.split()[0] for line in lines if line.endswith("q[1];")]
    assert len(on_0) > 10 and on_0 == on_1
    assert native._optimize_qasm(HEADER + body, passes=["DecomposeRotations"], rz_epsilon=epsilon)[0] == text
    assert distance_up_to_phase(circuit_map(text), circuit_map(HEADER + body)) <= report[3][9] + 1e-9


def test_chunked_and_aliased_runs_agree():
    body = ("h q[0];\nrz(0.3) q[0];\ncx q[0],q[1];\ncrx(0.4) q[1],q[2];\nry(1.5) q[2];\nt q[1];\n"
            "cp(-0.2) q[2],q[0];\nrx(0.9) q[1];\n")
    seq = native._optimize_qasm(HEADER + body, passes=["DecomposeRotations"], rz_epsilon=1e-4)
    par = native._optimize_qasm(HEADER + body, passes=["DecomposeRotations"], rz_epsilon=1e-4, parallel=True)
    alias = native._optimize_qasm(HEADER + body, passes=["DecomposeRz"], rz_epsilon=1e-4)
    assert seq == par == alias
    assert not set(gate_names(seq[0])) & ROTATIONS
    by_flag = native._optimize_qasm(HEADER + body, level="O1", decompose_rz=True, rz_epsilon=1e-4)
    assert not set(gate_names(by_flag[0])) & ROTATIONS
    assert seq[1][3][7] == 5
