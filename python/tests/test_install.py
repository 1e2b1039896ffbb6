"""`pip install .`: the package is built by the tree's own CMake build (the
flags of `make build` and the benchmarks), writes nothing into the source
tree outside build/, gives the results of the CMake build, and each checkout
installs its own build (never another checkout's). The stub of the
extension describes the binding."""

import ast
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# One search, the installed package's version, where it was imported from and
# what its extension says of its build.
PROBE = ("import json, numpy as np, somri, somri._core as core; rng = np.random.default_rng(3); "
         "a = rng.integers(0, 4, (40, 3)).astype(float); b = rng.integers(0, 4, (40, 3)).astype(float); "
         "ms = somri.find_segments(a, b, L=6, T=2, n_results=2, search='bestfirst', max_iter=100000); "
         "print(json.dumps({'results': [m.to_dict() for m in ms], 'version': somri.__version__, "
         "'file': somri.__file__, 'build': core.build_info()}))")


def _tree(root):
    """Every path below `root`, except the build folders and Python's
    byte-code caches (which the test run itself writes)."""
    out = set()
    for d, dirs, files in os.walk(root):
        rel = pathlib.Path(d).relative_to(root)
        dirs[:] = [x for x in dirs if not (rel == pathlib.Path(".") and (x.startswith("build") or x == ".git"))
                   and x != "__pycache__"]
        out |= {str(rel / f) for f in files}
        out |= {str(rel / x) + "/" for x in dirs}
    return out


def _env():
    env = dict(os.environ, PIP_NO_INDEX="1")
    env.pop("PYTHONPATH", None)
    return env


def _install(src, target, cwd):
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                        "--target", str(target), str(src)], capture_output=True, text=True, env=_env(),
                       cwd=cwd, timeout=1500)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]


def _probe(path, cwd):
    env = dict(_env(), PYTHONPATH=str(path))
    r = subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, env=env, cwd=cwd)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.splitlines()[-1])


def _check_build(info, source):
    """The extension was compiled from `source` with the project's flags."""
    assert pathlib.Path(info["source_dir"]).resolve() == pathlib.Path(source).resolve()
    assert info["build_type"] == "Release"
    flags = info["cxx_flags"].split()
    assert "-O3" in flags and "-ffp-contract=off" in flags, info
    assert not any("fast-math" in f for f in flags), info


def test_pip_install_from_the_root(tmp_path):
    before = _tree(ROOT)
    target = tmp_path / "site"
    _install(ROOT, target, tmp_path)
    assert _tree(ROOT) == before, "pip install wrote into the source tree"
    assert (ROOT / "build" / "pip" / "cmake" / "CMakeCache.txt").is_file()
    for f in ("py.typed", "_core.pyi"):
        assert (target / "somri" / f).is_file(), f
    # Every Python file of the package, its subpackages' too.
    src = ROOT / "python" / "somri"
    for f in sorted(src.rglob("*.py")):
        assert (target / "somri" / f.relative_to(src)).is_file(), f
    # The installed package against the build tree's, on one search.
    import somri

    inst = _probe(target, tmp_path)
    assert inst["file"].startswith(str(target))
    _check_build(inst["build"], ROOT)
    here = _probe(pathlib.Path(somri.__file__).resolve().parent.parent, tmp_path)
    _check_build(here["build"], ROOT)
    assert inst["results"] == here["results"] and inst["results"]
    assert inst["build"]["cxx_flags"] == here["build"]["cxx_flags"]
    v = subprocess.run([sys.executable, "-m", "somri", "--version"], capture_output=True, text=True,
                       env=dict(_env(), PYTHONPATH=str(target)))
    assert v.returncode == 0 and v.stdout.startswith("somri ")
    c = subprocess.run([sys.executable, "-m", "somri", "corpus", "--help"], capture_output=True, text=True,
                       env=dict(_env(), PYTHONPATH=str(target)), cwd=tmp_path)
    assert c.returncode == 0 and c.stdout.startswith("usage: python3 -m somri corpus"), c.stderr


def test_two_checkouts_each_install_their_own_build(tmp_path):
    """A second checkout of the tree (a copy whose version differs) installed
    before and after this one: each installed package is its own checkout's
    Python code and extension."""
    copy = tmp_path / "copy"
    shutil.copytree(ROOT, copy, ignore=lambda d, names: [
        n for n in names if n == "__pycache__" or (pathlib.Path(d) == ROOT and (n.startswith("build") or n == ".git"))])
    version_file = copy / "python" / "somri" / "_version.py"
    here_version = re.search(r'"(.*)"', version_file.read_text()).group(1)
    version_file.write_text(f'__version__ = "{here_version}+copy"\n')
    _install(copy, tmp_path / "site-copy", tmp_path)
    _install(ROOT, tmp_path / "site-root", tmp_path)
    root, other = _probe(tmp_path / "site-root", tmp_path), _probe(tmp_path / "site-copy", tmp_path)
    assert (root["version"], other["version"]) == (here_version, here_version + "+copy")
    _check_build(root["build"], ROOT)
    _check_build(other["build"], copy)
    assert (copy / "build" / "pip" / "cmake" / "CMakeCache.txt").is_file()
    assert root["results"] == other["results"] and root["results"]


def _stub():
    tree = ast.parse((ROOT / "python" / "somri" / "_core.pyi").read_text())
    funcs = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    return funcs, classes


def test_the_core_stub_lists_the_bindings_functions_with_their_parameters():
    import somri._core as core

    funcs, classes = _stub()
    public = {n for n in dir(core) if not n.startswith("_")}
    assert public == set(funcs) | ({"RawResult"} & classes)
    assert "RawResult" in classes
    for name, node in funcs.items():
        # pybind11's first docstring line: name(param: type = default, ...) -> type
        sig = getattr(core, name).__doc__.splitlines()[0]
        inner = sig[sig.index("(") + 1:sig.rindex(")")]
        want = [(p.split(":")[0], p.split(" = ")[1] if " = " in p else None)
                for p in inner.split(", ") if p]
        args = node.args.args
        defaults = [None] * (len(args) - len(node.args.defaults)) + [ast.unparse(d) for d in node.args.defaults]
        got = [(a.arg, d) for a, d in zip(args, defaults)]
        assert got == want, name


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
