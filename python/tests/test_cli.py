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
    (d / "empty.csv").write_text("")
    (d / "header_only.csv").write_text("h0,h1,h2,h3\n")
    (d / "empty.npy").write_bytes(b"")
    (d / "fake.npy").write_text("1,2,3\n4,5,6\n")
    whole = (d / "a.npy").read_bytes()
    (d / "cut.npy").write_bytes(whole[:len(whole) - 100])  # cut short while copied
    (d / "long.npy").write_bytes(whole + b"\0" * 8)
    (d / "badheader.npy").write_bytes(b"\x93NUMPY\x01\x00\x10\x00{garbage      }\n")
    (d / "binary.csv").write_bytes(b"1,2,3,4\n\xff\xfe,2,3,4\n")
    (d / "nan.csv").write_text("1,2,3,4\n1,2,3,4\n1,nan,3,4\n" + "1,2,3,4\n" * 61)
    (d / "text.csv").write_text("h0,h1,h2,h3\n1,2,3,4\nx,2,3,4\n")
    (d / "ragged.csv").write_text("1,2,3,4\n1,2,3\n")
    (d / "data.json").write_text("[]")
    np.save(d / "flat.npy", a[:, 0])
    big = a.copy()
    big[20:, 0] = 3e38
    np.save(d / "big.npy", big)
    nan_npy = a.copy()
    nan_npy[5, 2] = np.inf
    np.save(d / "inf.npy", nan_npy)
    return d, a, b


def _expected(a, b, **kw):
    return _results(m.to_dict() for m in somri.find_segments(a, b, **kw))


def _results(results):
    """Results without their work counts, which depend on the exact search's
    thread timing (its answers do not)."""
    return [{k: v for k, v in r.items() if k != "n_iter"} for r in results]


def test_json_results_equal_the_package(files, capsys):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--n-results", 3, "--dist", "l2", "--json",
                "--exclude2", "40:50", "--verbose")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)  # console text went to stderr
    assert "isVerbose=1" in r.stderr and "# Exact" in r.stderr
    assert doc["module"] == "somri2" and doc["L"] == 8 and doc["T"] == 3
    exp = _expected(a, b, L=8, T=3, n_results=3, distance="l2", exclude=[[], [(40, 50)]], verbose=True)
    assert _results(doc["results"]) == exp


@pytest.mark.parametrize("inputs,extra", [
    (("a.npy", "b_noheader.csv"), ()),
    (("a_int.npy", "b_int.npy"), ("--integral",)),
    (("a_t.npy", "b_t.npy"), ("--bins-first",)),
])
def test_input_forms_agree(files, inputs, extra, capsys):
    d, a, b = files
    r = run_cli(*(d / f for f in inputs), "--L", 8, "--T", 3, "--n-results", 2, "--json", *extra)
    assert r.returncode == 0, r.stderr
    assert _results(json.loads(r.stdout)["results"]) == _expected(a, b, L=8, T=3, n_results=2)


def test_table_and_plot(files, tmp_path, capsys):
    d, a, b = files
    png = tmp_path / "out.png"
    r = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--n-results", 2, "--plot", png, "--threads", 1)
    assert r.returncode == 0, r.stderr
    table = r.stdout.splitlines()
    # Standard output is the table alone: the numbering, the heads, the rows.
    assert table[0] == "# frames numbered from 0, segments half-open [start, stop)" and len(table) == 4
    assert "Load parameters" not in r.stdout + r.stderr and "synchronise" not in r.stdout + r.stderr
    head = 1
    ms = somri.find_segments(a, b, L=8, T=3, n_results=2, threads=1)
    for j, m in enumerate(ms):
        row = table[head + 1 + j].split()
        assert row[0] == str(j + 1) and f"{m.value:.6e}" in row and str(m.n_iter) in row
        assert " ".join(row[1:5]) == (f"[{m.segments[0].start}, {m.segments[0].stop}) "
                                      f"[{m.segments[1].start}, {m.segments[1].stop})")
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
    exp = _expected(a, b, L=8, T=3, module="somri", n_results=2)
    assert _results(json.loads(r.stdout)["results"]) == exp


# The command line's mis-inputs: arguments (run in the fixture folder), exit
# status and a part of the message on stderr.
MIS_INPUTS = {
    "missing file": (("a.npy", "missing.npy", "-L", 8, "-T", 3), 1, "missing.npy"),
    "frames differ": (("a.npy", "short.npy", "-L", 8, "-T", 3), 1, "same number of frames"),
    "lists for somri": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--module", "somri", "--exclude1", "0:4"), 1,
                        "no exclusion"),
    "somri3 with two files": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--module", "somri3"), 1, "3 sequences"),
    "four files": (("a.npy", "a.npy", "a.npy", "a.npy", "-L", 8, "-T", 3), 2, "one, two or three"),
    "no T": (("a.npy", "b.csv", "-L", 8), 2, "-T"),
    "reversed interval": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--exclude1", "5:2"), 2, "START < STOP"),
    "unknown distance": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--dist", "L1"), 2, "--dist"),
    "unknown search": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--search", "fast"), 2, "--search"),
    "negative max-iter": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--max-iter", -3), 1, "--max-iter"),
    "L beyond the frames": (("a.npy", "b.csv", "-L", 65, "-T", 3), 1, "L=65 is longer than the sequences (64"),
    "empty csv": (("a.npy", "empty.csv", "-L", 8, "-T", 3), 1, "empty.csv: empty file"),
    "header only": (("a.npy", "header_only.csv", "-L", 8, "-T", 3), 1, "a header line only"),
    "empty npy": (("a.npy", "empty.npy", "-L", 8, "-T", 3), 1, "empty.npy: empty file"),
    "not a npy": (("a.npy", "fake.npy", "-L", 8, "-T", 3), 1, "fake.npy: not a .npy file"),
    "truncated npy": (("a.npy", "cut.npy", "-L", 8, "-T", 3), 1,
                      "cut.npy: truncated .npy file: its header says shape (64, 4) of float64 (2048 bytes of data), "
                      "but the file holds only 1948 bytes"),
    "npy with bytes after the array": (("a.npy", "long.npy", "-L", 8, "-T", 3), 1,
                                       "long.npy: malformed .npy file: its header says shape (64, 4)"),
    "npy header that does not parse": (("a.npy", "badheader.npy", "-L", 8, "-T", 3), 1,
                                       "badheader.npy: malformed .npy file: its header does not parse"),
    "binary csv": (("a.npy", "binary.csv", "-L", 8, "-T", 3), 1, "binary.csv: malformed .csv file: not text"),
    "NaN in a csv": (("a.npy", "nan.csv", "-L", 8, "-T", 3), 1, "nan.csv: line 3 (frame 2), column 2"),
    "Inf in a npy": (("a.npy", "inf.npy", "-L", 8, "-T", 3), 1, "inf.npy: row 5, column 2 (0-based) is inf"),
    "text in a csv": (("a.npy", "text.csv", "-L", 8, "-T", 3), 1, "text.csv: line 3, column 1: 'x'"),
    "ragged csv": (("a.npy", "ragged.csv", "-L", 8, "-T", 3), 1, "ragged.csv: line 2 has 3 columns"),
    "other suffix": (("a.npy", "data.json", "-L", 8, "-T", 3), 1, "data.json: unsupported file type"),
    "1-D npy": (("flat.npy", "flat.npy", "-L", 8, "-T", 3), 1, "flat.npy: features must be a 2-D array"),
    "transposed": (("a_t.npy", "b_t.npy", "-L", 8, "-T", 3), 1, "a_t.npy: more bins (64) than frames (4)"),
    "overflow": (("big.npy", "a.npy", "-L", 8, "-T", 3), 1, "big.npy: values too large for an integral image"),
    "plot suffix": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--plot", "out.gif"), 2, "out.gif: the plot's suffix"),
    "plot without suffix": (("a.npy", "b.csv", "-L", 8, "-T", 3, "--plot", "out"), 2, "got none"),
}


@pytest.mark.parametrize("name", list(MIS_INPUTS))
def test_errors(files, name):
    d, a, b = files
    args, code, message = MIS_INPUTS[name]
    r = run_cli(*args, cwd=d)
    assert r.returncode == code, r.stderr
    assert message in r.stderr
    assert "Traceback" not in r.stderr
    assert "Load parameters" not in r.stdout  # refused before the module ran


def test_overflow_names_the_frame(files):
    d, a, b = files
    r = run_cli("big.npy", "a.npy", "-L", 8, "-T", 3, cwd=d)
    assert "at frame 21 (0-based)" in r.stderr  # frames 20 and 21 hold 3e38 each


def test_short_and_long_flags_agree(files):
    d, a, b = files
    # One thread: with several, the exact search's work count (n_iter)
    # varies from call to call.
    short = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--threads", 1, "--json")
    long = run_cli(d / "a.npy", d / "b.csv", "--L", 8, "--T", 3, "--threads", 1, "--json")
    assert short.returncode == long.returncode == 0
    assert json.loads(short.stdout) == json.loads(long.stdout)


def test_json_has_one_numbering_and_the_options(files):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--n-results", 2, "--json", "--threads", 2)
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["options"]["search"] == "exact" and doc["options"]["max_iter"] is None
    assert doc["options"]["threads"] == 2
    for res in doc["results"]:
        assert set(res) == {"segments", "exact", "distance", "n_iter", "offset"}  # no 1-based module ranges
        assert res["exact"] is True
    assert "not exact" not in r.stderr


def test_json_is_standard_json_with_infinite_options(files):
    # json.loads takes Infinity; a strict parser does not: infinite option
    # values are written as the string "inf".
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--max-offset", "inf", "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout, parse_constant=lambda c: pytest.fail(f"non-standard JSON constant {c}"))
    assert doc["options"]["max_offset"] == "inf"


@pytest.mark.parametrize("search,fix", [("bestfirst", "--search exact"), ("exact", "no --max-iter")])
def test_inexact_results_are_counted_on_stderr(files, search, fix):
    d, a, b = files
    args = (d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--max-iter", 2, "--search", search)
    r = run_cli(*args, "--json")
    assert r.returncode == 0, r.stderr
    (res,) = json.loads(r.stdout)["results"]
    assert res["exact"] is False and "lower_bound" in res
    if search == "exact":  # the best candidate so far, with its distance beside the bound
        assert res["status"] == "best so far" and res["distance"] >= res["lower_bound"] and res["segments"]
    else:  # an unfinished region: no segments, no distance
        assert res["status"] == "unfinished region" and "distance" not in res and res["segments"] is None
    line = [x for x in r.stderr.splitlines() if "not exact" in x]
    assert len(line) == 1 and "1 of 1 result is not exact" in line[0] and fix in line[0]
    strict = run_cli(*args, "--require-exact")
    assert strict.returncode == 3
    assert ">= " in strict.stdout  # the table marks the bound as one
    # ... and says what the row is: a candidate with its distance, or a region (no segments)
    assert ("no (best so far)" if search == "exact" else "no (region)") in strict.stdout
    assert ("region start" in strict.stdout) == (search == "bestfirst")
    assert "not exact" in strict.stderr


def test_version():
    r = run_cli("--version")
    assert r.returncode == 0 and r.stdout.strip() == f"somri {somri.__version__}"


@pytest.mark.parametrize("suffix,magic", [("png", b"\x89PNG"), ("pdf", b"%PDF"), ("svg", b"<?xml")])
def test_plot_writes_the_format_of_its_suffix(files, tmp_path, suffix, magic):
    d, a, b = files
    out = tmp_path / f"p.{suffix.upper() if suffix == 'pdf' else suffix}"
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--plot", out, "--quiet")
    assert r.returncode == 0, r.stderr
    assert out.read_bytes()[:len(magic)] == magic


def test_plot_failure_keeps_the_results(files, tmp_path):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--json", "--plot", tmp_path / "no" / "dir.png")
    assert r.returncode == 1
    assert json.loads(r.stdout)["results"]  # printed before the plot was tried
    assert "could not be written" in r.stderr and "Traceback" not in r.stderr


def test_progress_bar_on_stderr(files):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 4, "-T", 3, "--search", "bestfirst", "--progress", "--json")
    assert r.returncode == 0, r.stderr
    assert "bound=" in r.stderr  # the bar's postfix
    assert "# Iter" not in r.stderr + r.stdout  # the progress lines feed the bar, not the console
    assert json.loads(r.stdout)["results"]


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
    exp = _results(m.to_dict() for m in somri.find_segments(a, b, c, L=8, T=3, n_results=2,
                                                            exclude=[[], [], [(0, 5)]]))
    assert _results(doc["results"]) == exp and all(len(x["segments"]) == 3 for x in exp)
    assert png.read_bytes()[:4] == b"\x89PNG"


def test_modules_subcommand():
    r = run_cli("modules")
    assert r.returncode == 0 and r.stdout.split() == somri.available_modules()


def test_max_distance_no_result_is_said_not_an_error(files):
    d, a, b = files
    full = somri.find_segments(a, b, L=8, T=3, n_results=3, threads=1)
    args = (d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--n-results", 3, "--quiet")
    limit = full[1].distance
    r = run_cli(*args, "--max-distance", repr(limit))
    assert r.returncode == 0, r.stderr
    assert r.stdout.count("yes") == 2
    assert r.stderr == f"somri: 2 of 3 results: no further candidate is within --max-distance {limit!r}\n"
    r = run_cli(*args, "--max-distance", "-1", "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["results"] == [] and doc["options"]["max_distance"] == -1.0
    assert doc["note"] == "no result: no candidate is within --max-distance -1.0"
    r = run_cli(*args, "--max-distance", "-1")
    assert r.returncode == 0 and "(no result within --max-distance -1.0)" in r.stdout
    r = run_cli(*args, "--max-distance", "0.5", "--search", "bestfirst")
    assert r.returncode == 1 and "is an option of the exact search" in r.stderr


def test_verbose_sends_the_module_lines_to_stderr_in_one_numbering(files):
    d, a, b = files
    r = run_cli(d / "a.npy", d / "b.csv", "-L", 8, "-T", 3, "--verbose", "--threads", 1)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("# frames numbered from 0") and "Load parameters" not in r.stdout
    (m,) = somri.find_segments(a, b, L=8, T=3, threads=1)
    s1, s2 = m.segments
    # The module's B1=[b,b] E1=[e,e] (1-based, inclusive) shown as start and stop.
    assert f"start1=[{s1.start},{s1.start}]\t stop1=[{s1.stop},{s1.stop}]" in r.stderr
    assert f"start2=[{s2.start},{s2.start}]" in r.stderr and "B1=" not in r.stderr


@pytest.mark.parametrize("T,at_T", [(4, True), (12, False)])
def test_offset_at_T_is_said_on_stderr(tmp_path, T, at_T):
    """Sequences alike 10 frames apart: searched with T=4 the best pair
    sits at offset T, which stderr, the table and the JSON say; T=12
    finds the alike pair."""
    from conftest import shifted_pair

    a, b = shifted_pair()
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    r = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", 12, "-T", T, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert (doc["offset_at_T"] == [1]) == at_T
    assert ("a larger -T may find a better one" in r.stderr) == at_T
    table = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", 12, "-T", T).stdout
    assert ("(=T)" in table) == at_T
    if not at_T:
        (res,) = doc["results"]
        assert res["segments"][0][0] - res["segments"][1][0] == 10
