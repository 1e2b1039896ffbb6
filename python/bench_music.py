"""Planted copies in real music: does the README's whole-extent recipe find
them, and how much of them?

The music: Debian's music-on-hold tracks (asterisk-moh-opsound-wav, five
tracks at 8 kHz) and game music (asc-music, three tracks at 22.05 kHz), 8
tracks in all, read as they are installed. Each case takes a recording A
(a stretch of one track) and a recording B of another length (a stretch of
another track), copies a 10-20 s excerpt of A into B far from its place
(at least 25 s from where it lies in A), 3 % faster or slower or less,
its gain changed, with white noise 15 dB under the excerpt's level added to
the copy, and runs the default features (somri.features.audio), the exact
search and the recipe: the closest 6-7 s at any offset, then
``longest=True`` with ``slack=16`` s and no ``max_distance`` (the limit
derived from the material). Found: the first result lies on the copy (at
least half of each segment inside it); IoU: of the longest result with the
copy, in A and in B.

    PYTHONPATH=build/python /usr/bin/python3 python/bench_music.py [--install] [--write-readme]

By hand, not part of ``make test``: ``--install`` installs the two packages
with apt-get (about 24 MB; root), ``--write-readme`` puts the table into
python/README.md. About a minute.
"""

import math
import os
import subprocess
import sys
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree's python/ holds the package without its extension: take the built one.
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

import somri  # noqa: E402
from somri import features  # noqa: E402

BEGIN, END = "<!-- bench-music:begin -->", "<!-- bench-music:end -->"
PACKAGES = {"asterisk-moh-opsound-wav": "/usr/share/asterisk/moh",
            "asc-music": "/usr/share/games/asc/music"}
TRACKS = ["macroform-cold_day.wav", "macroform-robot_dity.wav", "macroform-the_simplicity.wav",
          "manolo_camp-morning_coffee.wav", "reno_project-system.wav",
          "frontiers.mp3", "machine_wars.mp3", "time_to_strike.mp3"]
L, T, SLACK = 6.0, 1.0, 16.0  # seconds


def track_paths(install):
    paths = []
    for name in TRACKS:
        d = next(d for p, d in PACKAGES.items() if name.endswith(".wav") == (p == "asterisk-moh-opsound-wav"))
        paths.append(os.path.join(d, name))
    missing = [p for p, d in PACKAGES.items() if not os.path.isdir(d)]
    if missing and install:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], check=True)
    elif missing:
        sys.exit(f"the music is in Debian's {', '.join(missing)}: install it (apt-get install {' '.join(missing)}) "
                 f"or run with --install")
    return paths


def read(path):
    import soundfile

    x, rate = soundfile.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1), float(rate)


def resampled(x, rate_in, rate_out, speed):
    """x played ``speed`` times as fast, at ``rate_out`` (linear
    interpolation: pitch and tempo change together, as a faster tape)."""
    n = int(round(x.size / speed * rate_out / rate_in))
    t = np.arange(n) * (speed * rate_in / rate_out)
    return np.interp(t, np.arange(x.size), x)


def cases(paths, rng):
    """Ten cases: (name, A, B, rate of B, where the excerpt is in A and in B,
    seconds, speed, gain in dB)."""
    audio = {p: read(p) for p in paths}
    speeds = [1.03, 0.97, 1.015, 0.98, 1.0, 1.025, 0.975, 1.03, 0.97, 1.01]
    gains = [-6.0, 3.0, -3.0, -9.0, 0.0, -6.0, 2.0, -4.0, -8.0, 1.0]
    for i in range(10):
        src, host = paths[i % 8], paths[(i + 3) % 8]
        xa, ra = audio[src]
        xb, rb = audio[host]
        la = min(xa.size / ra - 5, 110.0 + 10 * (i % 3))  # A: a stretch of the source track
        lb = min(xb.size / rb - 5, 80.0 + 15 * (i % 4))  # B: of another length
        a = xa[int(5 * ra):int((5 + la) * ra)]
        b = xb[int(5 * rb):int((5 + lb) * rb)].copy()
        length = 10.0 + (7 * i) % 11  # 10 to 20 s
        p = float(rng.uniform(5, la - length - 5))
        excerpt = a[int(p * ra):int(p * ra) + int(length * ra)]
        copy = resampled(excerpt, ra, rb, speeds[i]) * 10 ** (gains[i] / 20)
        far = [q for q in np.arange(3.0, lb - copy.size / rb - 3, 0.5) if abs(q - p) >= 25]
        q = float(rng.choice(far))
        level = np.sqrt(np.mean(copy ** 2))
        copy = copy + rng.standard_normal(copy.size) * level * 10 ** (-15 / 20)
        j = int(q * rb)
        b[j:j + copy.size] = copy
        name = f"{os.path.basename(src).split('.')[0]} -> {os.path.basename(host).split('.')[0]}"
        yield (name, a, ra, b, rb, (p, p + length), (q, q + copy.size / rb), speeds[i], gains[i])


def _inside(seg, truth):
    return max(0.0, min(seg[1], truth[1]) - max(seg[0], truth[0])) / (seg[1] - seg[0])


def _iou(x, y):
    inter = max(0.0, min(x[1], y[1]) - max(x[0], y[0]))
    return inter / ((x[1] - x[0]) + (y[1] - y[0]) - inter)


def run(install=False):
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(30)
    rows, found, whole = [], 0, 0
    n = 0
    for name, a, ra, b, rb, ta, tb, speed, gain in cases(track_paths(install), rng):
        n += 1
        fa, fb = features.audio(a, rate=ra), features.audio(b, rate=rb)
        fps = fa.frame_rate
        t0 = time.perf_counter()
        (first,) = somri.find_segments(fa.data, fb.data, L=L, T=T, max_offset=math.inf, frame_rate=fps)
        t1 = time.perf_counter()
        ms = somri.find_segments(fa.data, fb.data, L=L, T=T, max_offset=math.inf, slack=SLACK, frame_rate=fps,
                                 longest=True)
        t2 = time.perf_counter()
        w = ms[0]
        hit = _inside(first.seconds[0], ta) >= 0.5 and _inside(first.seconds[1], tb) >= 0.5
        ious = (_iou(w.seconds[0], ta), _iou(w.seconds[1], tb))
        found += hit
        whole += min(ious) >= 0.8
        rows.append(f"| {name} | {fa.data.shape[0] / fps:.0f} / {fb.data.shape[0] / fps:.0f} | "
                    f"{ta[1] - ta[0]:.0f} s at {ta[0]:.1f} / {tb[0]:.1f} | {100 * (speed - 1):+.1f} % | "
                    f"{gain:+.0f} dB | "
                    f"{'yes' if hit else 'no'} | {ious[0]:.2f} / {ious[1]:.2f} | "
                    f"{ms.limit.max_distance / ms.limit.first:.2f} | {t1 - t0:.2f} + {t2 - t1:.2f} |")
    head = (f"{n} planted copies in 8 tracks of Debian's asterisk-moh-opsound-wav and asc-music; default "
            f"features (32 mel bands, 60 Hz - 4 kHz, 50 frames a second); L = {L:g} s, T = {T:g} s, any offset; "
            f"longest with slack {SLACK:g} s and the automatic limit; the exact search on {os.cpu_count()} cores, "
            f"Python {sys.version.split()[0]}. Found: the first result on the copy in both recordings: "
            f"{found} of {n}; longest with IoU >= 0.8 in both: {whole} of {n}.")
    lines = ["| case (A -> B) | A / B s | excerpt, in A / in B (s) | speed | gain | first on the copy | "
             "IoU A / B | limit / first | time s (first + longest) |",
             "|---|---:|---|---:|---:|---|---:|---:|---:|"] + rows
    return head + "\n\n" + "\n".join(lines)


def main(argv):
    text = run(install="--install" in argv)
    print(text)
    if "--write-readme" in argv:
        path = os.path.join(HERE, "README.md")
        with open(path) as f:
            doc = f.read()
        i, j = doc.index(BEGIN) + len(BEGIN), doc.index(END)
        with open(path, "w") as f:
            f.write(doc[:i] + "\n" + text + "\n" + doc[j:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
