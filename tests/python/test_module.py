import vorn._native as native


def test_exception_classes_and_bases():
    cases = [
        ("VornError", "_native.VornError", Exception),
        ("QasmError", "_native.QasmError", native.VornError),
        ("OptimizationError", "_native.OptimizationError", native.VornError),
    ]
    for attr, qualified, base in cases:
        cls = getattr(native, attr)
        assert cls.__bases__ == (base,)
        assert cls.__name__ == qualified.split(".")[1]
        assert cls.__module__ == "vorn._native"
        assert cls.__doc__ is None


def test_version():
    assert native.__version__ == "0.8.0"


def test_functions_carry_signatures():
    assert native._optimize_qasm.__text_signature__.startswith("(qasm, *, level=")
    assert native._sdk_qasm.__text_signature__ == "(qasm)"
    assert "Run the same optimizer driver as the CLI." in native._optimize_qasm.__doc__


def test_classes_are_created_once_per_process():
    import importlib
    import sys

    first = native.VornError
    del sys.modules["vorn._native"]
    again = importlib.import_module("vorn._native")
    assert again.VornError is first
