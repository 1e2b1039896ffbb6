#!/usr/bin/python3
"""Two espeak-ng recordings sharing a phrase, as the bench's speech workload.

Each recording is an own preamble, the common phrase and an own ending,
spoken by its own voice; silence is inserted so that the phrase begins at
9.0 s in the first recording and at 9.3 s in the second (30 frames apart,
within the bench's T = 60). Features: 64 mel bands of the power spectrum
(25 ms Hann window, 10 ms hop), in dB above a floor 80 dB below the
recording's loudest band value, clipped at 0. Writes the integral images of
both (M = 64 rows, n + 1 columns, float32, column j at offset j * M) after
a header of two int32 (M, n):

    /usr/bin/python3 bench/speech_pair.py OUT.bin [n]
"""
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

PHRASE = ("the quick brown fox jumps over the lazy dog while seven wizards "
          "quietly judge the boxing match")
TEXTS = [
    ("en-us", "a long time ago in a small village by the sea there lived an old "
              "fisherman who went out every morning before sunrise and came back "
              "late in the evening with a boat full of silver fish",
     "and then everyone went home to sleep because the night was cold and "
     "dark and the wind was blowing hard across the empty fields and hills "
     "while the rain kept falling on the roofs of the quiet town below"),
    ("en-gb+f3", "yesterday the committee met to discuss the budget for next year "
                 "and after many hours of careful debate they finally agreed on a "
                 "plan that nobody really liked but everybody could accept",
     "the meeting closed with a short speech about patience and the value of "
     "hard work and then the members walked out into the sunny afternoon "
     "to find something to eat in one of the cafes near the old bridge"),
]
M, HOP_S, WIN_S, FLOOR_DB = 64, 0.010, 0.025, 80.0


def say(voice, text, tmp):
    path = os.path.join(tmp, "x.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-w", path, text], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(path) as w:
        fs = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
    return x / 32768.0, fs


def recording(voice, pre, post, start_s, total_s, tmp):
    a, fs = say(voice, pre, tmp)
    p, _ = say(voice, PHRASE, tmp)
    b, _ = say(voice, post, tmp)
    start = int(round(start_s * fs))
    if len(a) > start:
        a = a[len(a) - start:]
    x = np.concatenate([np.zeros(start - len(a)), a, p, b])
    n = int(round(total_s * fs))
    return (np.pad(x, (0, max(0, n - len(x))))[:n]), fs


def mel_filters(fs, nfft, bands=M):
    """Triangular mel filters of 60 Hz - 8 kHz (bands x nfft // 2 + 1)."""
    mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    imel = lambda m: 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    pts = imel(np.linspace(mel(60.0), mel(min(8000.0, fs / 2)), bands + 2))
    f = np.arange(nfft // 2 + 1) * fs / nfft
    F = np.zeros((bands, f.size))
    for k in range(bands):
        lo, c, hi = pts[k], pts[k + 1], pts[k + 2]
        F[k] = np.clip(np.minimum((f - lo) / (c - lo), (hi - f) / (hi - c)), 0.0, None)
    return F


def features(x, fs, n):
    win, hop = int(round(WIN_S * fs)), int(round(HOP_S * fs))
    nfft = 1 << (win - 1).bit_length()
    w = np.hanning(win)
    x = np.pad(x, (0, max(0, (n - 1) * hop + win - len(x))))
    frames = np.stack([x[j * hop:j * hop + win] * w for j in range(n)])
    P = np.abs(np.fft.rfft(frames, nfft, axis=1)) ** 2
    E = P @ mel_filters(fs, nfft).T                       # n x M
    db = 10.0 * np.log10(E + 1e-12)
    return np.maximum(db - (db.max() - FLOOR_DB), 0.0).astype(np.float32)


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    total_s = n * HOP_S + 0.1
    images = []
    with tempfile.TemporaryDirectory() as tmp:
        for (voice, pre, post), start in zip(TEXTS, (9.0, 9.3)):
            x, fs = recording(voice, pre, post, start, total_s, tmp)
            F = features(x, fs, n)
            S = np.zeros((n + 1, M), dtype=np.float32)
            acc = np.zeros(M, dtype=np.float32)
            for j in range(n):  # running sums in float32, frame by frame
                acc = (acc + F[j]).astype(np.float32)
                S[j + 1] = acc
            images.append(S)
    with open(out, "wb") as f:
        f.write(struct.pack("<ii", M, n))
        for S in images:
            f.write(S.tobytes())


if __name__ == "__main__":
    main()
