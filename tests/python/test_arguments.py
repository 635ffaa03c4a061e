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
        pytest.param((), {}, "_optimize_qasm() missing 1 required positional argument: 'qasm'", id="qasm missing"),
        pytest.param((), {"level": "O3"}, "_optimize_qasm() missing 1 required positional argument: 'qasm'",
                     id="qasm missing, level given"),
        pytest.param((QASM, "O3"), {}, "_optimize_qasm() takes 1 positional argument but 2 were given",
                     id="two positional"),
        pytest.param((QASM,), {"x": 1}, "_optimize_qasm() got an unexpected keyword argument 'x'",
                     id="unknown keyword x"),
        pytest.param((QASM,), {"Level": "O3"}, "_optimize_qasm() got an unexpected keyword argument 'Level'",
                     id="unknown keyword Level"),
        pytest.param((QASM,), {"qasm": QASM}, "_optimize_qasm() got multiple values for argument 'qasm'",
                     id="qasm twice"),
        pytest.param((1,), {}, "_optimize_qasm() argument 'qasm' must be str, not int", id="qasm int"),
        pytest.param((None,), {}, "_optimize_qasm() argument 'qasm' must be str, not NoneType", id="qasm None"),
        pytest.param((b"x",), {}, "_optimize_qasm() argument 'qasm' must be str, not bytes", id="qasm bytes"),
        pytest.param((QASM,), {"level": 3}, "_optimize_qasm() argument 'level' must be str, not int", id="level int"),
        pytest.param((QASM,), {"superopt_gates": ["h"]}, "_optimize_qasm() argument 'superopt_gates' must be str, not list",
                     id="superopt_gates list"),
        pytest.param((QASM,), {"passes": "CancelGates"}, "_optimize_qasm() argument 'passes': Can't extract `str` to `Vec`",
                     id="passes str"),
        pytest.param((QASM,), {"passes": 5}, "_optimize_qasm() argument 'passes' must be a sequence of str, not int",
                     id="passes int"),
        pytest.param((QASM,), {"passes": {"CancelGates": 1}}, "_optimize_qasm() argument 'passes' must be a sequence of str, not dict",
                     id="passes dict"),
        pytest.param((QASM,), {"passes": iter(["CancelGates"])}, "_optimize_qasm() argument 'passes' must be a sequence of str, not list_iterator",
                     id="passes iterator"),
        pytest.param((QASM,), {"passes": ["CancelGates", 3]}, "_optimize_qasm() argument 'passes' item 1 must be str, not int",
                     id="passes item int"),
        pytest.param((QASM,), {"passes": b"ab"}, "_optimize_qasm() argument 'passes' item 0 must be str, not int",
                     id="passes bytes"),
        pytest.param((QASM,), {"fixpoint": 1}, "_optimize_qasm() argument 'fixpoint' must be bool, not int",
                     id="fixpoint int"),
        pytest.param((QASM,), {"parallel": 0}, "_optimize_qasm() argument 'parallel' must be bool, not int",
                     id="parallel int"),
        pytest.param((QASM,), {"decompose_ccx": "yes"}, "_optimize_qasm() argument 'decompose_ccx' must be bool, not str",
                     id="decompose_ccx str"),
        pytest.param((QASM,), {"decompose_rz": Truthy()}, "_optimize_qasm() argument 'decompose_rz' must be bool, not Truthy",
                     id="decompose_rz object with __bool__"),
        pytest.param((QASM,), {"rz_epsilon": None}, "_optimize_qasm() argument 'rz_epsilon' must be a real number, not NoneType",
                     id="rz_epsilon None"),
        pytest.param((QASM,), {"rz_epsilon": "1e-3"}, "_optimize_qasm() argument 'rz_epsilon' must be a real number, not str",
                     id="rz_epsilon str"),
        pytest.param((QASM,), {"superopt_qubits": 1.0}, "_optimize_qasm() argument 'superopt_qubits' must be int, not float",
                     id="superopt_qubits float"),
        pytest.param((QASM,), {"superopt_murm_entries": "4"}, "_optimize_qasm() argument 'superopt_murm_entries' must be int, not str",
                     id="superopt_murm_entries str"),
        # Conversion failures are found before any option is validated.
        pytest.param((QASM,), {"level": "O4", "fixpoint": 1}, "_optimize_qasm() argument 'fixpoint' must be bool, not int",
                     id="conversion before validation"),
    ],
)
def test_optimize_argument_type_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        native._optimize_qasm(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, value, message",
    [
        pytest.param("superopt_qubits", -1, "_optimize_qasm() argument 'superopt_qubits' must not be negative",
                     id="superopt_qubits negative"),
        pytest.param("superopt_window_gates", -(2**70), "_optimize_qasm() argument 'superopt_window_gates' must not be negative",
                     id="superopt_window_gates below -2^64"),
        pytest.param("superopt_murm_entries", 2**64, "_optimize_qasm() argument 'superopt_murm_entries' must not exceed 18446744073709551615",
                     id="superopt_murm_entries 2^64"),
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
        pytest.param({}, {"level": "O3", "passes": None, "fixpoint": False, "parallel": False, "rz_epsilon": 1e-10,
                          "superopt_gates": "auto"}, {"level": "O1"}, id="defaults"),
        pytest.param({"level": None, "passes": None, "superopt_gates": None}, {}, {"superopt_gates": "h"},
                     id="None for text and list options"),
        pytest.param({"fixpoint": None, "parallel": None, "decompose_cz": None}, {}, {"parallel": True},
                     id="None for bool options"),
        pytest.param({"superopt_qubits": None, "superopt_window_gates": None, "superopt_murm_entries": None}, {},
                     {"superopt_window_gates": 1}, id="None for integer options"),
        pytest.param({"parallel": False, "decompose_rz": True, **ALL_DECOMPOSITIONS}, ALL_DECOMPOSITIONS,
                     {**ALL_DECOMPOSITIONS, "decompose_rotations": False}, id="decompose_rz with decompose_rotations"),
        # O1 sets up no SuperOpt table, so the largest value is only converted and checked here.
        pytest.param({"superopt_qubits": 2**64 - 1, "superopt_window_gates": 1, "superopt_murm_entries": Indexy(),
                      "level": "O1"}, {"level": "O1"}, {}, id="largest integer at O1"),
        pytest.param({"superopt_murm_entries": Indexy()}, {"superopt_murm_entries": 7}, {}, id="integer by __index__"),
        pytest.param({"superopt_qubits": True}, {"superopt_qubits": 1}, {}, id="bool as integer"),
        pytest.param({"rz_epsilon": 1, "level": "O1", "decompose_rz": True},
                     {"rz_epsilon": 1.0, "level": "O1", "decompose_rz": True}, {"level": "O1", "decompose_rz": True},
                     id="integer epsilon"),
        pytest.param({"rz_epsilon": Floaty(), "level": "O1", "decompose_rz": True},
                     {"rz_epsilon": 0.5, "level": "O1", "decompose_rz": True}, {"level": "O1", "decompose_rz": True},
                     id="epsilon by __float__"),
        # Without a rotation decomposition the epsilon is only checked.
        pytest.param({"rz_epsilon": 5e-324}, {}, None, id="least subnormal epsilon"),
        pytest.param({"passes": ("DecomposeCz", "DecomposeCz")}, {"passes": ["DecomposeCz"]},
                     {"passes": ["CancelGates"]}, id="passes as a tuple, a pass twice"),
        pytest.param({"passes": ["DecomposeRz", "DecomposeRotations"], "fixpoint": True, "parallel": True},
                     {"passes": ["DecomposeRotations"]}, {"passes": ["CancelGates"]}, id="alias DecomposeRz"),
        pytest.param({"superopt_gates": "h,x,cx"}, {"superopt_gates": "cx,x,h"}, {}, id="gate list in any order"),
        pytest.param({"superopt_gates": "h,h"}, {"superopt_gates": "h"}, {}, id="gate list with a gate twice"),
        pytest.param({"superopt_gates": "base"}, {"superopt_gates": BASE_GATES}, {"superopt_gates": "h"},
                     id="base gate set"),
        pytest.param({"level": "o2"}, {"level": "O2"}, {"level": "O1"}, id="level in lower case"),
        pytest.param({"level": "2"}, {"level": "O2"}, {"level": "O1"}, id="level without O"),
        pytest.param({"level": "OSUPER", **SMALL_OSUPER}, {"level": "Osuper", **SMALL_OSUPER}, None,
                     id="level in upper case"),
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
        pytest.param({"rz_epsilon": 0.0}, EPSILON, id="epsilon 0"),
        pytest.param({"rz_epsilon": -1e-10}, EPSILON, id="epsilon negative"),
        pytest.param({"rz_epsilon": math.nan, "level": "O4"}, EPSILON, id="epsilon nan before the level"),
        pytest.param({"rz_epsilon": math.inf}, EPSILON, id="epsilon inf"),
        pytest.param({"rz_epsilon": -math.inf, "passes": []}, EPSILON, id="epsilon -inf before passes"),
        pytest.param({"rz_epsilon": 0, "superopt_qubits": 0}, EPSILON, id="epsilon 0 before superopt_qubits"),
        # Pass names, then the combination, then the level.
        pytest.param({"passes": []}, "passes must contain at least one pass name", id="passes empty"),
        pytest.param({"passes": [], "level": "O4"}, "passes must contain at least one pass name",
                     id="passes empty before the level"),
        pytest.param({"passes": ["cancelgates"]}, unknown_pass('"cancelgates"'), id="pass name in lower case"),
        pytest.param({"passes": [" CancelGates"]}, unknown_pass('" CancelGates"'), id="pass name with a blank"),
        pytest.param({"passes": [""]}, unknown_pass('""'), id="pass name empty"),
        pytest.param({"passes": ['Bad"\\Name\t']}, unknown_pass('"Bad\\"\\\\Name\\t"'),
                     id="pass name quoted with escapes"),
        pytest.param({"passes": ["CnotMin", "First", "Second"]}, unknown_pass('"First"'), id="first unknown pass name"),
        pytest.param({"passes": ["Nope"], "decompose_cz": True, "level": "O4"}, unknown_pass('"Nope"'),
                     id="pass name before the combination"),
        pytest.param({"passes": ["CnotMin"], "decompose_cz": True}, COMBINATION, id="passes with decompose_cz"),
        pytest.param({"passes": ["CnotMin"], "decompose_rz": True, "level": "O4"}, COMBINATION,
                     id="passes with decompose_rz before the level"),
        pytest.param({"passes": ["CnotMin"], "decompose_rotations": True}, COMBINATION,
                     id="passes with decompose_rotations"),
        pytest.param({"passes": ["CnotMin"], "decompose_ccx": True}, COMBINATION, id="passes with decompose_ccx"),
        pytest.param({"passes": ["CancelGates"], "level": "O4"}, unknown_level('"O4"'), id="level checked with passes"),
        pytest.param({"level": "O4"}, unknown_level('"O4"'), id="level O4"),
        pytest.param({"level": ""}, unknown_level('""'), id="level empty"),
        pytest.param({"level": " O3"}, unknown_level('" O3"'), id="level with a blank"),
        pytest.param({"level": 'a"b\n'}, unknown_level('"a\\"b\\n"'), id="level quoted with escapes"),
        pytest.param({"level": "O4", "superopt_qubits": 0}, unknown_level('"O4"'), id="level before superopt_qubits"),
        # The three positive options in order, then the gate basis.
        pytest.param({"superopt_qubits": 0}, "superopt_qubits must be a positive integer", id="superopt_qubits 0"),
        pytest.param({"superopt_window_gates": 0, "superopt_qubits": 0}, "superopt_qubits must be a positive integer",
                     id="superopt_qubits before superopt_window_gates"),
        pytest.param({"superopt_window_gates": 0}, "superopt_window_gates must be a positive integer",
                     id="superopt_window_gates 0"),
        pytest.param({"superopt_murm_entries": 0, "superopt_gates": "rz"}, "superopt_murm_entries must be a positive integer",
                     id="superopt_murm_entries before superopt_gates"),
        pytest.param({"superopt_gates": ""}, "--superopt-gates requires 'auto', 'base', or a non-empty gate list",
                     id="superopt_gates empty"),
        pytest.param({"superopt_gates": "h, x"}, f'unsupported SuperOpt gate " x"; expected a subset of {EMITTABLE}',
                     id="superopt_gates with a blank"),
        pytest.param({"superopt_gates": "AUTO"}, f'unsupported SuperOpt gate "AUTO"; expected a subset of {EMITTABLE}',
                     id="superopt_gates AUTO"),
        pytest.param({"superopt_gates": "h,"}, f'unsupported SuperOpt gate ""; expected a subset of {EMITTABLE}',
                     id="superopt_gates with an empty name"),
        pytest.param({"superopt_gates": "rz"}, f'gate "rz" cannot be emitted by SuperOpt; expected a subset of {EMITTABLE}',
                     id="superopt_gates rz"),
        pytest.param({"superopt_gates": "h,measure,bogus"}, f'gate "measure" cannot be emitted by SuperOpt; expected a subset of {EMITTABLE}',
                     id="superopt_gates measure"),
    ],
)
def test_option_validation_messages(kwargs, message):
    with pytest.raises(ValueError) as info:
        native._optimize_qasm(QASM, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, exception, message",
    [
        pytest.param(lambda: native._sdk_qasm(), TypeError, "_sdk_qasm() missing 1 required positional argument: 'qasm'",
                     id="qasm missing"),
        pytest.param(lambda: native._sdk_qasm(QASM, QASM), TypeError, "_sdk_qasm() takes 1 positional argument but 2 were given",
                     id="two positional"),
        pytest.param(lambda: native._sdk_qasm(QASM, level="O3"), TypeError, "_sdk_qasm() got an unexpected keyword argument 'level'",
                     id="unknown keyword level"),
        pytest.param(lambda: native._sdk_qasm(QASM, qasm=QASM), TypeError, "_sdk_qasm() got multiple values for argument 'qasm'",
                     id="qasm twice"),
        pytest.param(lambda: native._sdk_qasm(1.5), TypeError, "_sdk_qasm() argument 'qasm' must be str, not float",
                     id="qasm float"),
        pytest.param(lambda: native._sdk_qasm("\ud800"), UnicodeEncodeError, None, id="lone surrogate"),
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
