"""Corpus runs: every executor gives the table of the searches run one by
one; mis-inputs are refused before any pair runs; the journal survives a
cut at any byte; dead workers cost only their pair; runs resume."""

import csv
import dataclasses
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pytest

import somri
from somri import corpus
from conftest import needs, random_features

pytestmark = needs("somri2")

PARAMS = dict(L=8, T=3, n_results=2, distance="l2")
PACKAGE_DIR = os.path.dirname(os.path.dirname(somri.__file__))


def module_rows(seqs, a, b, L, T, n_results, distance, search="exact", max_iter=None, exclude=(None, None),
                frames=None):
    """The rows of one pair, straight from the module's outputs."""
    fa, fb = seqs[a], seqs[b]
    n = frames or len(fa)
    opt = {"nRes": float(n_results), "dist": distance, "isVerbose": False, "search": search, "threads": 1.0}
    if max_iter is not None:
        opt["maxIter"] = float(max_iter)
    ex = [None if e is None else np.array([[s + 1 for s, _ in e], [t for _, t in e]], np.int16) for e in exclude]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        R, info = somri.call("somri2", somri.integral_image(fa[:n]), somri.integral_image(fb[:n]), ex[0], ex[1],
                             float(L), float(T), opt)
    rows = []
    for k, (r, i) in enumerate(zip(R, info)):
        if r is None:
            continue
        lo, hi = [int(v) for v in r["lo"]], [int(v) for v in r["hi"]]
        ok = lo == hi
        lb = float(r["lb"])
        # At the edge of the candidates: begins, or ends, exactly T frames apart.
        at_T = T > 0 and (abs(lo[0] - lo[2]) == T or abs(lo[1] - lo[3]) == T)
        rows.append(corpus.CorpusRow(a, b, k + 1, lo[0] - 1, lo[1], lo[2] - 1, lo[3], lb if ok else None,
                                     None if ok else lb, ok, int(i["nIter"]), n, at_T))
    return rows


def all_rows(seqs, pairs=None, **params):
    names = list(seqs)
    pairs = pairs or [(names[i], names[j]) for i in range(len(names)) for j in range(i + 1, len(names))]
    rows = [r for a, b in pairs for r in module_rows(seqs, a, b, **params)]
    return sorted(rows, key=lambda r: (r.value, r.name1, r.name2, r.rank))


def run(seqs, **kw):
    """A corpus run with the test parameters and its warnings kept quiet."""
    p = dict(PARAMS)
    p.update(kw)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return corpus.corpus_search(seqs, **p)


@pytest.fixture(scope="module")
def collection():
    rng = np.random.default_rng(17)
    seqs = {f"v{k}": random_features(rng, 48, 4) for k in range(6)}
    seqs["v2"][20:34] = seqs["v0"][22:36]  # one alike pair
    return seqs


@pytest.fixture(scope="module")
def reference(collection):
    return run(collection, workers=1)


def _key(table):
    return [tuple(r.__dict__.values()) for r in table.rows]


def test_rows_are_the_true_best_of_every_pair(collection, reference):
    assert reference.rows == all_rows(collection, **PARAMS)
    assert len(reference.rows) == 30 and all(r.exact and r.lower_bound is None for r in reference.rows)
    assert not reference.errors and not reference.skipped and len(reference.done_pairs) == 15
    assert [r.value for r in reference.rows] == sorted(r.value for r in reference.rows)
    best = reference.rows[0]
    assert (best.name1, best.name2, best.rank) == ("v0", "v2", 1)
    assert reference.summary() == {"pairs": 15, "exact": 15, "inexact": 0, "failed": 0, "rows": 30,
                                   "inexact_rows": 0, "skipped": 0, "rerun": 0, "dropped": 0,
                                   "proven_out": 0, "searched": 15, "proven_by_bound": 0, "proven_by_cutoff": 0,
                                   "from_journal": 0, "journal_rows": 0}


@pytest.mark.parametrize("executor,workers,start", [("threads", 4, None), ("threads", 2, None),
                                                    ("processes", 3, None), ("processes", 2, "spawn")])
def test_local_executors_agree(collection, reference, executor, workers, start):
    t = run(collection, workers=workers, executor=executor, start_method=start)
    assert _key(t) == _key(reference) and not t.errors


def test_inexact_results_show_a_bound_and_are_counted(collection):
    p = dict(PARAMS, search="bestfirst", max_iter=40)
    with pytest.warns(somri.InexactResultWarning, match=r"of 15 pairs: \d+ of 30 results are not exact .*: "
                                                        r"search='exact' \(no iteration limit\) finishes them"):
        t = corpus.corpus_search(collection, workers=2, **p)
    assert t.rows == all_rows(collection, **p)
    cut = [r for r in t.rows if not r.exact]
    assert cut and all(r.distance is None and r.lower_bound is not None for r in cut)
    s = t.summary()
    assert s["inexact_rows"] == len(cut) and s["inexact"] == len({(r.name1, r.name2) for r in cut})
    assert s["exact"] + s["inexact"] == s["pairs"] == 15
    assert "--search exact (no iteration limit) finishes them" in corpus.inexact_note(t)
    exact_cut = run(collection, pairs=[("v0", "v1")], max_iter=3)
    assert "no --max-iter (no limit) finishes them" in corpus.inexact_note(exact_cut)
    # The exact search cut short: the best candidate so far with its distance, beside the bound.
    assert exact_cut.rows and all(r.lower_bound is not None and r.distance >= r.lower_bound and not r.exact
                                  and not r.is_region for r in exact_cut.rows)
    assert all(r.is_region for r in cut) and "unfinished regions" in corpus.inexact_note(t)


def test_max_distance_keeps_each_pairs_rounds_within_it(collection, reference):
    limit = reference.rows[len(reference.rows) // 3].value
    t = run(collection, max_distance=limit, workers=2)
    want, cut = [], set()
    for r in sorted(reference.rows, key=lambda r: (r.name1, r.name2, r.rank)):
        if r.value > limit:
            cut.add((r.name1, r.name2))  # the rounds end at the first one beyond the limit
        if (r.name1, r.name2) not in cut:
            want.append(r)

    # The work counts are the search's own: a limit prunes more (or less) on the way.
    def no_work(rows):
        return [dataclasses.replace(r, n_iter=0) for r in rows]

    assert no_work(t.rows) == no_work(sorted(want, key=corpus.table._sort_key))
    assert 0 < len(t.rows) < len(reference.rows)
    assert len(t.done_pairs) == 15 and not t.errors and t.parameters["max_distance"] == limit
    with pytest.raises(somri.SomriError, match="is an option of the exact search"):
        run(collection, max_distance=limit, search="bestfirst", max_iter=100)


# ---- the top K pairs ---------------------------------------------------------------------------------------


TOP = dict(L=10, T=5, n_results=2, distance="l1")


@pytest.fixture(scope="module")
def alike():
    """Eight sequences: two planted shared segments, and three copies of one
    sequence (three pairs at distance 0: ties broken by the names)."""
    rng = np.random.default_rng(3)
    seqs = {f"s{k}": random_features(rng, 120, 6) for k in range(8)}
    seqs["s2"][30:50] = seqs["s5"][35:55]
    seqs["s1"][60:80] = seqs["s6"][62:82] + rng.integers(0, 2, size=(20, 6))
    seqs["s4"] = seqs["s7"] = seqs["s3"].copy()
    return seqs


@pytest.fixture(scope="module")
def alike_full(alike):
    return run(alike, workers=1, **TOP)


def _check_top(t, full, k):
    """The top K of a full run, each pair with all its rows; every other pair
    proven out by a bound at least the K-th distance."""
    firsts = sorted(((r.value, r.name1, r.name2) for r in full.rows if r.rank == 1))
    want = [(a, b) for _, a, b in firsts[:k]]
    assert t.top == want
    assert [r for r in t.rows if not r.proven_out] == [r for r in full.rows if (r.name1, r.name2) in want]
    out = [r for r in t.rows if r.proven_out]
    kth = firsts[min(k, len(firsts)) - 1][0]
    with_rows = {(r.name1, r.name2) for r in full.rows}
    # Every other pair with a result is proven out; a pair without any (under
    # a distance limit) may be either.
    assert with_rows - set(want) <= {(r.name1, r.name2) for r in out} <= full.done_pairs - set(want)
    assert all(r.lower_bound >= kth and r.distance is None and r.start1 is None and not r.exact for r in out)
    for r in out:  # the bound holds: no result of the pair is below it
        assert min([x.value for x in full.rows if (x.name1, x.name2) == (r.name1, r.name2)] + [np.inf]) \
            >= r.lower_bound
    assert t.done_pairs == full.done_pairs and not t.errors
    s = t.summary()
    assert (s["proven_out"], s["exact"], s["inexact"]) == (len(out), len(t.done_pairs) - len(out), 0)


@pytest.mark.parametrize("k", [1, 2, 3, 4, 28])
@pytest.mark.parametrize("workers,executor", [(1, "threads"), (3, "threads"), (2, "processes")])
def test_top_pairs_are_those_of_a_full_run(alike, alike_full, k, workers, executor):
    t = run(alike, top=k, workers=workers, executor=executor, **TOP)
    _check_top(t, alike_full, k)
    assert t.summary()["proven_out"] == 28 - k


def test_top_pairs_with_a_distance_limit_and_restricted_pairs(alike, alike_full):
    limit = sorted(r.value for r in alike_full.rows if r.rank == 1)[6]
    limited = run(alike, max_distance=limit, workers=2, **TOP)
    t = run(alike, top=3, max_distance=limit, workers=2, **TOP)
    _check_top(t, limited, 3)
    pairs = [("s0", "s1"), ("s2", "s5"), ("s1", "s6"), ("s0", "s3")]
    t = run(alike, top=2, pairs=pairs, **TOP)
    _check_top(t, run(alike, pairs=pairs, **TOP), 2)


def test_top_pairs_from_the_journal_and_resume(alike, alike_full, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    t = run(alike, top=3, out=out, workers=2, **TOP)
    _check_top(t, alike_full, 3)
    assert _csv_rows(out)[1:] == _as_csv(t.rows)
    journal = tmp_path / "t.csv.journal"
    full_journal = journal.read_bytes()
    ran = _counting(monkeypatch)
    assert _key(run(alike, top=3, out=out, resume=True, **TOP)) == _key(t) and ran == []
    # Cut in the middle: the resumed run gives the same table.
    journal.write_bytes(full_journal[:len(full_journal) // 2])
    assert _key(run(alike, top=3, out=out, resume=True, workers=2, **TOP)) == _key(t) and 0 < len(set(ran)) < 28
    # A pair of the top changes: its pairs run again, and pairs proven out
    # against the old cutoff are proven again.
    journal.write_bytes(full_journal)
    seqs = dict(alike, s5=random_features(np.random.default_rng(8), 120, 6))
    del ran[:]
    with pytest.warns(somri.SomriWarning, match="s5 changed since the journal was written"):
        t2 = corpus.corpus_search(seqs, top=3, out=out, resume=True, workers=2, **TOP)
    _check_top(t2, run(seqs, workers=2, **TOP), 3)
    assert {p for p in ran if "s5" in p} == {p for p in alike_full.done_pairs if "s5" in p}
    with pytest.raises(somri.SomriError, match=r"other parameters \(top: 2 now, 3 in the journal\)"):
        run(alike, top=2, out=out, resume=True, **TOP)


def _without(seqs, name):
    return {n: f for n, f in seqs.items() if n != name}


def _with_nan(seqs, name):
    f = seqs[name].copy()
    f[7, 2] = np.nan
    return dict(seqs, **{name: f})


def _altered(seqs, name):
    return dict(seqs, **{name: random_features(np.random.default_rng(11), 120, 6)})


# (what, the collection's edit after the first run, a message of the resume). Five pairs are at distance 0
# (s3, s4 and s7 are copies of one sequence): the first run's top 5, every other pair proven out against a
# cutoff of 0. Without s7 (or with s3 other) two of those are in the top 5.
TOP_EDITS = [
    ("removed", lambda s: _without(s, "s7"), "s7 is no longer in the collection"),
    ("unusable", lambda s: _with_nan(s, "s7"), "s7 cannot be used now"),
    ("altered", lambda s: _altered(s, "s3"), "s3 changed since the journal was written"),
]


@pytest.mark.parametrize("edit,said", [c[1:] for c in TOP_EDITS], ids=[c[0] for c in TOP_EDITS])
def test_top_resume_after_a_top_pair_changed_equals_a_fresh_run(alike, alike_full, tmp_path, edit, said):
    """A resumed top-K run whose collection lost (or changed) a sequence of
    one of the top pairs: the journal's proofs against the old cutoff do not
    hold for the higher K-th distance, and their pairs are searched again."""
    out = tmp_path / "t.csv"
    first = run(alike, top=5, out=out, workers=2, **TOP)
    assert first.top == [("s0", "s2"), ("s2", "s5"), ("s3", "s4"), ("s3", "s7"), ("s4", "s7")]
    seqs = edit(alike)
    with pytest.warns(somri.SomriWarning, match=said):
        resumed = corpus.corpus_search(seqs, top=5, out=out, resume=True, workers=2, **TOP)
    fresh = run(seqs, top=5, workers=2, **TOP)
    assert _key(resumed) == _key(fresh) and resumed.top == fresh.top and len(resumed.top) == 5
    usable = {n: f for n, f in seqs.items() if np.isfinite(f).all()}
    _check_top(resumed, run(usable, workers=2, **TOP), 5)
    assert _csv_rows(out)[1:] == _as_csv(fresh.rows)
    s = resumed.summary()
    # Every pair of the resumed run was either from the journal or run now, one way or another.
    assert s["from_journal"] + s["searched"] + s["proven_by_bound"] + s["proven_by_cutoff"] == len(resumed.done_pairs)
    assert 0 < s["from_journal"] < len(resumed.done_pairs)
    assert s["journal_rows"] == sum(1 for r in resumed.rows if (r.name1, r.name2) in resumed.from_journal)


def test_top_tables_do_not_depend_on_the_executor_or_timing(alike):
    """Every row, the proven-out rows' bounds and work counts included, is
    the same whatever ran the pairs and in whichever order they finished."""
    runs = [(1, "threads"), (4, "threads"), (2, "processes"), (4, "threads")]
    tables = [run(alike, top=6, workers=w, executor=e, **TOP) for w, e in runs]
    assert all(_key(t) == _key(tables[0]) for t in tables[1:])
    kth = max(r.value for r in tables[0].rows if r.rank == 1)
    assert {(r.lower_bound, r.n_iter) for r in tables[0].rows if r.proven_out} == {(kth, 0)}
    s = tables[0].summary()
    assert s["proven_by_bound"] + s["proven_by_cutoff"] + s["searched"] == 28 and s["searched"] >= 6


@pytest.mark.parametrize("kw,message", [
    (dict(top=0), "top must be an integer of at least 1"),
    (dict(top=2, search="bestfirst"), "top .* needs the exact search without an iteration limit"),
    (dict(top=2, max_iter=100), "top .* needs the exact search without an iteration limit"),
])
def test_top_refused(alike, kw, message):
    with pytest.raises(somri.SomriError, match=message):
        run(alike, **dict(TOP, **kw))


def test_integral_images_built_once_per_sequence(collection, monkeypatch):
    calls = []
    real = corpus.collection.integral_image

    def counting(f, **kw):
        calls.append(id(f))
        return real(f, **kw)

    monkeypatch.setattr(corpus.collection, "integral_image", counting)
    run(collection, workers=3)
    assert sorted(calls) == sorted(id(v) for v in collection.values())


def test_listed_pairs_only(collection, reference):
    t = run(collection, pairs=[("v0", "v2"), ("v5", "v1"), ("v0", "v2")], workers=2)
    assert {(r.name1, r.name2) for r in t.rows} == {("v0", "v2"), ("v5", "v1")}
    assert t.rows == all_rows(collection, pairs=[("v0", "v2"), ("v5", "v1")], **PARAMS)


def test_exclusions_per_sequence(collection):
    t = run(collection, pairs=[("v0", "v2")], exclude={"v0": [(15, 40)]})
    assert t.rows == module_rows(collection, "v0", "v2", exclude=([(15, 40)], None), **PARAMS)
    assert all(r.stop1 <= 15 or r.start1 >= 39 for r in t.rows)


def test_pairs_of_different_lengths_on_their_common_prefix(collection):
    seqs = dict(collection)
    seqs["short"] = collection["v3"][:40]
    t = run(seqs, pairs=[("v0", "short"), ("v1", "v2")], common_prefix=True)
    assert t.rows == sorted(module_rows(seqs, "v0", "short", frames=40, **PARAMS)
                            + module_rows(seqs, "v1", "v2", **PARAMS), key=corpus.table._sort_key)
    assert {r.frames for r in t.rows if r.name2 == "short"} == {40}
    assert t.common_prefix_pairs == {("v0", "short")}
    assert json.loads(t.to_json())["common_prefix_pairs"] == [["v0", "short"]]


# ---- mis-inputs: one message each, before any pair runs or any file is written -----------------------------


def _dir_with(tmp_path, files):
    d = tmp_path / "in"
    d.mkdir(exist_ok=True)
    for name, a in files.items():
        np.save(d / name, a)
    return str(d)


def _existing(tmp_path, suffix):
    p = tmp_path / f"old{suffix}"
    p.write_text("earlier work\n")
    return str(p)


MIS_INPUTS = [
    ("module somri3", lambda s, t: (s, dict(module="somri3")), "module: corpus runs use module somri2 or somri"),
    ("executor", lambda s, t: (s, dict(executor="fibers")), "executor must be 'threads' or 'processes'"),
    ("search", lambda s, t: (s, dict(search="fast")), r"search \(opt.search\) must be one of 'bestfirst', 'exact'"),
    ("distance", lambda s, t: (s, dict(distance="cos", module="somri")),
     r"distance \(opt.dist\) must be one of 'l1', 'l2', 'X2', 'int', 'kl', 'inner' for somri, got 'cos'"),
    ("workers", lambda s, t: (s, dict(workers=0)), "workers must be an integer of at least 1"),
    ("threads", lambda s, t: (s, dict(threads=-1)),
     r"threads \(opt.threads\) must be a whole number from 1 to 1024 \(0: every core\), got -1"),
    ("max_iter", lambda s, t: (s, dict(max_iter=-1)),
     r"max_iter \(opt.maxIter\) must be None \(no limit\) or a whole number"),
    ("client", lambda s, t: (s, dict(client=42)), "client must be a distributed.Client or a scheduler address"),
    ("client address", lambda s, t: (s, dict(client="")), "client must be .* a scheduler address, got ''"),
    ("scheduler", lambda s, t: (s, dict(client="nonsense::x", out=str(t / "t.csv"))),
     r"client: cannot reach the Dask scheduler 'nonsense::x' \(ValueError"),
    ("L", lambda s, t: (s, dict(L=0)), r"L \(the minimal segment length\) must be an integer from 1 to 32767, got 0"),
    ("T", lambda s, t: (s, dict(T=40000)), r"T \(the offset parameter\) must be an integer from 0 to 32767, got 40000"),
    ("L type", lambda s, t: (s, dict(L=8.5)), r"L must be a whole number of frames"),
    ("start_method", lambda s, t: (s, dict(start_method="thread")), "start_method must be"),
    ("sequences type", lambda s, t: (42, {}), "sequences must be a directory, a dict of arrays or a list"),
    ("no directory", lambda s, t: (str(t / "nope"), {}), "nope is not a directory"),
    ("empty directory", lambda s, t: (_dir_with(t, {}), {}), "holds no .npy, .csv or media file"),
    ("exclude name", lambda s, t: (s, dict(exclude={"zz": [(0, 3)]})), "exclude names unknown sequences: zz"),
    ("exclude order", lambda s, t: (s, dict(exclude={"v0": [(5, 3)]})),
     r"exclude\['v0'\] must be a list of \(start, stop\) integer pairs with 0 <= start < stop .*got \[\(5, 3\)\]"),
    ("exclude number", lambda s, t: (s, dict(exclude={"v0": [(1.5, 3)]})), r"exclude\['v0'\] must be a list"),
    ("exclude triple", lambda s, t: (s, dict(exclude={"v0": [(1, 2, 3)]})), r"exclude\['v0'\] must be a list"),
    ("exclude type", lambda s, t: (s, dict(exclude=[(1, 2)])), r"exclude must be a dict \{name:"),
    ("pair name", lambda s, t: (s, dict(pairs=[("v0", "nope")])), r"pairs: \(v0, nope\) names no sequence nope"),
    ("pair itself", lambda s, t: (s, dict(pairs=[("v1", "v1")])), "pairs a sequence with itself"),
    ("line break", lambda s, t: ({"a\nb": s["v0"], "c": s["v1"]}, {}), "holds a line break"),
    ("bins", lambda s, t: (dict(s, wide=np.ones((48, 7))), {}),
     r"different numbers of bins \(4 bins: v0, v1, v2, v3, v4, v5; 7 bins: wide\)"),
    ("lengths", lambda s, t: (dict(s, short=s["v1"][:30]), {}),
     r"6 pair\(s\) have sequences of different lengths \(48 frames: .*30 frames: short\); "
     r"pass common_prefix=True \(--common-prefix\)"),
    ("resume without journal", lambda s, t: (s, dict(resume=True)), "resume needs a journal"),
    ("output exists", lambda s, t: (s, dict(out=_existing(t, ".csv"))), r"old.csv exists; pass resume=True"),
    ("journal exists", lambda s, t: (s, dict(out=str(t / "new.csv"), journal=_existing(t, ".journal"))),
     r"old.journal: a journal of an earlier run exists; pass resume=True \(--resume\) to continue it or force=True"),
    ("not a journal", lambda s, t: (s, dict(out=str(t / "new.csv"), journal=_existing(t, ".journal"),
                                            resume=True)), "old.journal: not a corpus journal"),
]


def test_unknown_search_option_is_a_type_error(collection):
    with pytest.raises(TypeError, match="unexpected search option.* nres"):
        run(collection, nres=3)


@pytest.mark.parametrize("make,match", [m[1:] for m in MIS_INPUTS], ids=[m[0] for m in MIS_INPUTS])
def test_mis_inputs(collection, tmp_path, monkeypatch, make, match):
    source, kw = make(collection, tmp_path)
    monkeypatch.setattr(corpus.executors, "_pair_task", lambda *a: pytest.fail("a pair ran"))
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(somri.SomriError, match=match):
        run(source, **kw)
    assert sorted(os.listdir(tmp_path)) == before  # nothing written


def test_bad_files_are_reported_once_and_skipped(tmp_path, collection):
    d = tmp_path / "seqs"
    d.mkdir()
    for n in ("v0", "v1", "v2"):
        np.save(d / f"{n}.npy", collection[n])
    (d / "broken.npy").write_bytes(b"not an array")
    bad = collection["v3"].copy()
    bad[5, 1] = np.nan
    np.save(d / "nan.npy", bad)
    np.save(d / "tiny.npy", collection["v4"][:5])
    np.save(d / "wide.npy", collection["v5"][:3])  # more bins than frames
    big = collection["v5"].copy()
    big[20:] = 3e38
    np.save(d / "big.npy", big)
    with pytest.warns(somri.SomriWarning, match=r"left out: big: .*big.npy: values too large .* at frame 21 "
                                                r"\(0-based\).*; "
                                                r"broken: .*broken.npy.*; nan: .*nan.npy.*finite.*; "
                                                r"tiny: 5 frames, fewer than L=8; wide: 3 frames x 4 bins: more "
                                                r"bins than frames, probably transposed \(bins_first=True"):
        t = corpus.corpus_search(str(d), workers=2, **PARAMS)
    assert sorted(t.skipped) == ["big", "broken", "nan", "tiny", "wide"] and not t.errors
    assert t.rows == all_rows({n: collection[n] for n in ("v0", "v1", "v2")}, **PARAMS)


# ---- the journal -------------------------------------------------------------------------------------------


SMALL = dict(L=4, T=2, n_results=2, distance="l1")


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(5)
    return {n: random_features(rng, 16, 2) for n in ("a", "b", "c")}


def _small_run(seqs, out, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return corpus.corpus_search(seqs, out=out, workers=1, **SMALL, **kw)


def _counting(monkeypatch):
    ran = []
    real = corpus.executors._pair_task

    def counting(a, b, *args):
        ran.append((a, b))
        return real(a, b, *args)

    monkeypatch.setattr(corpus.executors, "_pair_task", counting)
    return ran


def test_journal_cut_at_every_byte_resumes_to_the_same_table(small, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    ref = _small_run(small, out)
    assert len(ref.rows) == 6
    full = (tmp_path / "t.csv.journal").read_bytes()
    want = out.read_bytes()
    # Where each pair's block ends: a pair is finished once its record's newline is written.
    ends = [i + 1 for i in range(len(full)) if full[i:i + 1] == b"\n" and full.rfind(b"\n#done,", 0, i + 1) >= 0
            and full.rfind(b"\n", 0, i) == full.rfind(b"\n#done,", 0, i + 1)]
    assert len(ends) == 3
    monkeypatch.setattr(corpus.journal, "_sync", lambda fd: None)  # the disk is not under test here
    ran = _counting(monkeypatch)
    journal = tmp_path / "t.csv.journal"
    for k in range(len(full) + 1):
        journal.write_bytes(full[:k])
        os.remove(out)
        del ran[:]
        t = _small_run(small, out, resume=True)
        assert _key(t) == _key(ref), k
        assert out.read_bytes() == want, k
        assert len(ran) == sum(1 for e in ends if e > k), k
        _, done = corpus.read_journal(journal)
        assert {p: rows for p, rows in done.items()} == {p: [r for r in ref.rows if (r.name1, r.name2) == p]
                                                         for p in ref.done_pairs}, k
        del ran[:]
        assert _key(_small_run(small, out, resume=True)) == _key(ref) and ran == [], k


CORRUPTIONS = [
    # (what, edit of the journal's lines, pairs that must run again)
    ("a row without its record", lambda ls: ls[:-1], {("b", "c")}),
    ("nan in a row", lambda ls: _edit(ls, "a,b,2,", 7, "nan"), {("a", "b")}),
    ("an empty field", lambda ls: _edit(ls, "a,c,1,", 11, ""), {("a", "c")}),
    ("a flipped exact flag", lambda ls: _edit(ls, "a,c,2,", 9, lambda v: "0" if v == "1" else "1"), {("a", "c")}),
    ("another value", lambda ls: _edit(ls, "b,c,1,", 3, lambda v: str(int(v) + 1)), {("b", "c")}),
    ("a wrong count", lambda ls: _edit(ls, "#done,a,b,", 3, "1"), {("a", "b")}),
    ("a row of another pair inside", lambda ls: _swap_first_rows(ls), {("a", "b"), ("a", "c")}),
    ("a name glued to a cut line", lambda ls: [("v" + l) if l.startswith("b,c,") else l for l in ls], {("b", "c")}),
]


def _edit(lines, start, field, value):
    """The lines with one field of the first line beginning with `start` changed."""
    out, hit = [], False
    for line in lines:
        if line.startswith(start) and not hit:
            f = line.split(",")
            f[field] = value(f[field]) if callable(value) else value
            line, hit = ",".join(f), True
        out.append(line)
    assert hit
    return out


def _swap_first_rows(lines):
    i = next(k for k, l in enumerate(lines) if l.startswith("a,b,1,"))
    j = next(k for k, l in enumerate(lines) if l.startswith("a,c,1,"))
    lines = list(lines)
    lines[i], lines[j] = lines[j], lines[i]
    return lines


@pytest.mark.parametrize("edit,rerun", [c[1:] for c in CORRUPTIONS], ids=[c[0] for c in CORRUPTIONS])
def test_damaged_journal_lines_rerun_their_pair(small, tmp_path, monkeypatch, edit, rerun):
    out = tmp_path / "t.csv"
    ref = _small_run(small, out)
    journal = tmp_path / "t.csv.journal"
    lines = journal.read_text().splitlines()
    journal.write_text("\n".join(edit(lines)) + "\n")
    ran = _counting(monkeypatch)
    t = _small_run(small, out, resume=True)
    assert set(ran) == rerun and len(ran) == len(rerun)
    assert _key(t) == _key(ref)


CHANGES = [dict(L=5), dict(n_results=1), dict(distance="l2"), dict(search="bestfirst", max_iter=100),
           dict(max_iter=50), dict(normalize=True), dict(exclude={"a": [(0, 3)]}), dict(common_prefix=True)]


@pytest.mark.parametrize("change", CHANGES, ids=[next(iter(c)) for c in CHANGES])
def test_resume_with_other_parameters_is_refused(small, tmp_path, monkeypatch, change):
    out = tmp_path / "t.csv"
    _small_run(small, out, pairs=[("a", "b")])
    journal = tmp_path / "t.csv.journal"
    before = journal.read_bytes()
    key = next(iter(change))
    monkeypatch.setattr(corpus.executors, "_pair_task", lambda *a: pytest.fail("a pair ran"))
    p = dict(SMALL, **change)
    with pytest.raises(somri.SomriError, match=rf"t.csv.journal was written with other parameters \((.*; )?{key}: "
                                               r"[^;]* now, [^;]* in the journal.*\); .*force=True"):
        corpus.corpus_search(small, out=out, resume=True, **p)
    assert journal.read_bytes() == before


def test_resume_with_other_execution_settings_and_force(small, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    ref = _small_run(small, out, pairs=[("a", "b")])
    ran = _counting(monkeypatch)
    t = _small_run(small, out, resume=True, threads=2, executor="threads")
    assert sorted(ran) == [("a", "c"), ("b", "c")] and len(t.done_pairs) == 3
    del ran[:]
    t2 = _small_run(small, out, force=True)
    assert len(ran) == 3 and _key(t2) == _key(t) and ref.rows[0] in t2.rows


def test_a_journal_in_use_is_refused(small, tmp_path, monkeypatch):
    import fcntl

    out = tmp_path / "t.csv"
    _small_run(small, out, pairs=[("a", "b")])
    journal = tmp_path / "t.csv.journal"
    before = journal.read_bytes()
    monkeypatch.setattr(corpus.executors, "_pair_task", lambda *a: pytest.fail("a pair ran"))
    with open(journal, "ab") as f:
        fcntl.flock(f.fileno(), fcntl.LOCK_EX)  # as a run under way holds it
        for kw in (dict(resume=True), dict(force=True)):
            with pytest.raises(somri.SomriError, match="t.csv.journal: another run is writing this journal"):
                _small_run(small, out, **kw)
    assert journal.read_bytes() == before


def test_journal_is_written_per_pair(collection, tmp_path, monkeypatch):
    """Each pair is complete on disk before the next one starts."""
    out = tmp_path / "t.csv"
    journal = str(out) + ".journal"
    seen = []
    real = corpus.executors._pair_task

    def peeking(a, b, *args):
        seen.append(len(corpus.read_journal(journal)[1]) if os.path.exists(journal) else -1)
        return real(a, b, *args)

    monkeypatch.setattr(corpus.executors, "_pair_task", peeking)
    run(collection, out=out, workers=1)
    assert seen == list(range(15))


def test_pairs_without_result_are_not_run_again(small, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    ex = {"a": [(0, 16)]}  # every frame of a excluded: its pairs have no result
    t = _small_run(small, out, exclude=ex)
    assert {(r.name1, r.name2) for r in t.rows} == {("b", "c")} and len(t.done_pairs) == 3 and not t.errors
    ran = _counting(monkeypatch)
    _small_run(small, out, exclude=ex, resume=True)
    assert ran == []


def _rewrite(d, name, seqs, rng):
    seqs[name] = random_features(rng, 16, 2)
    np.save(d / f"{name}.npy", seqs[name])


def _same_content(d, name, seqs, rng):
    np.save(d / f"{name}.npy", seqs[name].astype(np.float32))  # rewritten: other file, same values


def _remove(d, name, seqs, rng):
    os.remove(d / f"{name}.npy")
    del seqs[name]


def _break(d, name, seqs, rng):
    (d / f"{name}.npy").write_bytes(b"junk")
    del seqs[name]


# (what, edits of the directory, pairs that run again, pairs dropped, what the notes say)
INPUT_CHANGES = [
    ("one rewritten", [(_rewrite, "c")], {("a", "c"), ("b", "c"), ("c", "d")}, set(),
     [r"c changed since the journal was written \(its content fingerprint differs\): its 3 pairs in the journal "
      r"run again"]),
    ("same values rewritten", [(_same_content, "c")], set(), set(), []),
    ("one removed", [(_remove, "d")], set(), {("a", "d"), ("b", "d"), ("c", "d")},
     [r"d is no longer in the collection: its 3 pairs in the journal \(6 rows\) dropped"]),
    ("one unreadable", [(_break, "b")], set(), {("a", "b"), ("b", "c"), ("b", "d")},
     [r"b cannot be used now \(skipped\): its 3 pairs in the journal \(6 rows\) dropped"]),
    ("one rewritten, one removed", [(_rewrite, "a"), (_remove, "d")], {("a", "b"), ("a", "c")},
     {("a", "d"), ("b", "d"), ("c", "d")},
     [r"d is no longer in the collection: its 3 pairs", r"a changed .*: its 2 pairs in the journal run again"]),
]


@pytest.mark.parametrize("edits,rerun,dropped,notes", [c[1:] for c in INPUT_CHANGES],
                         ids=[c[0] for c in INPUT_CHANGES])
def test_resume_runs_the_pairs_of_a_changed_sequence_and_drops_those_of_one_gone(
        small, tmp_path, monkeypatch, edits, rerun, dropped, notes):
    rng = np.random.default_rng(9)
    seqs = dict(small, d=random_features(rng, 16, 2))
    d = tmp_path / "in"
    d.mkdir()
    for n, f in seqs.items():
        np.save(d / f"{n}.npy", f)
    out = tmp_path / "t.csv"
    _small_run(str(d), out)
    for edit, name in edits:
        edit(d, name, seqs, rng)
    ran = _counting(monkeypatch)
    if notes:
        with pytest.warns(somri.SomriWarning, match="resume: ") as caught:
            t = corpus.corpus_search(str(d), out=out, workers=1, resume=True, **SMALL)
        said = " ".join(str(w.message) for w in caught if getattr(w.message, "identifier", "") ==
                        "somri:resumeInputs")
        for n in notes:
            assert re.search(n, said), (n, said)
    else:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            t = corpus.corpus_search(str(d), out=out, workers=1, resume=True, **SMALL)
        assert not [w for w in caught if getattr(w.message, "identifier", "") == "somri:resumeInputs"]
    assert set(ran) == rerun and len(ran) == len(rerun)
    assert set(t.rerun) == rerun and set(t.dropped) == dropped
    s = t.summary()
    assert (s["rerun"], s["dropped"]) == (len(rerun), len(dropped))
    fresh = _small_run({n: seqs[n] for n in sorted(seqs)}, None)
    assert _key(t) == _key(fresh)
    del ran[:]
    t2 = _small_run(str(d), out, resume=True)  # the journal now holds what the files hold
    assert ran == [] and _key(t2) == _key(fresh) and not t2.rerun and not t2.dropped and not t2.resume_notes


def test_resume_of_a_journal_without_fingerprints_keeps_its_pairs_and_says_so(small, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    ref = _small_run(small, out)
    journal = tmp_path / "t.csv.journal"
    lines = journal.read_text().splitlines(keepends=True)
    assert sum(1 for l in lines if l.startswith("#seq,")) == 3
    journal.write_text("".join(l for l in lines if not l.startswith("#seq,")))  # as an earlier version wrote it
    changed = dict(small, c=small["c"] + 1)
    ran = _counting(monkeypatch)
    with pytest.warns(somri.SomriWarning, match=r"resume: 3 pairs of the journal were recorded without content "
                                                r"fingerprints \(a journal of an earlier version\): kept "
                                                r"unchecked, as found with the sequences as they are now; "
                                                r"force=True \(--force\) runs them again"):
        t = corpus.corpus_search(changed, out=out, workers=1, resume=True, **SMALL)
    assert ran == [] and _key(t) == _key(ref) and len(t.unchecked) == 3
    # From now on the journal holds the content: said once, and the next change is seen.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert _key(corpus.corpus_search(changed, out=out, workers=1, resume=True, **SMALL)) == _key(ref)
    assert not [w for w in caught if getattr(w.message, "identifier", "") == "somri:resumeInputs"]
    changed["c"] = small["c"] + 2
    with pytest.warns(somri.SomriWarning, match="c changed since the journal was written"):
        t = corpus.corpus_search(changed, out=out, workers=1, resume=True, **SMALL)
    assert sorted(ran) == [("a", "c"), ("b", "c")]
    assert _key(t) == _key(_small_run(changed, None))


def test_resume_of_a_journal_without_the_offset_at_T_column_keeps_its_pairs(small, tmp_path, monkeypatch):
    # A journal as written before the column offset_at_T (and before the
    # fingerprints): its rows one field shorter, each record's checksum over
    # them. Its pairs are kept, and the flag comes from the segments and T.
    import zlib

    out = tmp_path / "t.csv"
    ref = _small_run(small, out)
    journal = tmp_path / "t.csv.journal"
    lines = journal.read_text().splitlines()
    old, block = [], []
    for line in lines[1:]:
        if line.startswith("#seq,"):
            continue
        if line.startswith("#done,"):
            _, a, b, n, _ = line.split(",")
            body = "".join(l + "\n" for l in block).encode() + corpus.journal._record_prefix(a, b, int(n))
            old += block + [f"#done,{a},{b},{n},%08x" % (zlib.crc32(body) & 0xFFFFFFFF)]
            block = []
        elif line.startswith("name1,"):
            old.append(line.rsplit(",", 1)[0])
        else:
            block.append(line.rsplit(",", 1)[0])
    journal.write_text("\n".join([lines[0]] + old) + "\n")
    ran = _counting(monkeypatch)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = corpus.corpus_search(small, out=out, workers=1, resume=True, **SMALL)
    assert ran == [] and _key(t) == _key(ref)


def test_fingerprints_follow_values_shape_and_reading_options():
    x = np.arange(12.0).reshape(6, 2)
    fp = corpus.sequence_fingerprint
    same = [fp(x), fp(x.astype(np.float32)), fp(x.astype(np.int64)), fp(np.asfortranarray(x)), fp(x.tolist())]
    assert len(set(same)) == 1 and corpus.journal._is_fingerprint(same[0])
    y = x.copy()
    y[3, 1] = np.nextafter(y[3, 1], 99)
    others = [fp(y), fp(x.reshape(4, 3)), fp(x[:5]), fp(x, bins_first=True), fp(x, normalize=True)]
    assert len(set(others + same[:1])) == 6
    assert fp(np.array(["a"], dtype=object)) is None


def test_json_output_and_stdout(collection, reference, tmp_path, capsys):
    out = tmp_path / "t.json"
    run(collection, out=out, workers=2)
    doc = json.loads(out.read_text())
    assert doc["rows"] == reference.to_records() and doc["errors"] == [] and doc["skipped"] == {}
    assert doc["summary"]["exact"] == 15 and doc["parameters"]["search"] == "exact"
    capsys.readouterr()
    run(collection, out="-", workers=2)
    assert capsys.readouterr().out == reference.to_csv()
    df = reference.to_pandas()
    assert list(df.columns) == list(corpus.COLUMNS) and len(df) == 30
    assert df.to_dict("records") == reference.to_records()


def test_progress_and_verbose(collection, capsys):
    run(collection, pairs=[("v0", "v1"), ("v1", "v2")], workers=1, progress=True, verbose=True)
    cap = capsys.readouterr()
    assert "pairs" in cap.err and "2/2" in cap.err
    # The module's lines are diagnostics: on stderr, never among the table's output.
    assert "== v0 vs v1\n+ Load parameters" in cap.err and "== v1 vs v2\n" in cap.err and cap.out == ""
    run(collection, pairs=[("v0", "v1")], workers=1)
    cap = capsys.readouterr()
    assert cap.err == "" and cap.out == ""  # not a terminal: no bar


# ---- process pools -----------------------------------------------------------------------------------------


def _script(tmp_path, body):
    path = tmp_path / "run_corpus.py"
    path.write_text(textwrap.dedent(f"""\
        import sys, numpy as np
        sys.path.insert(0, {PACKAGE_DIR!r})
        from somri.corpus import corpus_search
        rng = np.random.default_rng(3)
        seqs = {{f"s{{k}}": rng.integers(0, 4, size=(24, 3)).astype(float) for k in range(4)}}
        """) + textwrap.dedent(body))
    return subprocess.run([sys.executable, str(path)], capture_output=True, text=True, timeout=120,
                          cwd=str(tmp_path))


def test_process_pool_from_a_script_without_the_main_guard(tmp_path):
    r = _script(tmp_path, """\
        t = corpus_search(seqs, L=4, T=2, n_results=2, executor="processes", workers=2)
        print(len(t.rows), len(t.errors))
        """)
    assert r.returncode == 0 and r.stdout == "12 0\n", r.stderr
    r = _script(tmp_path, """\
        t = corpus_search(seqs, L=4, T=2, executor="processes", workers=2, start_method="spawn")
        """)
    assert r.returncode == 1
    assert "ended while starting" in r.stderr and 'if __name__ == "__main__":' in r.stderr


@pytest.mark.parametrize("deaths,failed", [(1, []), (2, [("v1", "v3")])])
def test_a_killed_pool_worker_costs_only_its_pair(collection, reference, tmp_path, monkeypatch, deaths, failed):
    marks = tmp_path / "deaths"
    marks.mkdir()
    real = corpus.executors._pair_task

    def dying(a, b, *args):
        if (a, b) == ("v1", "v3") and len(os.listdir(marks)) < deaths:
            (marks / str(os.getpid())).touch()
            os.kill(os.getpid(), signal.SIGKILL)
        return real(a, b, *args)

    monkeypatch.setattr(corpus.executors, "_pair_task", dying)
    t = run(collection, workers=2, executor="processes", start_method="fork")
    assert len(os.listdir(marks)) == deaths
    assert [(e.name1, e.name2) for e in t.errors] == failed
    if failed:
        assert "died twice (signal 9)" in t.errors[0].message
    assert t.rows == [r for r in reference.rows if (r.name1, r.name2) not in failed]


# ---- Ctrl-C ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("executor", ["threads", "processes"])
def test_ctrl_c_says_what_was_saved(collection, reference, tmp_path, executor):
    d = tmp_path / "seqs"
    d.mkdir()
    for n, f in collection.items():
        np.save(d / f"{n}.npy", f)
    out = tmp_path / "t.csv"
    args = [str(d), "-L", "8", "-T", "3", "--n-results", "2", "--dist", "l2", "--out", str(out), "--workers", "2"]
    if executor == "processes":
        args.append("--processes")
    code = textwrap.dedent(f"""\
        import sys, time
        sys.path.insert(0, {PACKAGE_DIR!r})
        from somri import corpus
        real = corpus.executors._pair_task
        def slow(*a):
            time.sleep(0.3)
            return real(*a)
        corpus.executors._pair_task = slow
        sys.exit(corpus.cli_main({args!r}))
        """)
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    journal = str(out) + ".journal"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(journal) and corpus.read_journal(journal)[1]:
            break
        time.sleep(0.05)
    p.send_signal(signal.SIGINT)
    stdout, stderr = p.communicate(timeout=60)
    saved = len(corpus.read_journal(journal)[1])
    assert p.returncode == 130, stderr
    assert f"interrupted; {saved} pairs saved in {journal}; rerun with --resume" in stderr
    assert "Traceback" not in stderr and 0 < saved < 15
    r = run_cli(*args, "--resume")
    assert r.returncode == 0, r.stderr
    assert _csv_rows(out)[1:] == _as_csv(reference.rows)


def test_ctrl_c_stops_a_running_search_of_a_python_session(tmp_path):
    """In the calling thread (workers=1) Ctrl-C stops the pair's search
    itself; without a journal the line says that nothing was kept."""
    code = textwrap.dedent(f"""\
        import sys, numpy as np
        sys.path.insert(0, {PACKAGE_DIR!r})
        from somri.corpus import corpus_search
        rng = np.random.default_rng(1)
        seqs = {{k: rng.integers(0, 8, size=(3000, 16)).astype(float) for k in "ab"}}
        print("running", flush=True)
        corpus_search(seqs, L=30, T=200, workers=1)
        """)
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert p.stdout.readline() == "running\n"
    time.sleep(0.5)  # into the search
    p.send_signal(signal.SIGINT)
    _, stderr = p.communicate(timeout=60)
    assert "interrupted; 0 pairs finished, none saved (no journal: give out=PATH or journal=PATH to keep them)\n" \
        in stderr and "KeyboardInterrupt" in stderr
    assert "rerun with --resume" not in stderr


# When a thread-pool run is interrupted: (what, extra flags, the run's moment to wait for, then seconds more).
# "journal": the run has begun (with --top: its first pass); "pair": a pair is saved.
INTERRUPTS = [
    ("top, first pass", ["--top", "3"], "journal", 0.0),
    ("top, first pass later", ["--top", "3"], "journal", 0.3),
    ("top, searches", ["--top", "3"], "pair", 0.0),
    ("top, searches later", ["--top", "3"], "pair", 0.4),
    ("full, at once", [], "journal", 0.0),
    ("full, searches", [], "pair", 0.2),
]


@pytest.fixture(scope="module")
def many_pairs(tmp_path_factory):
    """24 sequences: 276 pairs of short searches (10 to 50 ms), so that an
    interrupt finds the pool's threads inside a search or just ending one,
    for a few seconds of run."""
    d = tmp_path_factory.mktemp("long")
    rng = np.random.default_rng(4)
    for k in range(24):
        np.save(d / f"s{k}.npy", random_features(rng, 300, 8))
    return d


@pytest.mark.parametrize("extra,moment,wait", [c[1:] for c in INTERRUPTS], ids=[c[0] for c in INTERRUPTS])
def test_ctrl_c_of_a_thread_pool_ends_with_130(many_pairs, tmp_path, extra, moment, wait):
    """Ctrl-C stops the searches under way and joins the pool's threads
    before the interpreter exits: status 130, never an abort of a thread
    still in a search (or taking the GIL after one) at exit."""
    out = tmp_path / "t.csv"
    journal = str(out) + ".journal"
    env = _env(True)
    p = subprocess.Popen([sys.executable, "-m", "somri", "corpus", str(many_pairs), "-L", "10", "-T", "20",
                          "--out", str(out), "--workers", "4", *extra], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and p.poll() is None:
        if os.path.exists(journal) and (moment == "journal" or corpus.read_journal(journal)[1]):
            break
        time.sleep(0.01)
    time.sleep(wait)
    p.send_signal(signal.SIGINT)
    _, stderr = p.communicate(timeout=60)
    assert p.returncode == 130, stderr
    saved = len(corpus.read_journal(journal)[1])
    said = f"interrupted; {saved} pairs saved in {journal}; rerun with --resume"
    assert said in stderr or (saved == 0 and "interrupted before any pair ran" in stderr), stderr
    assert "terminate" not in stderr and "Traceback" not in stderr, stderr


# ---- Dask --------------------------------------------------------------------------------------------------


import distributed  # noqa: E402  (a Debian package the project installs; missing, the suite fails)


def _counting_losses(monkeypatch):
    """The exceptions of the Dask results that are no pair's outcome (each a
    pair sent again with its images, or failed), as they come."""
    lost = []
    real = corpus.executors._dask_exception

    def seen(result):
        e = real(result)
        if e is not None:
            lost.append(type(e).__name__)
        return e

    monkeypatch.setattr(corpus.executors, "_dask_exception", seen)
    return lost


def test_dask_local_cluster_with_processes(collection, reference, alike, monkeypatch):
    """Full and top-K runs, one after the other on the same cluster, give the
    local tables, and without a fault no pair is sent again."""
    lost = _counting_losses(monkeypatch)
    local_top = run(alike, top=4, workers=2, **TOP)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        t = run(collection, client=client)
        tops = [run(alike, top=4, client=client, **TOP) for _ in range(2)]
        again = run(collection, client=client)
    assert _key(t) == _key(reference) == _key(again) and not t.errors
    assert all(_key(x) == _key(local_top) for x in tops)
    assert lost == []


def _start(args, env=None):
    return subprocess.Popen([sys.executable, "-m", *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=env, cwd="/")


def _env(with_package):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if with_package:
        env["PYTHONPATH"] = PACKAGE_DIR
    return env


def _stop(*procs):
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """A scheduler and one worker, each a process of its own, as a cluster is started by hand."""
    file = tmp_path_factory.mktemp("dask") / "scheduler.json"
    sched = _start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", str(file)], _env(False))
    deadline = time.monotonic() + 60
    while not file.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    address = json.loads(file.read_text())["address"]
    worker = _start(["distributed.cli.dask_worker", address, "--nthreads", "2", "--no-dashboard", "--no-nanny"],
                    _env(True))
    with distributed.Client(address) as c:
        c.wait_for_workers(1, timeout=60)
    yield address
    _stop(worker, sched)


def _sole_holders(client):
    """Worker address -> how many scattered images it holds the only copy of."""
    count = {}
    for key, holders in client.who_has().items():
        if key.startswith("ndarray") and len(holders) == 1:
            count[holders[0]] = count.get(holders[0], 0) + 1
    return count


@pytest.mark.parametrize("top", [None, 2])
def test_dask_a_killed_worker_process_costs_no_pair(tmp_path, monkeypatch, top):
    """A worker process killed mid-run takes its running pair and the only
    copy of some images with it (the scheduler soon keeps one replica of the
    scattered images, here within 0.1 s): every pair is still in the table,
    as without the fault (a top-K run: the same top pairs and proofs)."""
    import dask

    rng = np.random.default_rng(2)
    seqs = {f"s{k}": random_features(rng, 300, 8) for k in range(6)}  # ~0.1 s a search
    p = dict(L=10, T=30, n_results=2, distance="l1", top=top)
    reference = run(seqs, workers=2, **p)
    out = tmp_path / "t.csv"
    journal = str(out) + ".journal"
    lost = _counting_losses(monkeypatch)
    with dask.config.set({"distributed.scheduler.active-memory-manager.interval": "100ms"}), \
            distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        killed = []

        def kill_when_started():
            deadline = time.monotonic() + 60
            while not (os.path.exists(journal) and corpus.read_journal(journal)[1]):
                if time.monotonic() > deadline:
                    return
                time.sleep(0.01)
            until = time.monotonic() + 3  # the worker holding the most images alone, if one does soon
            while not _sole_holders(client) and time.monotonic() < until:
                time.sleep(0.02)
            sole = _sole_holders(client)
            victim = max(sole, key=sole.get) if sole else sorted(pids)[0]
            os.kill(pids[victim], signal.SIGKILL)
            killed.append((victim, sole.get(victim, 0), len(corpus.read_journal(journal)[1])))

        import threading

        killer = threading.Thread(target=kill_when_started, daemon=True)
        killer.start()
        t = run(seqs, client=client, out=out, **p)
        killer.join()
    assert killed and killed[0][2] < 15, killed  # mid-run
    assert not t.errors, t.errors
    assert _key(t) == _key(reference)
    assert _csv_rows(out)[1:] == _as_csv(reference.rows)
    assert set(lost) <= {"CancelledError"}, lost


def test_dask_scheduler_address(collection, reference, scheduler):
    t = run(collection, client=scheduler)
    assert _key(t) == _key(reference) and not t.errors


def test_dask_top_pairs_are_those_of_a_full_run(alike, alike_full, scheduler):
    for k in (1, 3):
        _check_top(run(alike, top=k, client=scheduler, **TOP), alike_full, k)


def test_dask_workers_without_the_package_are_named_once(collection, tmp_path):
    with distributed.LocalCluster(n_workers=0, processes=False, host="127.0.0.1", protocol="tcp",
                                  dashboard_address=":0") as cluster:
        w = _start(["distributed.cli.dask_worker", cluster.scheduler_address, "--nthreads", "1", "--no-dashboard",
                    "--no-nanny"],
                   _env(False))
        try:
            with pytest.raises(somri.SomriError, match=r"client: Dask worker tcp://127.0.0.1:\d+ \(Python .*\): "
                                                       r"cannot import somri .*; start the workers from the "
                                                       r"environment that has the package, e.g. .*dask_worker"):
                run(collection, client=cluster.scheduler_address, out=tmp_path / "t.csv")
        finally:
            _stop(w)
    assert os.listdir(tmp_path) == []  # refused before anything was written


def test_dask_run_stops_when_no_worker_is_left(collection, reference, tmp_path, monkeypatch):
    out = tmp_path / "t.csv"
    journal = str(out) + ".journal"
    real = corpus.executors._pair_task

    def slow(*a):
        time.sleep(0.2)
        return real(*a)

    monkeypatch.setattr(corpus.executors, "_pair_task", slow)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        def close_when_started():
            while not (os.path.exists(journal) and corpus.read_journal(journal)[1]):
                time.sleep(0.02)
            cluster.scale(0)

        import threading

        closer = threading.Thread(target=close_when_started, daemon=True)
        closer.start()
        with pytest.raises(somri.SomriError) as err:
            run(collection, client=client, out=out)
    closer.join()
    saved = len(corpus.read_journal(journal)[1])
    assert 0 < saved < 15
    assert str(err.value).startswith(f"no Dask worker is left on the scheduler {cluster.scheduler_address}; "
                                     f"{saved} pairs saved in {journal}; start workers, e.g. ")
    assert "rerun with --resume" in str(err.value)
    monkeypatch.setattr(corpus.executors, "_pair_task", real)
    t = run(collection, out=out, resume=True, workers=2)
    assert _key(t) == _key(reference)


# ---- command line ------------------------------------------------------------------------------------------


def run_cli(*args):
    env = _env(True)
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_DIR] + os.environ.get("PYTHONPATH", "").split(os.pathsep))
    return subprocess.run([sys.executable, "-m", "somri", "corpus", *map(str, args)], capture_output=True,
                          text=True, env=env, timeout=300)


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


def _cli_args(directory, out, *extra):
    return (directory, "-L", 8, "-T", 3, "--n-results", 2, "--dist", "l2", "--out", out, *extra)


def _csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def _as_csv(rows):
    return [["" if x is None else str(x) for x in corpus.table._csv_fields(r)] for r in rows]


def test_cli_csv_json_and_stdout(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    r = run_cli(*_cli_args(directory, out, "--workers", 2))
    assert r.returncode == 0, r.stderr
    assert _csv_rows(out)[1:] == _as_csv(reference.rows)
    assert "15 pairs: 15 exact, 0 inexact, 0 failed; 30 rows written to" in r.stderr
    out_json = tmp_path / "t.json"
    r = run_cli(*_cli_args(directory, out_json, "--processes", "--workers", 2))
    assert r.returncode == 0, r.stderr
    assert json.loads(out_json.read_text())["rows"] == reference.to_records()
    r = run_cli(*_cli_args(directory, "-"))
    assert r.returncode == 0 and r.stdout == reference.to_csv(), r.stderr
    assert "rows written to stdout" in r.stderr
    r = run_cli(*_cli_args(directory, out))
    assert r.returncode == 1 and "t.csv exists; pass resume=True (--resume)" in r.stderr


def test_cli_resume_skipped_files_and_exit_status(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    pairs = tmp_path / "pairs.csv"
    pairs.write_text("v0,v2\nv1,v3\n")
    assert run_cli(*_cli_args(directory, out, "--pairs", pairs)).returncode == 0
    assert len({(x[0], x[1]) for x in _csv_rows(out)[1:]}) == 2
    (directory / "broken.npy").write_bytes(b"junk")
    r = run_cli(*_cli_args(directory, out, "--resume", "--workers", 3))
    assert r.returncode == 4  # every pair of the others done, a file skipped
    assert r.stderr.count("broken.npy") == 1 and "somri: skipped broken: " in r.stderr
    assert "15 pairs: 15 exact, 0 inexact, 0 failed; 1 sequences skipped" in r.stderr
    assert _csv_rows(out)[1:] == _as_csv(reference.rows)
    r = run_cli(*_cli_args(directory, out, "--resume", "--n-results", 1))
    assert r.returncode == 1 and "other parameters (--n-results: 1 now, 2 in the journal)" in r.stderr


def test_cli_resume_says_which_sequences_changed_or_went(directory, collection, tmp_path):
    out = tmp_path / "t.csv"
    assert run_cli(*_cli_args(directory, out)).returncode == 0
    seqs = dict(collection)
    seqs["v1"] = collection["v1"][::-1].copy()
    np.savetxt(directory / "v1.csv", seqs["v1"], delimiter=",")
    os.remove(directory / "v4.npy")
    del seqs["v4"]
    r = run_cli(*_cli_args(directory, out, "--resume"))
    assert r.returncode == 0, r.stderr
    assert "somri: resume: v4 is no longer in the collection: its 5 pairs in the journal (10 rows) dropped\n" \
        in r.stderr
    assert "somri: resume: v1 changed since the journal was written (its content fingerprint differs): its 4 " \
           "pairs in the journal run again\n" in r.stderr
    assert "10 pairs: 10 exact, 0 inexact, 0 failed; 4 pairs of the journal ran again (a sequence changed); " \
           "5 pairs of the journal dropped (a sequence gone or skipped); 20 rows written to" in r.stderr
    assert _csv_rows(out)[1:] == _as_csv(all_rows(seqs, **PARAMS))


def test_cli_max_distance(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    limit = reference.rows[3].value
    r = run_cli(*_cli_args(directory, out, "--max-distance", repr(limit), "--workers", 2))
    assert r.returncode == 0, r.stderr
    rows = _csv_rows(out)[1:]
    # Every field but the work (n_iter): boxes beyond the limit are never
    # opened, so a search under it may do less.
    head = _csv_rows(out)[0]
    work = head.index("n_iter")
    assert [x[:work] + x[work + 1:] for x in rows] == [
        x[:work] + x[work + 1:] for x in _as_csv(reference.rows[:len(rows)])] and 4 <= len(rows) < 30
    without = 15 - len({(x[0], x[1]) for x in rows})
    assert f"; {without} pairs without a result within --max-distance {limit!r}" in r.stderr


def test_cli_top(directory, reference, tmp_path):
    out = tmp_path / "t.csv"
    r = run_cli(*_cli_args(directory, out, "--top", 2, "--workers", 2))
    assert r.returncode == 0, r.stderr
    rows = _csv_rows(out)[1:]
    firsts = sorted((r.value, r.name1, r.name2) for r in reference.rows if r.rank == 1)
    want = [(a, b) for _, a, b in firsts[:2]]
    assert [x for x in rows if x[2] != "0"] == _as_csv([r for r in reference.rows if (r.name1, r.name2) in want])
    assert len([x for x in rows if x[2] == "0"]) == 13
    assert "15 pairs: 2 exact, 0 inexact, 0 failed; the top 2 pairs, 13 proven out" in r.stderr
    r = run_cli(*_cli_args(directory, out, "--top", 0))
    assert r.returncode == 2 and "--top must be at least 1" in r.stderr


def test_cli_inexact_results(directory, tmp_path):
    out = tmp_path / "t.csv"
    args = _cli_args(directory, out, "--search", "bestfirst", "--max-iter", 40, "--workers", 2)
    r = run_cli(*args)
    assert r.returncode == 0, r.stderr
    assert "inexact" in r.stderr and "are not exact" in r.stderr
    assert "--search exact (no iteration limit) finishes them" in r.stderr
    r = run_cli(*args, "--force", "--require-exact")
    assert r.returncode == 3


def test_cli_on_a_dask_scheduler(directory, reference, tmp_path, scheduler):
    out = tmp_path / "t.csv"
    r = run_cli(*_cli_args(directory, out, "--scheduler", scheduler))
    assert r.returncode == 0, r.stderr
    assert _csv_rows(out)[1:] == _as_csv(reference.rows)


def test_cli_sequences_of_different_lengths(directory, collection, tmp_path):
    np.save(directory / "short.npy", collection["v1"][:30])
    out = tmp_path / "t.csv"
    r = run_cli(*_cli_args(directory, out))
    assert r.returncode == 1 and "6 pair(s) have sequences of different lengths" in r.stderr
    assert "--common-prefix" in r.stderr and not os.path.exists(out)
    r = run_cli(*_cli_args(directory, out, "--common-prefix"))
    assert r.returncode == 0, r.stderr
    assert "21 pairs: 21 exact" in r.stderr and "6 pairs of different lengths ran on their common first frames" \
        in r.stderr
    frames = corpus.COLUMNS.index("frames")
    assert {x[frames] for x in _csv_rows(out)[1:] if "short" in x[:2]} == {"30"}


@pytest.mark.parametrize("case,status", [
    ("every pair done", 0),
    ("a file skipped", 4),
    ("a pair failed", 5),
    ("a pair failed and a file skipped", 5),
    ("require-exact, a result cut short", 3),
])
def test_cli_exit_statuses_are_distinct(directory, tmp_path, monkeypatch, capsys, case, status):
    """The corpus command's documented statuses, the first that applies of
    5 (pairs failed), 4 (files skipped), 3 (--require-exact), then 0."""
    if "skipped" in case:
        (directory / "broken.npy").write_bytes(b"junk")
    if "failed" in case:
        real = corpus.executors._pair_task

        def failing(a, b, *args):
            if (a, b) == ("v1", "v3"):
                return corpus.pair.PairResult(a, b, None, "made to fail", "")
            return real(a, b, *args)

        monkeypatch.setattr(corpus.executors, "_pair_task", failing)
    extra = ("--search", "bestfirst", "--max-iter", 5, "--require-exact") if "require" in case else ()
    assert corpus.cli_main([str(x) for x in _cli_args(directory, tmp_path / "t.csv", "--workers", 1, *extra)]) \
        == status
    err = capsys.readouterr().err
    assert ("somri: pair failed: v1 vs v3: made to fail" in err) == ("failed" in case)
    assert ("somri: skipped broken" in err) == ("skipped" in case)


def test_cli_progress_forces_the_bar(directory, tmp_path, capsys):
    assert corpus.cli_main([str(x) for x in _cli_args(directory, tmp_path / "t.csv", "--workers", 1,
                                                      "--progress")]) == 0
    assert "15/15" in capsys.readouterr().err  # stderr is no terminal here
    assert corpus.cli_main([str(x) for x in _cli_args(directory, tmp_path / "u.csv", "--workers", 1)]) == 0
    assert "15/15" not in capsys.readouterr().err


def test_offset_at_T_column_and_warning(tmp_path):
    """A pair alike further apart than T: its best row sits at offset T,
    marked in the column offset_at_T and by an OffsetAtTWarning."""
    from conftest import shifted_pair

    a, b = shifted_pair()
    seqs = {"a": a, "b": b, "c": random_features(np.random.default_rng(5), len(a), a.shape[1])}
    with pytest.warns(somri.OffsetAtTWarning, match="column offset_at_T"):
        t = corpus.corpus_search(seqs, L=12, T=4, workers=1, distance="l1")
    ab = [r for r in t.rows if (r.name1, r.name2) == ("a", "b")]
    for r in t.rows:
        assert r.offset_at_T == (max(abs(r.start1 - r.start2), abs(r.stop1 - r.stop2)) == 4)
    assert any(r.offset_at_T for r in ab)
    assert "offset_at_T" in t.to_csv().splitlines()[0]
