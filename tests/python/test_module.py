import ast
import inspect
from pathlib import Path

import pytest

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


def conforms(value, annotation, aliases):
    """Whether `value` has the type the stub spells as `annotation` (tuples, unions, plain types)."""
    if isinstance(annotation, ast.Name) and annotation.id in aliases:
        return conforms(value, aliases[annotation.id], aliases)
    if isinstance(annotation, ast.Subscript):
        items = annotation.slice.elts
        return (type(value) is tuple and len(value) == len(items)
                and all(conforms(v, item, aliases) for v, item in zip(value, items)))
    if isinstance(annotation, ast.BinOp):
        return conforms(value, annotation.left, aliases) or conforms(value, annotation.right, aliases)
    if isinstance(annotation, ast.Constant):
        return value is annotation.value is None
    return type(value).__name__ == annotation.id


def test_type_stub_agrees_with_the_module():
    package = Path(native.__file__).parent
    assert (package / "py.typed").is_file()
    stub = ast.parse((package / "_native.pyi").read_text(encoding="utf-8"))
    functions = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: [ast.unparse(base) for base in node.bases]
               for node in stub.body if isinstance(node, ast.ClassDef)}
    aliases = {node.targets[0].id: node.value for node in stub.body if isinstance(node, ast.Assign)}
    attributes = [node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)]

    public = {name: value for name, value in vars(native).items() if not name.startswith("__")}
    assert functions.keys() == {name for name, value in public.items() if not isinstance(value, type)}
    assert classes == {name: [base.__name__ for base in value.__bases__]
                       for name, value in public.items() if isinstance(value, type)}
    assert all(hasattr(native, name) for name in attributes)

    text = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0],q[1];\nrz(0.5+0.25) q[1];\n'
    for name, node in functions.items():
        function = getattr(native, name)
        positional = [arg.arg for arg in node.args.posonlyargs + node.args.args]
        keywords = {arg.arg: ast.literal_eval(default)
                    for arg, default in zip(node.args.kwonlyargs, node.args.kw_defaults)}
        assert not node.args.defaults and node.args.vararg is None and node.args.kwarg is None
        assert [(p.name, p.kind) for p in inspect.signature(function).parameters.values()] == (
            [(arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for arg in positional]
            + [(arg, inspect.Parameter.KEYWORD_ONLY) for arg in keywords])

        # The binding takes the stub's names, by position only as far as the stub allows, and each
        # stub default behaves as the omitted keyword does.
        result = function(text)
        assert conforms(result, node.returns, aliases), name
        assert function(**{positional[0]: text}) == result
        with pytest.raises(TypeError, match="positional argument"):
            function(*[text] * (len(positional) + 1))
        for keyword, default in keywords.items():
            assert function(text, **{keyword: default}) == result, keyword
