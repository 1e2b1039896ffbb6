"""`pip install .` from the repository root: the package builds from the
sources alone, writes nothing into the source tree, and gives the results
of the CMake build."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _tree(root):
    """Every path below `root`, except the CMake build folders and Python's
    byte-code caches (which the test run itself writes)."""
    out = set()
    for d, dirs, files in os.walk(root):
        rel = pathlib.Path(d).relative_to(root)
        dirs[:] = [x for x in dirs if not (rel == pathlib.Path(".") and (x.startswith("build") or x == ".git"))
                   and x != "__pycache__"]
        out |= {str(rel / f) for f in files}
        out |= {str(rel / x) + "/" for x in dirs}
    return out


def test_pip_install_from_the_root(tmp_path):
    before = _tree(ROOT)
    target = tmp_path / "site"
    env = dict(os.environ, SOMRI_SETUP_BUILD_DIR=str(tmp_path / "setup-build"), PIP_NO_INDEX="1")
    env.pop("PYTHONPATH", None)
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                        "--target", str(target), str(ROOT)], capture_output=True, text=True, env=env,
                       cwd=tmp_path, timeout=1200)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    assert _tree(ROOT) == before, "pip install wrote into the source tree"
    # The installed package against this one, on one search.
    code = ("import json, numpy as np, somri; rng = np.random.default_rng(3); "
            "a = rng.integers(0, 4, (40, 3)).astype(float); b = rng.integers(0, 4, (40, 3)).astype(float); "
            "ms = somri.find_segments(a, b, L=6, T=2, n_results=2, search='bestfirst', max_iter=100000); "
            "print(json.dumps([m.to_dict() for m in ms])); print(somri.__file__)")
    env["PYTHONPATH"] = str(target)
    inst = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert inst.returncode == 0, inst.stderr
    assert inst.stdout.splitlines()[-1].startswith(str(target))
    import somri

    here_env = dict(os.environ, PYTHONPATH=str(pathlib.Path(somri.__file__).resolve().parent.parent))
    here = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=here_env,
                          cwd=tmp_path)
    assert here.returncode == 0, here.stderr
    pick = lambda out: [line for line in out.splitlines() if line.startswith("[")]  # noqa: E731
    assert pick(inst.stdout) == pick(here.stdout) and pick(inst.stdout)
    v = subprocess.run([sys.executable, "-m", "somri", "--version"], capture_output=True, text=True, env=env)
    assert v.returncode == 0 and v.stdout.startswith("somri ")


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
