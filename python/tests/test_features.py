"""Features from media files (somri.features) and media files given to the
command line and the corpus: audio written by the tests (numpy through
soundfile, sox, espeak-ng), video written by ffmpeg. A missing tool fails
the test (scripts/deps.sh installs them); nothing is skipped."""

import json
import math
import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import somri
from somri import features
from conftest import needs
from test_cli import run_cli

pytestmark = needs("somri2")


def _tool(name):
    path = shutil.which(name)
    assert path, f"{name} is not installed (scripts/deps.sh installs it)"
    return path


def _tone(freq, seconds, rate, amp=0.5, start=0.0):
    n = int(round(seconds * rate))
    t = np.arange(n) / rate
    x = amp * np.sin(2 * np.pi * freq * t)
    x[t < start] = 0.0
    return x


def _centres(rate, bands=32, fmin=60.0, fmax=4000.0):
    fb = features.filterbank(rate, 4096, bands, fmin, fmax)
    return (fb * np.arange(fb.shape[1]) * rate / 4096).sum(1) / fb.sum(1)


# ---- audio from the definitions ----------------------------------------------------


@pytest.mark.parametrize("rate", [8000, 16000, 22050, 44100, 48000])
def test_frame_rate_and_framing(rate):
    """50 frames a second at every common rate; frame i starts at i / 50 s
    and lasts the window: a tone that starts at 1 s first shows in the frame
    whose window reaches it."""
    x = _tone(1000, 2.0, rate, start=1.0)
    f = features.audio(x, rate=rate, normalize=None)
    assert f.frame_rate == 50.0
    H = rate // 50
    assert f.data.shape == (-(-x.size // H), 32)
    N = int(round(0.064 * rate))
    first = int(np.argmax(f.data.sum(1) > 1e-6 * f.data.sum(1).max()))
    s0 = int(np.argmax(x != 0))
    assert first * H + N > s0 >= (first - 1) * H + N  # frame `first` is the first whose window holds the tone


def test_a_tone_lies_in_its_band_and_outside_the_range_in_none():
    rate = 16000
    centres = _centres(rate)
    for freq in (200.0, 1000.0, 3000.0):
        f = features.audio(_tone(freq, 1.0, rate), rate=rate, normalize=None, floor=None)
        assert int(np.argmax(f.data[10:-10].mean(0))) == int(np.argmin(np.abs(centres - freq)))
    low = features.audio(_tone(1000.0, 1.0, rate), rate=rate, normalize=None, floor=None).data
    high = features.audio(_tone(6000.0, 1.0, rate), rate=rate, normalize=None, floor=None).data  # above 4 kHz
    assert high[10:-10].sum() < 1e-3 * low[10:-10].sum()
    wide = features.audio(_tone(6000.0, 1.0, rate), rate=rate, fmax=8000, normalize=None, floor=None).data
    assert wide[10:-10].sum() > 0.1 * low[10:-10].sum()


def test_compression_and_normalisation():
    """8 times the amplitude is 64 times the power (4 times its cube root);
    after the recording's normalisation a gain changes nothing; with
    "frame" every sounding frame sums to 1."""
    rng = np.random.default_rng(5)
    x = rng.standard_normal(16000) * np.repeat(rng.random(20), 800)
    plain = features.audio(x, rate=16000, normalize=None).data
    np.testing.assert_allclose(features.audio(8 * x, rate=16000, normalize=None).data, 64 * plain, rtol=1e-9,
                               atol=1e-12)
    root = features.audio(x, rate=16000, normalize=None, compression="cbrt").data
    np.testing.assert_allclose(root, np.cbrt(plain), rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(features.audio(8 * x, rate=16000, normalize=None, compression="cbrt").data,
                               4 * root, rtol=1e-9, atol=1e-12)
    rec = features.audio(x, rate=16000).data
    assert abs(rec.sum(1).mean() - 1) < 1e-12
    np.testing.assert_allclose(features.audio(0.1 * x, rate=16000).data, rec, rtol=1e-9, atol=1e-12)
    fr = features.audio(x, rate=16000, normalize="frame").data
    np.testing.assert_allclose(fr.sum(1)[fr.sum(1) > 0], 1.0)
    logs = features.audio(x, rate=16000, scale="log", bands=12, compression="log").data
    assert logs.shape == (rec.shape[0], 12) and np.all(logs >= 0)


def test_the_background_is_removed():
    """Bursts of sound with steady noise 20 dB under them: with the floor
    the pauses are nearly empty and the bursts keep their spectrum (close
    to that of the bursts without noise); without it the pauses hold the
    noise."""
    rng = np.random.default_rng(8)
    rate = 16000
    bursts = rng.standard_normal(4 * rate) * np.repeat(rng.random(16) < 0.5, rate // 4)
    bursts[: rate // 4] = rng.standard_normal(rate // 4)  # sound in the first quarter second
    noise = rng.standard_normal(bursts.size) * 0.1
    clean = features.audio(bursts, rate=rate, floor=None).data
    kept = features.audio(bursts + noise, rate=rate).data
    raw = features.audio(bursts + noise, rate=rate, floor=None).data
    pauses = clean.sum(1) < 1e-6
    assert pauses.sum() > 20
    assert kept[pauses].sum(1).max() < 0.5 * raw[pauses].sum(1).min()  # a fraction of the noise is left
    loud = clean.sum(1) > 0.5
    for f in (kept, raw):
        assert np.abs(f[loud].sum(0) / f[loud].sum() - clean[loud].sum(0) / clean[loud].sum()).sum() < 0.1


def test_files_of_any_rate_and_channels_give_the_same_features(tmp_path):
    """The filterbank is made for the file's own rate: speech written at
    22.05 kHz (espeak-ng), the same at 44.1 kHz (sox), and as stereo (two
    equal channels), give nearly the same features."""
    import soundfile

    _tool("espeak-ng")
    _tool("sox")
    subprocess.run(["espeak-ng", "-w", str(tmp_path / "s.wav"), "the quick brown fox jumps over the lazy dog"],
                   check=True)
    subprocess.run(["sox", str(tmp_path / "s.wav"), "-r", "44100", str(tmp_path / "s44.flac")], check=True)
    mono, rate = soundfile.read(tmp_path / "s.wav")
    soundfile.write(tmp_path / "st.ogg", np.stack([mono, mono], axis=1), rate)
    a = features.audio(tmp_path / "s.wav")
    b = features.audio(str(tmp_path / "s44.flac"))
    c = features.load(tmp_path / "st.ogg")
    assert a.frame_rate == b.frame_rate == c.frame_rate == 50.0
    n = min(len(a.data), len(b.data), len(c.data))
    for other in (b.data, c.data):
        assert np.abs(a.data[:n] - other[:n]).sum() < 0.05 * a.data[:n].sum()


@pytest.mark.parametrize("call,match", [
    (lambda p: features.audio(p / "missing.wav"), "no such file"),
    (lambda p: features.audio(np.zeros(100)), "rate"),
    (lambda p: features.audio(np.zeros(100), rate=0), "rate must be a positive number"),
    (lambda p: features.audio(np.zeros((2, 2, 2)), rate=8000), "samples must be"),
    (lambda p: features.audio(np.array([0.0, np.nan]), rate=8000), "finite"),
    (lambda p: features.audio(np.zeros(800), rate=8000, fmin=5000), "fmin"),
    (lambda p: features.audio(np.zeros(800), rate=8000, bands=0), "bands must be a whole number"),
    (lambda p: features.audio(np.zeros(800), rate=8000, normalize=True), "normalize must be"),
    (lambda p: features.audio(np.zeros(800), rate=8000, compression="sqrt"), "compression must be"),
    (lambda p: features.audio(np.zeros(800), rate=8000, floor=1.0), "floor must be"),
    (lambda p: features.audio(p / "t.wav", rate=8000), "differs from the sample rate"),
    (lambda p: features.audio(p / "junk.wav"), "cannot read audio"),
    (lambda p: features.video(p / "junk.mkv"), "cannot decode video"),
    (lambda p: features.video(p / "junk.mkv", decoder="ffmpeg"), "cannot decode video"),
    (lambda p: features.video(p / "t.wav", decoder="vlc"), "decoder must be"),
    (lambda p: features.load(p / "t.txt"), "not a media file"),
])
def test_refusals_name_the_argument(tmp_path, call, match):
    import soundfile

    soundfile.write(tmp_path / "t.wav", np.zeros(1600), 16000)
    (tmp_path / "junk.wav").write_bytes(b"RIFF....not audio")
    (tmp_path / "junk.mkv").write_bytes(b"not a video")
    (tmp_path / "t.txt").write_text("x")
    with pytest.raises(somri.SomriError, match=match):
        call(tmp_path)


def test_importing_needs_neither_soundfile_nor_av_and_a_missing_one_names_its_package(tmp_path):
    code = (
        "import sys\n"
        "import somri.features as F\n"
        "assert 'soundfile' not in sys.modules and 'av' not in sys.modules\n"
        "sys.modules['soundfile'] = None; sys.modules['av'] = None\n"
        "for call in (lambda: F.audio(sys.argv[1]), lambda: F.video(sys.argv[1], decoder='av')):\n"
        "    try:\n"
        "        call()\n"
        "    except F.MissingPackageError as e:\n"
        "        assert isinstance(e, ImportError) and isinstance(e, somri.SomriError)\n"
        "        print(e)\n"
        "import somri\n")
    path = tmp_path / "x.wav"
    path.write_bytes(b"")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(somri.__file__)))
    r = subprocess.run([sys.executable, "-c", "import somri\n" + code, str(path)], capture_output=True, text=True,
                       env=env)
    assert r.returncode == 0, r.stderr
    assert "python3-soundfile" in r.stdout and "python3-av" in r.stdout


# ---- video -----------------------------------------------------------------------


def _write_video(path, frames, rate=10, codec=("-c:v", "ffv1")):
    """frames: n x h x w x 3 uint8, written losslessly (ffv1) by ffmpeg."""
    _tool("ffmpeg")
    n, h, w, _ = frames.shape
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{w}x{h}", "-r",
                    str(rate), "-i", "-", *codec, str(path)], input=frames.tobytes(), check=True)


def _scenes(rng, n, h=24, w=32):
    """Frames of blocky random colours, a new scene every 5 frames."""
    out = np.empty((n, h, w, 3), np.uint8)
    for s in range(0, n, 5):
        block = rng.integers(0, 256, size=(h // 8, w // 8, 3), dtype=np.uint8)
        out[s:s + 5] = np.kron(block, np.ones((8, 8, 1), np.uint8))
    return out


def _histograms(frames, levels):
    q = frames.astype(np.int64) * levels // 256
    cells = (q[..., 0] * levels + q[..., 1]) * levels + q[..., 2]
    return np.stack([np.bincount(c.ravel(), minlength=levels ** 3) / c.size for c in cells])


@pytest.mark.parametrize("decoder", ["av", "ffmpeg"])
def test_video_histograms_and_frame_rate(tmp_path, decoder):
    frames = _scenes(np.random.default_rng(1), 20)
    _write_video(tmp_path / "v.mkv", frames, rate=10)
    f = features.video(tmp_path / "v.mkv", decoder=decoder, levels=4)
    assert f.frame_rate == 10.0
    np.testing.assert_allclose(f.data, _histograms(frames, 4), atol=1e-12)
    # Scaled before counting: fewer pixels, the same fractions for blocks of one colour.
    small = features.video(tmp_path / "v.mkv", decoder=decoder, levels=2, width=16)
    assert small.data.shape == (20, 8)
    np.testing.assert_allclose(small.data.sum(1), 1.0)


def test_a_lossy_mp4_decodes_alike_with_both_decoders(tmp_path):
    frames = _scenes(np.random.default_rng(2), 30)
    _write_video(tmp_path / "v.mp4", frames, rate=25, codec=("-c:v", "mpeg4", "-q:v", "2"))
    a = features.video(tmp_path / "v.mp4", decoder="av")
    b = features.video(tmp_path / "v.mp4", decoder="ffmpeg")
    assert a.frame_rate == b.frame_rate == 25.0 and a.data.shape == b.data.shape == (30, 64)
    assert np.abs(a.data - b.data).sum(1).max() < 0.05


# ---- media files on the command line and in the corpus --------------------------------


@pytest.fixture(scope="module")
def speech(tmp_path_factory):
    """Two recordings sharing a sentence: a.wav (16 kHz) holds it after 1 s
    of silence; b.flac (44.1 kHz) after 3 s of another sentence, with noise
    20 dB under it."""
    import soundfile

    d = tmp_path_factory.mktemp("speech")
    _tool("espeak-ng")
    _tool("sox")
    for name, text in (("shared", "a bright orange kite drifted slowly over the quiet harbour"),
                       ("other", "numbers seven and twelve were written on the door")):
        subprocess.run(["espeak-ng", "-s", "150", "-w", str(d / f"{name}.wav"), text], check=True)
    shared, rate = soundfile.read(d / "shared.wav")
    other, _ = soundfile.read(d / "other.wav")
    a = np.concatenate([np.zeros(rate), shared, np.zeros(rate // 2)])
    lead = np.zeros(3 * rate)
    lead[:min(other.size, lead.size)] = other[:lead.size]
    b = np.concatenate([lead, shared, other[:rate]])
    rms = np.sqrt(np.mean(shared ** 2))
    b = b + np.random.default_rng(3).standard_normal(b.size) * rms * 10 ** (-20 / 20)
    soundfile.write(d / "a.wav", a, rate)
    soundfile.write(d / "b16.wav", b, rate)
    subprocess.run(["sox", str(d / "b16.wav"), "-r", "44100", str(d / "b.flac")], check=True)
    (d / "b16.wav").unlink()
    where = ((1.0, 1.0 + shared.size / rate), (3.0, 3.0 + shared.size / rate))
    return d, where


def _overlap(seg, truth):
    (a, b), (c, e) = seg, truth
    return max(0.0, min(b, e) - max(a, c)) / (b - a)


def test_two_audio_files_on_the_command_line(speech):
    d, (true_a, true_b) = speech
    r = run_cli(d / "a.wav", d / "b.flac", "-L", 1, "-T", 0.2, "--max-offset", "inf", "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["frame_rate"] == 50.0 and (doc["L"], doc["T"]) == (50, 10)  # seconds
    res = doc["results"][0]
    (a0, a1), (b0, b1) = res["seconds"]
    assert _overlap((a0, a1), true_a) > 0.9 and _overlap((b0, b1), true_b) > 0.9
    assert res["offset_seconds"] == res["offset"] / 50
    # The very search of the package on the same features.
    fa, fb = features.audio(d / "a.wav"), features.audio(d / "b.flac")
    m = somri.find_segments(fa.data, fb.data, L=1, T=0.2, max_offset=math.inf, frame_rate=fa.frame_rate)[0]
    assert res["segments"] == [list(s) for s in m.segments] and res["distance"] == m.distance
    # The table says seconds beside frames.
    r = run_cli(d / "a.wav", d / "b.flac", "-L", "1s", "-T", "10f", "--max-offset", "inf")
    assert r.returncode == 0, r.stderr
    row = r.stdout.splitlines()[2]
    assert f"{a0:.2f}-{a1:.2f} s" in row and f"{res['offset'] / 50:.2f} s" in row


def test_media_flags_and_frame_rates(speech, tmp_path):
    d, _ = speech
    r = run_cli(d / "a.wav", d / "b.flac", "-L", 1, "-T", 0.2, "--max-offset", "inf", "--bands", 16, "--hop",
                0.01, "--compression", "cbrt", "--floor", 0, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["frame_rate"] == 100.0 and doc["L"] == 100
    fa = features.audio(d / "a.wav", bands=16, hop=0.01, compression="cbrt", floor=0)
    fb = features.audio(d / "b.flac", bands=16, hop=0.01, compression="cbrt", floor=0)
    m = somri.find_segments(fa.data, fb.data, L=1, T=0.2, max_offset=math.inf, frame_rate=100)[0]
    assert doc["results"][0]["segments"] == [list(s) for s in m.segments]
    for extra, match in ((["--frame-rate", 25], "differs from the media files' frame rate"),
                         (["--integral"], "--integral reads integral images")):
        r = run_cli(d / "a.wav", d / "b.flac", "-L", 1, "-T", 0.2, "--max-offset", "inf", *extra)
        assert r.returncode == 1 and match in r.stderr, r.stderr
    np.save(tmp_path / "f.npy", features.audio(d / "a.wav").data)
    r = run_cli(d / "a.wav", tmp_path / "f.npy", "-L", 1, "-T", 0.2, "--max-offset", "inf")
    assert r.returncode == 1 and "--frame-rate" in r.stderr and "a feature file beside media files" in r.stderr
    r = run_cli(d / "a.wav", tmp_path / "f.npy", "-L", 1, "-T", 0.2, "--max-offset", "inf", "--frame-rate", 50)
    assert r.returncode == 0, r.stderr


def test_two_videos_on_the_command_line(tmp_path):
    rng = np.random.default_rng(4)
    a = _scenes(rng, 60)
    b = _scenes(rng, 45)
    b[10:30] = a[30:50]  # two seconds of a, at 1 s in b
    _write_video(tmp_path / "a.mkv", a)
    _write_video(tmp_path / "b.mkv", b)
    r = run_cli(tmp_path / "a.mkv", tmp_path / "b.mkv", "-L", 1.5, "-T", 0.5, "--max-offset", "inf", "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    (s1, s2) = doc["results"][0]["segments"]
    assert doc["frame_rate"] == 10.0 and doc["L"] == 15
    assert 30 <= s1[0] and s1[1] <= 50 and s2[0] - 10 == s1[0] - 30 and doc["results"][0]["distance"] < 1e-6


def test_a_corpus_of_media_files(speech, tmp_path):
    import soundfile

    d, _ = speech
    col = tmp_path / "col"
    col.mkdir()
    shutil.copy(d / "a.wav", col / "a.wav")
    shutil.copy(d / "b.flac", col / "b.flac")
    rng = np.random.default_rng(6)
    soundfile.write(col / "n.ogg", rng.standard_normal(16000 * 5) * 0.05, 16000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = somri.corpus_search(str(col), L=1, T=0.2, max_offset=math.inf, workers=1)
    assert t.frame_rate == 50.0 and (t.parameters["L"], t.parameters["T"]) == (50, 10)
    fa, fb = features.audio(col / "a.wav"), features.audio(col / "b.flac")
    m = somri.find_segments(fa.data, fb.data, L=1, T=0.2, max_offset=math.inf, frame_rate=50)[0]
    (row,) = [r for r in t.rows if (r.name1, r.name2) == ("a", "b")]
    assert (row.start1, row.stop1, row.start2, row.stop2) == (*m.segments[0], *m.segments[1])
    assert row.distance == m.distance and len(t.rows) == 3
    out = tmp_path / "t.json"
    r = run_cli("corpus", col, "-L", 1, "-T", 0.2, "--max-offset", "inf", "--out", out, "--workers", 1)
    assert r.returncode == 0, r.stderr
    doc = json.loads(out.read_text())
    assert doc["frame_rate"] == 50.0 and doc["parameters"]["L"] == 50
    assert [x for x in doc["rows"] if x["name1"] == "a" and x["name2"] == "b"][0]["start1"] == row.start1
    with pytest.raises(somri.SomriError, match="frame_rate=25 differs"):
        somri.corpus_search(str(col), L=1, T=0.2, max_offset=math.inf, frame_rate=25)
    # A media file of another frame rate (a video of 10 frames a second): refused, naming the rates.
    _write_video(col / "z.mkv", _scenes(rng, 20), rate=10)
    r = run_cli("corpus", col, "-L", 1, "-T", 0.2, "--max-offset", "inf", "--out", "-")
    assert r.returncode == 1 and "different frame rates" in r.stderr and "z: 10/s" in r.stderr, r.stderr
