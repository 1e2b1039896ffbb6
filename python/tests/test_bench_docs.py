"""The bench tables of README.md, docs/exact.md and bench/README.md are written
by bench/update_docs.py from one run's output: its parsing of a saved run
(data/bench_run.txt, the text `bash bench/run.sh build` printed), and the
three files' blocks agreeing with each other row for row."""
import importlib
import os
import re
import shutil
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "bench_run.txt")


def _load():
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    try:
        return importlib.import_module("update_docs")
    finally:
        sys.path.pop(0)


ud = _load()


def _read(path):
    with open(path) as f:
        return f.read()


@pytest.fixture(scope="module")
def run():
    return ud.parse_output(_read(SAMPLE))


def test_parses_every_table_of_a_run(run):
    workloads = ["n=%d %s T=%d" % (n, d, t) for n in (2000, 8000) for d in ("l1", "X2") for t in (15, 30, 60)]
    assert list(run.search) == workloads + ["3-way n=600"]
    assert list(run.exact) == workloads + ["3-way n=600"]
    # Table 1: the two vSum rows and four per distance.
    assert len(run.bounds) == 2 + 4 * 8 and ("cos", "split") in run.bounds
    assert run.bounds_header.split() == ["M=16", "M=64", "M=256", "M=1024"]
    # Table 4: every kind of input per distance, then the three-way row; the
    # note on 's' but no "target missed" or "(no speech rows" line.
    assert len(run.cost) == 16 and list(run.cost)[-1] == "3-way n=600 T=6 l1"
    assert all(not line.startswith(("target", "(no")) for line in run.cost.values())
    assert run.cost_notes and run.cost_notes[0].startswith("('s'")
    assert list(run.offset) == ["0", "200", "1500", "any"]
    assert all("longest " not in line for line in run.offset.values())
    assert set(run.exact_memory) == {"l1", "X2"}
    assert [line.split(":")[1].split()[0] for line in run.memory] == ["n=8000", "queue", "peak", "peak"]
    # A row is the line as printed.
    for table in (run.search, run.exact):
        for key, line in table.items():
            assert line.startswith(key) and "|" in line


def test_the_three_files_blocks_agree():
    """Every block of every file is what the script writes from the data of
    bench/README.md's blocks: a row shown twice is the same row."""
    rendered = ud.render(ud.parse_docs(_read(os.path.join(ROOT, "bench", "README.md"))))
    seen = set()
    for name in ud.FILES:
        for block, text in ud.blocks(_read(os.path.join(ROOT, name))).items():
            assert text == rendered[block], "%s: block %s differs from bench/README.md's rows" % (name, block)
            seen.add(block)
    assert seen == set(rendered)
    # Each table of README.md's summary and docs/exact.md is a choice of rows
    # of bench/README.md's, character for character where columns match.
    readme = ud.blocks(_read(os.path.join(ROOT, "README.md")))
    full = ud.blocks(_read(os.path.join(ROOT, "bench", "README.md")))
    for line in readme["summary-exact"].splitlines():
        if re.match(r"^(n=|3-way)", line):
            assert line in full["exact"]


def test_a_run_rewrites_every_block_and_keeps_the_prose(run, tmp_path):
    for name in ud.FILES:
        os.makedirs(tmp_path / os.path.dirname(name), exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), tmp_path / name)
    assert ud.main([SAMPLE, "--root", str(tmp_path)]) == 0
    new = {name: _read(tmp_path / name) for name in ud.FILES}
    # The blocks hold the run's rows and agree with each other.
    rendered = ud.render(ud.parse_docs(new["bench/README.md"]))
    for name, text in new.items():
        for block, body in ud.blocks(text).items():
            assert body == rendered[block]
    assert run.exact["n=8000 X2 T=60"] in new["docs/exact.md"]
    assert run.offset["any"] in new["bench/README.md"]
    # Outside the blocks nothing changed.
    strip = lambda t: re.sub(r"<!-- bench:([\w-]+):begin -->.*?<!-- bench:\1:end -->", "", t, flags=re.S)
    for name in ud.FILES:
        assert strip(new[name]) == strip(_read(os.path.join(ROOT, name)))
    # A second run of the same output changes nothing.
    assert ud.main([SAMPLE, "--root", str(tmp_path), "--check"]) == 0


def test_rows_a_quick_run_leaves_out_keep_their_text(run, tmp_path):
    # A --quick run: no n = 8000 rows, Table 5 with two offsets.
    lines = [line for line in _read(SAMPLE).splitlines()
             if not re.match(r"^(  )?n=8000 |^(200|1500) ", line)]
    quick = tmp_path / "quick.txt"
    quick.write_text("\n".join(lines) + "\n")
    for name in ud.FILES:
        os.makedirs(tmp_path / os.path.dirname(name), exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), tmp_path / name)
    old = ud.parse_docs(_read(os.path.join(ROOT, "bench", "README.md")))
    assert ud.main([str(quick), "--root", str(tmp_path)]) == 0
    new = ud.parse_docs(_read(tmp_path / "bench" / "README.md"))
    assert new.search["n=8000 l1 T=60"] == old.search["n=8000 l1 T=60"]
    assert new.offset["200"] == old.offset["200"]
    assert new.search["n=2000 l1 T=60"] == run.search["n=2000 l1 T=60"]
    assert list(new.search) == list(old.search)
