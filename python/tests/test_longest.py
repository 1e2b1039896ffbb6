"""``longest=True`` without ``max_distance``: the limit derived from the
material (the first result's distance and the background's), checked
against an exhaustive scan written from the definitions, said on the result
and on stderr, and the whole-extent recipe of the README on two spoken
recordings written here (espeak-ng) sharing a sentence 7.5 s apart."""

import itertools
import json
import math
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import somri
from somri import corpus, features
from somri.search import AUTOMATIC_LIMIT_SHARE, automatic_limit
from conftest import needs
from test_cli import run_cli

pytestmark = needs("somri2")


@pytest.fixture(scope="module")
def near_copy():
    """A 12-frame stretch of a (frames 20..31) copied, with a little noise,
    to frames 10..21 of a shorter b."""
    rng = np.random.default_rng(5)
    a = rng.random((40, 4))
    b = rng.random((34, 4))
    b[10:22] = a[20:32] + rng.random((12, 4)) * 0.02
    return a, b


def _l1(x, y):
    p, q = x.sum(axis=0), y.sum(axis=0)
    return float(np.abs(p / p.sum() - q / q.sum()).sum())


def _segments(n, L, slack):
    return [(s, s + ln) for ln in range(L, L + slack + 1) for s in range(n - ln + 1)]


def _keeps_out(seg, zone):
    """somri2's exclusion rule in 0-based half-open frames: a segment may
    begin at an interval's last frame or end at its first."""
    return seg[1] <= zone[0] + 1 or seg[0] >= zone[1] - 1


def test_the_limit_is_the_first_distance_and_the_background_as_defined(near_copy):
    """First result and background against an exhaustive scan of the
    candidates (any offset, L to L + T frames); the limit between them; the
    longest result under it equals the one under the same explicit limit."""
    a, b = near_copy
    L, T, slack = 4, 1, 10
    segs_a, segs_b = _segments(len(a), L, T), _segments(len(b), L, T)
    values = {(sa, sb): _l1(a[slice(*sa)], b[slice(*sb)]) for sa, sb in itertools.product(segs_a, segs_b)}
    first = min(values, key=values.get)
    lim = automatic_limit([somri.integral_image(a), somri.integral_image(b)], L, T,
                          somri.SearchOptions(max_offset=math.inf, slack=slack, longest=True))
    assert lim.first == pytest.approx(values[first], abs=1e-6)
    fs = lim.first_segments
    assert fs == somri.find_segments(a, b, L=L, T=T, max_offset=math.inf)[0].segments
    zones = [(max(0, s.start - (L + slack - s.length)), min(n, s.stop + (L + slack - s.length)))
             for s, n in zip(fs, (len(a), len(b)))]
    background = min(v for (sa, sb), v in values.items()
                     if _keeps_out(sa, zones[0]) or _keeps_out(sb, zones[1]))
    assert lim.background == pytest.approx(background, abs=1e-6) and lim.exact
    assert lim.share == AUTOMATIC_LIMIT_SHARE
    assert lim.max_distance == lim.first + lim.share * (lim.background - lim.first)
    kw = dict(L=L, T=T, max_offset=math.inf, slack=slack, longest=True, n_results=2)
    auto = somri.find_segments(a, b, **kw)
    given = somri.find_segments(a, b, max_distance=lim.max_distance, **kw)
    assert [m.segments for m in auto] == [m.segments for m in given] and given.limit is None
    assert auto.limit == lim and auto.options.max_distance == lim.max_distance
    assert auto[0].segments == (somri.Segment(20, 32), somri.Segment(10, 22))
    # Under the module's candidates (no max_offset) too: their slack is T.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", somri.SlackCapWarning)
        ms = somri.find_segments(a[:34], b, L=L, T=2, longest=True)
    assert ms.limit is not None and ms.limit.first <= ms.limit.max_distance <= ms.limit.background


@pytest.mark.parametrize("kw,ident,match", [
    (dict(module="somri"), "somri:badOption", "module somri takes no exclusion lists"),
    (dict(max_offset=math.inf, slack=math.inf), "somri2:badOption", "slack=inf"),
    (dict(max_offset=math.inf, slack=30), "somri2:badOption", "too short for a background"),
])
def test_what_the_automatic_limit_cannot_do_is_refused(near_copy, kw, ident, match):
    a, b = near_copy
    if "max_offset" not in kw:
        b = a
    with pytest.raises(somri.SomriError, match=match) as e:
        somri.find_segments(a, b, L=4, T=1, longest=True, **kw)
    assert e.value.identifier == ident and "give max_distance" in str(e.value)


def test_the_command_line_derives_it_and_the_corpus_refuses(near_copy, tmp_path):
    a, b = near_copy
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    args = (tmp_path / "a.npy", tmp_path / "b.npy", "-L", 4, "-T", 1, "--max-offset", "inf", "--slack", 10,
            "--longest")
    r = run_cli(*args, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    ms = somri.find_segments(a, b, L=4, T=1, max_offset=math.inf, slack=10, longest=True)
    assert doc["results"][0]["segments"] == [list(s) for s in ms[0].segments]
    assert doc["automatic_limit"]["max_distance"] == ms.limit.max_distance
    assert "--max-distance=" in r.stderr and "derived from the material" in r.stderr
    assert "max_distance" not in r.stderr, r.stderr
    r = run_cli(*args, "--slack", "inf")
    assert r.returncode == 1 and "--slack inf" in r.stderr and "give --max-distance" in r.stderr, r.stderr
    with pytest.raises(somri.SomriError, match="needs opt.maxDist"):
        corpus.corpus_search({"a": a, "b": b}, L=4, T=1, max_offset=math.inf, longest=True)


# ---- the README's recipe on speech ------------------------------------------------


SENTENCES = ["a bright orange kite drifted slowly over the quiet harbour",
             "numbers seven and twelve were written on the old wooden door",
             "the committee will meet again on thursday to discuss the budget",
             "please remember to water the plants before you leave for the weekend",
             "several small boats were tied along the northern edge of the lake",
             "he opened the window and listened to the rain falling on the roof",
             "my sister bought a green bicycle at the market last summer"]


@pytest.fixture(scope="module")
def shared_sentence(tmp_path_factory):
    """a.wav: two sentences with the shared one between them; b.wav: other
    speech, the shared sentence 7.5 s later than in a, and more speech,
    all of b mixed with white noise 12 dB under the sentence's level.
    Returns the directory and where the sentence lies in each (seconds)."""
    import soundfile

    assert shutil.which("espeak-ng"), "espeak-ng is not installed (scripts/deps.sh installs it)"
    d = tmp_path_factory.mktemp("shared_sentence")
    wav = []
    for k, text in enumerate(SENTENCES):
        subprocess.run(["espeak-ng", "-s", "150", "-w", str(d / f"{k}.wav"), text], check=True)
        x, rate = soundfile.read(d / f"{k}.wav")
        wav.append(x)
    s, o = wav[0], wav[1:]
    a = np.concatenate([o[0], s, o[1]])
    ta = o[0].size / rate
    start_b = int(round((ta + 7.5) * rate))
    lead = np.concatenate([o[2], o[3], o[4]])[:start_b]
    lead = np.concatenate([lead, np.zeros(start_b - lead.size)])
    b = np.concatenate([lead, s, o[5]])
    level = np.sqrt(np.mean(s[np.abs(s) > 1e-4] ** 2))
    b = b + np.random.default_rng(3).standard_normal(b.size) * level * 10 ** (-12 / 20)
    soundfile.write(d / "a.wav", a, rate)
    soundfile.write(d / "b.wav", b, rate)
    length = s.size / rate
    return d, (ta, ta + length), (start_b / rate, start_b / rate + length)


def _iou(x, y):
    inter = max(0.0, min(x[1], y[1]) - max(x[0], y[0]))
    return inter / ((x[1] - x[0]) + (y[1] - y[0]) - inter)


def test_the_whole_sentence_with_no_limit_guessed(shared_sentence):
    """The README's recipe: features.audio of each file, then longest=True
    with a slack covering the longest stretch expected and no
    max_distance: the sentence's whole extent, IoU >= 0.85 in both."""
    d, true_a, true_b = shared_sentence
    fa, fb = features.audio(d / "a.wav"), features.audio(d / "b.wav")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # not cut at the slack cap
        ms = somri.find_segments(fa.data, fb.data, L=2, T=0.2, max_offset=math.inf, slack=6,
                                 frame_rate=fa.frame_rate, longest=True)
    (w,) = ms
    assert _iou(w.seconds[0], true_a) >= 0.85 and _iou(w.seconds[1], true_b) >= 0.85, (w.seconds, true_a, true_b)
    lim = ms.limit
    assert lim.first <= w.distance <= lim.max_distance < lim.background
    (first,) = somri.find_segments(fa.data, fb.data, L=2, T=0.2, max_offset=math.inf, frame_rate=fa.frame_rate)
    assert first.segments == lim.first_segments and first.distance == lim.first
    # The same from the command line, in seconds, the limit said on stderr.
    r = run_cli(d / "a.wav", d / "b.wav", "-L", 2, "-T", 0.2, "--max-offset", "inf", "--slack", 6, "--longest",
                "--json")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["results"][0]["seconds"] == [list(t) for t in w.seconds]
    assert "derived from the material" in r.stderr
