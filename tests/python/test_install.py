"""`pip install .` into a fresh virtual environment that sees Debian's packages, as the README
says; the README's example then runs from the installed package, without PYTHONPATH.

The install reuses the CMake build directory of the module under test, so it only relinks what
changed instead of building everything again.
"""
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import vorn._native as native

ROOT = Path(__file__).resolve().parents[2]


def readme_example():
    """The Python program of the README's example and the output the README shows for it."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Example\n", 1)[1]
    # The command, the paragraph that introduces the output, the indented output.
    match = re.search(r"^    PYTHONPATH=build/python \S+ -c '\n((?:    .*\n)*?    .*)'\n\n(?:\S.*\n)+\n((?:    .*\n|\n)+)",
                      section, re.M)
    assert match, "the README's example has moved"
    program = textwrap.dedent(match.group(1))
    return program, textwrap.dedent(match.group(2)).rstrip("\n") + "\n"


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def test_pip_install_into_a_fresh_venv_runs_the_readme_example(tmp_path):
    package_dir = Path(native.__file__).resolve().parent
    build_dir = package_dir.parents[1]
    assert (build_dir / "CMakeCache.txt").exists(), f"{native.__file__} is not in a CMake build tree"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(VORN_BUILD_DIR=str(build_dir), PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1")

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env)
    python = venv / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-build-isolation", str(ROOT)], env=env, cwd=tmp_path)

    where = run([str(python), "-c", "import vorn, vorn._native; print(vorn.__file__); print(vorn.__version__)"],
                env=env, cwd=tmp_path).split()
    assert Path(where[0]).is_relative_to(venv)
    assert where[1] == native.__version__
    # The type stub and its marker are installed beside the module.
    assert all((Path(where[0]).parent / name).is_file() for name in ("_native.pyi", "py.typed"))

    program, shown = readme_example()
    installed = run([str(python), "-c", program], env=env, cwd=tmp_path)
    from_build = run([sys.executable, "-c", program], env={**env, "PYTHONPATH": str(package_dir.parent)},
                     cwd=tmp_path)
    assert installed == from_build == shown
