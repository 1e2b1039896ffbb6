"""Sequences of more than 32767 frames: the exact search takes them through
every front end (the typed calls, find_segments, the command line, the
corpus), the best-first search refuses them naming search='exact', and a
call on shorter sequences keeps its int16 results. Sizes are kept small (4
bins, L of a few frames, T = 1) so that each search takes milliseconds; the
C++ tests compare the same calls with an exhaustive scan."""

import numpy as np
import pytest

import somri
from somri import _api

from test_cli import run_cli

BELOW, ABOVE = 32767, 32770


def planted(n, seqs=2, seed=0):
    """Random frames (frames x 4 bins); the other sequences hold a copy of
    the first's last 15 frames one frame earlier."""
    rng = np.random.default_rng(seed)
    feats = [rng.random((n, 4)).astype(np.float32) for _ in range(seqs)]
    for f in feats[1:]:
        f[n - 16:n - 1] = feats[0][n - 15:n]
    return feats


@pytest.mark.parametrize("n", [BELOW, ABOVE])
@pytest.mark.parametrize("seqs", [2, 3])
def test_find_segments_finds_the_planted_copy_across_16_bits(n, seqs):
    feats = planted(n, seqs, seed=n + seqs)
    m = somri.find_segments(*feats, L=12, T=1, n_results=2)
    assert len(m) == 2 and all(x.exact for x in m)
    first = m[0].segments
    assert first[0].start >= n - 15 and all(s.start == first[0].start - 1 for s in first[1:])
    assert all(isinstance(s.stop, int) and s.stop <= n for x in m for s in x.segments)
    assert m[1].distance > m[0].distance


@pytest.mark.parametrize("module", ["somri2", "somri", "somri3"])
def test_typed_calls_give_int32_frames_only_beyond_16_bits(module):
    seqs = 3 if module == "somri3" else 2
    out = {}
    for n in (BELOW, ABOVE):
        imgs = [somri.integral_image(f) for f in planted(n, seqs, seed=1)]
        lists = [] if module == "somri" else [None] * seqs
        R, info = getattr(somri, module)(*imgs, *lists, 10, 1, search="exact", isVerbose=0)
        out[n] = R[0]["lo"]
        assert info[0]["nIter"].dtype == np.int32
        # The copy (1-based frames n - 14 .. n of the first sequence).
        assert n - 14 <= int(out[n][0]) and int(out[n][2]) == int(out[n][0]) - 1
    assert out[BELOW].dtype == np.int16 and out[ABOVE].dtype == np.int32


def test_exclusions_beyond_16_bits_go_as_int32():
    a, b = planted(ABOVE, seed=2)
    assert _api.exclusion_arg([[5], [9]], "Ex1", "somri2", exact=True).dtype == np.int16
    assert _api.exclusion_arg([[5], [40000]], "Ex1", "somri2", exact=True).dtype == np.int32
    with pytest.raises(somri.SomriError, match="16-bit range.*search='exact'"):
        _api.exclusion_arg([[5], [40000]], "Ex1", "somri2")
    whole = somri.find_segments(a, b, L=12, T=1)
    seg = whole[0].segments[0]
    # Excluding the copy in the first sequence (0-based half-open, past 32767).
    other = somri.find_segments(a, b, L=12, T=1, exclude=[[(seg.start, seg.stop)], []])
    assert other[0].segments[0].stop <= seg.start or other[0].segments[0].start >= seg.stop
    assert other[0].distance > whole[0].distance
    with pytest.raises(somri.SomriError, match="signed 32-bit range"):
        _api.exclusion_arg([[1], [2 ** 31]], "Ex1", "somri2", exact=True)


def test_best_first_refuses_long_sequences_naming_the_exact_search():
    a, b = planted(ABOVE, seed=3)
    with pytest.raises(somri.SomriError, match=r"S1 has 32770 frames.*search='exact'") as e:
        somri.find_segments(a, b, L=12, T=1, search="bestfirst")
    assert e.value.identifier == "somri2:tooLarge"
    # The module itself says so too.
    imgs = [somri.integral_image(f) for f in (a, b)]
    with pytest.raises(somri.SomriError, match="opt.search = 'exact'"):
        somri.somri2(*imgs, None, None, 12, 1, search="bestfirst", isVerbose=0)


def test_command_line_and_corpus_take_long_sequences(tmp_path):
    a, b = planted(ABOVE, seed=4)
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    want = somri.find_segments(a, b, L=12, T=1)[0].segments
    assert want[0].stop > 32767
    r = run_cli("a.npy", "b.npy", "-L", 12, "-T", 1, "--json", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert all(str(v) in r.stdout for s in want for v in (s.start, s.stop))
    r = run_cli("a.npy", "b.npy", "-L", 12, "-T", 1, "--search", "bestfirst", cwd=tmp_path)
    assert r.returncode != 0 and "--search exact" in r.stderr  # the flag, in the command line's words
    assert "(--search exact)" not in r.stderr  # once, not beside its own translation
    t = somri.corpus_search({"a": a, "b": b}, L=12, T=1)
    row = str(t.rows[0])
    assert all(str(v) in row for s in want for v in (s.start, s.stop)), row
