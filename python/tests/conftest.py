"""Shared helpers of the Python tests: the reference cases and random
sequences. Every module of the catalog must be built into the package (a
missing one fails test_api's check, it is never skipped)."""

import json
import os
import pathlib

import numpy as np
import pytest

import somri

HERE = pathlib.Path(__file__).resolve().parent
CASES_DIR = pathlib.Path(os.environ.get("SOMRI_CASES_DIR", HERE.parent.parent / "tests" / "data" / "cases"))

_DTYPES = {"double": np.float64, "single": np.float32, "int16": np.int16, "int32": np.int32,
           "logical": np.bool_}


def host_value(v):
    """A reference-case host value as the Python value that the raw call
    turns into exactly that host array (class, shape, data)."""
    cls = v["class"]
    if cls == "char":
        return v["text"]
    if cls == "struct":
        return {k: host_value(x) for k, x in v["fields"].items()}
    rows, cols = v["rows"], v["cols"]
    data = [np.nan if x is None else x for x in v["data"]]
    dt = _DTYPES[cls]
    if v.get("complex"):
        imag = [np.nan if x is None else x for x in v["imag"]]
        ct = np.complex64 if cls == "single" else np.complex128
        flat = np.array(data, dtype=np.float64) + 1j * np.array(imag, dtype=np.float64)
        flat = flat.astype(ct)
    elif cls == "logical":
        flat = np.array(data, dtype=np.float64) != 0
    else:
        flat = np.array(data, dtype=np.float64).astype(dt)
    return np.asfortranarray(flat.reshape((cols, rows)).T)


def load_cases(module):
    path = CASES_DIR / f"{module}.json"
    with open(path) as f:
        return json.load(f)


def lb_bits(x):
    return int(np.float32(x).view(np.uint32))


def outputs_as_reference(R, info):
    """(R, info) of a call in the reference files' notation."""
    if R is None:
        r = None
    else:
        r = [None if e is None else {"lo": [int(v) for v in e["lo"]], "hi": [int(v) for v in e["hi"]],
                                     "lb": lb_bits(e["lb"])} for e in R]
    if info is None:
        i = None
    else:
        i = [None if e is None else {"nIter": int(e["nIter"])} for e in info]
    return r, i


def _built(module):
    @pytest.fixture
    def fixture():
        assert module in somri.available_modules(), f"module {module} is not built into the package"
    return fixture


for _m in (m["name"] for m in somri._core.catalog()["modules"]):
    globals()[f"built_{_m}"] = _built(_m)


def needs(module):
    """A test that uses ``module``: it fails (never skips) when the module
    is missing."""
    return pytest.mark.usefixtures(f"built_{module}")


def random_features(rng, frames, bins, scale=4):
    return rng.integers(0, scale, size=(frames, bins)).astype(np.float64)


def planted_pair(rng, frames=60, bins=6, length=12, at1=10, at2=30):
    """Two random sequences sharing one segment of `length` frames (at `at1`
    in the first, `at2` in the second)."""
    a = random_features(rng, frames, bins)
    b = random_features(rng, frames, bins)
    b[at2:at2 + length] = a[at1:at1 + length]
    return a, b


def shifted_pair(seed=1, frames=80, gap=10, bins=8):
    """Two sequences of which the second is the first `gap` frames later
    (frame j of the second is frame j + gap of the first): one random bin
    per frame plus two bins of a slow drift, so that among candidates whose
    begins lie less than `gap` apart the best is the one furthest apart."""
    rng = np.random.default_rng(seed)
    n = frames + gap
    i = np.arange(n)
    x = np.zeros((n, bins + 2))
    x[i, rng.integers(0, bins, n)] = 1
    x[:, bins] = i / n
    x[:, bins + 1] = 1 - i / n
    return x[:frames], x[gap:]
