"""A dense simulator that checks two OpenQASM 2.0 circuits for equivalence.

It reads the text the module writes (and the subset it reads), evaluates angle expressions in
floating point, and compares the maps the two circuits apply to every input state. Measure and
reset are modelled unitarily with fresh ancillas (measure as a cx onto a new ancilla, reset as a
swap with a new |0> ancilla); this is sound because no pass removes or reorders them, so the k-th
measure or reset of both circuits uses the same ancilla.
"""

import math
import random
import re

import numpy as np

_I = 1j
_SQ = 1 / math.sqrt(2)

_FIXED = {
    "x": np.array([[0, 1], [1, 0]], dtype=complex),
    "y": np.array([[0, -_I], [_I, 0]], dtype=complex),
    "z": np.array([[1, 0], [0, -1]], dtype=complex),
    "h": np.array([[_SQ, _SQ], [_SQ, -_SQ]], dtype=complex),
    "s": np.diag([1, _I]),
    "sdg": np.diag([1, -_I]),
    "t": np.diag([1, np.exp(_I * math.pi / 4)]),
    "tdg": np.diag([1, np.exp(-_I * math.pi / 4)]),
    "sx": np.array([[1 + _I, 1 - _I], [1 - _I, 1 + _I]], dtype=complex) / 2,
}


def _rotation(name, theta):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    if name == "rz":
        return np.diag([np.exp(-_I * theta / 2), np.exp(_I * theta / 2)])
    if name == "p":
        return np.diag([1, np.exp(_I * theta)])
    if name == "rx":
        return np.array([[c, -_I * s], [-_I * s, c]], dtype=complex)
    if name == "ry":
        return np.array([[c, -s], [s, c]], dtype=complex)
    raise ValueError(name)


# Controlled two-qubit kinds: the one-qubit operator applied to the target.
_CONTROLLED = {"cx": "x", "cy": "y", "cz": "z", "ch": "h"}
_CONTROLLED_ROTATION = {"cp": "p", "crx": "rx", "cry": "ry", "crz": "rz"}
_ALIASES = {"u1": "p", "cu1": "cp"}

ONE_QUBIT = ["x", "h", "s", "sdg", "z", "t", "tdg", "y", "sx"]
ONE_QUBIT_ROTATION = ["rz", "p", "rx", "ry"]
TWO_QUBIT = ["cx", "cz", "swap", "cy", "ch"]
TWO_QUBIT_ROTATION = ["cp", "crx", "cry", "crz"]
THREE_QUBIT = ["ccx", "ccz", "cswap"]
UNITARY_KINDS = ONE_QUBIT + ONE_QUBIT_ROTATION + TWO_QUBIT + TWO_QUBIT_ROTATION + THREE_QUBIT

_FUNCTIONS = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp,
              "ln": math.log, "sqrt": math.sqrt, "pi": math.pi}


def eval_angle(text):
    """Evaluates an angle expression of the gate-parameter syntax in floating point."""
    expr = text.replace("^", "**").replace("π", "pi")
    if not re.fullmatch(r"[0-9a-z_.+\-*/()\se]*", expr):
        raise ValueError(f"unexpected angle text {text!r}")
    return float(eval(expr, {"__builtins__": {}}, _FUNCTIONS))  # noqa: S307 - test-only


def parse(text):
    """Returns (num_qubits, gates) where each gate is (name, qubits, angle or None).

    Registers are flattened in declaration order; measure is ("measure", [q], None).
    """
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    offsets, total = {}, 0
    gates = []
    for stmt in text.split(";"):
        stmt = stmt.strip()
        if not stmt or stmt.startswith(("OPENQASM", "include", "barrier", "creg")):
            continue
        m = re.fullmatch(r"qreg\s+(\w+)\s*\[\s*(\d+)\s*\]", stmt)
        if m:
            offsets[m.group(1)] = total
            total += int(m.group(2))
            continue

        def qubit(op):
            mm = re.fullmatch(r"\s*(\w+)\s*\[\s*(\d+)\s*\]\s*", op)
            if not mm:
                raise ValueError(f"unsupported operand {op!r}")
            return offsets[mm.group(1)] + int(mm.group(2))

        if stmt.startswith("measure"):
            q = stmt[len("measure"):].split("->")[0]
            gates.append(("measure", [qubit(q)], None))
            continue
        m = re.fullmatch(r"(\w+)\s*(?:\((.*)\))?\s*(.*)", stmt, flags=re.S)
        name, param, ops = m.group(1), m.group(2), m.group(3)
        name = _ALIASES.get(name, name)
        qubits = [qubit(op) for op in ops.split(",") if op.strip()]
        gates.append((name, qubits, eval_angle(param) if param is not None else None))
    return total, gates


class _State:
    """Columns of the circuit's map on the inputs whose ancillas are |0>, as a tensor."""

    def __init__(self, num_qubits, num_ancillas):
        self.n = num_qubits + num_ancillas
        cols = 2 ** num_qubits
        full = np.zeros((2 ** self.n, cols), dtype=complex)
        for c in range(cols):
            # Qubit 0 is the most significant bit; ancillas sit after the circuit's qubits.
            full[c << num_ancillas, c] = 1
        self.psi = full.reshape([2] * self.n + [cols])

    def apply(self, matrix, qubits):
        k = len(qubits)
        op = matrix.reshape([2] * (2 * k))
        self.psi = np.tensordot(op, self.psi, axes=(list(range(k, 2 * k)), qubits))
        self.psi = np.moveaxis(self.psi, list(range(k)), qubits)


def _controlled(u, controls):
    dim = 2 ** (controls + 1)
    m = np.eye(dim, dtype=complex)
    m[dim - 2:, dim - 2:] = u
    return m


_SWAP = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=complex)


def _matrix(name, angle):
    if name in _FIXED:
        return _FIXED[name]
    if name in ONE_QUBIT_ROTATION:
        return _rotation(name, angle)
    if name in _CONTROLLED:
        return _controlled(_FIXED[_CONTROLLED[name]], 1)
    if name in _CONTROLLED_ROTATION:
        return _controlled(_rotation(_CONTROLLED_ROTATION[name], angle), 1)
    if name == "swap":
        return _SWAP
    if name == "ccx":
        return _controlled(_FIXED["x"], 2)
    if name == "ccz":
        return _controlled(_FIXED["z"], 2)
    if name == "cswap":
        m = np.eye(8, dtype=complex)
        m[4:, 4:] = _SWAP
        return m
    raise ValueError(f"unknown gate {name}")


def circuit_map(text):
    """The map of a circuit as a matrix: rows over qubits and ancillas, columns over inputs."""
    n, gates = parse(text)
    ancillas = sum(1 for g in gates if g[0] in ("measure", "reset"))
    state = _State(n, ancillas)
    next_ancilla = n
    for name, qubits, angle in gates:
        if name == "measure":
            state.apply(_controlled(_FIXED["x"], 1), [qubits[0], next_ancilla])
            next_ancilla += 1
        elif name == "reset":
            state.apply(_SWAP, [qubits[0], next_ancilla])
            next_ancilla += 1
        else:
            state.apply(_matrix(name, angle), qubits)
    return state.psi.reshape(2 ** state.n, -1)


def equivalent(a_text, b_text, *, up_to_phase=True, tol=1e-7):
    """True when the two circuits apply the same map (up to one global phase by default)."""
    a, b = circuit_map(a_text), circuit_map(b_text)
    if a.shape != b.shape:
        return False
    if up_to_phase:
        k = np.unravel_index(np.argmax(np.abs(a)), a.shape)
        if abs(b[k]) < 1e-9:
            return False
        phase = a[k] / b[k]
        if abs(abs(phase) - 1) > tol:
            return False
        b = b * phase
    return bool(np.allclose(a, b, atol=tol))


def _random_angle(rng):
    choice = rng.randrange(4)
    if choice == 0:
        return rng.choice(["0.25", "-1.5", "0.125", "3", "1e-3"])
    if choice == 1:
        num, den = rng.randrange(-15, 16), rng.choice([1, 2, 4, 8, 16])
        return f"{num}*pi/{den}"
    if choice == 2:
        return rng.choice(["pi/4", "-pi/2", "pi", "3*pi/4", "7*pi/4", "2*pi", "4*pi"])
    return rng.choice(["sin(pi/3)/2", "sqrt(2)*pi/7", "ln(3)", "cos(1/3)+pi/5", "exp(1/4)*pi"])


def random_circuit(seed, num_qubits=4, num_gates=40, kinds=UNITARY_KINDS, measure=False):
    """A seeded random circuit over the given kinds, as OpenQASM 2.0 text."""
    rng = random.Random(seed)
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{num_qubits}];"]
    if measure:
        lines.append(f"creg c[{num_qubits}];")
    usable = [k for k in kinds if (k in THREE_QUBIT and num_qubits >= 3)
              or (k not in THREE_QUBIT and (num_qubits >= 2 or k in ONE_QUBIT + ONE_QUBIT_ROTATION))]
    for _ in range(num_gates):
        if measure and rng.random() < 0.05:
            q = rng.randrange(num_qubits)
            lines.append(rng.choice([f"measure q[{q}] -> c[{q}];", f"reset q[{q}];"]))
            continue
        kind = rng.choice(usable)
        width = 3 if kind in THREE_QUBIT else 2 if kind in TWO_QUBIT + TWO_QUBIT_ROTATION else 1
        qubits = rng.sample(range(num_qubits), width)
        ops = ",".join(f"q[{q}]" for q in qubits)
        if kind in ONE_QUBIT_ROTATION + TWO_QUBIT_ROTATION:
            lines.append(f"{kind}({_random_angle(rng)}) {ops};")
        else:
            lines.append(f"{kind} {ops};")
    return "\n".join(lines) + "\n"


def superopt_barriers(text):
    """Measure, reset and the rotations SuperOpt cannot turn into phase gates, in order, as
    (name, qubits, angle)."""
    def kept(name, angle):
        if name in ("measure", "reset"):
            return True
        if angle is None:
            return False
        quarter_turns = angle / (math.pi / 4)
        return name != "rz" or abs(quarter_turns - round(quarter_turns)) > 1e-9
    return [(name, qubits, angle) for name, qubits, angle in parse(text)[1] if kept(name, angle)]


def seeded_shapes(count, seed_base):
    """(seed, qubits, gates) rows for parametrised random-circuit tests: 1 to 5 qubits, 10 to 60 gates."""
    for seed in range(seed_base, seed_base + count):
        yield seed, 1 + seed % 5, 10 + (seed * 7) % 51
