#!/usr/bin/python3
"""Benchmark of corpus runs: every pair of a synthetic collection on 1, 2, 4
and all local workers, with threads and with processes (one thread per
pair's search), and once more on all workers with the journal written
(its cost: one synced write per pair).

    PYTHONPATH=build/python /usr/bin/python3 python/bench_corpus.py [--write-readme]
    PYTHONPATH=build/python /usr/bin/python3 python/bench_corpus.py --top [--write-readme]

--top: the table of top pairs (--top 3 against the full run, 1 and all
workers, T=30 and T=60, a collection of scenes with three planted shared
segments) and of the distance limit (one unrelated pair with max_distance
below its optimum against the same pair without a limit).

Each run must give the same table as the single-worker run (checked). With
--write-readme the table replaces the section between the benchmark markers
in python/README.md, and the sentence that the top-level README.md gives
(between its corpus-timing markers) is written from the same run, so the two
files always quote one set of figures. --sync-readme writes that sentence
again from the table python/README.md holds, without running anything.
"""

import argparse
import contextlib
import io
import os
import platform
import re
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree's somri/ has no compiled extension: use the built or
# installed package (PYTHONPATH=build/python), not the directory of this script.
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
TOP_BEGIN, TOP_END = "<!-- corpus-timing:begin -->", "<!-- corpus-timing:end -->"
TOP_README = os.path.join(HERE, os.pardir, "README.md")


def _replace_between(path, begin, end, text):
    with open(path) as f:
        doc = f.read()
    if begin not in doc or end not in doc:
        sys.exit(f"bench: no markers {begin} ... {end} in {path}")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(head + begin + text + end + tail)
    print(f"written to {path}")


def _read_table(path):
    """The run's description and rows (executor, workers, seconds) of the
    table between the benchmark markers of ``path``."""
    with open(path) as f:
        doc = f.read()
    block = doc.split(BEGIN, 1)[1].split(END, 1)[0]
    rows = [(m.group(1).strip(), int(m.group(2)), float(m.group(3)))
            for m in re.finditer(r"^\| ([a-z +]+) \| (\d+) \| ([\d.]+) \|", block, re.M)]
    head = block.strip().splitlines()[0]
    return head, rows


def top_sentence(head, rows):
    """README.md's sentence: the pairs of the run, one worker's time and the
    fastest time on all workers, and where the whole table is."""
    m = re.match(r"(\d+) sequences of (\d+) frames, (\d+) bins: (\d+) pairs", head)
    n, frames, bins, pairs = m.groups()
    one = min(t for e, w, t in rows if w == 1)
    cores = max(w for e, w, t in rows)
    best = min((t, e) for e, w, t in rows if w == cores and "journal" not in e)
    return (f"all {pairs} pairs of {n} sequences ({frames} frames, {bins} bins) take {one:.1f} s on one worker "
            f"and {best[0]:.2f} s on {cores} {best[1]} (table and setup in "
            f"[python/README.md](python/README.md#benchmark), written by `python/bench_corpus.py`)")


def collection(n, frames, bins, seed):
    rng = np.random.default_rng(seed)
    return {f"seq{k:02d}": rng.integers(0, 8, size=(frames, bins)).astype(np.float64) for k in range(n)}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sequences", type=int, default=20)
    p.add_argument("--frames", type=int, default=1000)
    p.add_argument("--bins", type=int, default=32)
    p.add_argument("--L", type=int, default=50)
    p.add_argument("--T", type=int, default=10)
    p.add_argument("--n-results", type=int, default=2)
    p.add_argument("--search", default="exact", choices=("exact", "bestfirst"))
    p.add_argument("--max-iter", type=int, default=None, help="default: no limit")
    p.add_argument("--dist", default="l1")
    p.add_argument("--executors", default="threads,processes")
    p.add_argument("--repeat", type=int, default=1, help="runs per setting; the fastest is reported")
    p.add_argument("--write-readme", action="store_true")
    p.add_argument("--sync-readme", action="store_true",
                   help="only write README.md's sentence from the table in python/README.md")
    a = p.parse_args()
    if a.sync_readme:
        _replace_between(TOP_README, TOP_BEGIN, TOP_END, top_sentence(*_read_table(os.path.join(HERE, "README.md"))))
        return
    from somri.corpus import corpus_search

    cores = os.cpu_count() or 1
    workers = sorted({w for w in (1, 2, 4, cores) if w <= cores})
    seqs = collection(a.sequences, a.frames, a.bins, seed=1)
    params = dict(L=a.L, T=a.T, n_results=a.n_results, distance=a.dist, search=a.search, max_iter=a.max_iter,
                  progress=False)
    n_pairs = a.sequences * (a.sequences - 1) // 2

    results = []  # (executor, workers, seconds)
    reference = None
    settings = [(ex, w, False) for ex in a.executors.split(",") for w in workers]
    settings.append((a.executors.split(",")[0], cores, True))
    for ex, w, journal in settings:
        best = None
        for _ in range(a.repeat):
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "t.csv") if journal else None
                t0 = time.perf_counter()
                table = corpus_search(seqs, workers=w, executor=ex, out=out, **params)
                dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        if reference is None:
            reference = table.rows
        elif table.rows != reference:
            sys.exit(f"bench: {ex} with {w} workers gave another table")
        if table.errors:
            sys.exit(f"bench: failures: {table.errors[:3]}")
        name = ex + (" + journal" if journal else "")
        results.append((name, w, best))
        print(f"{name:19s} workers={w:3d}  {best:8.2f} s", flush=True)

    serial = min(t for e, w, t in results if w == 1)
    lines = [
        f"{a.sequences} sequences of {a.frames} frames, {a.bins} bins: {n_pairs} pairs; "
        f"L={a.L}, T={a.T}, n_results={a.n_results}, search {a.search}, "
        f"max_iter={'none' if a.max_iter is None else a.max_iter}, distance {a.dist}, one thread per pair. "
        f"Machine: {cores} cores ({platform.machine()}), Python {platform.python_version()}. "
        f"Speedup against the fastest single-worker run ({serial:.2f} s).",
        "",
        "| executor | workers | time (s) | pairs/s | speedup |",
        "|---|---:|---:|---:|---:|",
    ]
    for ex, w, t in results:
        lines.append(f"| {ex} | {w} | {t:.2f} | {n_pairs / t:.1f} | {serial / t:.2f} |")
    text = "\n".join(lines)
    print()
    print(text)
    if a.write_readme:
        _replace_between(os.path.join(HERE, "README.md"), BEGIN, END, "\n" + text + "\n")
        _replace_between(TOP_README, TOP_BEGIN, TOP_END, top_sentence(lines[0], results))


# ---- top pairs and the distance limit ---------------------------------------------

PAIRS_BEGIN, PAIRS_END = "<!-- bench-top:begin -->", "<!-- bench-top:end -->"


def scenes(rng, n, bins):
    """Frames of scenes: a histogram held for 20 to 150 frames, each frame a
    noisy draw around it."""
    out = np.empty((n, bins))
    i = 0
    while i < n:
        k = int(rng.integers(20, 150))
        base = rng.gamma(0.6, 1.0, size=bins)
        base /= base.sum()
        m = min(k, n - i)
        out[i:i + m] = rng.dirichlet(base * 200 + 0.05, size=m)
        i += m
    return out


# (first, second, mix of other material into the copy): three planted shared
# segments of different strength.
PLANTED = (("seq03", "seq17", 0.0), ("seq08", "seq25", 0.25), ("seq11", "seq29", 0.5))


def scene_collection(n_seq, frames, bins, seg, seed=7):
    rng = np.random.default_rng(seed)
    seqs = {f"seq{k:02d}": scenes(rng, frames, bins) for k in range(n_seq)}
    if n_seq < 30:
        raise SystemExit("bench: the planted pairs need at least 30 sequences")
    for k, (a, b, mix) in enumerate(PLANTED):
        at1 = int(frames * (0.1 + 0.3 * k))
        at2 = at1 + 10  # begins 10 frames apart
        other = scenes(rng, seg, bins)
        seqs[b][at2:at2 + seg] = (1 - mix) * seqs[a][at1:at1 + seg] + mix * other
    return seqs


def _work(table):
    return sum(r.n_iter for r in table.rows)


def top_main(a):
    import somri
    from somri.corpus import corpus_search

    cores = os.cpu_count() or 1
    seqs = scene_collection(a.sequences, a.frames, a.bins, a.segment)
    n_pairs = a.sequences * (a.sequences - 1) // 2
    lines = [
        f"{a.sequences} sequences of {a.frames} frames of scenes, {a.bins} bins, three planted shared segments of "
        f"{a.segment} frames (copied; mixed 25 % and 50 % with other scenes): {n_pairs} pairs; L={a.L}, "
        f"n_results={a.n_results}, distance {a.dist}, the exact search, one thread per pair. Machine: {cores} "
        f"cores ({platform.machine()}), Python {platform.python_version()}. work: the n_iter of the table's rows "
        f"(a round that finds nothing within its limit reports none, so a proven-out pair counts 0).",
        "",
        "| T | run | workers | time (s) | work | x full (same workers) | top rows as the full run's |",
        "|---:|---|---:|---:|---:|---:|---|",
    ]
    misses = []
    for T in a.Ts:
        params = dict(L=a.L, T=T, n_results=a.n_results, distance=a.dist, progress=False)
        for w in sorted({1, cores}):
            t0 = time.perf_counter()
            full = corpus_search(seqs, workers=w, **params)
            t_full = time.perf_counter() - t0
            t0 = time.perf_counter()
            top = corpus_search(seqs, workers=w, top=3, **params)
            t_top = time.perf_counter() - t0
            firsts = sorted((r.value, r.name1, r.name2) for r in full.rows if r.rank == 1)
            want = [(x, y) for _, x, y in firsts[:3]]
            same = [r for r in top.rows if not r.proven_out] == [r for r in full.rows if (r.name1, r.name2) in want]
            lines.append(f"| {T} | full | {w} | {t_full:.2f} | {_work(full)} | 1.0 | |")
            lines.append(f"| {T} | --top 3 | {w} | {t_top:.2f} | {_work(top)} | {t_full / t_top:.1f} | "
                         f"{'yes' if same else 'NO'} ({', '.join(f'{x}-{y}' for x, y in top.top)}) |")
            print(lines[-2], lines[-1], sep="\n", flush=True)
            if not same:
                misses.append(f"T={T}, {w} workers: the top rows differ from the full run's")
            if t_full / t_top < 10:
                misses.append(f"T={T}, {w} workers: --top 3 is {t_full / t_top:.1f}x faster, not 10x")
    # One unrelated pair, with a limit below its optimum.
    x, y = "seq00", "seq01"
    lines += ["", "| T | single unrelated pair | time (s) | work | distance | x |", "|---:|---|---:|---:|---:|---:|"]
    for T in a.Ts:
        kw = dict(L=a.L, T=T, distance=a.dist, threads=1)
        with contextlib.redirect_stdout(io.StringIO()):  # the modules' console lines
            t0 = time.perf_counter()
            m = somri.find_segments(seqs[x], seqs[y], **kw)
            t_full = time.perf_counter() - t0
            limit = float(np.float32(m[0].distance * a.limit_fraction))
            t0 = time.perf_counter()
            lim = somri.find_segments(seqs[x], seqs[y], max_distance=limit, **kw)
            t_lim = time.perf_counter() - t0
        assert not lim, "a result below the optimum"
        lines.append(f"| {T} | {x}-{y}, no limit | {t_full:.3f} | {m[0].n_iter} | {m[0].distance:.6f} | 1.0 |")
        lines.append(f"| {T} | max_distance={limit:.6f} ({a.limit_fraction:g} x the optimum): no result | "
                     f"{t_lim:.3f} | | | {t_full / t_lim:.1f} |")
        print(lines[-2], lines[-1], sep="\n", flush=True)
        if t_full / t_lim < 20:
            misses.append(f"T={T}: the limited single pair is {t_full / t_lim:.1f}x faster, not 20x")
    text = "\n".join(lines + ([""] + [f"Missed: {m}." for m in misses] if misses else []))
    print()
    print(text)
    if a.write_readme:
        _write_section(PAIRS_BEGIN, PAIRS_END, text)


def _write_section(begin, end, text):
    path = os.path.join(HERE, "README.md")
    with open(path) as f:
        doc = f.read()
    if begin not in doc or end not in doc:
        sys.exit(f"bench: no markers {begin} in {path}")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(head + begin + "\n" + text + "\n" + end + tail)
    print(f"\nwritten to {path}")


def top_args():
    p = argparse.ArgumentParser(description="the top-pairs and distance-limit benchmark")
    p.add_argument("--top", action="store_true")
    p.add_argument("--sequences", type=int, default=32)
    p.add_argument("--frames", type=int, default=2000)
    p.add_argument("--bins", type=int, default=32)
    p.add_argument("--segment", type=int, default=300)
    p.add_argument("--L", type=int, default=60)
    p.add_argument("--T", dest="Ts", type=int, action="append", help="default: 30 and 60")
    p.add_argument("--n-results", type=int, default=1)
    p.add_argument("--dist", default="l1")
    p.add_argument("--limit-fraction", type=float, default=0.5)
    p.add_argument("--write-readme", action="store_true")
    a = p.parse_args()
    a.Ts = a.Ts or [30, 60]
    return a


if __name__ == "__main__":
    if "--top" in sys.argv[1:]:
        top_main(top_args())
    else:
        main()
