"""Seeded random circuits through the passes and levels, as one table: each row names the options,
a circuit generator and the invariants its runs must keep. Every output applies the same map as its
input (checked with the dense oracle); the invariants say what must not grow in the report."""
import math
import re
from collections import namedtuple

import pytest

import vorn._native as native
from circuit_oracle import (UNITARY_KINDS, equivalent, parse, random_circuit, seeded_shapes,
                            superopt_barriers)

pytestmark = pytest.mark.usefixtures("private_cache_dir")

Generator = namedtuple("Generator", "name count make")
Run = namedtuple("Run", "text out before after")

CLIFFORD_T = ["h", "x", "z", "s", "sdg", "t", "tdg", "cx", "cz"]


# --- Generators: an index in range(count) -> OpenQASM text.

def every_kind():
    return Generator("every kind", 120, lambda seed: random_circuit(
        seed, num_qubits=1 + seed % 5, num_gates=10 + seed % 51, measure=seed % 3 == 0))


# Kinds that cancel often, so that CancelGates' rewrites get exercised (the full kind list mostly
# produces circuits with nothing to cancel): all the cancelling kinds, and the CNOT family with the
# one-qubit gates that commute with parts of it.
CANCELLING_KINDS = [
    ["h", "x", "z", "s", "sdg", "t", "tdg", "rz", "cx", "cz", "ccx", "ccz", "cp", "crz"],
    ["cx", "cz", "ccx", "ccz", "t", "x"],
]


def cancelling():
    return Generator("cancelling kinds", 200, lambda i: random_circuit(
        1000 + i, num_qubits=2 + i % 4, num_gates=20 + i % 41, kinds=CANCELLING_KINDS[i % 2],
        measure=i % 4 == 0))


# Rich in CNOT-dihedral gates so that CnotMin's blocks form; h ends them. Every fourth circuit is
# over every kind.
DIHEDRAL = ["x", "s", "sdg", "z", "t", "tdg", "rz", "cx", "cz", "cx", "cz", "h"]


def dihedral(count, seed_base):
    def make(i):
        seed, qubits, gates = seed_base + i, 1 + i % 5, 5 + (i * 7) % 56
        if i % 4 == 3:
            return random_circuit(seed, qubits, gates, measure=True)
        return random_circuit(seed, qubits, gates, kinds=DIHEDRAL, measure=i % 8 == 1)
    return Generator("CNOT-dihedral", count, make)


def shaped(name, count, seed_base, kinds_for, measure_for):
    """Circuits of the seeded shapes (1 to 5 qubits, 10 to 60 gates) over kinds_for(seed)."""
    def make(i):
        seed, qubits, gates = next(seeded_shapes(1, seed_base + i))
        return random_circuit(seed, qubits, gates, kinds=kinds_for(seed), measure=measure_for(seed))
    return Generator(name, count, make)


# PhaseFoldPauli: every Clifford it sees through, the phase gates it merges, and the gates that
# block (ccx, ccz, measure, reset) or cut (ch, cswap, cp) merges.
PAULI_CLIFFORD_T = ["t"] * 6 + ["tdg"] * 3 + ["h", "s", "sdg", "x", "z", "y", "sx", "cx", "cz", "swap", "cy"]
PAULI_BLOCKERS = ["ccx", "ccz", "ch", "cswap"]
PAULI_ROTATIONS = ["rz", "rx", "ry", "p"] * 2 + ["cp", "crz"]

# PhaseFoldRand: weighted towards the gates it tracks (phase gates, X/CNOT/Toffoli family, diagonal
# gates), with the odd barrier kind so terms are also cut.
RAND_TRACKED = ["t"] * 4 + ["tdg"] * 2 + ["s", "sdg", "z", "x", "h"] + ["cx"] * 4 + ["ccx"] * 2 + ["cz", "ccz"]
RAND_BARRIERS = ["swap", "y", "sx", "ch", "cy", "cswap"]
RAND_ROTATIONS = ["rz"] * 3 + ["p", "rx", "cp", "crz"]

PAULI_CLIFFORD_T_CIRCUITS = shaped("Clifford+T", 250, 0,
                                   lambda s: PAULI_CLIFFORD_T + (PAULI_BLOCKERS if s % 3 == 0 else []),
                                   lambda s: s % 4 == 1)
PAULI_ROTATION_CIRCUITS = shaped("rotations", 150, 1000, lambda s: PAULI_CLIFFORD_T + PAULI_ROTATIONS,
                                 lambda s: s % 5 == 2)
RAND_CLIFFORD_T_CIRCUITS = shaped("Clifford+T", 200, 0,
                                  lambda s: RAND_TRACKED + (RAND_BARRIERS if s % 3 == 0 else []),
                                  lambda s: s % 4 == 1)
RAND_ROTATION_CIRCUITS = shaped("rotations", 120, 1000, lambda s: RAND_TRACKED + RAND_ROTATIONS,
                                lambda s: s % 5 == 2)


def small_clifford_t(count, seed_base, gates, toffoli_every_other=False):
    def make(i):
        seed = seed_base + i
        kinds = CLIFFORD_T + ["ccx", "ccz"] if toffoli_every_other and seed % 2 else CLIFFORD_T
        if toffoli_every_other:
            return random_circuit(seed, num_qubits=3 + seed % 2, num_gates=gates, kinds=kinds)
        return random_circuit(seed, num_qubits=2 + seed % 3, num_gates=gates + seed, kinds=kinds)
    return Generator("Clifford+T", count, make)


# The writer spells swap, cswap, crx and cry with other gates; leave them out where gates are
# compared one by one.
WRITTEN_AS_READ = [k for k in UNITARY_KINDS if k not in ("swap", "cswap", "crx", "cry")]


def written_as_read():
    return Generator("kinds written as read", 8, lambda i: random_circuit(
        100 + i, num_qubits=3, num_gates=40, kinds=WRITTEN_AS_READ, measure=True))


# --- Invariants: a Run -> bool. Metrics are (gates, two-qubit gates, depth, T count, rz count).

def two_gate_rotations(text):
    """The rz gates by 3pi/4 or 5pi/4 (mod 2pi). A pass that turns every rz by a multiple of pi/4
    into its phase gates makes two gates (s t, z t) of each of these."""
    count = 0
    for name, _, angle in parse(text)[1]:
        if name == "rz":
            k = angle / (math.pi / 4)
            count += abs(k - round(k)) < 1e-9 and round(k) % 8 in (3, 5)
    return count


def no_more_gates(run):
    return run.after[0] <= run.before[0]


def no_more_gates_than_split_rotations_add(run):
    """Gates never grow except by the phase-gate pairs of rz by 3pi/4 and 5pi/4."""
    return run.after[0] <= run.before[0] + two_gate_rotations(run.text)


def no_more_t(run):
    return run.after[3] <= run.before[3]


def fewer_two_qubit_gates_or_no_more_gates(run):
    """Two-qubit gates never grow, and when they stay, the gates do not grow either."""
    if run.after[1] != run.before[1]:
        return run.after[1] < run.before[1]
    return run.after[0] <= run.before[0]


NON_CLIFFORD = re.compile(r"^(t|tdg|rz|rx|ry|p)[ (]", re.M)


def no_more_written_non_clifford_gates(run):
    """A merge is taken only when the merged angle needs no more gates than it replaces."""
    return len(NON_CLIFFORD.findall(run.out)) <= len(NON_CLIFFORD.findall(run.text))


def barriers_stay_in_place(run):
    """Measure, reset and non-phase rotations keep their order, qubits and angles. (No gate count
    check: an rz by 3pi/4 or 5pi/4 becomes two phase gates first.)"""
    before, after = superopt_barriers(run.text), superopt_barriers(run.out)
    assert before, "the generator must give the pass barriers"
    return [(n, q) for n, q, _ in before] == [(n, q) for n, q, _ in after] and all(
        (a is None and b is None) or math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
        for (_, _, a), (_, _, b) in zip(before, after))


# --- The table.

# Small SuperOpt tables keep the suite fast; each configuration is built once per process.
SMALL = {"superopt_qubits": 2, "superopt_window_gates": 6}
SMALL_THREE = {"superopt_qubits": 3, "superopt_window_gates": 4, "superopt_murm_entries": 20000}
CANCEL = [no_more_gates_than_split_rotations_add]

ROWS = [
    # id, options, generator, invariants, least number of runs that must shrink the gate count
    ("CancelGates", {"passes": ["CancelGates"]}, every_kind(), CANCEL, 0),
    ("O1", {"level": "O1"}, every_kind(), CANCEL, 0),
    ("CancelGates", {"passes": ["CancelGates"]}, cancelling(), CANCEL, 101),
    ("O1", {"level": "O1"}, cancelling(), CANCEL, 101),
    ("CnotMin", {"passes": ["CnotMin"]}, dihedral(250, 1000), [fewer_two_qubit_gates_or_no_more_gates], 51),
    ("O2", {"level": "O2"}, dihedral(120, 5000), [], 0),
    ("O3", {"level": "O3"}, dihedral(120, 5000), [], 0),
    ("PhaseFoldPauli", {"passes": ["PhaseFoldPauli"]}, PAULI_CLIFFORD_T_CIRCUITS, [no_more_t, no_more_gates], 0),
    ("PhaseFoldPauli", {"passes": ["PhaseFoldPauli"]}, PAULI_ROTATION_CIRCUITS,
     [no_more_written_non_clifford_gates], 0),
    ("PhaseFoldRand", {"passes": ["PhaseFoldRand"]}, RAND_CLIFFORD_T_CIRCUITS, [no_more_t, no_more_gates], 0),
    ("PhaseFoldRand", {"passes": ["PhaseFoldRand"]}, RAND_ROTATION_CIRCUITS, [no_more_gates], 0),
    ("SuperOpt 2 qubits", {"passes": ["SuperOpt"], **SMALL}, small_clifford_t(12, 0, 30), [no_more_gates], 0),
    ("SuperOpt 3 qubits", {"passes": ["SuperOpt"], **SMALL_THREE}, small_clifford_t(12, 0, 30), [no_more_gates], 0),
    ("SuperOpt", {"passes": ["SuperOpt"], **SMALL}, written_as_read(), [barriers_stay_in_place], 0),
    ("O3 small tables", {"level": "O3", **SMALL_THREE}, small_clifford_t(6, 200, 50, toffoli_every_other=True),
     [no_more_gates], 0),
]


@pytest.mark.parametrize("options, generator, invariants, least_shrunk",
                         [row[1:] for row in ROWS], ids=[f"{row[0]}, {row[2].name}" for row in ROWS])
def test_random_circuits_stay_equivalent(options, generator, invariants, least_shrunk):
    shrunk = 0
    for i in range(generator.count):
        text = generator.make(i)
        out, (before, _, after, _) = native._optimize_qasm(text, **options)
        run = Run(text, out, before, after)
        assert equivalent(text, out), (generator.name, i, text, out)
        for invariant in invariants:
            assert invariant(run), (invariant.__name__, generator.name, i, before, after, text, out)
        shrunk += after[0] < before[0]
    # The generator must give the pass something to rewrite.
    assert shrunk >= least_shrunk
