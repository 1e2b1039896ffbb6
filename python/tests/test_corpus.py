"""Corpus runs: every executor gives the same table, which equals the
searches run one by one; failures stay with their pair; runs resume."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import somri
from somri import corpus
from conftest import needs, random_features

pytestmark = needs("somri2")

PARAMS = dict(L=12, T=3, n_results=2, distance="l2", max_iter=3000)


@pytest.fixture(scope="module")
def collection():
    rng = np.random.default_rng(17)
    seqs = {f"v{k}": random_features(rng, 90, 5) for k in range(6)}
    seqs["v2"][30:50] = seqs["v0"][32:52]  # one alike pair
    return seqs


@pytest.fixture(scope="module")
def reference(collection):
    return corpus.corpus_search(collection, workers=1, **PARAMS)


def _key(table):
    return [tuple(r.__dict__.values()) for r in table.rows]


def test_rows_equal_separate_searches(collection, reference, capsys):
    names = list(collection)
    expected = []
    for i in range(len(names)):
        for j in range(i + 1, len(names)):
            ms = somri.find_segments(collection[names[i]], collection[names[j]], L=12, T=3, n_results=2,
                                     distance="l2", max_iter=3000)
            for k, m in enumerate(ms):
                expected.append(corpus.CorpusRow(names[i], names[j], k + 1, m.segments[0].start,
                                                 m.segments[0].stop, m.segments[1].start, m.segments[1].stop,
                                                 m.value, m.n_iter, m.exact))
    expected.sort(key=lambda r: (r.value, r.name1, r.name2, r.rank))
    assert reference.rows == expected
    assert not reference.errors
    assert len(reference.done_pairs) == 15
    assert [r.value for r in reference.rows] == sorted(r.value for r in reference.rows)
    best = reference.rows[0]
    assert (best.name1, best.name2) == ("v0", "v2")


@pytest.mark.parametrize("executor,workers", [("threads", 4), ("threads", 2), ("processes", 3)])
def test_local_executors_agree(collection, reference, executor, workers):
    t = corpus.corpus_search(collection, workers=workers, executor=executor, **PARAMS)
    assert _key(t) == _key(reference) and not t.errors


@pytest.mark.parametrize("processes", [False, True])
def test_dask_cluster_agrees_with_local(collection, reference, processes):
    distributed = pytest.importorskip("distributed")
    kw = dict(n_workers=2, threads_per_worker=2, processes=processes, dashboard_address=None)
    if processes:
        kw["host"] = "127.0.0.1"
    with distributed.LocalCluster(**kw) as cluster, distributed.Client(cluster) as client:
        t = corpus.corpus_search(collection, client=client, **PARAMS)
    assert _key(t) == _key(reference) and not t.errors


def test_integral_images_built_once_per_sequence(collection, monkeypatch):
    calls = []
    real = corpus.integral_image

    def counting(f, **kw):
        calls.append(id(f))
        return real(f, **kw)

    monkeypatch.setattr(corpus, "integral_image", counting)
    corpus.corpus_search(collection, workers=3, **PARAMS)
    assert sorted(calls) == sorted(id(v) for v in collection.values())


def test_listed_pairs_only(collection, reference):
    t = corpus.corpus_search(collection, pairs=[("v0", "v2"), ("v5", "v1")], workers=2, **PARAMS)
    assert {(r.name1, r.name2) for r in t.rows} == {("v0", "v2"), ("v5", "v1")}
    assert [r for r in t.rows if r.name1 == "v0"] == [r for r in reference.rows if (r.name1, r.name2) == ("v0", "v2")]
    with pytest.raises(somri.SomriError, match="no sequence named nope"):
        corpus.corpus_search(collection, pairs=[("v0", "nope")], **PARAMS)


@pytest.fixture
def directory(tmp_path, collection):
    d = tmp_path / "seqs"
    d.mkdir()
    for k, (n, f) in enumerate(collection.items()):
        if k % 2:
            np.savetxt(d / f"{n}.csv", f, delimiter=",")
        else:
            np.save(d / f"{n}.npy", f)
    return d


def test_directory_equals_dict(directory, reference):
    t = corpus.corpus_search(str(directory), workers=2, **PARAMS)
    assert _key(t) == _key(reference)


def test_failures_are_reported_per_pair(directory, reference):
    (directory / "broken.npy").write_bytes(b"not an array")
    np.save(directory / "wide.npy", np.ones((90, 7)))
    np.save(directory / "short.npy", np.ones((80, 5)))
    t = corpus.corpus_search(str(directory), workers=3, **PARAMS)
    failed = {(e.name1, e.name2) for e in t.errors}
    names = [f"v{k}" for k in range(6)]
    for bad in ("broken", "wide", "short"):
        for n in names:
            assert (n, bad) in failed or (bad, n) in failed
    assert any("broken" in e.message and "broken.npy" in e.message for e in t.errors)
    assert any("rows" in e.message for e in t.errors if "wide" in (e.name1, e.name2))
    assert any("same length" in e.message for e in t.errors if "short" in (e.name1, e.name2))
    good = [r for r in t.rows if {r.name1, r.name2} <= set(names)]
    assert good == reference.rows


def test_resume_skips_finished_pairs(collection, reference, tmp_path, monkeypatch):
    out = tmp_path / "table.csv"
    first = [("v0", "v1"), ("v0", "v2"), ("v3", "v4")]
    corpus.corpus_search(collection, pairs=first, out=out, workers=2, **PARAMS)
    with open(out, "a") as f:
        f.write("v1,v2,1,3")  # a line cut short by an interruption
    ran = []
    real = corpus._pair_task

    def counting(a, b, *args):
        ran.append((a, b))
        return real(a, b, *args)

    monkeypatch.setattr(corpus, "_pair_task", counting)
    t = corpus.corpus_search(collection, out=out, resume=True, workers=2, **PARAMS)
    assert sorted(ran) == sorted(set(corpus.itertools.combinations(list(collection), 2)) - set(first))
    assert _key(t) == _key(reference)
    rows, done = corpus.read_journal(out)
    assert sorted(rows, key=lambda r: (r.value, r.name1, r.name2, r.rank)) == reference.rows
    assert len(done) == 15


def test_journal_is_appended_per_pair(collection, tmp_path, monkeypatch):
    """Rows of finished pairs are on disk before the run ends."""
    out = tmp_path / "t.csv"
    seen = []
    real = corpus._pair_task

    def peeking(a, b, *args):
        with open(out) as f:
            seen.append(sum(1 for _ in f))
        return real(a, b, *args)

    monkeypatch.setattr(corpus, "_pair_task", peeking)
    corpus.corpus_search(collection, out=out, workers=1, **PARAMS)
    assert seen[0] == 1 and seen == sorted(seen) and seen[-1] > 1


def test_pairs_without_result_are_not_run_again(tmp_path, monkeypatch):
    rng = np.random.default_rng(1)
    seqs = {"a": random_features(rng, 8, 3), "b": random_features(rng, 8, 3), "c": random_features(rng, 8, 3)}
    out = tmp_path / "t.csv"
    t = corpus.corpus_search(seqs, out=out, L=10, T=2)  # 8 frames < L: no result
    assert len(t) == 0 and len(t.done_pairs) == 3 and not t.errors
    ran = []
    monkeypatch.setattr(corpus, "_pair_task", lambda a, b, *r: ran.append((a, b)))
    corpus.corpus_search(seqs, out=out, L=10, T=2, resume=True)
    assert ran == []


def test_json_output(collection, reference, tmp_path):
    out = tmp_path / "t.json"
    corpus.corpus_search(collection, out=out, workers=2, **PARAMS)
    doc = json.loads(out.read_text())
    assert doc["rows"] == reference.to_records() and doc["errors"] == []
    assert not os.path.exists(str(out) + ".partial.csv")


def test_progress_and_verbose(collection, capsys):
    corpus.corpus_search(collection, pairs=[("v0", "v1"), ("v1", "v2")], workers=1, progress=True, verbose=True,
                         **PARAMS)
    cap = capsys.readouterr()
    assert "pairs" in cap.err and "2/2" in cap.err
    assert "== v0 vs v1\n+ Load parameters" in cap.out and "== v1 vs v2\n" in cap.out
    corpus.corpus_search(collection, pairs=[("v0", "v1")], workers=1, **PARAMS)
    cap = capsys.readouterr()
    assert cap.err == "" and cap.out == ""  # not a terminal: no bar


@pytest.mark.parametrize("kwargs,match", [
    (dict(module="somri3"), "somri2 or somri"),
    (dict(executor="fibers"), "executor"),
    (dict(distance="cos", module="somri"), "distance"),
    (dict(exclude={"zz": [(0, 3)]}), "zz"),
])
def test_bad_options(collection, kwargs, match):
    p = dict(PARAMS)
    p.update(kwargs)
    with pytest.raises(somri.SomriError, match=match):
        corpus.corpus_search(collection, **p)


def test_exclusions_per_sequence(collection, reference):
    t = corpus.corpus_search(collection, pairs=[("v0", "v2")], exclude={"v0": [(25, 60)]}, **PARAMS)
    ms = somri.find_segments(collection["v0"], collection["v2"], exclude=[[(25, 60)], []], L=12, T=3,
                             n_results=2, distance="l2", max_iter=3000)
    assert [(r.start1, r.stop1, r.start2, r.stop2, r.value) for r in t.rows] == \
        [(m.segments[0].start, m.segments[0].stop, m.segments[1].start, m.segments[1].stop, m.value) for m in ms]


# ---- command line ------------------------------------------------------------------------


def run_cli(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.dirname(somri.__file__))]
                                        + env.get("PYTHONPATH", "").split(os.pathsep))
    return subprocess.run([sys.executable, "-m", "somri", "corpus", *map(str, args)], capture_output=True,
                          text=True, env=env, timeout=600)


def _cli_args(directory, out, *extra):
    return (directory, "--L", 12, "--T", 3, "--n-results", 2, "--dist", "l2", "--max-iter", 3000, "--out", out,
            *extra)


def _csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def test_cli_csv_and_json(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    r = run_cli(*_cli_args(directory, out, "--workers", 2))
    assert r.returncode == 0, r.stderr
    assert _csv_rows(out)[1:] == [[str(x) for x in corpus._csv_fields(row)] for row in reference.rows]
    out_json = tmp_path / "t.json"
    r = run_cli(*_cli_args(directory, out_json, "--processes", "--workers", 2))
    assert r.returncode == 0, r.stderr
    assert json.loads(out_json.read_text())["rows"] == reference.to_records()


def test_cli_resume_and_failures(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    pairs = tmp_path / "pairs.csv"
    pairs.write_text("v0,v2\nv1,v3\n")
    assert run_cli(*_cli_args(directory, out, "--pairs", pairs)).returncode == 0
    assert len({(x[0], x[1]) for x in _csv_rows(out)[1:]}) == 2
    np.save(directory / "wide.npy", np.ones((90, 7)))
    r = run_cli(*_cli_args(directory, out, "--resume", "--workers", 3))
    assert r.returncode == 1
    assert "pair failed" in r.stderr and "wide" in r.stderr
    rows = [x for x in _csv_rows(out)[1:] if "wide" not in x[:2]]
    assert rows == [[str(v) for v in corpus._csv_fields(row)] for row in reference.rows]


def test_cli_on_a_dask_scheduler(directory, reference, tmp_path):
    distributed = pytest.importorskip("distributed")
    out = tmp_path / "t.csv"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        r = run_cli(*_cli_args(directory, out, "--scheduler", cluster.scheduler_address))
    assert r.returncode == 0, r.stderr
    assert _csv_rows(out)[1:] == [[str(x) for x in corpus._csv_fields(row)] for row in reference.rows]
