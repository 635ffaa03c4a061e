"""Builds the vorn package for pip: CMake builds the extension module, setuptools packs it.

The CMake build directory is ./build, the one `bash scripts/setup` makes, so an install after the
set-up only relinks what changed; VORN_BUILD_DIR names another one. A directory without a CMake
cache is configured first (Release, Ninja, the installing interpreter). setuptools keeps its own
files in the build directory too, so the source tree gets no build products.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD_DIR = Path(os.environ.get("VORN_BUILD_DIR") or ROOT / "build").resolve()
SETUPTOOLS_DIR = BUILD_DIR / "setuptools"


def project_version():
    """The version of the CMake project, the one the module reports as __version__."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(vorn VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (BUILD_DIR / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD_DIR), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}"],
                           check=True)
        subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "_native"], check=True)
        name = Path(self.get_ext_filename(ext.name)).name
        built = BUILD_DIR / "python" / "vorn" / name
        if not built.exists():
            sys.exit(f"{built} was not built: is {BUILD_DIR} configured for another Python?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


SETUPTOOLS_DIR.mkdir(parents=True, exist_ok=True)
setup(
    name="vorn",
    version=project_version(),
    description="Quantum-circuit optimiser for fault-tolerant compilation",
    python_requires=">=3.9",
    packages=["vorn"],
    package_dir={"": "python"},
    # The type stub of the extension module, and the marker that the package has types.
    package_data={"vorn": ["_native.pyi", "py.typed"]},
    ext_modules=[Extension("vorn._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(SETUPTOOLS_DIR)},
             "egg_info": {"egg_base": str(SETUPTOOLS_DIR)}},
    zip_safe=False,
)
