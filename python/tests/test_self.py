"""Repeats within one sequence: ``find_segments(a)``, the command line with
one file (features or audio), against the module's own option ``opt.self``
and the definitions (the first segment ends at least ``gap`` frames before
the second begins; later results share no frame with either segment of an
earlier one; one exclusion list for both segments)."""

import json
import math
import shutil
import subprocess

import numpy as np
import pytest

import somri
from conftest import needs
from test_cli import run_cli

pytestmark = needs("somri2")


@pytest.fixture(scope="module")
def chorus():
    """200 frames of noise whose frames 30..59 come back at 140..169."""
    rng = np.random.default_rng(3)
    a = rng.random((200, 6))
    a[140:170] = a[30:60]
    return a


def _frames(seg):
    return set(range(seg.start, seg.stop))


def test_a_planted_repeat_is_the_first_result_and_later_ones_keep_clear(chorus):
    m = somri.find_segments(chorus, L=20, T=5, n_results=3)
    assert m.one_sequence and m.options.gap == 0 and m.options.max_offset == math.inf
    first, repeat = m[0].segments
    assert 30 <= first.start and first.stop <= 60 and repeat.start - first.start == 110
    used = set()
    for r in m:
        s1, s2 = r.segments
        assert r.exact and s1.stop <= s2.start  # the first before the second, no frame shared
        assert 20 <= s1.length <= 25 and 20 <= s2.length <= 25
        assert not (_frames(s1) | _frames(s2)) & used
        used |= _frames(s1) | _frames(s2)
    # Two sequences of the same data stay as they were: the trivial diagonal.
    assert somri.find_segments(chorus, chorus, L=20, T=5)[0].segments == (somri.Segment(0, 20),) * 2


@pytest.mark.parametrize("kw,opt", [
    (dict(), {}),
    (dict(gap=15, n_results=2, distance="X2"), {"self": 15.0, "nRes": 2.0, "dist": "X2"}),
    (dict(max_offset=120, slack=2, exclude=[[(35, 45)]]), {"offset": 120.0, "slack": 2.0}),
])
def test_find_segments_is_the_module_call(chorus, kw, opt):
    m = somri.find_segments(chorus, L=20, T=5, threads=2, **kw)
    S = somri.integral_image(chorus)
    ex = np.array([[36], [45]]) if "exclude" in kw else None  # 1-based first and last frame
    full = {"offset": math.inf, "self": 0.0, "search": "exact", "isVerbose": False, "threads": 2.0, **opt}
    R, info = somri.somri2(S, S, ex, ex, 20, 5, full)
    assert len(m) == len(R)
    for got, r in zip(m, R):
        assert got.lo == tuple(int(v) for v in r["lo"]) and np.float32(got.distance) == r["lb"]


@pytest.mark.parametrize("gap", [0, 7, 40])
def test_the_gap_keeps_the_segments_apart(chorus, gap):
    for r in somri.find_segments(chorus, L=20, T=5, gap=gap, n_results=3):
        s1, s2 = r.segments
        assert s2.start - s1.stop >= gap


def test_seconds_and_one_exclusion_list_for_both_segments(chorus):
    frames = somri.find_segments(chorus, L=20, T=5, gap=12, exclude=[[(30, 40)]], n_results=2)
    seconds = somri.find_segments(chorus, L=2, T=0.5, gap=1.2, exclude=[[(3, 4)]], n_results=2, frame_rate=10)
    assert [r.segments for r in frames] == [r.segments for r in seconds]
    assert seconds[0].seconds == tuple((s.start / 10, s.stop / 10) for s in seconds[0].segments)
    assert somri.find_segments(chorus, L="20f", T="5f", gap="12f", exclude=[[("30f", "40f")]],
                               frame_rate=10)[0].segments == frames[0].segments
    for r in frames:
        for s in r.segments:
            assert s.stop <= 30 or s.start >= 40


@pytest.mark.parametrize("args,kw,ident,match", [
    (1, dict(search="bestfirst"), "somri2:badOption", r"gap \(opt.self, repeats within one sequence\) is an option "
                                                      r"of the exact search"),
    (1, dict(gap=math.inf), "somri2:badOption", "gap must be a whole number of frames"),
    (1, dict(gap=-1), "somri2:badOption", "gap must be"),
    (1, dict(gap=2.5), "somri2:badOption", "not a whole number"),
    (1, dict(module="somri"), "somri:badOption", "an option of somri2; somri does not take it"),
    (1, dict(exclude=[[(1, 2)], [(3, 4)]]), "somri2:badList", "a list of 1 interval list"),
    (2, dict(gap=0), "somri2:badOption", "needs opt.offset"),
    (3, dict(gap=0, max_offset=math.inf), "somri2:badImage", "S2 equal to S1"),
])
def test_refusals_name_what_is_expected(chorus, args, kw, ident, match):
    seqs = [chorus] if args == 1 else [chorus, chorus] if args == 2 else [chorus, chorus[::-1]]
    with pytest.raises(somri.SomriError, match=match) as e:
        somri.find_segments(*seqs, L=20, T=5, **kw)
    assert e.value.identifier == ident


def test_the_same_sequence_twice_with_the_option_is_the_one_sequence_call(chorus):
    one = somri.find_segments(chorus, L=20, T=5, n_results=2)
    two = somri.find_segments(chorus, chorus, L=20, T=5, n_results=2, gap=0, max_offset=math.inf)
    assert [r.segments for r in one] == [r.segments for r in two]
    with pytest.raises(somri.SomriError, match="seq3 is given without seq2"):
        somri.find_segments(chorus, None, chorus, L=20, T=5)


def test_command_line_with_one_file(tmp_path, chorus):
    np.save(tmp_path / "a.npy", chorus)
    r = run_cli(tmp_path / "a.npy", "-L", 20, "-T", 5, "--n-results", 2, "--gap", 3, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    want = somri.find_segments(chorus, L=20, T=5, n_results=2, gap=3)
    assert doc["one_sequence"] is True and doc["options"]["gap"] == 3
    assert [x["segments"] for x in doc["results"]] == [[list(s) for s in m.segments] for m in want]
    r = run_cli(tmp_path / "a.npy", "-L", 20, "-T", 5, "--exclude1", "30:40")
    assert r.returncode == 0, r.stderr
    head, row = r.stdout.splitlines()[1:3]
    assert "first [start, stop)" in head and "repeat [start, stop)" in head and "seq2" not in head
    assert "[40, 60)" in row and "[150, 170)" in row  # inside the repeat, clear of frames 30..39
    r = run_cli(tmp_path / "a.npy", "-L", 20, "-T", 5, "--exclude2", "1:2")
    assert r.returncode == 2 and "--exclude2 needs a second sequence" in r.stderr
    r = run_cli(tmp_path / "a.npy", "-L", 20, "-T", 5, "--search", "bestfirst")
    assert r.returncode == 1 and "--gap (repeats within one sequence) is an option of the exact search" in r.stderr
    r = run_cli("corpus", tmp_path, "-L", 20, "-T", 5, "--gap", 0, "--out", tmp_path / "t.csv")
    assert r.returncode == 2 and "--gap (repeats within one sequence) is for one file" in r.stderr, r.stderr
    with pytest.raises(somri.SomriError, match="is for one sequence"):
        somri.corpus_search(tmp_path, L=20, T=5, gap=0)


def test_an_audio_file_with_a_sentence_said_twice(tmp_path):
    """espeak-ng says a sentence, then another, then the first again with
    noise 20 dB under it: the repeat's two places, in seconds."""
    import soundfile

    assert shutil.which("espeak-ng"), "espeak-ng is not installed (scripts/deps.sh installs it)"
    for name, text in (("s", "a bright orange kite drifted slowly over the quiet harbour"),
                       ("o", "numbers seven and twelve were written on the door")):
        subprocess.run(["espeak-ng", "-s", "150", "-w", str(tmp_path / f"{name}.wav"), text], check=True)
    s, rate = soundfile.read(tmp_path / "s.wav")
    o, _ = soundfile.read(tmp_path / "o.wav")
    noisy = s + np.random.default_rng(5).standard_normal(s.size) * np.sqrt(np.mean(s ** 2)) * 0.1
    x = np.concatenate([np.zeros(rate // 2), s, o, noisy])
    soundfile.write(tmp_path / "x.wav", x, rate)
    r = run_cli(tmp_path / "x.wav", "-L", 1, "-T", 0.2, "--json")
    assert r.returncode == 0, r.stderr
    (a0, a1), (b0, b1) = json.loads(r.stdout)["results"][0]["seconds"]
    first = (0.5, 0.5 + s.size / rate)
    again = (first[1] + o.size / rate, first[1] + o.size / rate + s.size / rate)
    # The two places of the sentence (a segment may take in a little of the
    # silence espeak-ng leaves around it), the second as far after the first.
    assert first[0] - 0.5 <= a0 and a1 <= first[1] and again[0] - 0.5 <= b0 and b1 <= again[1]
    assert abs((b0 - a0) - (again[0] - first[0])) <= 0.2
