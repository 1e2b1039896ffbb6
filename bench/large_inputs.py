"""Large and long inputs: one search at the size limits, its time and memory.

    PYTHONPATH=build/python /usr/bin/python3 bench/large_inputs.py MODULE [n M maxIter L T]

Defaults: n = 32767 frames, M = 1024 bins, maxIter = 1e7, L = T = 60, "l1",
nRes = 1, random per-bin counts 0..3. Calls the module through the in-memory
host (the package's raw call) and prints the result, the time and the peak
resident set before and after the search (the inputs alone take
M * (n + 1) * 4 bytes per sequence).
"""
import resource
import sys
import time

import numpy as np

import somri


def main(argv):
    module = argv[1] if len(argv) > 1 else "somri2"
    n, M = (int(argv[2]), int(argv[3])) if len(argv) > 3 else (32767, 1024)
    max_iter = float(argv[4]) if len(argv) > 4 else 1e7
    L, T = (int(argv[5]), int(argv[6])) if len(argv) > 6 else (60, 60)
    rng = np.random.default_rng(1)
    k = 3 if module == "somri3" else 2
    images = []
    for _ in range(k):
        S = np.zeros((M, n + 1), np.float32)
        S[:, 1:] = np.cumsum(rng.integers(0, 4, size=(M, n)).astype(np.float32), axis=1,
                             dtype=np.float32)
        images.append(S)
    lists = [] if module == "somri" else [np.zeros((2, 0), np.int16)] * k
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    t = time.time()
    r = somri.call_raw(module, *images, *lists, np.float64(L), np.float64(T),
                       {"maxIter": max_iter, "isVerbose": 0.0, "nRes": 1.0})
    seconds = time.time() - t
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{module}: n={n} M={M} maxIter={max_iter:g} L={L} T={T}")
    print(f"  error: {r.error}" if r.failed else f"  R: {r.R}\n  info: {r.info}")
    print(f"  {seconds:.1f} s; peak resident set {before:.0f} MB before the search, "
          f"{after:.0f} MB after (+{after - before:.0f} MB)")


if __name__ == "__main__":
    main(sys.argv)
