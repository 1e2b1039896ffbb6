"""The Pythonic layer against the module calls it is built on."""

import logging
import warnings

import numpy as np
import pytest

import somri
from conftest import planted_pair, random_features


@pytest.fixture(scope="module")
def pair():
    return planted_pair(np.random.default_rng(21), frames=70, bins=5, length=14, at1=15, at2=18)


# ---- integral_image ------------------------------------------------------------


def test_integral_image_layout():
    f = np.arange(12, dtype=np.float64).reshape(4, 3)  # 4 frames, 3 bins
    S = somri.integral_image(f)
    assert S.shape == (3, 5) and S.dtype == np.float32 and S.flags.f_contiguous
    assert np.all(S[:, 0] == 0)
    np.testing.assert_array_equal(S[:, 1:], np.cumsum(f, axis=0).T)
    np.testing.assert_array_equal(somri.integral_image(f.T, frames_axis=1), S)
    np.testing.assert_array_equal(somri.integral_image(f.astype(np.int64)), S)


def test_integral_image_normalize():
    f = np.array([[1.0, 3.0], [0.0, 0.0], [2.0, 2.0]])
    S = somri.integral_image(f, normalize=True)
    np.testing.assert_allclose(np.diff(S, axis=1).T, [[0.25, 0.75], [0, 0], [0.5, 0.5]])


def test_integral_image_sums_in_double():
    f = np.full((3000, 1), 0.1, dtype=np.float32)
    S = somri.integral_image(f)
    assert S[0, -1] == np.float32(np.sum(f.astype(np.float64)))


def test_integral_image_overflow_names_the_frame():
    f = np.ones((10, 2))
    f[6, 1] = 3e38
    f[8, 1] = 3e38  # the running sum passes the float32 limit here
    with pytest.raises(somri.SomriError) as e:
        somri.integral_image(f, name="big.npy")
    assert "big.npy" in str(e.value) and "frame 8" in str(e.value) and e.value.identifier == "somri:badImage"


# ---- find_segments vs the module --------------------------------------------------


def _from_module(R, info, n_seq):
    out = []
    for r, i in zip(R, info):
        if r is None:
            continue
        lo = [int(v) for v in r["lo"]]
        exact = bool(i["exact"]) if "exact" in i else list(r["lo"]) == list(r["hi"])
        out.append(([(lo[2 * k] - 1, lo[2 * k + 1]) for k in range(n_seq)],
                    float(r["lb"]) if exact else float(i.get("bound", r["lb"])), int(i["nIter"]), exact))
    return out


def _as_tuples(matches):
    return [([tuple(s) for s in m.segments], m.distance if m.exact else m.lower_bound, m.n_iter, m.exact)
            for m in matches]


@pytest.mark.parametrize("dist", ["l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"])
def test_find_segments_equals_somri2(pair, dist, capsys):
    a, b = pair
    S1, S2 = somri.integral_image(a), somri.integral_image(b)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", somri.InexactResultWarning)
        got = somri.find_segments(a, b, L=10, T=3, n_results=3, distance=dist, max_iter=3000,
                                  search="bestfirst")
    assert capsys.readouterr() == ("", "")  # silent; the module's lines are kept on the result
    R, info = somri.somri2(S1, S2, None, None, 10, 3, nRes=3, dist=dist, maxIter=3000, isVerbose=False)
    assert got.console == capsys.readouterr().out
    assert _as_tuples(got) == [(s, v, n, e) for s, v, n, e in _from_module(R, info, 2)]
    assert len(got) >= 1
    # The default: the exact search, no iteration limit.
    # (One thread, so that the work counts and console lines are the same.)
    got = somri.find_segments(a, b, L=10, T=3, n_results=3, distance=dist, threads=1)
    assert capsys.readouterr() == ("", "")
    R, info = somri.somri2(S1, S2, None, None, 10, 3, nRes=3, dist=dist, maxIter=np.inf, isVerbose=False,
                           search="exact", threads=1)
    assert got.console == capsys.readouterr().out
    assert _as_tuples(got) == _from_module(R, info, 2)
    assert got and all(m.exact for m in got)
    # Every core: the same results (the work counts depend on the timing).
    every = somri.find_segments(a, b, L=10, T=3, n_results=3, distance=dist)
    assert [(m.segments, m.distance) for m in every] == [(m.segments, m.distance) for m in got]


def test_default_search_is_exact_and_quiet(pair, capsys):
    a, b = pair
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # (a result at offset T says so; that is no fault of the search)
        warnings.simplefilter("ignore", somri.OffsetAtTWarning)
        ms = somri.find_segments(a, b, L=10, T=3, n_results=3)
    assert capsys.readouterr() == ("", "")
    assert len(ms) == 3
    for m in ms:
        assert m.exact and m.distance == m.lower_bound == m.upper_bound
        d = m.to_dict()
        assert d["distance"] == m.distance and "lower_bound" not in d and "lo" not in d
    assert "search" not in capsys.readouterr().err


@pytest.mark.parametrize("search", ["bestfirst", "exact"])
def test_cut_short_search_warns_and_names_the_bound(pair, search, capsys):
    a, b = pair
    with pytest.warns(somri.InexactResultWarning) as w:
        (m,) = somri.find_segments(a, b, L=10, T=3, max_iter=2, search=search)
    assert not m.exact and not m.finished
    assert m.value == m.lower_bound
    d = m.to_dict()
    assert d["lower_bound"] == m.lower_bound and d["exact"] is False and d["status"] == m.status
    assert len(d["region"]) == 2
    if search == "exact":  # the best candidate so far, a real one, with its distance
        assert m.status == "best so far" and not m.is_region and m.lo == m.hi
        assert m.lower_bound <= m.distance == m.upper_bound == d["distance"]
        assert d["segments"] == [list(s) for s in m.segments]
    else:  # the best-first search's region, from its lowest corner: no segments, no distance
        assert m.status == "unfinished region" and m.is_region and m.distance is None and "distance" not in d
        assert d["segments"] is None and d["offset"] is None
        assert m.lo != m.hi and m.segments[0] == (m.lo[0] - 1, m.lo[1]) and m.n_iter == 2
    msg = str(w[0].message)
    assert w[0].filename == __file__  # attributed to the caller's line
    assert "1 of 1 result is not exact" in msg
    assert ("search='exact'" if search == "bestfirst" else "max_iter=None") in msg
    rec = somri.Matches([m]).to_records()[0]
    assert rec["distance"] == m.distance and rec["lower_bound"] == m.lower_bound


@pytest.fixture(scope="module")
def noise_pair():
    """Two unrelated sequences whose exact search takes about 10^6 work units."""
    rng = np.random.default_rng(30)
    return rng.random((700, 8)), rng.random((700, 8))


@pytest.mark.parametrize("max_iter", [400, 5000, 60000, 300000])
def test_max_iter_bounds_the_exact_work_and_repeats_on_one_thread(noise_pair, max_iter):
    """max_iter counts the exact search's work units (bounds plus candidates
    valued): a round cut short has worked at most max_iter and stopped
    within one leaf (64 units) of it, the same on every call on one thread,
    with its best candidate's distance above a lower bound that is at most
    the optimum of an unlimited run."""
    a, b = noise_pair
    kw = dict(L=30, T=20, threads=1)
    (best,) = somri.find_segments(a, b, **kw)
    assert best.exact and best.n_iter > 2 * max_iter
    with pytest.warns(somri.InexactResultWarning, match="best candidate found so far with its distance"):
        runs = [somri.find_segments(a, b, max_iter=max_iter, **kw)[0] for _ in range(2)]
    m = runs[0]
    assert runs[1] == m  # segments, bounds, distance, work: bit for bit
    assert not m.finished and m.status == "best so far"
    assert max_iter - 64 < m.n_iter <= max_iter
    assert m.lower_bound <= best.distance <= m.distance == m.upper_bound
    assert all(30 <= s.length <= 50 for s in m.segments)  # a candidate: no region's corner


def test_planted_segment_is_found(pair, capsys):
    a, b = pair
    (m,) = somri.find_segments(a, b, L=10, T=3)
    assert m.exact and m.value == 0.0
    s1, s2 = m.segments
    assert 15 <= s1.start and s1.stop <= 29 and 18 <= s2.start and s2.stop <= 32
    assert s1.length >= 10 and s2.length >= 10
    np.testing.assert_array_equal(a[s1.slice].sum(0) / a[s1.slice].sum(), b[s2.slice].sum(0) / b[s2.slice].sum())


def test_later_results_are_frame_disjoint(capsys):
    rng = np.random.default_rng(4)
    a, b = random_features(rng, 90, 4), random_features(rng, 90, 4)
    ms = somri.find_segments(a, b, L=8, T=2, n_results=5, distance="l2")
    exact = [m for m in ms if m.exact]
    assert len(exact) >= 2
    for k in range(2):
        spans = sorted((m.segments[k].start, m.segments[k].stop) for m in exact)
        assert all(p[1] <= q[0] for p, q in zip(spans, spans[1:]))


def test_exclusions_are_converted_to_the_module_form(pair, capsys):
    a, b = pair
    got = somri.find_segments(a, b, L=10, T=3, n_results=2, exclude=[[(14, 30)], [(0, 5), (40, 50)]], threads=1)
    R, info = somri.somri2(somri.integral_image(a), somri.integral_image(b), [[15], [30]],
                           [[1, 41], [5, 50]], 10, 3, nRes=2, isVerbose=False, search="exact", maxIter=np.inf,
                           threads=1)
    assert _as_tuples(got) == _from_module(R, info, 2)
    assert got[0].value > 0  # the planted segment is excluded


def test_find_segments_with_the_four_argument_build(pair, capsys):
    a, b = pair
    got = somri.find_segments(a, b, L=10, T=3, n_results=2, module="somri", distance="kl", threads=1)
    R, info = somri.somri(somri.integral_image(a), somri.integral_image(b), 10, 3, nRes=2, dist="kl",
                          isVerbose=False, search="exact", maxIter=np.inf, threads=1)
    assert _as_tuples(got) == _from_module(R, info, 2)
    with pytest.raises(somri.SomriError, match="no exclusion"):
        somri.find_segments(a, b, L=10, T=3, module="somri", exclude=[[(0, 3)], []])


def test_find_segments_three_sequences(pair, capsys):
    a, b = pair
    c = b.copy()
    got = somri.find_segments(a, b, c, L=10, T=3, n_results=2, distance="l2", threads=1)
    R, info = somri.somri3(*(somri.integral_image(x) for x in (a, b, c)), None, None, None, 10, 3, nRes=2,
                           dist="l2", isVerbose=False, search="exact", maxIter=np.inf, threads=1)
    assert _as_tuples(got) == _from_module(R, info, 3)
    assert all(len(m.segments) == 3 for m in got)


def test_cut_short_search_is_not_exact(pair, capsys):
    a, b = pair
    with pytest.warns(somri.InexactResultWarning):
        (m,) = somri.find_segments(a, b, L=10, T=3, max_iter=2, search="bestfirst")
    assert not m.exact and m.n_iter == 2 and m.lo != m.hi
    assert m.segments[0] == (m.lo[0] - 1, m.lo[1])


@pytest.mark.parametrize("search", ["exact", "bestfirst"])
@pytest.mark.parametrize("stream", [False, True])
def test_silent_unless_verbose(pair, capsys, caplog, search, stream):
    """Without verbose nothing reaches stdout or stderr: the module's lines
    are on the result and in the log; verbose=True prints exactly them."""
    a, b = pair
    kw = dict(L=10, T=3, n_results=2, search=search, max_iter=None if search == "exact" else 10 ** 6)
    with caplog.at_level(logging.DEBUG, logger="somri"):
        quiet = somri.find_segments(a, b, stream=stream, **kw)
    assert capsys.readouterr() == ("", "")
    assert "isVerbose=0" in quiet.console and "# " in quiet.console  # the round's line is kept
    assert quiet.console.rstrip("\n") in caplog.text
    loud = somri.find_segments(a, b, verbose=True, stream=stream, **kw)
    out = capsys.readouterr()
    assert out.out == loud.console and out.err == ""
    assert "isVerbose=1" in loud.console
    if search == "bestfirst":
        assert "+ Running SOMRI..\n" in loud.console and "+ Running SOMRI..\n" not in quiet.console
    assert [(m.segments, m.value) for m in loud] == [(m.segments, m.value) for m in quiet]


_NAN = np.ones((70, 5))
_NAN[3, 1] = np.nan

# The Python layer's mis-inputs: keyword arguments of find_segments (seq1,
# seq2 replaced when given), the identifier and a part of the message.
MIS_INPUTS = {
    "distance of another module": (dict(distance="cos", module="somri"), "somri:badOption", "distance"),
    "unknown distance": (dict(distance="manhattan"), "somri2:badOption", "'l1', 'l2'"),
    "n_results negative": (dict(n_results=-1), "somri2:badOption", "n_results"),
    "n_results float": (dict(n_results=1.5), "somri2:badOption", "n_results"),
    "max_iter negative": (dict(max_iter=-5), "somri2:badOption", "max_iter"),
    "max_iter float": (dict(max_iter=2.5), "somri2:badOption", "None (no limit)"),
    "search unknown": (dict(search="fast"), "somri2:badOption", "'bestfirst', 'exact'"),
    "threads negative": (dict(threads=-1), "somri2:badOption", "threads"),
    "verbose text": (dict(verbose="yes"), "somri2:badOption", "verbose"),
    "max_memory negative": (dict(max_memory=-1.0), "somri2:badOption", "max_memory"),
    "threads an array": (dict(threads=[1, 2]), "somri2:badOption", "single value is expected"),
    "L fraction": (dict(L=2.5), "somri2:badInput", "L must be a whole number of frames"),
    "L beyond the frames": (dict(L=71), "somri2:badInput", "longer than the sequences (70 frames)"),
    "exclusion reversed": (dict(exclude=[[(5, 3)], []]), "somri2:badList", "start < stop"),
    "exclusion lists count": (dict(exclude=[[(1, 3)]]), "somri2:badList", "exclude"),
    "exclusion float": (dict(exclude=[[(1.5, 3)], []]), "somri2:badList", "exclude"),
    "exclusions for somri": (dict(module="somri", exclude=[[(0, 3)], []]), "somri:badList", "no exclusion"),
    "module of 3 sequences": (dict(module="somri3"), "somri3:badInput", "3 sequences"),
    "unknown module": (dict(module="somri4"), "somri:badInput", "somri2, somri, somri3"),
    "1-D sequence": (dict(seq1=np.ones(70)), "somri:badImage", "1-D"),
    "transposed sequence": (dict(seq1=np.ones((5, 70)), seq2=np.ones((5, 70))), "somri:badImage",
                            "more bins than frames"),
    "NaN in a sequence": (dict(seq1=_NAN), "somri:badImage", "seq1 must be finite: frame 3, bin 1"),
    "negative value": (dict(seq2=np.full((70, 5), -1.0)), "somri:badImage", "seq2 must be non-negative"),
    "text sequence": (dict(seq1=np.full((70, 5), "a")), "somri:badImage", "seq1 must be a real numeric"),
    "frames differ": (dict(seq2=np.ones((69, 5))), "somri:badInput", "same number of frames"),
}


@pytest.mark.parametrize("name", list(MIS_INPUTS))
def test_find_segments_refuses(pair, name, capsys):
    kwargs, ident, message = MIS_INPUTS[name]
    a, b = pair
    args = dict(seq1=a, seq2=b, L=10, T=3)
    args.update(kwargs)
    with pytest.raises(somri.SomriError) as e:
        somri.find_segments(args.pop("seq1"), args.pop("seq2"), **args)
    assert e.value.identifier == ident
    assert message in str(e.value)
    assert capsys.readouterr().out == ""  # refused before the module printed anything


def test_unknown_keyword_is_a_type_error(pair):
    a, b = pair
    with pytest.raises(TypeError, match="n_res"):
        somri.find_segments(a, b, L=10, T=3, n_res=2)


def test_find_segments_needs_equal_shapes(pair):
    a, b = pair
    with pytest.raises(somri.SomriError, match="same number of frames"):
        somri.find_segments(a, b[:-1], L=10, T=3)
    with pytest.raises(somri.SomriError, match="same number of frames and bins"):
        somri.find_segments(a, b[:, :-1], L=10, T=3)


# ---- results as data ------------------------------------------------------------------


def test_records_and_dataframe(pair, capsys):
    a, b = pair
    ms = somri.find_segments(a, b, L=10, T=3, n_results=3)
    recs = ms.to_records()
    assert [r["rank"] for r in recs] == [1, 2, 3]
    for r, m in zip(recs, ms):
        assert (r["start1"], r["stop1"], r["start2"], r["stop2"]) == (*m.segments[0], *m.segments[1])
        assert r["distance"] == m.distance and r["exact"] is True
    df = ms.to_pandas()
    assert list(df.columns) == list(recs[0]) and len(df) == 3
    assert df["distance"].tolist() == [m.distance for m in ms]
    assert list(somri.Matches().to_pandas().columns)[:5] == ["rank", "start1", "stop1", "start2", "stop2"]


def test_plot_returns_a_figure_and_leaves_the_backend(pair, tmp_path, capsys):
    import matplotlib

    before = matplotlib.get_backend()
    a, b = pair
    ms = somri.find_segments(a, b, L=10, T=3, n_results=2)
    fig = ms.plot([a, b], path=tmp_path / "p.svg")
    from matplotlib.figure import Figure

    assert isinstance(fig, Figure) and len(fig.axes) == 2
    assert (tmp_path / "p.svg").read_bytes().startswith(b"<?xml")
    assert matplotlib.get_backend() == before
    # Into the caller's axes: one per sequence, or one for all.
    own = Figure()
    axes = own.subplots(2, 1)
    assert ms.plot([a, b], ax=axes) is own
    one = Figure().subplots()
    assert ms.plot([a, b], ax=one) is one.figure and len(one.figure.axes) == 1
    with pytest.raises(ValueError, match="suffix"):
        ms.plot([a, b], path=tmp_path / "p.gif")


# ---- a distance limit ----------------------------------------------------------


def _below(x):
    """The float32 value just below x."""
    return float(np.nextafter(np.float32(x), np.float32(-np.inf)))


@pytest.mark.parametrize("module,n_seq", [("somri2", 2), ("somri", 2), ("somri3", 3)])
def test_max_distance_keeps_the_rounds_within_it(module, n_seq, capsys):
    """Under a limit the results are those of the search without it, up to
    the first round whose value exceeds the limit; the limit is inclusive."""
    rng = np.random.default_rng(4)
    seqs = [random_features(rng, 40 if n_seq == 3 else 60, 4) for _ in range(n_seq)]
    kw = dict(L=6, T=3, n_results=4, threads=1, module=module)
    full = somri.find_segments(*seqs, **kw)
    assert len(full) == 4 and full.note is None
    v = [m.distance for m in full]
    assert v[0] < v[1] < v[2]
    for limit, keep in [(None, 4), (np.inf, 4), (v[3], 4), (v[1], 2), (_below(v[1]), 1),
                        ((v[1] + v[2]) / 2, 2), (v[0], 1), (_below(v[0]), 0), (-1.0, 0)]:
        got = somri.find_segments(*seqs, max_distance=limit, **kw)
        assert [(m.segments, m.distance) for m in got] == [(m.segments, m.distance) for m in full[:keep]], limit
        assert all(m.exact for m in got)
        if keep == 4:
            assert got.note is None
        elif keep == 0:
            assert got.note == f"no result: no candidate is within max_distance={limit!r}"
        else:
            assert got.note == f"{keep} of 4 results: no further candidate is within max_distance={limit!r}"
    capsys.readouterr()


@pytest.mark.parametrize("kw,message", [
    (dict(search="bestfirst", max_distance=1.0), r"max_distance \(opt.maxDist, a distance limit\) is an option of "
                                                 r"the exact search: use search='exact' with it"),
    (dict(max_distance=float("nan")), r"max_distance \(opt.maxDist\) must be None \(no limit\) or a number"),
    (dict(max_distance="0.1"), r"max_distance \(opt.maxDist\) must be None \(no limit\) or a number"),
])
def test_max_distance_refused(pair, kw, message, capsys):
    a, b = pair
    with pytest.raises(somri.SomriError, match=message) as e:
        somri.find_segments(a, b, L=10, T=3, **kw)
    assert e.value.identifier == "somri2:badOption"
    assert capsys.readouterr().out == ""  # refused before the module ran


@pytest.mark.parametrize("search,max_iter", [("exact", None), ("exact", 2), ("bestfirst", 5)])
def test_plot_writes_each_distance_beside_its_band(pair, search, max_iter):
    """The first panel labels each band with its rank and distance (a lower
    bound, marked d>=, for a result cut short, with a note saying so); the
    other panels with the rank alone."""
    a, b = pair
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ms = somri.find_segments(a, b, L=10, T=3, n_results=2, search=search, max_iter=max_iter)
    fig = ms.plot([a, b])
    texts = {t.get_gid(): t for ax in fig.axes for t in ax.texts}
    for j, m in enumerate(ms):
        first = texts[f"somri-label-{j + 1}-1"]
        if m.exact:
            want = f"{j + 1}: d={m.distance:.4g}"
        elif m.is_region:  # no segment: the region, marked as one
            want = f"{j + 1}: region, d>={m.lower_bound:.4g}"
        else:  # the best candidate so far, marked as cut short, beside the bound
            want = f"{j + 1}: d={m.distance:.4g}, cut short, optimum>={m.lower_bound:.4g}"
        assert first.get_text() == want
        assert first.get_position()[0] == (m.region[0][0][0] if m.is_region else m.segments[0].start)
        assert texts[f"somri-label-{j + 1}-2"].get_text() == str(j + 1)
    notes = [t for t in fig.texts if t.get_gid() == "somri-inexact-note"]
    assert len(notes) == (0 if max_iter is None else 1)


@pytest.mark.parametrize("T,warned", [(4, True), (12, False)])
def test_offset_at_T_warns(T, warned):
    """Sequences alike 10 frames apart: with T=4 the best pair has its
    begins (or ends) exactly T apart, and OffsetAtTWarning (a class of its
    own) says a larger T may find more; with T=12 the alike pair is found
    and nothing is said."""
    from conftest import shifted_pair

    a, b = shifted_pair()
    with warnings.catch_warnings(record=True) as got:
        warnings.simplefilter("always")
        (m,) = somri.find_segments(a, b, L=12, T=T)
    offset = [w for w in got if issubclass(w.category, somri.OffsetAtTWarning)]
    assert len(offset) == int(warned) and len(got) == len(offset)
    assert m.offset_at(T) == warned and (m.offset == T) == warned
    if warned:
        assert "T=4" in str(offset[0].message) and "larger T" in str(offset[0].message)
        assert not issubclass(somri.OffsetAtTWarning, somri.InexactResultWarning)
    else:
        assert m.segments[0].start - m.segments[1].start == 10 and m.distance == 0
