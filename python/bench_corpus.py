#!/usr/bin/python3
"""Benchmark of corpus runs: every pair of a synthetic collection on 1, 2, 4
and all local workers, with threads and with processes (one thread per
pair's search), and once more on all workers with the journal written
(its cost: one synced write per pair).

    PYTHONPATH=build/python /usr/bin/python3 python/bench_corpus.py [--write-readme]

Each run must give the same table as the single-worker run (checked). With
--write-readme the table replaces the section between the benchmark markers
in python/README.md.
"""

import argparse
import os
import platform
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree's somri/ has no compiled extension: use the built or
# installed package (PYTHONPATH=build/python), not the directory of this script.
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

from somri.corpus import corpus_search  # noqa: E402
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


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
    a = p.parse_args()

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
        path = os.path.join(HERE, "README.md")
        with open(path) as f:
            doc = f.read()
        if BEGIN not in doc or END not in doc:
            sys.exit(f"bench: no benchmark markers in {path}")
        head, rest = doc.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        with open(path, "w") as f:
            f.write(head + BEGIN + "\n" + text + "\n" + END + tail)
        print(f"\nwritten to {path}")


if __name__ == "__main__":
    main()
