"""Builds the extension somri._core from this repository's C++ sources (the
in-memory host, the modules and the search core), so that
``pip install .`` from the repository root needs no prior CMake build.

Flags follow the CMake build: C++17 and -ffp-contract=off, so results are
bit-identical to every other build. Everything the build writes (objects,
the modules' entry-point wrappers, egg-info) goes to a directory outside
the source tree: $SOMRI_SETUP_BUILD_DIR, else somri-setup-<uid> in the
system's temporary directory.
"""

import glob
import os
import tempfile

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("SOMRI_SETUP_BUILD_DIR") or os.path.join(tempfile.gettempdir(),
                                                                f"somri-setup-{os.getuid()}")
# The search core and the host: every C++ source of these folders.
CORE_DIRS = ("host", os.path.join("host", "mem"), "search", "pairwise", "threeway", "exact")


def _wrappers(wrap_dir):
    """Each module goes in through a one-line wrapper that renames its entry
    point, as in the CMake build."""
    os.makedirs(wrap_dir, exist_ok=True)
    out = []
    for src in sorted(glob.glob(os.path.join(ROOT, "modules", "*.cpp"))):
        m = os.path.splitext(os.path.basename(src))[0]
        w = os.path.join(wrap_dir, f"mem_{m}.cpp")
        text = f'#define mexFunction {m}_mexFunction\n#include "modules/{m}.cpp"\n'
        if not os.path.isfile(w) or open(w).read() != text:
            with open(w, "w") as f:
                f.write(text)
        out.append(w)
    if not out:
        raise SystemExit(f"setup.py: no module sources in {os.path.join(ROOT, 'modules')}")
    return out


def _sources():
    src = [os.path.join("python", "src", "core.cpp")]
    for d in CORE_DIRS:
        src += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, d, "*.cpp")))
    return src


class BuildExt(build_ext):
    """Adds the modules' wrappers, written into the build's temporary
    folder, to the sources when the extension is compiled (setuptools lists
    only sources inside the tree in its metadata)."""

    def build_extensions(self):
        wrappers = _wrappers(os.path.join(os.path.abspath(self.build_temp), "modules"))
        for e in self.extensions:
            e.sources = list(e.sources) + wrappers
        super().build_extensions()


# Sources compiled in parallel ($SOMRI_BUILD_JOBS, default every core).
ParallelCompile("SOMRI_BUILD_JOBS", default=0).install()

ext = Pybind11Extension(
    "somri._core",
    _sources(),
    include_dirs=[os.path.join("host", "mem"), "."],
    cxx_std=17,
    extra_compile_args=["-O2", "-ffp-contract=off", "-pthread"],
    extra_link_args=["-pthread"],
)

setup(
    ext_modules=[ext],
    cmdclass={"build_ext": BuildExt},
    options={
        "build": {"build_base": os.path.join(BUILD, "build")},
        "egg_info": {"egg_base": BUILD},
    },
)
