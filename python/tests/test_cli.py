"""The command line end to end: files in, a table or JSON out, a PNG."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import somri
from conftest import planted_pair


def run_cli(*args, cwd=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.dirname(somri.__file__))]
                                        + env.get("PYTHONPATH", "").split(os.pathsep))
    env["MPLBACKEND"] = "Agg"
    return subprocess.run([sys.executable, "-m", "somri", *map(str, args)], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=600)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("seq")
    a, b = planted_pair(np.random.default_rng(9), frames=64, bins=4, length=12, at1=8, at2=10)
    np.save(d / "a.npy", a)
    np.savetxt(d / "b.csv", b, delimiter=",", header="h0,h1,h2,h3", comments="")
    np.savetxt(d / "b_noheader.csv", b, delimiter=",")
    np.save(d / "a_int.npy", somri.integral_image(a))
    np.save(d / "b_int.npy", somri.integral_image(b))
    np.save(d / "a_t.npy", a.T)
    np.save(d / "b_t.npy", b.T)
    np.save(d / "short.npy", b[:-3])
    return d, a, b


def _expected(a, b, **kw):
    return [m.to_dict() for m in somri.find_segments(a, b, **kw)]


def test_json_results_equal_the_package(files, capsys):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--n-results", 3, "--dist", "l2", "--json",
                "--exclude2", "40:50", "--verbose")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)  # console text went to stderr
    assert "+ Running SOMRI.." in r.stderr
    assert doc["module"] == "somri2" and doc["L"] == 8 and doc["T"] == 3
    exp = _expected(a, b, L=8, T=3, n_results=3, distance="l2", exclude=[[], [(40, 50)]], verbose=True)
    assert doc["results"] == exp


@pytest.mark.parametrize("inputs,extra", [
    (("a.npy", "b_noheader.csv"), ()),
    (("a_int.npy", "b_int.npy"), ("--integral",)),
    (("a_t.npy", "b_t.npy"), ("--bins-first",)),
])
def test_input_forms_agree(files, inputs, extra, capsys):
    d, a, b = files
    r = run_cli(*(d / f for f in inputs), "--L", 8, "--T", 3, "--n-results", 2, "--json", *extra)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["results"] == _expected(a, b, L=8, T=3, n_results=2)


def test_table_and_plot(files, tmp_path, capsys):
    d, a, b = files
    png = tmp_path / "out.png"
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--n-results", 2, "--plot", png)
    assert r.returncode == 0, r.stderr
    assert "synchronise are found." in r.stdout  # the module's console text
    table = r.stdout.splitlines()
    head = next(i for i, line in enumerate(table) if line.startswith("#"))
    ms = somri.find_segments(a, b, L=8, T=3, n_results=2)
    for j, m in enumerate(ms):
        row = table[head + 1 + j].split()
        assert row[0] == str(j + 1) and f"{m.value:.6e}" in row and str(m.n_iter) in row
        assert " ".join(row[1:5]) == f"[{m.segments[0].start}, {m.segments[0].stop}) [{m.segments[1].start}, {m.segments[1].stop})"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_quiet_drops_the_console(files):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--quiet")
    assert r.returncode == 0 and "Load parameters" not in r.stdout + r.stderr
    assert r.stdout.startswith("#")


def test_module_flag(files):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--module", "somri", "--json", "--n-results", 2)
    assert r.returncode == 0, r.stderr
    exp = [m.to_dict() for m in somri.find_segments(a, b, L=8, T=3, module="somri", n_results=2)]
    assert json.loads(r.stdout)["results"] == exp


@pytest.mark.parametrize("args,code,message", [
    (("a.npy", "missing.npy", "--L", 8, "--T", 3), 1, "missing.npy"),
    (("a.npy", "short.npy", "--L", 8, "--T", 3), 1, "same number of frames"),
    (("a.npy", "b.csv", "--L", 8, "--T", 3, "--module", "somri", "--exclude1", "0:4"), 1, "no exclusion"),
    (("a.npy", "b.csv", "--L", 8, "--T", 3, "--module", "somri3"), 1, "3 sequences"),
    (("a.npy", "--L", 8, "--T", 3), 2, "two or three"),
    (("a.npy", "b.csv", "--L", 8), 2, "--T"),
    (("a.npy", "b.csv", "--L", 8, "--T", 3, "--exclude1", "5:2"), 2, "START < STOP"),
    (("a.npy", "b.csv", "--L", 8, "--T", 3, "--dist", "L1"), 2, "--dist"),
])
def test_errors(files, args, code, message):
    d, a, b = files
    r = run_cli(*args, cwd=d)
    assert r.returncode == code
    assert message in r.stderr


def test_three_sequences(files, tmp_path):
    d, a, b = files
    c = b[::-1].copy()
    np.save(tmp_path / "c.npy", c)
    png = tmp_path / "three.png"
    r = run_cli(d / "a.npy", d / "b.csv", tmp_path / "c.npy", "--L", 8, "--T", 3, "--n-results", 2, "--json",
                "--exclude3", "0:5", "--plot", png)
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["module"] == "somri3"
    exp = [m.to_dict() for m in somri.find_segments(a, b, c, L=8, T=3, n_results=2, exclude=[[], [], [(0, 5)]])]
    assert doc["results"] == exp and all(len(x["segments"]) == 3 for x in exp)
    assert png.read_bytes()[:4] == b"\x89PNG"


def test_modules_subcommand():
    r = run_cli("modules")
    assert r.returncode == 0 and r.stdout.split() == somri.available_modules()
