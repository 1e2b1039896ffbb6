"""The Pythonic layer against the module calls it is built on."""

import numpy as np
import pytest

import somri
from conftest import needs, planted_pair, random_features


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


@pytest.mark.parametrize("bad", [
    np.array([[1.0, -1.0]]), np.array([[np.nan, 1.0]]), np.array([[1j, 1.0]]), np.zeros((2, 2, 2)),
    np.array([["a"]]),
])
def test_integral_image_refuses(bad):
    with pytest.raises(somri.SomriError):
        somri.integral_image(bad)


# ---- find_segments vs the module --------------------------------------------------


def _from_module(R, info, n_seq):
    out = []
    for r, i in zip(R, info):
        if r is None:
            continue
        lo = [int(v) for v in r["lo"]]
        out.append(([(lo[2 * k] - 1, lo[2 * k + 1]) for k in range(n_seq)], float(r["lb"]), int(i["nIter"]),
                    list(r["lo"]) == list(r["hi"])))
    return out


def _as_tuples(matches):
    return [([tuple(s) for s in m.segments], m.value, m.n_iter, m.exact) for m in matches]


@needs("somri2")
@pytest.mark.parametrize("dist", ["l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"])
def test_find_segments_equals_somri2(pair, dist, capsys):
    a, b = pair
    got = somri.find_segments(a, b, L=10, T=3, n_results=3, distance=dist, max_iter=3000)
    out_got = capsys.readouterr().out
    R, info = somri.somri2(somri.integral_image(a), somri.integral_image(b), None, None, 10, 3,
                           nRes=3, dist=dist, maxIter=3000, isVerbose=False)
    assert out_got == capsys.readouterr().out
    assert _as_tuples(got) == [(s, v, n, e) for s, v, n, e in _from_module(R, info, 2)]
    assert len(got) >= 1


@needs("somri2")
def test_planted_segment_is_found(pair, capsys):
    a, b = pair
    (m,) = somri.find_segments(a, b, L=10, T=3)
    assert m.exact and m.value == 0.0
    s1, s2 = m.segments
    assert 15 <= s1.start and s1.stop <= 29 and 18 <= s2.start and s2.stop <= 32
    assert s1.length >= 10 and s2.length >= 10
    np.testing.assert_array_equal(a[s1.slice].sum(0) / a[s1.slice].sum(), b[s2.slice].sum(0) / b[s2.slice].sum())


@needs("somri2")
def test_later_results_are_frame_disjoint(capsys):
    rng = np.random.default_rng(4)
    a, b = random_features(rng, 90, 4), random_features(rng, 90, 4)
    ms = somri.find_segments(a, b, L=8, T=2, n_results=5, distance="l2")
    exact = [m for m in ms if m.exact]
    assert len(exact) >= 2
    for k in range(2):
        spans = sorted((m.segments[k].start, m.segments[k].stop) for m in exact)
        assert all(p[1] <= q[0] for p, q in zip(spans, spans[1:]))


@needs("somri2")
def test_exclusions_are_converted_to_the_module_form(pair, capsys):
    a, b = pair
    got = somri.find_segments(a, b, L=10, T=3, n_results=2, exclude=[[(14, 30)], [(0, 5), (40, 50)]])
    R, info = somri.somri2(somri.integral_image(a), somri.integral_image(b), [[15], [30]],
                           [[1, 41], [5, 50]], 10, 3, nRes=2, isVerbose=False)
    assert _as_tuples(got) == _from_module(R, info, 2)
    assert got[0].value > 0  # the planted segment is excluded


@needs("somri")
def test_find_segments_with_the_four_argument_build(pair, capsys):
    a, b = pair
    got = somri.find_segments(a, b, L=10, T=3, n_results=2, module="somri", distance="kl")
    R, info = somri.somri(somri.integral_image(a), somri.integral_image(b), 10, 3, nRes=2, dist="kl",
                          isVerbose=False)
    assert _as_tuples(got) == _from_module(R, info, 2)
    with pytest.raises(somri.SomriError, match="no exclusion"):
        somri.find_segments(a, b, L=10, T=3, module="somri", exclude=[[(0, 3)], []])


@needs("somri3")
def test_find_segments_three_sequences(pair, capsys):
    a, b = pair
    c = b.copy()
    got = somri.find_segments(a, b, c, L=10, T=3, n_results=2, distance="l2")
    R, info = somri.somri3(*(somri.integral_image(x) for x in (a, b, c)), None, None, None, 10, 3, nRes=2,
                           dist="l2", isVerbose=False)
    assert _as_tuples(got) == _from_module(R, info, 3)
    assert all(len(m.segments) == 3 for m in got)


@needs("somri2")
def test_cut_short_search_is_not_exact(pair, capsys):
    a, b = pair
    (m,) = somri.find_segments(a, b, L=10, T=3, max_iter=2)
    assert not m.exact and m.n_iter == 2 and m.lo != m.hi
    assert m.segments[0] == (m.lo[0] - 1, m.lo[1])


@needs("somri2")
def test_verbose_and_quiet_console(pair, capsys):
    a, b = pair
    somri.find_segments(a, b, L=10, T=3, verbose=True)
    loud = capsys.readouterr().out
    somri.find_segments(a, b, L=10, T=3)
    quiet = capsys.readouterr().out
    assert "+ Running SOMRI..\n" in loud and "+ Running SOMRI..\n" not in quiet
    assert "isVerbose=1" in loud and "isVerbose=0" in quiet


@pytest.mark.parametrize("kwargs,match", [
    (dict(distance="cos", module="somri"), "distance"),
    (dict(distance="manhattan"), "distance"),
    (dict(n_results=-1), "n_results"),
    (dict(max_iter=-5), "max_iter"),
    (dict(L=2.5), "L"),
    (dict(exclude=[[(5, 3)], []]), "start < stop"),
    (dict(exclude=[[(1, 3)]]), "exclude"),
    (dict(exclude=[[(1.5, 3)], []]), "exclude"),
    (dict(module="somri3"), "3 sequences"),
])
def test_find_segments_refuses(pair, kwargs, match):
    a, b = pair
    args = dict(L=10, T=3)
    args.update(kwargs)
    with pytest.raises(somri.SomriError, match=match):
        somri.find_segments(a, b, **args)


def test_find_segments_needs_equal_shapes(pair):
    a, b = pair
    with pytest.raises(somri.SomriError, match="same number of frames"):
        somri.find_segments(a, b[:-1], L=10, T=3)
    with pytest.raises(somri.SomriError, match="same number of frames and bins"):
        somri.find_segments(a, b[:, :-1], L=10, T=3)

