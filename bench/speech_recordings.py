#!/usr/bin/python3
"""Two espeak-ng recordings, as the workload of the index's table.

Recording A is random utterances (words of a small vocabulary, each
utterance with its own voice, speed and pitch) of two voices; recording B
the same of two other voices. With --copy, an excerpt of A (COPY frames from
frame AT) is mixed into B at frame AT - SHIFT, 6 dB quieter, with white
noise 50 dB under the excerpt's level. Features: BANDS mel bands of the
power spectrum (25 ms Hann window, hop 1/RATE s, 60 Hz - 8 kHz), their
cube roots. Writes three int32 (M, n1, n2) and the integral images of A and B
(float32, n + 1 columns of M, column j at offset j * M, running sums in
float32 frame by frame):

    /usr/bin/python3 bench/speech_recordings.py OUT.bin N1 N2 [--rate 50]
        [--bands 40] [--copy 500 --at 1800 --shift 1500] [--seed 1]
"""
import argparse
import os
import struct
import subprocess
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from speech_pair import mel_filters

SENTENCES = [
    "a long time ago in a small village by the sea there lived an old fisherman",
    "he went out every morning before sunrise and came back late in the evening",
    "his boat was always full of silver fish and the children ran to meet him",
    "yesterday the committee met to discuss the budget for the coming year",
    "after many hours of careful debate they finally agreed on a modest plan",
    "nobody really liked it but everybody could accept it in the end",
    "the quick brown fox jumps over the lazy dog while seven wizards judge",
    "rain kept falling on the roofs of the quiet town below the hills",
    "the train to the capital leaves at half past nine from the second platform",
    "please remember to bring your own lunch and a warm coat for the trip",
    "the museum opens its new gallery of old maps and instruments next week",
    "a small orchestra played in the park until the sun went down",
    "she wrote three letters to her brother but never sent a single one",
    "the recipe needs two eggs a cup of flour and a pinch of salt",
    "engineers measured the bridge every spring to see whether it had moved",
    "the library keeps its rarest books in a cold room under the stairs",
    "our neighbours painted their house blue and planted roses by the gate",
    "the market was crowded with people buying fruit cheese and fresh bread",
    "a storm crossed the mountains during the night and closed the roads",
    "the teacher asked the class to describe the colour of the evening sky",
]
VOICES_A = ["en-us", "en-us+m3"]
VOICES_B = ["en-gb+f3", "en-gb+f2"]
WIN_S = 0.025


WORDS = sorted({w for t in SENTENCES for w in t.split()})


def utterances(voices, seconds, rng):
    """Random utterances (8 to 16 words of the sentences' vocabulary), each
    with its own voice, speed and pitch, enough for the given length."""
    out, total = [], 0.0
    while total < seconds:
        words = rng.choice(WORDS, size=int(rng.integers(8, 17)))
        out.append((str(rng.choice(voices)), " ".join(words), int(rng.integers(150, 200)),
                    int(rng.integers(30, 71)), float(rng.uniform(0.15, 0.6))))
        total += len(words) * 0.33 + out[-1][4]
    return out


def reading(voices, seconds, tmp, rng):
    """Utterances one after another with short pauses, cut to the length."""
    todo = utterances(voices, seconds * 1.1, rng)

    def one(k):
        voice, text, speed, pitch, _ = todo[k]
        path = os.path.join(tmp, "u%d.wav" % k)
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(path) as w:
            fs = w.getframerate()
            x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32)
        os.remove(path)
        return x / 32768.0, fs

    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        said = list(pool.map(one, range(len(todo))))
    fs = said[0][1]
    parts = []
    for (x, _), u in zip(said, todo):
        parts += [x, np.zeros(int(fs * u[4]), dtype=np.float32)]
    x = np.concatenate(parts)
    if len(x) < seconds * fs:
        x = np.pad(x, (0, int(seconds * fs) - len(x)))
    return x[: int(seconds * fs)], fs


def features(x, fs, n, rate, M):
    win, hop = int(round(WIN_S * fs)), fs / rate
    nfft = 1 << (win - 1).bit_length()
    w = np.hanning(win)
    starts = np.round(np.arange(n) * hop).astype(np.int64)
    x = np.pad(x, (0, max(0, int(starts[-1]) + win - len(x))))
    F = mel_filters(fs, nfft, M).T
    E = np.empty((n, M))
    for a in range(0, n, 20000):  # in chunks: long recordings
        s = starts[a:a + 20000]
        P = np.abs(np.fft.rfft(x[s[:, None] + np.arange(win)[None, :]] * w, nfft, axis=1)) ** 2
        E[a:a + len(s)] = P @ F
    # Cube roots of the band energies: a gain scales every frame's bins by
    # one factor, which the normalised histograms do not see.
    return np.cbrt(E).astype(np.float32)


def integral(F):
    # Running sums in float32, frame by frame (np.cumsum in float32 adds in
    # the same order).
    S = np.zeros((F.shape[0] + 1, F.shape[1]), dtype=np.float32)
    np.cumsum(F.astype(np.float32), axis=0, dtype=np.float32, out=S[1:])
    return S


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("n1", type=int)
    ap.add_argument("n2", type=int)
    ap.add_argument("--rate", type=float, default=50.0)
    ap.add_argument("--bands", type=int, default=40)
    ap.add_argument("--copy", type=int, default=0)
    ap.add_argument("--at", type=int, default=1800)
    ap.add_argument("--shift", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    with tempfile.TemporaryDirectory() as tmp:
        xa, fs = reading(VOICES_A, a.n1 / a.rate + 0.1, tmp, rng)
        xb, _ = reading(VOICES_B, a.n2 / a.rate + 0.1, tmp, rng)
    if a.copy:
        hop = fs / a.rate
        s0, s1 = int(a.at * hop), int((a.at + a.copy) * hop)
        d0 = int((a.at - a.shift) * hop)
        piece = xa[s0:s1] * 10 ** (-6 / 20)
        level = np.sqrt(np.mean(piece ** 2))
        piece = piece + rng.normal(0.0, level * 10 ** (-50 / 20), piece.size)
        xb = xb.copy()
        xb[d0:d0 + piece.size] = piece
    images = [integral(features(x, fs, n, a.rate, a.bands)) for x, n in ((xa, a.n1), (xb, a.n2))]
    with open(a.out, "wb") as f:
        f.write(struct.pack("<iii", a.bands, a.n1, a.n2))
        for S in images:
            f.write(S.tobytes())


if __name__ == "__main__":
    main()
