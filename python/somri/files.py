"""Reading per-frame features from .npy and .csv files."""

from __future__ import annotations

import os

import numpy as np

from ._api import SomriError

__all__ = ["load_features", "FEATURE_SUFFIXES"]

FEATURE_SUFFIXES = (".npy", ".csv")


def _read_csv(path: str) -> np.ndarray:
    with open(path, newline="") as f:
        first = f.readline()
    skip = 0
    try:
        [float(x) for x in first.strip().split(",") if x.strip() != ""]
    except ValueError:
        skip = 1  # a header line
    a = np.loadtxt(path, delimiter=",", skiprows=skip, ndmin=2, dtype=np.float64)
    return a


def load_features(path, bins_first: bool = False) -> np.ndarray:
    """The per-frame features of one sequence as a frames x bins float array.

    ``.npy``: a 2-D numeric array (no pickles). ``.csv``: comma-separated
    numbers, one frame per line, an optional header line. ``bins_first``:
    the file holds bins x frames instead.
    """
    path = os.fspath(path)
    suffix = os.path.splitext(path)[1].lower()
    try:
        if suffix == ".npy":
            a = np.load(path, allow_pickle=False)
        elif suffix in (".csv", ".txt"):
            a = _read_csv(path)
        else:
            raise SomriError(f"{path}: unsupported file type (expected .npy or .csv)", "somri:badFile")
    except SomriError:
        raise
    except (OSError, ValueError) as e:
        raise SomriError(f"{path}: cannot read features: {e}", "somri:badFile") from None
    if a.dtype.kind not in "fiu":
        raise SomriError(f"{path}: features must be numbers, got dtype {a.dtype}", "somri:badFile")
    if a.ndim == 1:
        a = a[:, None]
    if a.ndim != 2:
        raise SomriError(f"{path}: features must be a 2-D array (frames x bins), got shape {a.shape}",
                         "somri:badFile")
    return a.T if bins_first else a
