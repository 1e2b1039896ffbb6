"""How the audio features' choices decide whether a copy is found: the
default of somri.features.audio (band power, each band's background
removed) against the cube root and the logarithm, with and without the
background removed, on two fixtures written here:

* speech: six espeak-ng sentences; recording A holds sentence k between two
  others, recording B (the same sentence after other speech, 16 kHz) holds
  it with white noise 0, 6 or 12 dB under the sentence's level. Found: the
  first result (L = 1 s or 2 s, any offset) lies on the sentence in both
  (at least 80 % of each segment inside it).
* music: the synthetic tracks of examples/shared_excerpt.py (a 10 s excerpt
  of A mixed into B 6 dB quieter) with noise of standard deviation 0.001,
  0.01 or 0.03 added to the copy, three seeds. Found: the README's recipe
  (the closest 6-7 s, then longest=True with slack 6 s and three times its
  distance) gives IoU >= 0.8 in both tracks.

    PYTHONPATH=build/python /usr/bin/python3 python/bench_features.py [--write-readme]

About a minute; --write-readme puts the table into python/README.md.
"""

import math
import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree's python/ holds the package without its extension: take the built one.
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

import somri  # noqa: E402
from somri import features  # noqa: E402

ROOT = os.path.dirname(HERE)
BEGIN, END = "<!-- bench-features:begin -->", "<!-- bench-features:end -->"

TEXTS = ["a bright orange kite drifted slowly over the quiet harbour",
         "numbers seven and twelve were written on the old wooden door",
         "the committee will meet again on thursday to discuss the budget",
         "please remember to water the plants before you leave for the weekend",
         "several small boats were tied along the northern edge of the lake",
         "he opened the window and listened to the rain falling on the roof"]


def _background(P, q=0.2):
    return np.clip(P - np.quantile(P, q, axis=0), 0, None)


VARIANTS = {  # name -> from the band power (frames x bands, 60 Hz - 4 kHz) to the features
    "power, background removed (default)": lambda P: _background(P),
    "power": lambda P: P,
    "cube root, background removed": lambda P: np.cbrt(_background(P)),
    "cube root": np.cbrt,
    "log": lambda P: np.log1p(P / (1e-3 * P.mean())),
}


def _power(x, rate):
    return features.audio(x, rate=rate, floor=None, normalize=None).data


def _overlap(seg, truth):
    return max(0.0, min(seg[1], truth[1]) - max(seg[0], truth[0])) / (seg[1] - seg[0])


def _iou(a, b):
    inter = max(0.0, min(a[1], b[1]) - max(a[0], b[0]))
    return inter / ((a[1] - a[0]) + (b[1] - b[0]) - inter)


def speech_cases():
    import soundfile

    with tempfile.TemporaryDirectory() as d:
        wav = []
        for k, t in enumerate(TEXTS):
            subprocess.run(["espeak-ng", "-s", "150", "-w", os.path.join(d, f"{k}.wav"), t], check=True)
            x, rate = soundfile.read(os.path.join(d, f"{k}.wav"))
            wav.append(x)
    rng = np.random.default_rng(1)
    for snr in (12, 6, 0):
        for k in range(len(TEXTS)):
            s, o1, o2, o3, o4 = (wav[(k + i) % len(wav)] for i in range(5))
            a = np.concatenate([o1, np.zeros(rate // 2), s, np.zeros(rate // 2), o2])
            b = np.concatenate([o3, o4[:2 * rate], np.zeros(rate // 3), s, np.zeros(rate // 2), o4[2 * rate:]])
            ta = (o1.size + rate // 2) / rate
            tb = (o3.size + min(2 * rate, o4.size) + rate // 3) / rate
            rms = np.sqrt(np.mean(s ** 2))
            b = b + rng.standard_normal(b.size) * rms * 10 ** (-snr / 20)
            yield f"speech, noise {snr} dB under it", a, b, rate, (ta, ta + s.size / rate), (tb, tb + s.size / rate)


def music_cases():
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    import shared_excerpt as ex

    for noise in (0.001, 0.01, 0.03):
        for seed in (7, 8, 9):
            rng = np.random.default_rng(seed)
            a = ex.track(rng, 60.0)
            b = ex.track(rng, 50.0)
            i, j, k = int(30 * ex.RATE), int(8 * ex.RATE), int(10 * ex.RATE)
            b[j:j + k] = 0.5 * a[i:i + k] + rng.normal(0, noise, k)
            yield f"music, copy's noise {noise:g}", a, b, ex.RATE, (30.0, 40.0), (8.0, 18.0)


def run():
    warnings.simplefilter("ignore")
    found, total, seconds = {}, {}, {}
    for group, cases, test in (("speech", speech_cases(), "speech"), ("music", music_cases(), "music")):
        for label, a, b, rate, ta, tb in cases:
            Pa, Pb = _power(a, rate), _power(b, rate)
            for name, f in VARIANTS.items():
                fa, fb = f(Pa), f(Pb)
                t0 = time.perf_counter()
                if test == "speech":
                    for L in (1.0, 2.0):
                        m = somri.find_segments(fa, fb, L=L, T=0.2, max_offset=math.inf, frame_rate=50)[0]
                        ok = _overlap(m.seconds[0], ta) >= 0.8 and _overlap(m.seconds[1], tb) >= 0.8
                        key = (f"{label}, L = {L:g} s", name)
                        found[key] = found.get(key, 0) + ok
                        total[key] = total.get(key, 0) + 1
                else:
                    (m,) = somri.find_segments(fa, fb, L=6, T=1, max_offset=math.inf, slack=1, frame_rate=50)
                    (w,) = somri.find_segments(fa, fb, L=6, T=1, max_offset=math.inf, slack=6, frame_rate=50,
                                               longest=True, max_distance=3 * m.distance)
                    ok = _iou(w.seconds[0], ta) >= 0.8 and _iou(w.seconds[1], tb) >= 0.8
                    key = (label, name)
                    found[key] = found.get(key, 0) + ok
                    total[key] = total.get(key, 0) + 1
                seconds[name] = seconds.get(name, 0.0) + time.perf_counter() - t0
    rows = list(dict.fromkeys(k[0] for k in found))
    lines = ["| case | " + " | ".join(VARIANTS) + " |", "|---|" + "---:|" * len(VARIANTS)]
    for r in rows:
        lines.append(f"| {r} | " + " | ".join(f"{found[(r, v)]}/{total[(r, v)]}" for v in VARIANTS) + " |")
    lines.append("| search time, all cases (s) | " + " | ".join(f"{seconds[v]:.1f}" for v in VARIANTS) + " |")
    head = (f"Bands of 60 Hz - 4 kHz (32 mel bands, 50 frames a second); distance l1; the exact search on "
            f"{os.cpu_count()} cores. Machine: {os.cpu_count()} cores, Python {sys.version.split()[0]}.")
    return head + "\n\n" + "\n".join(lines)


def main(argv):
    text = run()
    print(text)
    if "--write-readme" in argv:
        path = os.path.join(HERE, "README.md")
        with open(path) as f:
            doc = f.read()
        pre, rest = doc.split(BEGIN, 1)
        _, post = rest.split(END, 1)
        with open(path, "w") as f:
            f.write(pre + BEGIN + "\n" + text + "\n" + END + post)


if __name__ == "__main__":
    main(sys.argv[1:])
