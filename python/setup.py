"""Builds the extension somri._core from the project's C++ sources (the
in-memory host, the modules and the search core in the directories beside
this one), so that `pip install ./python` needs no prior CMake build.

Flags follow the CMake build: C++17 and -ffp-contract=off, so results are
bit-identical to every other build.
"""

import glob
import os
import sys

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODULES = ("somri2", "somri", "somri3")


def _rel(p):
    return os.path.relpath(p, HERE)


def _sources():
    if not os.path.isfile(os.path.join(ROOT, "host", "harness.h")):
        sys.exit("setup.py: the C++ sources (../host, ../modules, ../pairwise, ../threeway) were not "
                 f"found beside {HERE}; build from a checkout of the whole project")
    src = [os.path.join(HERE, "src", "core.cpp")]
    for d in ("host", os.path.join("host", "mem"), "pairwise", "threeway"):
        src += sorted(glob.glob(os.path.join(ROOT, d, "*.cpp")))
    # Each module goes in through a one-line wrapper that renames its entry
    # point, as in the CMake build.
    wrap_dir = os.path.join(HERE, "build", "modules")
    os.makedirs(wrap_dir, exist_ok=True)
    for m in MODULES:
        if os.path.isfile(os.path.join(ROOT, "modules", m + ".cpp")):
            w = os.path.join(wrap_dir, f"mem_{m}.cpp")
            text = f'#define mexFunction {m}_mexFunction\n#include "modules/{m}.cpp"\n'
            if not os.path.isfile(w) or open(w).read() != text:
                with open(w, "w") as f:
                    f.write(text)
            src.append(w)
    return [_rel(s) for s in src]


ext = Pybind11Extension(
    "somri._core",
    _sources(),
    include_dirs=[_rel(os.path.join(ROOT, "host", "mem")), _rel(ROOT)],
    cxx_std=17,
    extra_compile_args=["-O2", "-ffp-contract=off"],
)

setup(ext_modules=[ext], cmdclass={"build_ext": build_ext})
