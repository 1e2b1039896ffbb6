"""One rule for seconds on every front end: with a frame rate every bare
number of L, T, max_offset, slack and the exclusions is seconds ("40f" is
frames); without one a bare number is frames (whole floats too) and seconds
are refused, asking for the frame rate. And the smaller promises of the
front ends: messages in the command line's words, option combinations
refused at once, the longest result at the slack cap, offsets in seconds,
the plot's time axis, ``modules --help``."""

import json
import math
import warnings

import numpy as np
import pytest

import somri
from somri import corpus
from conftest import needs
from test_cli import run_cli

pytestmark = needs("somri2")


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    """A 14-frame stretch of a (frames 50..63) copied to frames 4..17 of a
    shorter b, saved as .npy files too."""
    rng = np.random.default_rng(3)
    a = rng.random((80, 4))
    b = rng.random((45, 4))
    b[4:18] = a[50:64]
    d = tmp_path_factory.mktemp("seconds")
    np.save(d / "a.npy", a)
    np.save(d / "b.npy", b)
    return d, a, b


# (L, T, slack, frame rate) -> (L, T, slack) in frames, or a part of the refusal.
CASES = {
    "seconds as floats": ((0.8, 0.2, 0.4, 10), (8, 2, 4)),
    "seconds as ints": ((1, 0, 1, 10), (10, 0, 10)),  # L=1 at 10 frames a second used to be 1 frame
    "seconds as text": (("0.8s", "0.2s", "0.4s", 10), (8, 2, 4)),
    "frames as text": (("8f", "2f", "4f", 10), (8, 2, 4)),
    "frames and seconds mixed": (("8f", 0.2, "4f", 10), (8, 2, 4)),
    "rounded to the nearest frame": ((0.84, 0.16, 0.44, 10), (8, 2, 4)),
    "frames without a rate": ((8, 2, 4, None), (8, 2, 4)),
    "whole floats without a rate": ((8.0, 2.0, 4.0, None), (8, 2, 4)),
    "frames as text without a rate": (("8f", "2f", "4f", None), (8, 2, 4)),
    "seconds without a rate": (("0.8s", 2, 4, None), "in seconds"),
    "a fraction without a rate": ((8, 2.5, 4, None), "not a whole number of frames"),
    "a fraction of a frame": (("8.5f", 2, 4, 10), "not a whole number of frames"),
    "too many seconds": (("1e400s", 2, 4, 10), "not a finite number"),
    "negative seconds": ((0.8, 0.2, "-1s", 10), r"slack(:| must be)"),
}


def _python(pair, L, T, slack, rate, images=False):
    d, a, b = pair
    kw = dict(L=L, T=T, max_offset=math.inf, slack=slack, frame_rate=rate)
    ms = (somri.search_images([somri.integral_image(a), somri.integral_image(b)], **kw) if images
          else somri.find_segments(a, b, **kw))
    return (ms.L, ms.T, ms.options.slack), ms[0].segments


def _cli(pair, L, T, slack, rate):
    d, a, b = pair
    r = run_cli(d / "a.npy", d / "b.npy", "-L", L, "-T", T, "--slack", slack, "--max-offset", "inf", "--json",
                *(["--frame-rate", rate] if rate is not None else []))
    if r.returncode != 0:  # 2: refused by the command line's parser
        assert r.returncode in (1, 2) and "Traceback" not in r.stderr, r.stderr
        raise somri.SomriError(r.stderr)
    doc = json.loads(r.stdout)
    segments = tuple(somri.Segment(*s) for s in doc["results"][0]["segments"])
    return (doc["L"], doc["T"], doc["options"]["slack"]), segments


def _corpus(pair, L, T, slack, rate):
    d, a, b = pair
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = corpus.corpus_search({"a": a, "b": b}, L=L, T=T, max_offset=math.inf, slack=slack, frame_rate=rate,
                                 workers=1)
    p, r = t.parameters, t.rows[0]
    return (p["L"], p["T"], p["slack"]), (somri.Segment(r.start1, r.stop1), somri.Segment(r.start2, r.stop2))


def _corpus_cli(pair, L, T, slack, rate, tmp_path):
    d, a, b = pair
    out = tmp_path / "t.json"
    r = run_cli("corpus", d, "-L", L, "-T", T, "--slack", slack, "--max-offset", "inf", "--out", out, "--force",
                "--workers", 1, *(["--frame-rate", rate] if rate is not None else []))
    if r.returncode != 0:
        assert r.returncode in (1, 2) and "Traceback" not in r.stderr, r.stderr
        raise somri.SomriError(r.stderr)
    doc = json.loads(out.read_text())
    p, row = doc["parameters"], doc["rows"][0]
    return (p["L"], p["T"], p["slack"]), (somri.Segment(row["start1"], row["stop1"]),
                                          somri.Segment(row["start2"], row["stop2"]))


FRONT_ENDS = {
    "find_segments": lambda pair, case, tmp: _python(pair, *case),
    "search_images": lambda pair, case, tmp: _python(pair, *case, images=True),
    "command line": lambda pair, case, tmp: _cli(pair, *case),
    "corpus_search": lambda pair, case, tmp: _corpus(pair, *case),
    "corpus command": lambda pair, case, tmp: _corpus_cli(pair, *case, tmp),
}


@pytest.mark.parametrize("front", FRONT_ENDS)
def test_the_seconds_rule(pair, front, tmp_path):
    """Every case on every front end: the same frames (and the same result
    as the search in frames), or the same refusal."""
    for name, (case, want) in CASES.items():
        if isinstance(want, str):
            with pytest.raises(somri.SomriError, match=want):
                FRONT_ENDS[front](pair, case, tmp_path)
            continue
        frames, segments = FRONT_ENDS[front](pair, case, tmp_path)
        assert frames == want, name
        L, T, slack = want
        d, a, b = pair
        assert segments == somri.find_segments(a, b, L=L, T=T, max_offset=math.inf, slack=slack)[0].segments, name


def test_the_refusals_say_what_to_give(pair):
    d, a, b = pair
    with pytest.raises(somri.SomriError, match=r"give frame_rate= .* or frames as '40f'"):
        somri.find_segments(a, b, L="0.8s", T=2, max_offset=math.inf)
    r = run_cli(d / "a.npy", d / "b.npy", "-L", "0.8s", "-T", 2, "--max-offset", "inf")
    assert r.returncode == 1 and "--frame-rate" in r.stderr and "frame_rate" not in r.stderr
    r = run_cli(d / "a.npy", d / "b.npy", "-L", "1e400s", "-T", 2, "--max-offset", "inf", "--frame-rate", 10)
    assert r.returncode == 1 and "L must be seconds" in r.stderr and "not a finite number" in r.stderr
    assert "Traceback" not in r.stderr
    r = run_cli(d / "a.npy", d / "b.npy", "-L", "x", "-T", 2)
    assert r.returncode == 2 and "frames ('40f')" in r.stderr


def test_exclusions_follow_the_rule(pair):
    d, a, b = pair
    frames = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, exclude=[[(50, 64)], []])
    for ex, rate in (([[(5.0, 6.4)], []], 10), ([[(5, "6.4s")], []], 10), ([[("50f", "64f")], []], 10),
                     ([[(50.0, 64.0)], []], None)):
        ms = somri.find_segments(a, b, L="8f", T="2f", max_offset=math.inf, exclude=ex, frame_rate=rate)
        assert ms[0].segments == frames[0].segments, ex
    r = run_cli(d / "a.npy", d / "b.npy", "-L", 0.8, "-T", 0.2, "--max-offset", "inf", "--exclude1", "5:6.4",
                "--frame-rate", 10, "--json")
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["results"][0]["segments"] == [list(s) for s in frames[0].segments]
    with pytest.raises(somri.SomriError, match="exclude"):
        somri.find_segments(a, b, L=8, T=2, max_offset=math.inf, exclude=[[(5.5, 9)], []])


def test_whole_floats_wherever_whole_numbers(pair):
    """As the modules take them: 5.0 is a whole number (and a fraction is
    still refused, naming the option)."""
    d, a, b = pair
    ints = somri.find_segments(a, b, L=8, T=2, max_offset=40, slack=0, n_results=2, max_iter=10 ** 9, threads=1)
    floats = somri.find_segments(a, b, L=8.0, T=2.0, max_offset=40.0, slack=0.0, n_results=2.0,
                                 max_iter=1e9, threads=1.0)
    assert [m.segments for m in ints] == [m.segments for m in floats] and len(ints) == 2
    opt = somri.SearchOptions(max_offset=5.0, slack=0.0).module_opt("somri2")
    assert (opt["offset"], opt["slack"]) == (5.0, 0.0)
    for kw, name in ((dict(n_results=1.5), "n_results"), (dict(max_iter=2.5), "max_iter"),
                     (dict(max_offset=np.array([1.0, 2.0])), "max_offset")):
        with pytest.raises(somri.SomriError, match=name) as e:
            somri.find_segments(a, a, L=8, T=2, **kw)
        assert e.value.identifier == "somri2:badOption"


# ---- the smaller promises ------------------------------------------------------------


@pytest.mark.parametrize("args,words", [
    (["--slack", 2], ["--slack", "--max-offset"]),
    (["--longest"], ["--longest", "--max-distance"]),
    (["--max-distance", 1, "--search", "bestfirst"], ["--max-distance", "--search exact"]),
    (["--max-offset", 2.5], ["--max-offset", "--frame-rate"]),
    (["--max-iter", -1], ["--max-iter"]),
])
def test_command_line_messages_name_the_flags(pair, args, words):
    d, a, b = pair
    r = run_cli(d / "a.npy", d / "a.npy", "-L", 8, "-T", 2, *args)
    assert r.returncode == 1, r.stderr
    for w in words:
        assert w in r.stderr, r.stderr
    for python_word in ("opt.", "math.inf", "max_distance", "max_offset", "frame_rate", "search='"):
        assert python_word not in r.stderr, r.stderr


def test_max_distance_minus_infinity_and_an_array(pair):
    d, a, b = pair
    for flag in (["--max-distance", "-inf"], ["--max-distance=-inf"], ["--max-distance", "-Infinity"]):
        r = run_cli(d / "a.npy", d / "a.npy", "-L", 8, "-T", 2, *flag)
        assert r.returncode == 0, r.stderr
        assert "(no result within --max-distance -inf)" in r.stdout and "no candidate is within" in r.stderr
    ms = somri.find_segments(a, a, L=8, T=2, max_distance=-math.inf)
    assert len(ms) == 0 and "max_distance=-inf" in ms.note
    with pytest.raises(somri.SomriError, match=r"max_distance \(opt.maxDist\) must be .* a float64 array of "
                                               r"shape \(2,\)") as e:
        somri.find_segments(a, a, L=8, T=2, max_distance=np.array([0.1, 0.2]))
    assert e.value.identifier == "somri2:badOption"


@pytest.mark.parametrize("args,words", [
    (["--longest"], ["--longest", "--max-distance"]),
    (["--slack", 3], ["--slack", "--max-offset"]),
    (["--max-offset", "inf", "--search", "bestfirst"], ["--max-offset", "--search exact"]),
    (["--longest", "--max-distance", 1, "--search", "bestfirst"], ["--search exact"]),
])
def test_corpus_combinations_that_never_work_fail_at_once(pair, tmp_path, args, words):
    d, a, b = pair
    out = tmp_path / "t.csv"
    r = run_cli("corpus", d, "-L", 8, "-T", 2, "--out", out, *args)
    assert r.returncode == 2 and "pairs" not in r.stderr.splitlines()[-1], r.stderr
    for w in words:
        assert w in r.stderr
    assert not out.exists() and not (tmp_path / "t.csv.journal").exists()


def test_corpus_search_refuses_combinations_before_any_pair(pair):
    d, a, b = pair
    for kw, match in ((dict(longest=True), "needs opt.maxDist"), (dict(slack=3), "needs opt.offset")):
        with pytest.raises(somri.SomriError, match=match):
            corpus.corpus_search({"a": a, "b": b, "c": a[:60]}, L=8, T=2, **kw)


def test_longest_at_the_slack_cap_warns(pair, tmp_path):
    """The copy is 14 frames: with L=8 and slack 3 every longest result is
    cut at 11 frames, and that is said; with slack 10 it is whole, and
    nothing is said."""
    d, a, b = pair
    kw = dict(L=8, T=2, max_offset=math.inf, longest=True, max_distance=1e-6)
    with pytest.warns(somri.SlackCapWarning, match=r"11 frames, L \+ slack.*a larger slack may find more"):
        ms = somri.find_segments(a, b, slack=3, **kw)
    assert ms.at_slack == [0] and ms[0].segments[0].length == 11
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ms = somri.find_segments(a, b, slack=10, **kw)
    assert ms.at_slack == [] and ms[0].segments == (somri.Segment(50, 64), somri.Segment(4, 18))
    r = run_cli(d / "a.npy", d / "b.npy", "-L", 0.8, "-T", 0.2, "--max-offset", "inf", "--slack", 0.3,
                "--longest", "--max-distance", 1e-6, "--frame-rate", 10)
    assert r.returncode == 0 and "11 frames (1.1 s), L + slack" in r.stderr and "--slack" in r.stderr, r.stderr
    with pytest.warns(somri.SlackCapWarning, match="1 rows of 1 pairs"):
        t = corpus.corpus_search({"a": a, "b": b}, slack=3, workers=1, **kw)
    assert corpus.slack_note(t) is not None
    r = run_cli("corpus", d, "-L", 8, "-T", 2, "--max-offset", "inf", "--slack", 3, "--longest",
                "--max-distance", 1e-6, "--out", "-")
    assert r.returncode == 0 and "longest: 1 rows of 1 pairs" in r.stderr, r.stderr


def test_json_and_plot_in_seconds(pair, tmp_path):
    d, a, b = pair
    r = run_cli(d / "a.npy", d / "b.npy", "-L", 0.8, "-T", 0.2, "--max-offset", "inf", "--frame-rate", 10,
                "--json")
    res = json.loads(r.stdout)["results"][0]
    assert res["offset_seconds"] == res["offset"] / 10 and json.loads(r.stdout)["frame_rate"] == 10
    r = run_cli(d / "a.npy", d / "b.npy", "-L", 8, "-T", 2, "--max-offset", "inf", "--json")
    assert "offset_seconds" not in json.loads(r.stdout)["results"][0]
    ms = somri.find_segments(a, b, L=0.8, T=0.2, max_offset=math.inf, frame_rate=10)
    fig = ms.plot([a, b])
    ax = fig.axes[-1]
    assert ax.get_xlabel().startswith("time (s")
    fig.canvas.draw()
    shown = [(t, float(x.get_text())) for t, x in zip(ax.get_xticks(), ax.get_xticklabels()) if 0 <= t <= 80]
    assert len(shown) >= 3 and all(abs(label - t / 10) < 1e-9 for t, label in shown)  # frames shown as seconds
    assert all(abs(label * 2 - round(label * 2)) < 1e-9 for _, label in shown)  # at round numbers of seconds
    frames = somri.find_segments(a, b, L=8, T=2, max_offset=math.inf).plot([a, b])
    assert frames.axes[-1].get_xlabel().startswith("frame")


def test_modules_help():
    r = run_cli("modules", "--help")
    assert r.returncode == 0 and r.stdout.startswith("usage: python3 -m somri modules")
    assert run_cli("modules").stdout.split() == somri.available_modules()
