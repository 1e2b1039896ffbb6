#!/usr/bin/env python3
"""Writes the seed corpus fuzz/corpus/<module>/ in the input format of
fuzz/fuzz_modules.cpp: valid calls of every distance, with and without
exclusion lists and options, the usage text, and a few refused calls.

    python3 fuzz/make_seeds.py        (rewrites the corpus directories)
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DISTS = ["l1", "l2", "X2", "int", "kl", "inner", "cross", "cos", "L1"]
FIELDS = {"maxIter": 0, "nRes": 1, "dist": 2, "isVerbose": 3}


def image(rng, rows, cols):
    out = bytes([0, rows, cols])
    return out + bytes(rng.randrange(8) for _ in range(rows * (cols - 1)))


def scalar(code):
    return bytes([4, code])  # codes below 64 are the integers 0..63


def text(code):
    return bytes([6, code])


def lst(pairs):
    out = bytes([10, len(pairs)])
    for s, e in pairs:
        out += struct.pack("<hh", s, e)
    return out


def empty():
    return bytes([9, 0, 0, 0])


def options(**kw):
    out = bytes([7, len(kw)]) + bytes(FIELDS[k] for k in kw)
    for k, v in kw.items():
        out += bytes([DISTS.index(v) if k == "dist" else v])
    return out


def call(args, nlhs=2):
    return bytes([len(args), nlhs]) + b"".join(args)


def seeds(module, rng):
    out = {}
    imgs = lambda k, rows=4, cols=21: [image(rng, rows, cols) for _ in range(k)]
    if module == "somri2":
        dists = DISTS[:8]
        for i, d in enumerate(dists):
            ex = [lst([(3, 6)]), lst([(10, 12), (15, 15)])] if i % 2 else [empty(), empty()]
            out["dist_" + d] = call(imgs(2) + ex + [scalar(4), scalar(3),
                                    options(dist=d, nRes=2 + i % 2, isVerbose=i % 2)])
        out["six_args"] = call(imgs(2) + [empty(), empty(), scalar(3), scalar(2)])
        out["fallback"] = call(imgs(2, cols=8) + [empty(), empty(), scalar(5), scalar(6)])
        out["usage"] = call(imgs(2) + [empty()])
    elif module == "somri":
        for i, d in enumerate(DISTS[:6]):
            out["dist_" + d] = call(imgs(2) + [scalar(4), scalar(3),
                                    options(dist=d, nRes=3, isVerbose=i % 2)])
        out["four_args"] = call(imgs(2) + [scalar(3), scalar(2)])
        out["refused_cos"] = call(imgs(2) + [scalar(3), scalar(2), options(dist="cos")])
        out["usage"] = call(imgs(2) + [scalar(3)])
    else:
        for i, d in enumerate(["l1", "l2", "int"]):
            ex = [lst([(3, 5)]), empty(), lst([(14, 16)])] if i % 2 else [empty()] * 3
            out["dist_" + d] = call(imgs(3, rows=3, cols=15) + ex +
                                    [scalar(3), scalar(2), options(dist=d, nRes=2, isVerbose=1)])
        out["eight_args"] = call(imgs(3, rows=3, cols=12) + [empty()] * 3 + [scalar(3), scalar(1)])
        out["refused_X2"] = call(imgs(3, rows=3, cols=12) + [empty()] * 3 +
                                 [scalar(3), scalar(1), options(dist="X2")])
        out["usage"] = call(imgs(3) + [empty()] * 3)
    # A refused call: L is NaN (value code 64).
    nan = bytes([4, 64])
    if module == "somri2":
        out["nan_L"] = call(imgs(2) + [empty(), empty(), nan, scalar(2)])
    elif module == "somri":
        out["nan_L"] = call(imgs(2) + [nan, scalar(2)])
    else:
        out["nan_L"] = call(imgs(3, rows=3, cols=12) + [empty()] * 3 + [nan, scalar(1)])
    return out


def main():
    for module in ["somri2", "somri", "somri3"]:
        rng = random.Random(module)
        d = os.path.join(HERE, "corpus", module)
        os.makedirs(d, exist_ok=True)
        for f in os.listdir(d):
            os.remove(os.path.join(d, f))
        for name, data in sorted(seeds(module, rng).items()):
            with open(os.path.join(d, name), "wb") as fh:
                fh.write(data)


if __name__ == "__main__":
    main()
