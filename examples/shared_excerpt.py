"""A worked example: where does one recording reuse a stretch of another?

Two synthetic music tracks (a minute and 50 s at 16 kHz: notes of a few
harmonics, percussive noise bursts, a noise floor) become band energies at
50 frames per second with ``somri.features.audio`` (32 mel bands from 60 Hz
to 4 kHz, each band's background removed; for files:
``somri.features.audio("a.wav")``). A 10 s
excerpt of the first (from 30 s) is mixed into the second at 8 s, 6 dB
quieter and with noise. We know three things and the parameters follow:

* the shortest shared stretch worth finding: 6 s -> ``L="6s"``;
* it may lie anywhere in either track -> ``max_offset=math.inf``;
* a found segment may be up to 1 s longer than that -> ``slack="1s"``.

The first search returns the closest 6-7 s inside the excerpt. The second
returns the longest candidate (``longest=True``, with ``slack="6s"`` so that
up to 12 s are candidates) within a distance limit it derives from the
material (no ``max_distance`` given: the closest pair's distance and the
background's, the best of the pairs that leave its neighbourhood; the
result's ``limit`` says which): the excerpt's whole extent.

    PYTHONPATH=build/python python3 examples/shared_excerpt.py
"""

import math
import sys
import time

import numpy as np

import somri
from somri import features

RATE = 16000          # samples per second
NOISE = 0.001  # the copy's added noise


def track(rng, seconds):
    """Sections of 3-8 s, each in its own key, register, tempo and timbre:
    notes of a few harmonics with decaying envelopes, percussive noise
    bursts now and then, a noise floor."""
    n = int(seconds * RATE)
    x = rng.normal(0, 0.003, n)
    modes = ([0, 2, 4, 7, 9], [0, 2, 3, 5, 7, 8, 10], [0, 3, 5, 7, 10], [0, 2, 4, 5, 7, 9, 11])
    t = 0
    while t < n:
        end = min(n, t + int(rng.uniform(3, 8) * RATE))
        root = 55 * 2 ** (rng.integers(0, 12) / 12) * 2 ** rng.integers(0, 4)
        scale = root * 2 ** (np.array(modes[rng.integers(0, len(modes))]) / 12)
        beat = rng.uniform(0.12, 0.5)
        harmonics = rng.uniform(0.1, 1, rng.integers(2, 9))
        harmonics = harmonics * np.exp(-np.arange(len(harmonics)) * rng.uniform(0.1, 1))
        drums = rng.uniform(0, 0.6)
        while t < end:
            dur = min(int(beat * rng.choice([0.5, 1, 1, 2]) * RATE), end - t)
            f0 = rng.choice(scale) * rng.choice([1, 2])
            tt = np.arange(dur) / RATE
            env = np.exp(-tt * rng.uniform(2, 8)) * np.minimum(1, tt * 200)
            note = sum(a * np.sin(2 * np.pi * f0 * (h + 1) * tt) for h, a in enumerate(harmonics) if f0 * (h + 1) < 7600)
            x[t:t + dur] += 0.3 * env * note
            if rng.random() < drums:
                k = min(int(0.05 * RATE), dur)
                x[t:t + k] += rng.normal(0, 0.2, k) * np.exp(-np.arange(k) / (0.01 * RATE))
            t += dur
    return x


def recordings(seed=7):
    """The two tracks' features, and where the excerpt is in each (seconds)."""
    rng = np.random.default_rng(seed)
    a = track(rng, 60.0)
    b = track(rng, 50.0)
    at_a, at_b, length = 30.0, 8.0, 10.0
    i, j, k = int(at_a * RATE), int(at_b * RATE), int(length * RATE)
    b[j:j + k] = 0.5 * a[i:i + k] + rng.normal(0, NOISE, k)  # -6 dB, with noise
    fa, fb = features.audio(a, rate=RATE), features.audio(b, rate=RATE)
    return fa, fb, (at_a, at_a + length), (at_b, at_b + length)


def main():
    fa, fb, true_a, true_b = recordings()
    fps = fa.frame_rate
    fa, fb = fa.data, fb.data
    print(f"features: {fa.shape[0]} and {fb.shape[0]} frames x {fa.shape[1]} bands at {fps:g} frames/s")
    print(f"the excerpt: {true_a[0]:.1f}-{true_a[1]:.1f} s of track A, {true_b[0]:.1f}-{true_b[1]:.1f} s of B")
    t0 = time.perf_counter()
    # What we know: the shortest stretch worth finding (6 s), that it may lie
    # anywhere (any offset), and that 1 s of slack in its length will do.
    (m,) = somri.find_segments(fa, fb, L=6, T=1, max_offset=math.inf, slack=1, frame_rate=fps)  # seconds
    # The whole extent: up to 12 s long, within a limit derived from the
    # closest pair's distance and the background's (unrelated music's).
    t1 = time.perf_counter()
    ws = somri.find_segments(fa, fb, L=6, T=1, max_offset=math.inf, slack=6, frame_rate=fps, longest=True)
    (w,) = ws
    t2 = time.perf_counter()
    print(ws.limit.message())
    for name, r, dt in (("closest", m, t1 - t0), ("longest", w, t2 - t1)):
        (a0, a1), (b0, b1) = r.seconds
        print(f"{name}: A {a0:.2f}-{a1:.2f} s, B {b0:.2f}-{b1:.2f} s, distance {r.distance:.4f}, "
              f"overlap with the excerpt (IoU) {iou(r.seconds[0], true_a):.2f} / {iou(r.seconds[1], true_b):.2f} "
              f"({dt:.2f} s)")
    return m, w, true_a, true_b, ws.limit


def iou(a, b):
    """Intersection over union of two (start, stop) intervals."""
    inter = max(0.0, min(a[1], b[1]) - max(a[0], b[0]))
    return inter / ((a[1] - a[0]) + (b[1] - b[0]) - inter)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
