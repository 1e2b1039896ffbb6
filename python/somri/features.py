"""Per-frame features from media files: band energies of audio, colour
histograms of video, each as a frames x bins array with its frame rate.

    from somri import features
    a = features.audio("a.wav")            # Features(data=frames x 32, frame_rate=50.0)
    b = features.audio("b.flac")
    ms = somri.find_segments(a.data, b.data, L="4s", T="1s", max_offset=math.inf, frame_rate=a.frame_rate)

The distances of the search compare **accumulated** histograms: a segment
is the sum of its frames, so the order of the frames inside a segment is
ignored. Two stretches with the same mean spectrum (the bars of a loop, a
held chord, steady noise) are alike however their frames are ordered; what
tells a copy from its surroundings is its mean spectrum over the segment,
and the longer the segment (``L``), the more of its content that mean holds.

Audio (:func:`audio`)
---------------------
Written from the definitions, with numpy alone:

* the signal (channels averaged) is cut into frames of ``window`` seconds
  (a Hann window) starting every ``hop`` seconds: frame ``i`` starts at
  sample ``round(i * hop * rate)``, i.e. at ``i * hop`` seconds to the
  nearest sample, so ``frame_rate = 1 / hop`` whatever the sample rate
  (50 frames a second for the default ``hop=0.02``) and recordings of
  different rates share it; frames start as long as a sample is left, the
  last ones padded with zeros;
* the power spectrum of each frame (the FFT of the windowed frame,
  zero-padded to a power of two, squared magnitudes);
* ``bands`` triangular filters (peak 1) whose edges are equally spaced on
  the mel scale (``scale="mel"``: ``mel(f) = 2595 log10(1 + f / 700)``) or
  on a logarithmic frequency scale (``scale="log"``) from ``fmin`` to
  ``fmax``; each filter sums the power of the FFT bins under it. The filters
  are computed for the file's own sample rate (nothing is resampled); a
  filter narrower than one FFT bin takes the bin nearest its centre;
* the background: from each band's power, the level it exceeds 80 % of the
  time over the recording (its 20th percentile, ``floor=0.2``) is
  subtracted, clipped at 0. Steady noise (hiss, hum, a noise floor) then
  leaves the pauses near zero and the content nearly as it was, so a copy
  in a noisy recording keeps the histogram of its clean original; what
  sounds without a pause through the whole recording (a drone) is taken as
  background too (``floor=None`` keeps it);
* compression: none by default, the band power itself. The distances of
  the search compare the segments' histograms normalised to sum 1 (``"l1"``,
  ``"X2"``, ``"kl"``, ``"cos"``...), so the features must keep, per
  segment, how the energy is shared among the bands; power does, and is
  scale-covariant (a gain multiplies every value by one factor, which the
  normalisation removes exactly: a copy at another level is still a copy).
  A compression such as the cube root (``compression="cbrt"``, also
  scale-covariant) or a logarithm (``"log"``, which is not) lifts quiet
  values: noise 12 dB under the content weighs 6 % of it in power but 40 %
  after the cube root, mostly in bands the content leaves nearly empty.
  Measured (python/README.md, "Choosing the audio features"): on speech with
  white noise 0 to 12 dB under it and on music with an excerpt mixed into
  another track with noise, power with the background removed found the
  copy first in every case where the cube root missed most of them;
* the band range, 60 Hz to 4 kHz by default: the range where music and
  speech put their energy and keep it through level changes, lossy coding
  and small speed changes; noise outside it (hiss above 4 kHz, rumble below
  60 Hz) then weighs nothing. ``fmax`` above ``rate / 2`` is taken as
  ``rate / 2``;
* normalisation (``normalize="recording"``, the default): every value is
  divided by the recording's mean frame sum, so that a frame sums to 1 on
  average. The histogram distances do not depend on it; it makes the scale
  of ``"l2"`` and ``"inner"`` and the values themselves comparable between
  recordings, and keeps loud frames weighing more than quiet ones inside a
  segment. ``normalize="frame"`` divides each frame by its own sum (every
  frame weighs the same: silence then counts as much as the content, with
  the spectrum of its noise), ``normalize=None`` leaves the values as they
  are. Do not also pass ``normalize=True`` to the search.

Video (:func:`video`)
---------------------
Each frame (decoded by ``python3-av``, or by ``ffmpeg`` run as a
subprocess when ``decoder="ffmpeg"`` or when ``av`` is not installed) is
scaled to ``width`` pixels across (the height keeping the aspect) and its
pixels counted in a joint RGB histogram of ``levels`` levels a channel
(``levels ** 3`` bins, channel ``c`` quantised as ``c * levels // 256``),
divided by the pixel count: the fraction of the frame in each colour
cell, whatever its size. The frame rate is the stream's average rate.

The modules take at most 32767 frames a sequence: 10.9 minutes of audio at
the default 50 frames a second (a larger ``hop`` for longer recordings).

Neither ``soundfile`` nor ``av`` is imported with this module: each is
imported when a function needs it, and a missing one is an error naming its
Debian package.
"""

from __future__ import annotations

import json
import math
import os
import shutil
import subprocess
from typing import NamedTuple, Optional

import numpy as np

from ._errors import SomriError

__all__ = ["Features", "audio", "video", "load", "AUDIO_SUFFIXES", "VIDEO_SUFFIXES", "MEDIA_SUFFIXES",
           "is_media", "MissingPackageError"]

AUDIO_SUFFIXES = (".wav", ".flac", ".ogg", ".oga", ".aiff", ".aif", ".au")
VIDEO_SUFFIXES = (".mp4", ".m4v", ".mkv", ".webm", ".avi", ".mov", ".ogv", ".mpg", ".mpeg")
MEDIA_SUFFIXES = AUDIO_SUFFIXES + VIDEO_SUFFIXES


class Features(NamedTuple):
    """Per-frame features: ``data`` frames x bins (float64, non-negative)
    and ``frame_rate`` frames per second."""

    data: np.ndarray
    frame_rate: float


class MissingPackageError(SomriError, ImportError):
    """A function of :mod:`somri.features` needs a package that is not
    installed; the message names its Debian package."""


def is_media(path) -> bool:
    """Whether ``path``'s suffix is one of :data:`MEDIA_SUFFIXES`."""
    return os.path.splitext(os.fspath(path))[1].lower() in MEDIA_SUFFIXES


def _bad(message, what="badInput"):
    raise SomriError(message, f"somri:{what}")


def _positive(v, name):
    if isinstance(v, bool) or not isinstance(v, (int, float, np.integer, np.floating)) or not (
            math.isfinite(v) and v > 0):
        _bad(f"{name} must be a positive number, got {v!r}")
    return float(v)


def _whole(v, name, lo):
    if isinstance(v, bool) or not isinstance(v, (int, float, np.integer, np.floating)) or not (
            math.isfinite(v) and v == math.floor(v) and v >= lo):
        _bad(f"{name} must be a whole number of at least {lo}, got {v!r}")
    return int(v)


def _mel(f):
    return 2595.0 * np.log10(1.0 + np.asarray(f, dtype=np.float64) / 700.0)


def _mel_inverse(m):
    return 700.0 * (10.0 ** (np.asarray(m, dtype=np.float64) / 2595.0) - 1.0)


def filterbank(rate: float, n_fft: int, bands: int, fmin: float, fmax: float, scale: str = "mel") -> np.ndarray:
    """The ``bands`` x ``n_fft // 2 + 1`` weights of triangular filters
    (peak 1) whose ``bands + 2`` edge frequencies are equally spaced on the
    ``scale`` ("mel" or "log") from ``fmin`` to ``fmax``, over the FFT bins
    ``k * rate / n_fft``. Filter ``j`` rises from edge ``j`` to edge
    ``j + 1`` and falls to edge ``j + 2``; one that covers no bin gets the
    bin nearest its centre."""
    if scale == "mel":
        edges = _mel_inverse(np.linspace(_mel(fmin), _mel(fmax), bands + 2))
    elif scale == "log":
        edges = np.geomspace(fmin, fmax, bands + 2)
    else:
        _bad(f"scale must be 'mel' or 'log', got {scale!r}")
    freqs = np.arange(n_fft // 2 + 1) * (rate / n_fft)
    w = np.zeros((bands, freqs.size))
    for j in range(bands):
        lo, mid, hi = edges[j], edges[j + 1], edges[j + 2]
        up = (freqs - lo) / (mid - lo)
        down = (hi - freqs) / (hi - mid)
        w[j] = np.clip(np.minimum(up, down), 0.0, None)
        if not w[j].any():
            w[j, int(np.argmin(np.abs(freqs - mid)))] = 1.0
    return w


def _read_audio(path):
    try:
        import soundfile
    except ImportError:
        raise MissingPackageError("somri.features.audio reads audio files with soundfile: install Debian's "
                                  "python3-soundfile (apt-get install python3-soundfile)",
                                  "somri:missingPackage") from None
    try:
        data, rate = soundfile.read(path, dtype="float64", always_2d=True)
    except (RuntimeError, OSError, soundfile.LibsndfileError if hasattr(soundfile, "LibsndfileError")
            else RuntimeError) as e:
        _bad(f"{path}: cannot read audio: {e}", "badFile")
    return data, float(rate)


def audio(path_or_array, rate: Optional[float] = None, bands: int = 32, hop: float = 0.02,
          window: float = 0.064, fmin: float = 60.0, fmax: float = 4000.0, scale: str = "mel",
          floor: Optional[float] = 0.2, compression: Optional[str] = None,
          normalize: Optional[str] = "recording") -> Features:
    """Band energies of a recording: :class:`Features` of frames x
    ``bands`` and the frame rate (see the module documentation for each
    step and why).

    ``path_or_array``: an audio file (.wav, .flac, .ogg, ..., read by
    ``python3-soundfile``) or samples (1-D, or samples x channels) with
    ``rate`` their sample rate. For a file ``rate`` is its own (a ``rate``
    given that differs is refused: nothing is resampled). ``hop``,
    ``window``: seconds; ``fmin``, ``fmax``: Hz; ``scale``: "mel" or "log";
    ``floor``: the quantile of each band's power over the recording that is
    subtracted from it (0.2, default; None or 0: none); ``compression``:
    None (band power, default), "cbrt" (its cube root) or "log"
    (``log(1 + power / (0.001 * mean power))``); ``normalize``: "recording"
    (default), "frame" or None.
    """
    if isinstance(path_or_array, (str, os.PathLike)):
        path = os.fspath(path_or_array)
        if not os.path.exists(path):
            _bad(f"{path}: no such file", "badFile")
        x, file_rate = _read_audio(path)
        if rate is not None and _positive(rate, "rate") != file_rate:
            _bad(f"rate={rate!r} differs from the sample rate of {path} ({file_rate:g} Hz); the features are "
                 f"computed at the file's own rate (leave rate out)")
        rate = file_rate
        name = path
    else:
        x = np.asarray(path_or_array)
        name = "samples"
        if rate is None:
            _bad("rate (the sample rate in Hz) is needed with an array of samples")
        rate = _positive(rate, "rate")
        if x.dtype.kind not in "fiu" or x.ndim not in (1, 2) or x.size == 0:
            _bad(f"samples must be a non-empty 1-D array (or samples x channels) of numbers, got "
                 f"{x.dtype} of shape {x.shape}")
        x = x.astype(np.float64).reshape(x.shape[0], -1)
        if not np.all(np.isfinite(x)):
            _bad("samples must be finite")
    bands = _whole(bands, "bands", 1)
    hop, window, fmin = _positive(hop, "hop"), _positive(window, "window"), _positive(fmin, "fmin")
    fmax = min(_positive(fmax, "fmax"), rate / 2)
    if not fmin < fmax:
        _bad(f"fmin ({fmin:g} Hz) must be below fmax ({fmax:g} Hz, at most half the sample rate {rate:g} Hz)")
    if normalize not in ("recording", "frame", None):
        _bad(f"normalize must be 'recording', 'frame' or None, got {normalize!r}")
    if compression not in (None, "cbrt", "log"):
        _bad(f"compression must be None, 'cbrt' or 'log', got {compression!r}")
    if floor is not None and (isinstance(floor, bool) or not isinstance(floor, (int, float, np.integer, np.floating))
                              or not 0 <= floor < 1):
        _bad(f"floor must be None or a quantile from 0 to below 1, got {floor!r}")
    step = hop * rate  # samples from one frame's start to the next (any real number)
    if step < 1:
        _bad(f"hop ({hop:g} s) must be at least one sample ({1 / rate:g} s at {rate:g} Hz)")
    N = max(2, int(round(window * rate)))
    n_fft = 1 << (N - 1).bit_length()
    mono = x.mean(axis=1) if x.shape[1] > 1 else x[:, 0]
    if mono.size == 0:
        _bad(f"{name}: no samples", "badFile")
    # Frame i starts at i * hop seconds, to the nearest sample.
    starts = np.floor(np.arange(int(math.ceil(mono.size / step)) + 1) * step + 0.5).astype(np.int64)
    starts = starts[starts < mono.size]
    frames = starts.size
    padded = np.zeros(int(starts[-1]) + N)
    padded[:mono.size] = mono
    win = np.hanning(N + 1)[:N]  # the periodic Hann window
    fb = filterbank(rate, n_fft, bands, fmin, fmax, scale).T
    out = np.empty((frames, bands))
    view = np.lib.stride_tricks.sliding_window_view(padded, N)
    for s in range(0, frames, 1024):  # in blocks: the spectra of a long file stay small
        spec = np.fft.rfft(view[starts[s:s + 1024]] * win, n=n_fft, axis=1)
        power = spec.real * spec.real + spec.imag * spec.imag
        out[s:s + 1024] = power @ fb
    power = np.clip(out, 0.0, None)
    if floor:
        # Each band's background: the level it exceeds (1 - floor) of the time.
        power = np.clip(power - np.quantile(power, floor, axis=0), 0.0, None)
    if compression == "cbrt":
        power = np.cbrt(power)
    elif compression == "log":
        mean = power.mean()
        power = np.log1p(power / (1e-3 * mean)) if mean > 0 else power
    return Features(_normalized(power, normalize), 1.0 / hop)


def _normalized(data, normalize):
    if normalize == "recording":
        mean = data.sum(axis=1).mean() if data.size else 0.0
        return data / mean if mean > 0 else data
    if normalize == "frame":
        s = data.sum(axis=1, keepdims=True)
        return np.divide(data, s, out=np.zeros_like(data), where=s > 0)
    return data


# ---- video ---------------------------------------------------------------------------


def _histograms(frames_rgb, levels):
    """Joint RGB histograms (fractions of the pixels) of uint8 frames."""
    out = []
    for f in frames_rgb:
        q = (f.reshape(-1, 3).astype(np.int64) * levels) // 256
        cell = (q[:, 0] * levels + q[:, 1]) * levels + q[:, 2]
        out.append(np.bincount(cell, minlength=levels ** 3) / cell.size)
    return out


def _scaled_size(w, h, width):
    if width is None or width >= w:
        return w, h
    return width, max(2, 2 * int(round(h * width / w / 2)))


def _video_av(path, levels, width):
    try:
        import av
    except ImportError:
        raise MissingPackageError("somri.features.video decodes with PyAV: install Debian's python3-av "
                                  "(apt-get install python3-av), or pass decoder='ffmpeg' with Debian's ffmpeg",
                                  "somri:missingPackage") from None
    try:
        with av.open(path) as c:
            if not c.streams.video:
                _bad(f"{path}: no video stream", "badFile")
            st = c.streams.video[0]
            rate = st.average_rate or st.guessed_rate
            w, h = _scaled_size(st.codec_context.width, st.codec_context.height, width)
            hists = []
            for fr in c.decode(st):
                img = fr.reformat(width=w, height=h, format="rgb24").to_ndarray()
                hists += _histograms([img], levels)
    except SomriError:
        raise
    except Exception as e:  # noqa: BLE001 - av raises its own error classes
        _bad(f"{path}: cannot decode video: {e}", "badFile")
    if rate is None:
        _bad(f"{path}: the video stream has no frame rate", "badFile")
    return hists, float(rate)


def _video_ffmpeg(path, levels, width):
    for tool in ("ffmpeg", "ffprobe"):
        if shutil.which(tool) is None:
            raise MissingPackageError(f"somri.features.video(decoder='ffmpeg') runs {tool}: install Debian's "
                                      f"ffmpeg (apt-get install ffmpeg)", "somri:missingPackage")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,avg_frame_rate,r_frame_rate", "-of", "json", path],
                           capture_output=True, text=True)
    try:
        st = json.loads(probe.stdout)["streams"][0]
        w0, h0 = int(st["width"]), int(st["height"])
    except (ValueError, KeyError, IndexError):
        _bad(f"{path}: cannot decode video: {probe.stderr.strip() or 'no video stream'}", "badFile")
    rate = None
    for key in ("avg_frame_rate", "r_frame_rate"):
        num, _, den = st.get(key, "0/0").partition("/")
        if den and float(den) > 0 and float(num) > 0:
            rate = float(num) / float(den)
            break
    if rate is None:
        _bad(f"{path}: the video stream has no frame rate", "badFile")
    w, h = _scaled_size(w0, h0, width)
    run = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-vf",
                          f"scale={w}:{h}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True)
    if run.returncode != 0:
        _bad(f"{path}: cannot decode video: {run.stderr.decode(errors='replace').strip()}", "badFile")
    size = w * h * 3
    n = len(run.stdout) // size
    frames = np.frombuffer(run.stdout[:n * size], dtype=np.uint8).reshape(n, h, w, 3)
    return _histograms(frames, levels), rate


def video(path, levels: int = 4, width: Optional[int] = 160, decoder: Optional[str] = None) -> Features:
    """Colour histograms of a video's frames: :class:`Features` of frames x
    ``levels ** 3`` (each row the fractions of the frame's pixels in the
    cells of a joint RGB histogram; see the module documentation) and the
    stream's frame rate.

    ``width``: pixels across each frame is scaled to first (None: as
    decoded); ``decoder``: "av" (``python3-av``), "ffmpeg" (the ``ffmpeg``
    and ``ffprobe`` programs, run with an argument list) or None (av when it
    is installed, else ffmpeg).
    """
    path = os.fspath(path)
    if not os.path.exists(path):
        _bad(f"{path}: no such file", "badFile")
    levels = _whole(levels, "levels", 1)
    if levels > 256:
        _bad(f"levels must be at most 256, got {levels}")
    if width is not None:
        width = _whole(width, "width", 2)
    if decoder is None:
        try:
            import av  # noqa: F401
            decoder = "av"
        except ImportError:
            decoder = "ffmpeg"
    if decoder == "av":
        hists, rate = _video_av(path, levels, width)
    elif decoder == "ffmpeg":
        hists, rate = _video_ffmpeg(path, levels, width)
    else:
        _bad(f"decoder must be 'av', 'ffmpeg' or None, got {decoder!r}")
    if not hists:
        _bad(f"{path}: no video frames", "badFile")
    return Features(np.array(hists, dtype=np.float64), rate)


def load(path, audio: Optional[dict] = None, video: Optional[dict] = None) -> Features:
    """:func:`audio` or :func:`video` of a file, by its suffix
    (:data:`AUDIO_SUFFIXES`, :data:`VIDEO_SUFFIXES`), with the keyword
    arguments ``audio`` or ``video`` (a dict each) of that kind."""
    suffix = os.path.splitext(os.fspath(path))[1].lower()
    if suffix in AUDIO_SUFFIXES:
        return _audio(path, **(audio or {}))
    if suffix in VIDEO_SUFFIXES:
        return _video(path, **(video or {}))
    _bad(f"{os.fspath(path)}: not a media file (expected one of {', '.join(MEDIA_SUFFIXES)})", "badFile")


_audio, _video = audio, video  # load's arguments take these names
