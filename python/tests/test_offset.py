"""The exact search's offset rule and ``longest`` through the Python
functions, the command line and the corpus layer: sequences of their own
lengths, a copy far from where it was, the whole extent of a near-copy."""

import json
import math
import warnings

import numpy as np
import pytest

import somri
from somri import corpus
from conftest import needs, random_features
from test_cli import run_cli

pytestmark = needs("somri2")


@pytest.fixture(scope="module")
def far_copy():
    """A 14-frame stretch of a (frames 50..63) copied to frames 4..17 of a
    shorter b."""
    rng = np.random.default_rng(3)
    a = rng.random((80, 4))  # continuous: no two stretches alike by chance
    b = rng.random((45, 4))
    b[4:18] = a[50:64]
    return a, b


def test_a_far_copy_in_a_shorter_sequence_is_found(far_copy):
    a, b = far_copy
    with pytest.raises(somri.SomriError, match="same number of frames"):
        somri.find_segments(a, b, L=8, T=2)
    (m,) = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf)
    s1, s2 = m.segments
    assert 50 <= s1.start and s1.stop <= 64 and 4 <= s2.start and s2.stop <= 18
    assert s1.start - 50 == s2.start - 4 and m.distance < 1e-6  # float sums at other places
    # Within reach of a bounded offset too, and out of reach below it.
    assert somri.find_segments(a, b, L=8, T=2, max_offset=46)[0].segments == m.segments
    assert somri.find_segments(a, b, L=8, T=2, max_offset=40)[0].distance > 0


def test_longest_returns_the_whole_copy(far_copy):
    a, b = far_copy
    (m,) = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, slack=10, longest=True, max_distance=1e-6)
    assert m.segments == (somri.Segment(50, 64), somri.Segment(4, 18))


def test_what_the_module_receives():
    o = somri.SearchOptions(max_offset=math.inf, slack=3, longest=True, max_distance=0.5)
    opt = o.module_opt("somri2")
    assert opt["offset"] == math.inf and opt["slack"] == 3.0 and opt["longest"] is True
    assert "offset" not in somri.SearchOptions().module_opt("somri2")
    assert "longest" not in somri.SearchOptions().module_opt("somri2")


@pytest.mark.parametrize("kw,match", [
    (dict(max_offset=5, search="bestfirst"), "exact search"),
    (dict(slack=3), "needs opt.offset"),
    (dict(longest=True, max_offset=math.inf, slack=math.inf), "without max_distance .* slack=inf"),
    (dict(max_offset=-1), "max_offset"),
    (dict(max_offset=2.5), "max_offset"),
])
def test_refused_with_the_modules_identifier(far_copy, kw, match):
    a, b = far_copy
    with pytest.raises(somri.SomriError, match=match) as e:
        somri.find_segments(a, a, L=8, T=2, **kw)
    assert e.value.identifier == "somri2:badOption"


def test_command_line(tmp_path, far_copy):
    a, b = far_copy
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    r = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", 8, "-T", 2, "--max-offset", "inf", "--slack", 10,
                "--longest", "--max-distance", 1e-6, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["results"][0]["segments"] == [[50, 64], [4, 18]]
    r = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", 8, "-T", 2)
    assert r.returncode == 1 and "same number of frames" in r.stderr


def test_corpus_pairs_of_their_own_lengths(far_copy):
    a, b = far_copy
    seqs = {"a": a, "b": b, "c": random_features(np.random.default_rng(4), 60, 4)}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = corpus.corpus_search(seqs, L=8, T=2, max_offset=math.inf, workers=1)
    best = min(t.rows, key=lambda r: r.value)
    assert (best.name1, best.name2) == ("a", "b") and best.distance < 1e-6
    assert not t.common_prefix_pairs
    direct = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf)[0]
    assert (best.start1, best.stop1, best.start2, best.stop2) == (*direct.segments[0], *direct.segments[1])


def test_seconds_with_a_frame_rate(far_copy):
    a, b = far_copy
    by_frames = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, slack=4)
    for kw in (dict(L="0.8s", T="0.2s", max_offset=math.inf, slack="0.4s"),
               dict(L=0.8, T=0.2, max_offset=math.inf, slack=0.4),
               dict(L="8f", T="2f", max_offset=math.inf, slack="4f")):  # frames written as such
        (m,) = somri.find_segments(a, b, frame_rate=10, **kw)
        assert m.segments == by_frames[0].segments
        assert m.seconds == tuple((s.start / 10, s.stop / 10) for s in m.segments)
        assert m.to_dict()["seconds"] == [list(t) for t in m.seconds]
    assert by_frames[0].seconds is None and "seconds" not in by_frames[0].to_dict()
    with pytest.raises(somri.SomriError, match="frame_rate"):
        somri.find_segments(a, b, L="0.8s", T=2, max_offset=math.inf)
    with pytest.raises(somri.SomriError, match="frame_rate must be"):
        somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, frame_rate=0)


def test_command_line_seconds(tmp_path, far_copy):
    a, b = far_copy
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    r = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", "0.8s", "-T", "0.2s", "--frame-rate", 10,
                "--max-offset", "inf", "--slack", "0.4s", "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    want = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, slack=4)[0]
    assert doc["results"][0]["segments"] == [list(s) for s in want.segments]
    assert doc["results"][0]["seconds"] == [[s.start / 10, s.stop / 10] for s in want.segments]
    assert (doc["L"], doc["T"]) == (8, 2)
    r = run_cli(tmp_path / "a.npy", tmp_path / "b.npy", "-L", "0.8s", "-T", 2, "--frame-rate", 10,
                "--max-offset", "inf")
    assert r.returncode == 0, r.stderr
    assert " s " in r.stdout or r.stdout.rstrip().endswith("s")


def test_the_worked_example(capsys):
    """examples/shared_excerpt.py: the closest pair lies on the excerpt, and
    `longest` returns its whole extent (IoU >= 0.95 in both tracks)."""
    import importlib.util
    import os

    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "shared_excerpt.py")
    spec = importlib.util.spec_from_file_location("shared_excerpt", path)
    ex = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(ex)
    m, w, true_a, true_b, limit = ex.main()
    out = capsys.readouterr().out
    assert "closest:" in out and "longest:" in out
    (a0, a1), (b0, b1) = m.seconds
    assert true_a[0] <= a0 and a1 <= true_a[1] + 0.1 and true_b[0] <= b0 and b1 <= true_b[1] + 0.1
    assert ex.iou(w.seconds[0], true_a) >= 0.95 and ex.iou(w.seconds[1], true_b) >= 0.95
    assert m.distance <= limit.first <= w.distance <= limit.max_distance  # the limit derived
