"""Installs the Python package somri with its extension somri._core, built by
this tree's own CMake build: the configuration `make build` and the
benchmarks use (Release: -O3 and -ffp-contract=off, as the top-level
CMakeLists.txt sets), so ``pip install .`` installs the build that was
measured and tested. No source list or module wrapper is kept here: CMake
knows them (the modules from modules/catalog.h).

    /usr/bin/python3 -m pip install --no-build-isolation .

Everything the build writes (CMake's files, setuptools' staging, egg-info)
goes to build/pip/ inside this source tree, so each checkout builds and
installs its own code. `make clean` removes it with the rest of build/.
$SOMRI_BUILD_JOBS sets the parallel compile jobs (default: every core the
process may use).
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(ROOT, "build", "pip")
CMAKE_BUILD = os.path.join(BUILD, "cmake")
os.makedirs(BUILD, exist_ok=True)


class CMakeExtension(Extension):
    """An extension that CMake builds (the target `target`); setuptools only
    copies the result into the package."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("setup.py: cmake not found (Debian: apt-get install cmake)")
        # Only what the package needs is configured: the core, the
        # in-memory host, the modules and the binding, for the interpreter
        # that runs this build. The compile flags are the project's own.
        configure = [
            cmake, "-S", ROOT, "-B", CMAKE_BUILD,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DSOMRI_PYTHON_EXECUTABLE={sys.executable}",
            "-DSOMRI_PYTHON=ON", "-DSOMRI_OCTAVE=OFF", "-DSOMRI_MATLAB=OFF",
            "-DSOMRI_BENCH=OFF", "-DSOMRI_TESTS=OFF", "-DSOMRI_FUZZ=OFF", "-DSOMRI_SANITIZE=OFF",
        ]
        jobs = os.environ.get("SOMRI_BUILD_JOBS") or str(len(os.sched_getaffinity(0)))
        subprocess.check_call(configure)
        subprocess.check_call([cmake, "--build", CMAKE_BUILD, "--target", ext.target, "-j", jobs])
        with open(os.path.join(CMAKE_BUILD, "python", "core_path.txt")) as f:
            built = f.read().strip()
        if not os.path.isfile(built):
            raise SystemExit(f"setup.py: CMake did not build {built}")
        dest = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if os.path.basename(built) != os.path.basename(dest):
            raise SystemExit(f"setup.py: CMake built {built}, setuptools expects {dest}")
        shutil.copyfile(built, dest)


setup(
    ext_modules=[CMakeExtension("somri._core", "somri_py_core")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": os.path.join(BUILD, "setuptools")},
        "egg_info": {"egg_base": BUILD},
    },
)
