"""Argument binding, conversion and option validation of the module's two functions."""
import math

import pytest

import vorn._native as native

QASM = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nh q[0];\n'
EMITTABLE = "{h, x, z, s, sdg, t, tdg, cx, cz, ccx, ccz}"


def accepted(function, *args, **kwargs):
    """Calls `function`; arguments and options are accepted when the call returns normally."""
    return function(*args, **kwargs)


class Truthy:
    def __bool__(self):
        return True


class Floaty:
    def __float__(self):
        return 0.5


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "_optimize_qasm() missing 1 required positional argument: 'qasm'"),
        ((), {"level": "O3"}, "_optimize_qasm() missing 1 required positional argument: 'qasm'"),
        ((QASM, "O3"), {}, "_optimize_qasm() takes 1 positional argument but 2 were given"),
        ((QASM,), {"x": 1}, "_optimize_qasm() got an unexpected keyword argument 'x'"),
        ((QASM,), {"Level": "O3"}, "_optimize_qasm() got an unexpected keyword argument 'Level'"),
        ((QASM,), {"qasm": QASM}, "_optimize_qasm() got multiple values for argument 'qasm'"),
        ((1,), {}, "_optimize_qasm() argument 'qasm' must be str, not int"),
        ((None,), {}, "_optimize_qasm() argument 'qasm' must be str, not NoneType"),
        ((b"x",), {}, "_optimize_qasm() argument 'qasm' must be str, not bytes"),
        ((QASM,), {"level": 3}, "_optimize_qasm() argument 'level' must be str, not int"),
        ((QASM,), {"superopt_gates": ["h"]}, "_optimize_qasm() argument 'superopt_gates' must be str, not list"),
        ((QASM,), {"passes": "CancelGates"}, "_optimize_qasm() argument 'passes': Can't extract `str` to `Vec`"),
        ((QASM,), {"passes": 5}, "_optimize_qasm() argument 'passes' must be a sequence of str, not int"),
        ((QASM,), {"passes": {"CancelGates": 1}}, "_optimize_qasm() argument 'passes' must be a sequence of str, not dict"),
        ((QASM,), {"passes": iter(["CancelGates"])}, "_optimize_qasm() argument 'passes' must be a sequence of str, not list_iterator"),
        ((QASM,), {"passes": ["CancelGates", 3]}, "_optimize_qasm() argument 'passes' item 1 must be str, not int"),
        ((QASM,), {"passes": b"ab"}, "_optimize_qasm() argument 'passes' item 0 must be str, not int"),
        ((QASM,), {"fixpoint": 1}, "_optimize_qasm() argument 'fixpoint' must be bool, not int"),
        ((QASM,), {"parallel": 0}, "_optimize_qasm() argument 'parallel' must be bool, not int"),
        ((QASM,), {"decompose_ccx": "yes"}, "_optimize_qasm() argument 'decompose_ccx' must be bool, not str"),
        ((QASM,), {"decompose_rz": Truthy()}, "_optimize_qasm() argument 'decompose_rz' must be bool, not Truthy"),
        ((QASM,), {"rz_epsilon": None}, "_optimize_qasm() argument 'rz_epsilon' must be a real number, not NoneType"),
        ((QASM,), {"rz_epsilon": "1e-3"}, "_optimize_qasm() argument 'rz_epsilon' must be a real number, not str"),
        ((QASM,), {"superopt_qubits": 1.0}, "_optimize_qasm() argument 'superopt_qubits' must be int, not float"),
        ((QASM,), {"superopt_murm_entries": "4"}, "_optimize_qasm() argument 'superopt_murm_entries' must be int, not str"),
        # Conversion failures are found before any option is validated.
        ((QASM,), {"level": "O4", "fixpoint": 1}, "_optimize_qasm() argument 'fixpoint' must be bool, not int"),
    ],
)
def test_optimize_argument_type_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        native._optimize_qasm(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("superopt_qubits", -1, "_optimize_qasm() argument 'superopt_qubits' must not be negative"),
        ("superopt_window_gates", -(2**70), "_optimize_qasm() argument 'superopt_window_gates' must not be negative"),
        ("superopt_murm_entries", 2**64, "_optimize_qasm() argument 'superopt_murm_entries' must not exceed 18446744073709551615"),
    ],
)
def test_unsigned_out_of_range_is_overflow(name, value, message):
    with pytest.raises(OverflowError) as info:
        native._optimize_qasm(QASM, **{name: value})
    assert str(info.value) == message


# A circuit on which the options visibly change the result: cancellations, a cz, a ccx, a rotation
# and CNOT blocks.
EFFECT_QASM = (
    'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[3];\nh q[0];\nh q[0];\ncz q[0],q[1];\n'
    "ccx q[0],q[1],q[2];\nrz(pi/7) q[2];\nt q[1];\ncx q[1],q[2];\nt q[1];\nh q[2];\ncx q[1],q[2];\n"
    "s q[2];\ncx q[1],q[2];\ncx q[0],q[1];\ncx q[1],q[0];\n"
)
ALL_DECOMPOSITIONS = {"fixpoint": True, "decompose_rotations": True, "decompose_cz": True, "decompose_ccx": True}
BASE_GATES = "h,x,z,s,sdg,t,tdg,cx"
SMALL_OSUPER = {"superopt_qubits": 1, "superopt_window_gates": 2}


@pytest.mark.parametrize(
    "accepted_kwargs, same_as, differs_from",
    [
        # An accepted spelling has the effect of its plain form; where the option changes the
        # result on EFFECT_QASM, the plain form differs from the third column's, so the option is read.
        ({}, {"level": "O3", "passes": None, "fixpoint": False, "parallel": False, "rz_epsilon": 1e-10,
              "superopt_gates": "auto"}, {"level": "O1"}),
        ({"level": None, "passes": None, "superopt_gates": None}, {}, {"superopt_gates": "h"}),
        ({"fixpoint": None, "parallel": None, "decompose_cz": None}, {}, {"parallel": True}),
        ({"superopt_qubits": None, "superopt_window_gates": None, "superopt_murm_entries": None}, {},
         {"superopt_window_gates": 1}),
        ({"parallel": False, "decompose_rz": True, **ALL_DECOMPOSITIONS}, ALL_DECOMPOSITIONS,
         {**ALL_DECOMPOSITIONS, "decompose_rotations": False}),
        # O1 sets up no SuperOpt table, so the largest value is only converted and checked here.
        ({"superopt_qubits": 2**64 - 1, "superopt_window_gates": 1, "superopt_murm_entries": Indexy(),
          "level": "O1"}, {"level": "O1"}, {}),
        ({"superopt_murm_entries": Indexy()}, {"superopt_murm_entries": 7}, {}),
        ({"superopt_qubits": True}, {"superopt_qubits": 1}, {}),
        ({"rz_epsilon": 1, "level": "O1", "decompose_rz": True}, {"rz_epsilon": 1.0, "level": "O1", "decompose_rz": True},
         {"level": "O1", "decompose_rz": True}),
        ({"rz_epsilon": Floaty(), "level": "O1", "decompose_rz": True},
         {"rz_epsilon": 0.5, "level": "O1", "decompose_rz": True}, {"level": "O1", "decompose_rz": True}),
        # Without a rotation decomposition the epsilon is only checked.
        ({"rz_epsilon": 5e-324}, {}, None),
        ({"passes": ("DecomposeCz", "DecomposeCz")}, {"passes": ["DecomposeCz"]}, {"passes": ["CancelGates"]}),
        ({"passes": ["DecomposeRz", "DecomposeRotations"], "fixpoint": True, "parallel": True},
         {"passes": ["DecomposeRotations"]}, {"passes": ["CancelGates"]}),
        ({"superopt_gates": "h,x,cx"}, {"superopt_gates": "cx,x,h"}, {}),
        ({"superopt_gates": "h,h"}, {"superopt_gates": "h"}, {}),
        ({"superopt_gates": "base"}, {"superopt_gates": BASE_GATES}, {"superopt_gates": "h"}),
        ({"level": "o2"}, {"level": "O2"}, {"level": "O1"}),
        ({"level": "2"}, {"level": "O2"}, {"level": "O1"}),
        ({"level": "OSUPER", **SMALL_OSUPER}, {"level": "Osuper", **SMALL_OSUPER}, None),
    ],
)
def test_optimize_accepts(accepted_kwargs, same_as, differs_from):
    expected = native._optimize_qasm(EFFECT_QASM, **same_as)
    assert accepted(native._optimize_qasm, EFFECT_QASM, **accepted_kwargs) == expected
    assert accepted(native._optimize_qasm, qasm=EFFECT_QASM, **accepted_kwargs) == expected
    if differs_from is not None:
        assert native._optimize_qasm(EFFECT_QASM, **differs_from) != expected


def test_numpy_booleans_are_accepted_with_their_truth():
    numpy = pytest.importorskip("numpy")
    accepted(native._optimize_qasm, QASM, fixpoint=numpy.True_, parallel=numpy.bool_(False))
    # Only a true decomposition option conflicts with a pass list, so this shows the value is read.
    accepted(native._optimize_qasm, QASM, passes=["DecomposeCz"], decompose_cz=numpy.False_)
    with pytest.raises(ValueError, match="passes cannot be combined"):
        native._optimize_qasm(QASM, passes=["CancelGates"], decompose_cz=numpy.True_)
    with pytest.raises(TypeError, match="argument 'fixpoint' must be bool, not int64"):
        native._optimize_qasm(QASM, fixpoint=numpy.int64(1))


def listed_pass_names():
    """The pass names in the order the module lists them after an unknown name."""
    prefix = 'unknown pass "?"; available passes: '
    try:
        native._optimize_qasm(QASM, passes=["?"])
    except ValueError as error:
        message = str(error)
    else:
        raise AssertionError("an unknown pass name was accepted")
    assert message.startswith(prefix), message
    return message[len(prefix):].split(", ")


PASS_NAMES = listed_pass_names()


def test_unknown_pass_message_names_every_pass():
    # Written out on purpose: this is the one place that pins the pass names a user types and the
    # message that lists them. Every other test takes the names from the module, so renaming,
    # adding or reordering a pass shows here and only here.
    with pytest.raises(ValueError) as info:
        native._optimize_qasm(QASM, passes=["Nope"])
    assert str(info.value) == (
        'unknown pass "Nope"; available passes: DecomposeToffoli, DecomposeCz, DecomposeRotations, '
        "CancelGates, SuperOpt, PhaseFoldRand, PhaseFoldPauli, CnotMin"
    )


def test_every_listed_pass_name_runs_a_pass_of_its_own():
    # EFFECT_QASM with a pair of rx that only the Pauli folding merges: every pass changes it in its
    # own way, so two names that ran the same pass would give the same circuit.
    qasm = EFFECT_QASM + "rx(pi/5) q[2];\nrx(pi/5) q[2];\n"
    outputs = {name: native._optimize_qasm(qasm, passes=[name])[0] for name in PASS_NAMES}
    assert len(set(outputs.values())) == len(PASS_NAMES), outputs


COMBINATION = "passes cannot be combined with decomposition options; include the decomposition passes instead"
EPSILON = "rz_epsilon must be a positive, finite number"


def unknown_level(quoted):
    return f"unknown optimization level {quoted}; expected 'O1', 'O2', 'O3', or 'Osuper'"


def unknown_pass(quoted):
    return f"unknown pass {quoted}; available passes: {', '.join(PASS_NAMES)}"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        # rz_epsilon is checked first, whatever else is wrong.
        ({"rz_epsilon": 0.0}, EPSILON),
        ({"rz_epsilon": -1e-10}, EPSILON),
        ({"rz_epsilon": math.nan, "level": "O4"}, EPSILON),
        ({"rz_epsilon": math.inf}, EPSILON),
        ({"rz_epsilon": -math.inf, "passes": []}, EPSILON),
        ({"rz_epsilon": 0, "superopt_qubits": 0}, EPSILON),
        # Pass names, then the combination, then the level.
        ({"passes": []}, "passes must contain at least one pass name"),
        ({"passes": [], "level": "O4"}, "passes must contain at least one pass name"),
        ({"passes": ["cancelgates"]}, unknown_pass('"cancelgates"')),
        ({"passes": [" CancelGates"]}, unknown_pass('" CancelGates"')),
        ({"passes": [""]}, unknown_pass('""')),
        ({"passes": ['Bad"\\Name\t']}, unknown_pass('"Bad\\"\\\\Name\\t"')),
        ({"passes": ["CnotMin", "First", "Second"]}, unknown_pass('"First"')),
        ({"passes": ["Nope"], "decompose_cz": True, "level": "O4"}, unknown_pass('"Nope"')),
        ({"passes": ["CnotMin"], "decompose_cz": True}, COMBINATION),
        ({"passes": ["CnotMin"], "decompose_rz": True, "level": "O4"}, COMBINATION),
        ({"passes": ["CnotMin"], "decompose_rotations": True}, COMBINATION),
        ({"passes": ["CnotMin"], "decompose_ccx": True}, COMBINATION),
        ({"passes": ["CancelGates"], "level": "O4"}, unknown_level('"O4"')),
        ({"level": "O4"}, unknown_level('"O4"')),
        ({"level": ""}, unknown_level('""')),
        ({"level": " O3"}, unknown_level('" O3"')),
        ({"level": 'a"b\n'}, unknown_level('"a\\"b\\n"')),
        ({"level": "O4", "superopt_qubits": 0}, unknown_level('"O4"')),
        # The three positive options in order, then the gate basis.
        ({"superopt_qubits": 0}, "superopt_qubits must be a positive integer"),
        ({"superopt_window_gates": 0, "superopt_qubits": 0}, "superopt_qubits must be a positive integer"),
        ({"superopt_window_gates": 0}, "superopt_window_gates must be a positive integer"),
        ({"superopt_murm_entries": 0, "superopt_gates": "rz"}, "superopt_murm_entries must be a positive integer"),
        ({"superopt_gates": ""}, "--superopt-gates requires 'auto', 'base', or a non-empty gate list"),
        ({"superopt_gates": "h, x"}, f'unsupported SuperOpt gate " x"; expected a subset of {EMITTABLE}'),
        ({"superopt_gates": "AUTO"}, f'unsupported SuperOpt gate "AUTO"; expected a subset of {EMITTABLE}'),
        ({"superopt_gates": "h,"}, f'unsupported SuperOpt gate ""; expected a subset of {EMITTABLE}'),
        ({"superopt_gates": "rz"}, f'gate "rz" cannot be emitted by SuperOpt; expected a subset of {EMITTABLE}'),
        ({"superopt_gates": "h,measure,bogus"}, f'gate "measure" cannot be emitted by SuperOpt; expected a subset of {EMITTABLE}'),
    ],
)
def test_option_validation_messages(kwargs, message):
    with pytest.raises(ValueError) as info:
        native._optimize_qasm(QASM, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: native._sdk_qasm(), TypeError, "_sdk_qasm() missing 1 required positional argument: 'qasm'"),
        (lambda: native._sdk_qasm(QASM, QASM), TypeError, "_sdk_qasm() takes 1 positional argument but 2 were given"),
        (lambda: native._sdk_qasm(QASM, level="O3"), TypeError, "_sdk_qasm() got an unexpected keyword argument 'level'"),
        (lambda: native._sdk_qasm(QASM, qasm=QASM), TypeError, "_sdk_qasm() got multiple values for argument 'qasm'"),
        (lambda: native._sdk_qasm(1.5), TypeError, "_sdk_qasm() argument 'qasm' must be str, not float"),
        (lambda: native._sdk_qasm("\ud800"), UnicodeEncodeError, None),
    ],
)
def test_sdk_argument_errors(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_sdk_accepts_qasm_by_position_or_keyword():
    text = QASM + "rz(0.5+0.25) q[0];\n"
    # The sum comes back as one decimal whichever way the text is passed.
    expected = QASM + "rz(0.75) q[0];\n"
    assert accepted(native._sdk_qasm, text) == expected
    assert accepted(native._sdk_qasm, qasm=text) == expected
