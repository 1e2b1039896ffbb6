"""The Pythonic layer: integral images from per-frame features, and a search
that returns result objects with 0-based, half-open frame ranges.

Frame numbering
---------------
The modules number frames from 1 and give segments as inclusive pairs
[begin, end]. This layer uses numpy's convention instead: frame ``i`` is row
``i`` (0-based) of the per-frame feature array, and a segment is the
half-open range ``[start, stop)``, so ``features[seg.start:seg.stop]`` (or
``features[seg.slice]``) is exactly its frames and ``seg.stop - seg.start``
its length. A module segment [b, e] is ``Segment(b - 1, e)``. Exclusion
intervals are given the same way, as ``(start, stop)`` pairs.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import NamedTuple, Optional, Sequence

import numpy as np

from . import _api
from ._api import SomriError

__all__ = ["Segment", "Match", "integral_image", "find_segments", "search_images", "prepare_call"]

_DISTANCES = {
    "somri2": ("l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"),
    "somri": ("l1", "l2", "X2", "int", "kl", "inner"),
    "somri3": ("l1", "l2", "int"),
}


class Segment(NamedTuple):
    """Frames ``start`` to ``stop - 1`` of a sequence (0-based, half-open)."""

    start: int
    stop: int

    @property
    def slice(self) -> slice:
        return slice(self.start, self.stop)

    @property
    def length(self) -> int:
        return self.stop - self.start


@dataclass
class Match:
    """One result of a search.

    ``segments``: one :class:`Segment` per sequence. ``value``: the distance
    (for similarities, the negated similarity) as the module's lower bound
    ``lb``, a float32 value. ``n_iter``: iterations of the round's search.
    ``exact``: True when the search reached a single candidate; the segments
    are then the candidate found and ``value`` its distance bound. False when
    ``max_iter`` cut the search short: the result is a region of candidates,
    ``segments`` its lowest corner (earliest begins and ends) and ``value`` a
    lower bound over the region. ``lo`` and ``hi``: the module's own 1-based
    ranges (B1, E1, B2, E2[, B3, E3]) of the result region.
    """

    segments: tuple
    value: float
    n_iter: int
    exact: bool
    lo: tuple = field(repr=False)
    hi: tuple = field(repr=False)

    @property
    def lb(self) -> np.float32:
        return np.float32(self.value)

    def to_dict(self) -> dict:
        return {
            "segments": [[s.start, s.stop] for s in self.segments],
            "value": self.value,
            "n_iter": self.n_iter,
            "exact": self.exact,
            "lo": list(self.lo),
            "hi": list(self.hi),
        }

    def to_json(self) -> str:
        return json.dumps(self.to_dict())


def integral_image(features, normalize: bool = False, frames_axis: int = 0) -> np.ndarray:
    """The integral image of a sequence of per-frame histograms.

    ``features``: per-frame data, frames x bins by default (row ``i`` the
    histogram of frame ``i``, the numpy-natural layout); ``frames_axis=1``
    for bins x frames. Values must be real, finite and non-negative (the
    bounds of the search rest on non-negative histograms).
    ``normalize=True`` divides each frame by its sum first (a frame that sums
    to 0 stays all zeros).

    Returns the float32 array of shape (bins, frames + 1), in column-major
    order, whose column ``j`` is the sum of frames ``0 .. j-1``; column 0 is
    zero. Sums are formed in float64, frame after frame, and rounded to
    float32 once.
    """
    a = np.asarray(features)
    if a.dtype.kind not in "fiub" or a.dtype.kind == "c":
        raise SomriError(f"features must be a real numeric array, got dtype {a.dtype}", "somri:badInput")
    if a.ndim == 1:
        a = a[:, None] if frames_axis == 0 else a[None, :]
    if a.ndim != 2:
        raise SomriError(f"features must be 2-D (frames x bins), got shape {a.shape}", "somri:badInput")
    if frames_axis not in (0, 1, -1, -2):
        raise SomriError(f"frames_axis must be 0 or 1, got {frames_axis}", "somri:badInput")
    if frames_axis in (1, -1):
        a = a.T
    x = a.astype(np.float64)
    if x.size and not np.all(np.isfinite(x)):
        raise SomriError("features must be finite (no NaN or infinity)", "somri:badInput")
    if x.size and x.min() < 0:
        raise SomriError("features must be non-negative histograms", "somri:badInput")
    if normalize:
        s = x.sum(axis=1, keepdims=True)
        x = np.divide(x, s, out=np.zeros_like(x), where=s > 0)
    n, m = x.shape
    out = np.zeros((m, n + 1), dtype=np.float64)
    np.cumsum(x.T, axis=1, out=out[:, 1:])
    return np.asfortranarray(out, dtype=np.float32)


def _exclusions(ex, n_seq: int, module: str):
    """0-based half-open (start, stop) intervals -> module lists (2 x K int16,
    1-based inclusive)."""
    if ex is None:
        return [None] * n_seq
    if not isinstance(ex, (list, tuple)) or len(ex) != n_seq:
        raise SomriError(
            f"exclude must be a list of {n_seq} interval lists (one per sequence), got {ex!r}",
            f"{module}:badInput")
    out = []
    for k, lst in enumerate(ex):
        if lst is None or len(lst) == 0:
            out.append(None)
            continue
        a = np.asarray(lst)
        if a.dtype.kind not in "iu" or a.ndim != 2 or a.shape[1] != 2:
            raise SomriError(
                f"exclude[{k}] must be a list of (start, stop) integer pairs, got {lst!r}",
                f"{module}:badInput")
        if np.any(a[:, 0] < 0) or np.any(a[:, 1] <= a[:, 0]):
            raise SomriError(
                f"exclude[{k}] intervals must satisfy 0 <= start < stop, got {lst!r}",
                f"{module}:badInput")
        out.append(np.stack([a[:, 0] + 1, a[:, 1]]).astype(np.int64))
    return out


def _matches(R, info, n_seq: int) -> list:
    out = []
    if R is None:
        return out
    for r, inf in zip(R, info):
        if r is None:
            continue
        lo = [int(v) for v in np.atleast_1d(r["lo"])]
        hi = [int(v) for v in np.atleast_1d(r["hi"])]
        segs = tuple(Segment(lo[2 * k] - 1, lo[2 * k + 1]) for k in range(n_seq))
        out.append(Match(segs, float(r["lb"]), int(inf["nIter"]) if inf else 0, lo == hi,
                         tuple(lo), tuple(hi)))
    return out


def prepare_call(images: Sequence, L: int, T: int, *, n_results: int = 1, distance: str = "l1",
                 exclude=None, max_iter: int = 10000, verbose: bool = False,
                 module: Optional[str] = None):
    """Checks the search options and converts the inputs: returns the module
    name and its argument list (typed conversion of :mod:`somri._api`)."""
    n_seq = len(images)
    if n_seq not in (2, 3):
        raise SomriError(f"two or three sequences are needed, got {n_seq}", "somri:badInput")
    if module is None:
        module = "somri2" if n_seq == 2 else "somri3"
    if module not in _DISTANCES:
        raise SomriError(f"module must be one of somri2, somri, somri3, got {module!r}", "somri:badInput")
    want = 3 if module == "somri3" else 2
    if n_seq != want:
        raise SomriError(f"module {module} takes {want} sequences, got {n_seq}", f"{module}:badInput")
    if distance not in _DISTANCES[module]:
        raise SomriError(
            f"distance must be one of {', '.join(_DISTANCES[module])} for {module}, got {distance!r}",
            f"{module}:badInput")
    if isinstance(n_results, bool) or not isinstance(n_results, (int, np.integer)) or not 0 <= n_results <= 32767:
        raise SomriError(f"n_results must be an integer from 0 to 32767, got {n_results!r}", f"{module}:badInput")
    if isinstance(max_iter, bool) or not isinstance(max_iter, (int, np.integer)) or not 0 <= max_iter <= 0xFFFFFFFF:
        raise SomriError(f"max_iter must be an integer from 0 to 4294967295, got {max_iter!r}", f"{module}:badInput")
    for name, v in (("L", L), ("T", T)):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise SomriError(f"{name} must be an integer, got {v!r}", f"{module}:badInput")
    names = ["S1", "S2", "S3"][:n_seq]
    imgs = [_api.image_arg(img, nm, module) for img, nm in zip(images, names)]
    scalars = [_api.scalar_arg(L, "L", module), _api.scalar_arg(T, "T", module)]
    opt = _api.options_arg({"maxIter": int(max_iter), "nRes": int(n_results), "dist": distance,
                            "isVerbose": bool(verbose)}, module, {})
    if module == "somri":
        if exclude is not None and any(e is not None and len(e) for e in exclude):
            raise SomriError("module somri takes no exclusion intervals", "somri:badInput")
        return module, imgs + scalars + [opt]
    ex = [_api.exclusion_arg(e, f"Ex{k + 1}", module)
          for k, e in enumerate(_exclusions(exclude, n_seq, module))]
    return module, imgs + ex + scalars + [opt]


def search_images(images: Sequence, L: int, T: int, *, n_results: int = 1, distance: str = "l1",
                  exclude=None, max_iter: int = 10000, verbose: bool = False,
                  module: Optional[str] = None, stream: bool = False) -> list:
    """:func:`find_segments` on integral images (see :func:`integral_image`)
    instead of per-frame features."""
    module, args = prepare_call(images, L, T, n_results=n_results, distance=distance, exclude=exclude,
                                max_iter=max_iter, verbose=verbose, module=module)
    R, info = _api.call(module, *args, stream=stream)
    return _matches(R, info, len(images))


def find_segments(seq1, seq2, seq3=None, *, L: int, T: int, n_results: int = 1,
                  distance: str = "l1", exclude=None, max_iter: int = 10000,
                  verbose: bool = False, normalize: bool = False,
                  module: Optional[str] = None, stream: bool = False) -> list:
    """Find the most alike segments of two (or three) sequences.

    ``seq1``, ``seq2`` (, ``seq3``): per-frame features, frames x bins, all
    with the same number of frames and bins. ``L``: minimal segment length in
    frames; ``T``: how far apart the begins (and the ends) of the segments may
    be, and how much a segment may exceed ``L``. ``n_results``: how many
    results to find, each frame-disjoint from the earlier ones; ``distance``:
    "l1", "l2", "X2", "int", "kl", "inner", "cross" or "cos" (``somri2``;
    "l1", "l2", "int" for three sequences); ``exclude``: per sequence a list
    of 0-based half-open ``(start, stop)`` frame intervals that results keep
    out of, e.g. ``[[(0, 10)], []]``; ``max_iter``: iteration limit of each
    search; ``verbose``: the module's progress lines; ``normalize``: divide
    each frame by its sum before building the integral images; ``module``:
    "somri2" (default for two sequences), "somri" (the four-argument build,
    no exclusions) or "somri3" (default for three).

    The module's console lines are written to ``sys.stdout`` (the parameter
    line, the banner and the final line of each search are printed even when
    ``verbose`` is False).

    Returns a list of :class:`Match`, one per result found (fewer than
    ``n_results`` when the candidates run out), in the order found.
    """
    seqs = [seq1, seq2] + ([] if seq3 is None else [seq3])
    images = [integral_image(s, normalize=normalize) for s in seqs]
    shapes = {img.shape for img in images}
    if len(shapes) != 1:
        raise SomriError(
            "the sequences must have the same number of frames and bins, got (frames, bins) "
            + ", ".join(f"({img.shape[1] - 1}, {img.shape[0]})" for img in images),
            "somri:badInput")
    return search_images(images, L, T, n_results=n_results, distance=distance, exclude=exclude,
                         max_iter=max_iter, verbose=verbose, module=module, stream=stream)
