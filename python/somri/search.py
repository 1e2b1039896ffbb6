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

Exact and inexact results
-------------------------
A result is exact (``finished``) when its search ran to the end: its
segments are the best admissible candidate and ``distance`` their distance.
A search cut short (an iteration limit ``max_iter``, a memory limit) gives
an inexact result, a ``lower_bound`` that every admissible candidate's
distance reaches at least, and a :class:`~somri.InexactResultWarning`:

* under the exact search its segments are the best candidate found so far,
  a real pair (triple) of segments, and ``distance`` is their distance, so
  the optimum lies between ``lower_bound`` and ``distance``; with several
  threads that candidate may vary from call to call (on one thread it does
  not);
* under the best-first search there is no candidate: the module gives a
  region of candidates (``lo`` to ``hi``, :attr:`Match.region`),
  ``distance`` is None and ``segments`` holds the region's lowest corner,
  which is no candidate (its segments may be shorter than L):
  :attr:`Match.is_region` says so.

An exact result never varies. The front-end default (``search="exact"``,
``max_iter=None``) always gives exact results.
"""

from __future__ import annotations

import dataclasses
import json
import math
import numbers
import re
import logging
import sys
from dataclasses import dataclass, field
from typing import NamedTuple, Optional, Sequence

import numpy as np

from . import _api
from ._api import InexactResultWarning, OffsetAtTWarning, SlackCapWarning, SomriError, SomriWarning
from .options import SearchOptions, module_info

# The module's console lines of every call made by find_segments and
# search_images go to this logger (level DEBUG), one record per call.
log = logging.getLogger("somri")

__all__ = ["Segment", "Match", "Matches", "integral_image", "find_segments", "search_images",
           "prepare_call", "matches_from_outputs", "inexact_message", "candidate_count", "offset_message",
           "limit_note", "AutomaticLimit", "automatic_limit", "AUTOMATIC_LIMIT_SHARE"]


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


def json_safe(obj):
    """``obj`` with every infinite or NaN float written as the string
    ``"inf"``, ``"-inf"`` or ``"nan"``, so that json.dumps gives standard
    JSON (which has no Infinity) for options such as ``max_offset=inf``."""
    if isinstance(obj, float) and not math.isfinite(obj):
        return "nan" if obj != obj else ("inf" if obj > 0 else "-inf")
    if isinstance(obj, dict):
        return {k: json_safe(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [json_safe(v) for v in obj]
    return obj


@dataclass
class Match:
    """One result of a search.

    ``segments``: one :class:`Segment` per sequence. ``exact`` (also
    :attr:`finished`): True when the round's search ran to the end, so the
    segments are the best admissible candidate.

    * exact: ``distance`` is the segments' distance (for similarities the
      negated similarity; a float32 value, the module's ``lb``);
      ``lower_bound`` and ``upper_bound`` equal it.
    * not exact: ``lower_bound`` is a proven lower bound of the distance of
      every admissible candidate not yet ruled out (so of the round's
      optimum). Under the exact search ``segments`` is the best candidate
      found so far and ``distance`` (and ``upper_bound``) its distance: the
      optimum lies between the two. Under the best-first search there is
      no candidate (:attr:`is_region`): ``distance`` and ``upper_bound``
      are None and ``segments`` is the lowest corner of the remaining
      region (earliest begins and ends, see :attr:`region`), no candidate
      (its segments may be shorter than L).

    ``n_iter``: iterations (work units) of the round's search. ``lo`` and
    ``hi``: the module's own 1-based ranges (B1, E1, B2, E2[, B3, E3]).
    """

    segments: tuple
    exact: bool
    distance: Optional[float]
    lower_bound: float
    upper_bound: Optional[float]
    n_iter: int
    lo: tuple = field(repr=False)
    hi: tuple = field(repr=False)
    frame_rate: Optional[float] = field(default=None, repr=False, compare=False)

    @property
    def seconds(self) -> Optional[tuple]:
        """Per sequence ``(start, stop)`` in seconds (frame ``i`` begins at
        ``i / frame_rate``), when the search was given a frame rate."""
        if self.frame_rate is None:
            return None
        return tuple((s.start / self.frame_rate, s.stop / self.frame_rate) for s in self.segments)

    @property
    def value(self) -> float:
        """The value results are ranked by: ``distance`` when exact,
        ``lower_bound`` otherwise."""
        return self.distance if self.exact else self.lower_bound

    @property
    def finished(self) -> bool:
        """True when the round's search ran to its end (``exact``)."""
        return self.exact

    @property
    def is_region(self) -> bool:
        """True for a best-first search cut short: the module gave a region
        of candidates (:attr:`region`), not a candidate; ``segments`` is its
        lowest corner."""
        return self.lo != self.hi

    @property
    def status(self) -> str:
        """``"exact"``, ``"best so far"`` (the exact search cut short: a
        candidate and its distance, beside a lower bound of the optimum) or
        ``"unfinished region"`` (the best-first search cut short)."""
        return "exact" if self.exact else "unfinished region" if self.is_region else "best so far"

    @property
    def offset(self) -> int:
        """The largest distance in frames between the begins, or between the
        ends, of the segments (the quantity that T bounds)."""
        starts = [sg.start for sg in self.segments]
        stops = [sg.stop for sg in self.segments]
        return max(max(starts) - min(starts), max(stops) - min(stops))

    def offset_at(self, T: int) -> bool:
        """Whether this result sits at the edge of the candidates of offset
        ``T``: its begins (or ends) exactly T frames apart."""
        return T > 0 and self.offset == T

    @property
    def region(self) -> tuple:
        """Per sequence ``((first start, last start), (first stop, last
        stop))`` of the candidates the result stands for, 0-based starts and
        half-open stops, both ranges inclusive; one candidate when exact."""
        return tuple(((self.lo[2 * k] - 1, self.hi[2 * k] - 1), (self.lo[2 * k + 1], self.hi[2 * k + 1]))
                     for k in range(len(self.segments)))

    def to_dict(self) -> dict:
        """The result as JSON-ready data: 0-based half-open segments,
        ``exact``, ``distance`` (exact, or the exact search's best candidate
        so far) and, when not exact, ``status`` (:attr:`status`),
        ``lower_bound``, ``upper_bound`` (where known) and ``region``;
        ``n_iter``, ``offset`` (frames: the largest distance of the begins,
        or of the ends) and, with a frame rate, ``seconds`` and
        ``offset_seconds``. A best-first region has no segments
        (``segments`` None, ``offset`` None): its ``region`` says which
        candidates it holds."""
        region = self.is_region
        d = {"segments": None if region else [[s.start, s.stop] for s in self.segments], "exact": self.exact}
        if self.exact:
            d["distance"] = self.distance
        else:
            d["status"] = self.status
            if self.distance is not None:
                d["distance"] = self.distance
            d["lower_bound"] = self.lower_bound
            if self.upper_bound is not None:
                d["upper_bound"] = self.upper_bound
            d["region"] = [{"start": list(s), "stop": list(e)} for s, e in self.region]
        d["n_iter"] = self.n_iter
        d["offset"] = None if region else self.offset
        if self.frame_rate is not None and not region:
            d["seconds"] = [list(t) for t in self.seconds]
            d["offset_seconds"] = self.offset / self.frame_rate
        return d

    def to_json(self) -> str:
        return json.dumps(json_safe(self.to_dict()), allow_nan=False)

    def to_record(self, rank: int) -> dict:
        rec = {"rank": rank}
        for k, s in enumerate(self.segments):
            rec[f"start{k + 1}"] = s.start
            rec[f"stop{k + 1}"] = s.stop
        rec.update(exact=self.exact, distance=self.distance, lower_bound=self.lower_bound,
                   upper_bound=self.upper_bound, n_iter=self.n_iter)
        if self.frame_rate is not None:
            for k, (a, b) in enumerate(self.seconds):
                rec[f"start{k + 1}_s"] = a
                rec[f"stop{k + 1}_s"] = b
        return rec


class Matches(list):
    """The results of one search, in the order found (a list of
    :class:`Match`), with table and plot exports.

    ``console``: the module's console lines of the call (1-based inclusive
    ranges, as the modules print them); they are printed only with
    ``verbose=True`` and are also logged to the ``somri`` logger (DEBUG).
    ``T``: the call's offset parameter; :attr:`at_T` the results whose
    offset reaches it. ``one_sequence``: True for the repeats within one
    sequence (:func:`find_segments` with one sequence). ``note``: None, or why there are fewer results than
    asked for under a distance limit (``max_distance``), e.g. "no result: no
    candidate is within max_distance=0.01"."""

    console = ""
    T = None
    max_offset = None
    frame_rate = None
    note = None
    # True for repeats within one sequence (find_segments(a)): each result's
    # two segments are of that sequence, the first before the second.
    one_sequence = False
    limit = None

    @property
    def n_inexact(self) -> int:
        return sum(1 for m in self if not m.exact)

    @property
    def at_T(self) -> list:
        """The results (0-based ranks) whose begins or ends lie exactly T
        frames apart: the edge of the candidates, so a larger T may find a
        better pair (see :func:`find_segments`)."""
        if self.T is None or self.max_offset is not None:  # the offset rule: T bounds no offset
            return []
        return [k for k, m in enumerate(self) if m.offset_at(self.T)]

    @property
    def length_cap(self) -> Optional[int]:
        """The greatest segment length of the candidates, in frames: L +
        slack under ``max_offset`` (slack defaulting to T), else L + T; None
        when unbounded (``slack=inf``) or unknown."""
        opts = getattr(self, "options", None)
        L = getattr(self, "L", None)
        if opts is None or L is None or self.T is None:
            return None
        slack = opts.slack if opts.max_offset is not None and opts.slack is not None else self.T
        return None if slack == math.inf else int(L) + int(slack)

    @property
    def at_slack(self) -> list:
        """The ``longest`` results (0-based ranks) with a segment of the
        greatest length the candidates admit (:attr:`length_cap`): the
        stretch may go on beyond it; a larger slack may find more."""
        opts = getattr(self, "options", None)
        cap = self.length_cap
        if opts is None or not opts.longest or cap is None:
            return []
        return [k for k, m in enumerate(self) if m.exact and any(s.length >= cap for s in m.segments)]

    def to_records(self) -> list:
        """One dict per result: ``rank`` (1, 2, ...), ``start1``, ``stop1``,
        ``start2``, ``stop2`` (``start3``, ``stop3``), ``exact``,
        ``distance`` (None for a best-first region, :attr:`Match.is_region`,
        whose starts and stops are the region's lowest corner),
        ``lower_bound``, ``upper_bound``, ``n_iter``."""
        return [m.to_record(k + 1) for k, m in enumerate(self)]

    def to_pandas(self):
        """The records as a pandas DataFrame (pandas is imported here)."""
        import pandas as pd

        recs = self.to_records()
        if recs:
            return pd.DataFrame.from_records(recs)
        return pd.DataFrame(columns=["rank", "start1", "stop1", "start2", "stop2", "exact", "distance",
                                     "lower_bound", "upper_bound", "n_iter"])

    def to_json(self) -> str:
        return json.dumps(json_safe([m.to_dict() for m in self]), allow_nan=False)

    def plot(self, features, ax=None, path=None, names=None, title=None):
        """:func:`somri.plot.plot_matches` of these results."""
        from .plot import plot_matches

        return plot_matches(features, self, path=path, ax=ax, names=names, title=title)


def integral_image(features, normalize: bool = False, frames_axis: Optional[int] = None,
                   name: str = "features") -> np.ndarray:
    """The integral image of a sequence of per-frame histograms.

    ``features``: per-frame data, frames x bins (row ``i`` the histogram of
    frame ``i``, the numpy-natural layout); ``frames_axis=1`` for bins x
    frames. Values must be real, finite and non-negative (the bounds of the
    search rest on non-negative histograms). ``normalize=True`` divides each
    frame by its sum first (a frame that sums to 0 stays all zeros). ``name``
    names the data in error messages (a file's name, say).

    A 1-D array is refused (say whether it is one bin per frame,
    ``x[:, None]``, or one frame, ``x[None, :]``), and so is an array with
    more bins than frames when ``frames_axis`` is not given (probably
    transposed: pass ``frames_axis=0`` to use it as it is).

    Returns the float32 array of shape (bins, frames + 1), in column-major
    order, whose column ``j`` is the sum of frames ``0 .. j-1``; column 0 is
    zero. Sums are formed in float64, frame after frame, and rounded to
    float32 once; a sum beyond the float32 range is refused naming the frame
    where it overflows.
    """
    a = np.asarray(features)
    if a.dtype.kind not in "fiub":
        raise SomriError(f"{name} must be a real numeric array, got dtype {a.dtype}", "somri:badImage")
    if a.ndim == 1:
        raise SomriError(
            f"{name} is 1-D (shape {a.shape}); per-frame features are 2-D, frames x bins: "
            f"use x[:, None] for one bin per frame", "somri:badImage")
    if a.ndim != 2:
        raise SomriError(f"{name} must be 2-D (frames x bins), got shape {a.shape}", "somri:badImage")
    if frames_axis not in (None, 0, 1, -1, -2):
        raise SomriError(f"frames_axis must be 0 or 1, got {frames_axis}", "somri:badInput")
    if frames_axis in (1, -1):
        a = a.T
    if frames_axis is None and a.shape[1] > a.shape[0]:
        raise SomriError(
            f"{name} has more bins than frames ({a.shape[0]} frames x {a.shape[1]} bins): probably "
            f"transposed; features are frames x bins (pass x.T, or frames_axis=0 to use it as it is)",
            "somri:badImage")
    x = a.astype(np.float64)
    if x.size and not np.all(np.isfinite(x)):
        r, c = np.argwhere(~np.isfinite(x))[0]
        raise SomriError(f"{name} must be finite: frame {r}, bin {c} is {x[r, c]}", "somri:badImage")
    if x.size and x.min() < 0:
        r, c = np.argwhere(x < 0)[0]
        raise SomriError(f"{name} must be non-negative histograms: frame {r}, bin {c} is {x[r, c]}",
                         "somri:badImage")
    if normalize:
        s = x.sum(axis=1, keepdims=True)
        x = np.divide(x, s, out=np.zeros_like(x), where=s > 0)
    n, m = x.shape
    out = np.zeros((m, n + 1), dtype=np.float64)
    np.cumsum(x.T, axis=1, out=out[:, 1:])
    with np.errstate(over="ignore"):
        img = np.asfortranarray(out, dtype=np.float32)
    if img.size and not np.all(np.isfinite(img[:, -1])):
        # Sums never decrease, so the first column that is no longer finite
        # in any row is where the image overflows: column j holds frames
        # 0 .. j-1.
        bad = ~np.isfinite(img)
        col = int(np.argmax(bad.any(axis=0)))
        raise SomriError(
            f"{name}: values too large for an integral image: the cumulative sum of the features "
            f"exceeds the float32 range ({np.finfo(np.float32).max:.3e}) at frame {col - 1} "
            f"(0-based); scale the features down (or pass normalize=True)", "somri:badImage")
    return img


def _exclusions(ex, n_seq: int, module: str):
    """0-based half-open (start, stop) intervals -> module lists (2 x K,
    1-based inclusive)."""
    if ex is None:
        return [None] * n_seq
    if not isinstance(ex, (list, tuple)) or len(ex) != n_seq:
        raise SomriError(
            f"exclude must be a list of {n_seq} interval lists (one per sequence), got {ex!r}",
            f"{module}:badList")
    out = []
    for k, lst in enumerate(ex):
        if lst is None or len(lst) == 0:
            out.append(None)
            continue
        a = np.asarray(lst)
        if a.dtype.kind not in "iu" or a.ndim != 2 or a.shape[1] != 2:
            raise SomriError(
                f"exclude[{k}] must be a list of (start, stop) integer pairs, got {lst!r}",
                f"{module}:badList")
        if np.any(a[:, 0] < 0) or np.any(a[:, 1] <= a[:, 0]):
            raise SomriError(
                f"exclude[{k}] intervals must satisfy 0 <= start < stop, got {lst!r}",
                f"{module}:badList")
        out.append(np.stack([a[:, 0] + 1, a[:, 1]]).astype(np.int64))
    return out


def matches_from_outputs(R, info, n_seq: int) -> Matches:
    """The :class:`Match` list of a module call's ``(R, info)``."""
    out = Matches()
    if R is None:
        return out
    for r, inf in zip(R, info):
        if r is None:
            continue
        inf = inf or {}
        lo = tuple(int(v) for v in np.atleast_1d(r["lo"]))
        hi = tuple(int(v) for v in np.atleast_1d(r["hi"]))
        segs = tuple(Segment(lo[2 * k] - 1, lo[2 * k + 1]) for k in range(n_seq))
        lb = float(r["lb"])
        exact = bool(inf["exact"]) if "exact" in inf else lo == hi
        if exact:
            m = Match(segs, True, lb, lb, lb, int(inf.get("nIter", 0)), lo, hi)
        elif "bound" in inf:  # the exact search cut short: its best candidate so far and its value
            m = Match(segs, False, lb, float(inf["bound"]), lb, int(inf.get("nIter", 0)), lo, hi)
        else:
            m = Match(segs, False, None, lb, None, int(inf.get("nIter", 0)), lo, hi)
        out.append(m)
    return out


def inexact_message(n_inexact: int, n_total: int, options: SearchOptions, cli: bool = False) -> str:
    """What to say about ``n_inexact`` of ``n_total`` results that are not
    exact, with the option (``cli``: the flag) that finishes them."""
    if options.search != "exact":
        fix = "--search exact" if cli else "search='exact'"
        how = f"{fix} (no iteration limit) finishes them"
    elif options.max_iter is not None:
        fix = "no --max-iter" if cli else "max_iter=None"
        how = f"{fix} (no limit) finishes them"
    else:
        how = "the search was stopped before the end"
    what = "result is" if n_total == 1 else "results are"
    carry = ("they carry the best candidate found so far with its distance, beside a lower bound of the optimum"
             if options.search == "exact" else "they carry a lower bound, not a distance")
    return (f"{n_inexact} of {n_total} {what} not exact (the search stopped before it proved them best; "
            f"{carry}): {how}")


def _check_lengths(images, L, module: str):
    frames = min(img.shape[1] - 1 for img in images)
    if isinstance(L, (int, np.integer)) and L > frames:
        what = "the sequences" if len({img.shape[1] for img in images}) == 1 else "the shortest sequence"
        raise SomriError(f"L={L} is longer than {what} ({frames} frames)", f"{module}:badInput")


def check_shapes(images, names, options) -> None:
    """The sequences' integral images agree in bins, and in frames unless the
    search has an offset (``max_offset``): then each segment lies in its own
    sequence and the lengths may differ."""
    own = options.max_offset is not None
    if len({img.shape[0] for img in images}) == 1 and (own or len({img.shape for img in images}) == 1):
        return
    what = "bins" if own else "frames and bins"
    raise SomriError(
        f"the sequences must have the same number of {what}, got "
        + ", ".join(f"{nm}: {img.shape[1] - 1} frames x {img.shape[0]} bins" for nm, img in zip(names, images))
        + ("" if own else " (max_offset= lets the lengths differ)"), "somri:badInput")


def prepare_call(images: Sequence, L: int, T: int, options=None, *, exclude=None,
                 module: Optional[str] = None, **keywords):
    """Checks the search options and converts the inputs: returns the module
    name and its argument list (typed conversion of :mod:`somri._api`).

    ``options``: a :class:`~somri.options.SearchOptions` (or None); keyword
    arguments (``max_iter``, ``n_results``, ``distance``, ``verbose``,
    ``search``, ``threads``, ``max_memory``) fill it. A refused option gives
    the module's identifier (``<module>:badOption``), an exclusion list
    ``<module>:badList``, ``L``/``T`` ``<module>:badInput``.
    """
    opts = SearchOptions.from_args(options, **keywords)
    n_seq = len(images)
    if n_seq not in (2, 3):
        raise SomriError(f"two or three sequences are needed, got {n_seq}", "somri:badInput")
    if module is None:
        module = next(m["name"] for m in _module_list() if m["sequences"] == n_seq)
    info = module_info(module)
    if n_seq != info["sequences"]:
        raise SomriError(f"module {module} takes {info['sequences']} sequences, got {n_seq}",
                         f"{module}:badInput")
    opt = opts.checked_opt(module)  # the options' one conversion, before any other argument's
    for name, v in (("L", L), ("T", T)):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise SomriError(f"{name} must be an integer, got {v!r}", f"{module}:badInput")
    names = [f"S{k + 1}" for k in range(n_seq)]
    imgs = [_api.image_arg(img, nm, module) for img, nm in zip(images, names)]
    if opts.search != "exact":
        for img, nm in zip(imgs, names):
            if img.shape[1] - 1 > _api.MAX_FRAMES:
                raise SomriError(
                    f"{nm} has {img.shape[1] - 1} frames; the best-first search takes at most {_api.MAX_FRAMES}: "
                    f"search='exact' (--search exact) takes sequences of up to {_api.EXACT_MAX_FRAMES} frames",
                    f"{module}:tooLarge")
    scalars = [_api.scalar_arg(L, "L", module), _api.scalar_arg(T, "T", module)]
    if not info["lists"]:
        if exclude is not None and any(e is not None and len(e) for e in exclude):
            raise SomriError(f"module {module} takes no exclusion intervals", f"{module}:badList")
        return module, imgs + scalars + [opt]
    ex = [_api.exclusion_arg(e, f"Ex{k + 1}", module, opts.search == "exact")
          for k, e in enumerate(_exclusions(exclude, n_seq, module))]
    return module, imgs + ex + scalars + [opt]


_NUMBER = r"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)"
_SECONDS = re.compile(r"^\s*" + _NUMBER + r"\s*s\s*$", re.IGNORECASE)
_FRAMES = re.compile(r"^\s*" + _NUMBER + r"\s*f\s*$", re.IGNORECASE)
_BARE = re.compile(r"^\s*" + _NUMBER + r"\s*$")
_INF = re.compile(r"^\s*\+?inf(inity)?\s*$", re.IGNORECASE)


def to_frames(value, name: str, frame_rate, module: str, *, infinite: bool = False):
    """A length or an offset in frames, by one rule:

    * with a frame rate, a bare number (an int, a float, or text such as
      ``"2.5"``) is **seconds**, and so is ``"2.5s"``: rounded to the nearest
      frame (``round(seconds * frame_rate)``);
    * without one, a bare number is frames: a whole number (``5`` or
      ``5.0``); seconds (``"2.5s"``) are refused, asking for the frame rate;
    * ``"40f"`` is 40 frames either way.

    ``infinite``: ``math.inf`` (or ``"inf"``) passes (any offset, any
    length). None passes (absent). A refusal names the argument
    (``<module>:badInput``) and says what is expected."""
    if value is None:
        return None
    unit = "seconds" if frame_rate is not None else "frames"
    expected = ("seconds (a number, or text such as '2.5s'), or frames written as '40f'"
                if frame_rate is not None else
                "a whole number of frames (or '40f'; seconds such as '2.5s' need frame_rate=)")
    if infinite:
        expected += ", or inf"

    def bad(why=""):
        raise SomriError(f"{name} must be {expected}, got {value!r}{why}", f"{module}:badInput")

    if isinstance(value, (bool, np.bool_)):
        bad()
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value.item()
    if isinstance(value, str):
        text = value
        if infinite and _INF.match(text):
            return math.inf
        m = _FRAMES.match(text)
        if m:
            unit, number = "frames", float(m.group(1))
        else:
            m = _SECONDS.match(text)
            if m:
                if frame_rate is None:
                    raise SomriError(f"{name}={value!r} is in seconds: give frame_rate= (frames per second, "
                                     f"--frame-rate on the command line) too, or frames as '40f'",
                                     f"{module}:badInput")
                unit, number = "seconds", float(m.group(1))
            else:
                m = _BARE.match(text)
                if not m:
                    bad()
                number = float(m.group(1))
    elif isinstance(value, (numbers.Real, np.integer, np.floating)):
        number = float(value) if not isinstance(value, (int, np.integer)) else value
        if isinstance(number, (int, np.integer)):
            number = int(number)
    else:
        bad()
    if isinstance(number, float):
        if math.isnan(number):
            bad()
        if math.isinf(number):
            if number > 0 and infinite:
                return math.inf
            bad(": not a finite number")
    if number < 0:
        bad(": below 0")
    if unit == "frames":
        if number != math.floor(number):
            bad(": not a whole number of frames")
        return int(number)
    frames = number * frame_rate
    if not math.isfinite(frames):
        bad(f": too large ({number!r} seconds at {frame_rate:g} frames a second)")
    return int(round(frames))


def check_frame_rate(frame_rate, module: str = "somri"):
    if frame_rate is None:
        return None
    if (isinstance(frame_rate, (bool, np.bool_)) or not isinstance(frame_rate, (numbers.Real, np.floating))
            or not math.isfinite(frame_rate) or frame_rate <= 0):
        raise SomriError(f"frame_rate must be a positive number of frames per second, got {frame_rate!r}",
                         f"{module}:badInput")
    return float(frame_rate)


def in_frames(L, T, opts: SearchOptions, frame_rate, module: str = "somri"):
    """L, T and the options' offset, slack and gap in frames (see
    :func:`to_frames`: with a frame rate every bare number is seconds)."""
    rate = check_frame_rate(frame_rate, module)
    L = to_frames(L, "L", rate, module)
    T = to_frames(T, "T", rate, module)
    changes = {}
    for f in ("max_offset", "slack", "gap"):
        v = getattr(opts, f)
        try:
            w = to_frames(v, f, rate, module, infinite=f != "gap")
        except SomriError as e:  # an option: the options' identifier
            raise SomriError(str(e), f"{module}:badOption") from None
        if w is not v:
            changes[f] = w
    return L, T, (dataclasses.replace(opts, **changes) if changes else opts)


def exclusions_in_frames(exclude, frame_rate, module: str = "somri"):
    """``exclude`` (per sequence a list of ``(start, stop)``) with every
    bound in frames, by the rule of :func:`to_frames`: with a frame rate
    each bare number is seconds, without one a whole number of frames;
    ``"40f"`` is frames either way."""
    rate = check_frame_rate(frame_rate, module)
    if not isinstance(exclude, (list, tuple)):
        return exclude
    out = []
    for k, lst in enumerate(exclude):
        if lst is None or not isinstance(lst, (list, tuple, np.ndarray)):
            out.append(lst)
            continue
        ivs = []
        for iv in lst:
            if not isinstance(iv, (list, tuple, np.ndarray)) or len(iv) != 2:
                raise SomriError(f"exclude[{k}] must be a list of (start, stop) pairs, got {lst!r}",
                                 f"{module}:badList")
            try:
                ivs.append(tuple(to_frames(x, f"exclude[{k}]", rate, module) for x in iv))
            except SomriError as e:
                raise SomriError(str(e), f"{module}:badList") from None
        out.append(ivs)
    return out


def default_module(n_seq: int, module: Optional[str] = None) -> str:
    """``module``, or the catalog's first module of ``n_seq`` sequences
    (``"somri"`` when there is none: refused later)."""
    if module is not None:
        return module
    return next((m["name"] for m in _module_list() if m["sequences"] == n_seq), "somri")


def _module_list():
    from .options import CATALOG

    return CATALOG["modules"]


def _warn_inexact(matches: Matches, opts: SearchOptions):
    k = matches.n_inexact
    if k:
        _api.warn_at_caller(InexactResultWarning(inexact_message(k, len(matches), opts)))
    note = offset_message(matches)
    if note:
        _api.warn_at_caller(OffsetAtTWarning(note))
    note = slack_message(matches)
    if note:
        _api.warn_at_caller(SlackCapWarning(note))


def slack_message(matches: Matches, cli: bool = False) -> Optional[str]:
    """What to say about the ``longest`` results cut at the greatest length
    the candidates admit (None when there is none). ``cli``: name the flags."""
    at = matches.at_slack
    if not at:
        return None
    cap = matches.length_cap
    offset_rule = matches.options.max_offset is not None
    name = ("--slack" if cli else "slack") if offset_rule else ("-T" if cli else "T")
    what = "L + slack" if offset_rule else "L + T"
    ranks = ", ".join(str(k + 1) for k in at)
    rate = matches.frame_rate
    length = f"{cap} frames" + (f" ({cap / rate:g} s)" if rate else "")
    subject = f"result {ranks} of {len(matches)} has a segment" if len(at) == 1 else \
        f"results {ranks} of {len(matches)} have segments"
    return (f"longest: {subject} of {length}, {what}, the longest the candidates admit: the stretch may go "
            f"on beyond it; a larger {name} may find more")


def offset_message(matches: Matches, cli: bool = False) -> Optional[str]:
    """What to say about the results whose offset equals T (None when there
    is none): a larger T may find a better pair. ``cli``: name the flag."""
    at = matches.at_T
    if not at:
        return None
    T = matches.T
    ranks = ", ".join(str(k + 1) for k in at)
    what = f"result {ranks} of {len(matches)} has" if len(at) == 1 else \
        f"results {ranks} of {len(matches)} have"
    flag = "-T" if cli else "T"
    return (f"{what} its segments' begins (or ends) exactly T={T} frames apart, the most T admits (the "
            f"candidates: begins within T frames of each other, ends within T, lengths L to L+T): a pair "
            f"further apart was not searched; a larger {flag} may find a better one").replace(
                "have its", "have their")


def search_images(images: Sequence, L, T, options=None, *, exclude=None,
                  module: Optional[str] = None, stream: bool = False, progress=False, warn: bool = True,
                  frame_rate: Optional[float] = None, **keywords) -> Matches:
    """:func:`find_segments` on integral images (see :func:`integral_image`)
    instead of per-frame features. ``warn=False``: no
    :class:`~somri.InexactResultWarning` (the caller reports inexact
    results itself, as the command line does)."""
    matches = _search_images(images, L, T, options, exclude=exclude, module=module, stream=stream,
                             progress=progress, frame_rate=frame_rate, **keywords)
    if warn:
        _warn_inexact(matches, matches.options)
    return matches


def _search_images(images, L, T, options=None, *, exclude=None, module=None, stream=False, progress=False,
                   frame_rate=None, **keywords) -> Matches:
    opts = SearchOptions.from_args(options, **keywords)
    one = len(images) == 1
    if one:
        images, exclude, opts = one_sequence(images[0], exclude, opts, module)
    named = default_module(len(images), module) if isinstance(module, (str, type(None))) else "somri"
    L, T, opts = in_frames(L, T, opts, frame_rate, named)
    exclude = exclusions_in_frames(exclude, frame_rate, named)
    limit = None
    if _wants_automatic_limit(opts):
        limit = automatic_limit(images, L, T, opts, exclude=exclude, module=module)
        opts = dataclasses.replace(opts, max_distance=limit.max_distance)
    echo = bool(opts.verbose)
    if progress:
        from .progress import Progress

        reporter = Progress(opts, progress)
        call_opts = SearchOptions.from_args(opts, verbose=True)
    else:
        reporter = None
        call_opts = opts
    module, args = prepare_call(images, L, T, call_opts, exclude=exclude, module=module)
    if len(images) and hasattr(images[0], "shape"):
        _check_lengths([np.asarray(i) for i in images], L, module)
    if reporter is not None:
        reporter.set_total(None if opts.max_offset is not None else _candidate_count(images, L, T, module))
        with reporter:
            res = _api.call_raw(module, *args, write=reporter.write)
    else:
        # Streamed only when the caller asked to see the lines as they come.
        write = (lambda text: sys.stdout.write(text)) if echo and stream else None  # noqa: E731
        res = _api.call_raw(module, *args, write=write)
        if echo and write is None and res.console:
            sys.stdout.write(res.console)
    if res.console:
        log.debug("%s console:\n%s", module, res.console.rstrip("\n"))
    unfinished = f"{module}:unfinished"
    for ident, message in res.warnings:
        # A round cut short is said once, by InexactResultWarning, in this
        # package's numbering.
        if ident != unfinished:
            _api.warn_at_caller(SomriWarning(message, ident))
    if res.failed:
        err = SomriError(res.error, res.error_id)
        err.console = res.console
        raise err
    matches = matches_from_outputs(res.R, res.info, len(images))
    if frame_rate is not None:
        for m in matches:
            m.frame_rate = float(frame_rate)
    matches.options = opts
    matches.frame_rate = None if frame_rate is None else float(frame_rate)
    matches.L, matches.T = L, T
    matches.module = module
    matches.console = res.console
    matches.T = int(T)
    matches.max_offset = opts.max_offset
    matches.one_sequence = one
    matches.limit = limit
    if limit is not None:
        log.info("%s", limit.message())
    matches.note = limit_note(len(matches), opts)
    return matches


def one_sequence(image, exclude, opts: SearchOptions, module=None):
    """Repeats within one sequence: its image twice (the first segment's
    and the second's), its exclusion list for both, and the options with
    ``gap`` (default 0) and ``max_offset`` (default ``math.inf``: the repeat
    anywhere after the first segment)."""
    changes = {}
    if opts.gap is None:
        changes["gap"] = 0
    if opts.max_offset is None:
        changes["max_offset"] = math.inf
    if exclude is not None:
        if not isinstance(exclude, (list, tuple)) or len(exclude) != 1:
            raise SomriError(f"exclude must be a list of 1 interval list (one sequence), got {exclude!r}",
                             f"{module or 'somri2'}:badList")
        exclude = [exclude[0], exclude[0]]
    return [image, image], exclude, (dataclasses.replace(opts, **changes) if changes else opts)


# The automatic limit of ``longest`` lies this share of the way from the
# first result's distance to the background's (python/README.md, "The
# automatic limit of longest", gives the measurements behind it).
AUTOMATIC_LIMIT_SHARE = 0.05


@dataclass(frozen=True)
class AutomaticLimit:
    """The distance limit a ``longest=True`` search without
    ``max_distance`` derived from the material (:func:`automatic_limit`):
    ``max_distance = first + share * (background - first)``.

    ``first``: the distance of the plain search's first result
    (``first_segments``, its segments; the candidates of ``L`` to ``L +
    T`` frames, the first search of the whole-extent recipe);
    ``background``: the least distance of those candidates that leave the
    first result's neighbourhood (its segments widened by the longest
    length admitted, ``L + slack``, less their own length, on each side) in
    at least one sequence, i.e. of pairs that cannot both lie in the stretch
    the first result belongs to; ``share``: :data:`AUTOMATIC_LIMIT_SHARE`.
    ``exact``: both searches ran to their end (else their best values found
    so far were used)."""

    max_distance: float
    first: float
    background: float
    share: float
    first_segments: tuple
    exact: bool = True

    def message(self, cli: bool = False) -> str:
        name = "--max-distance" if cli else "max_distance"
        return (f"longest: the limit {name}={self.max_distance:.6g} was derived from the material: the first "
                f"result's distance {self.first:.6g} + {self.share:g} x (the background {self.background:.6g} - "
                f"{self.first:.6g}), the background being the least distance of the candidates that leave the "
                f"first result's neighbourhood in a sequence"
                + ("" if self.exact else " (searches cut short: their best so far)")
                + f"; give {name} to set it yourself")

    def to_dict(self) -> dict:
        return {"max_distance": self.max_distance, "first": self.first, "background": self.background,
                "share": self.share, "first_segments": [[s.start, s.stop] for s in self.first_segments],
                "exact": self.exact}


def _wants_automatic_limit(opts: SearchOptions) -> bool:
    """``longest`` without a limit, and nothing else the modules refuse
    (the exact search; no slack without an offset): those refusals stay the
    modules' own."""
    return (opts.longest is True and opts.max_distance is None and opts.search == "exact"
            and not (opts.slack is not None and opts.max_offset is None))


def automatic_limit(images: Sequence, L: int, T: int, options: SearchOptions, *, exclude=None,
                    module: Optional[str] = None) -> AutomaticLimit:
    """The limit that ``longest=True`` uses when no ``max_distance`` is
    given (see :class:`AutomaticLimit`), from the integral images, with
    ``L``, ``T``, the offset and slack in frames and ``exclude`` 0-based
    frame intervals.

    Three or four plain searches of one result each on the candidates of
    ``L`` to ``L + min(T, slack)`` frames: the first result, then, for each
    sequence, the best candidate whose segment in that sequence keeps out of
    the first result's neighbourhood there. Refused (``<module>:badOption``)
    for a module without exclusion lists, an infinite slack (the
    neighbourhood would be the whole sequence) and sequences too short to
    leave any candidate outside it."""
    n_seq = len(images)
    name = default_module(n_seq, module) if isinstance(module, (str, type(None))) else "somri"

    def bad(why):
        raise SomriError(f"longest (opt.longest) without max_distance (opt.maxDist) derives its limit from the "
                         f"material: {why}; give max_distance", f"{name}:badOption")

    if not module_info(name)["lists"]:
        bad(f"module {name} takes no exclusion lists, which the background's searches need (use "
            f"{default_module(n_seq)})")
    offset_rule = options.max_offset is not None
    slack = options.slack if offset_rule and options.slack is not None else T
    if isinstance(slack, (int, float)) and slack == math.inf:
        bad("slack=inf leaves no candidate outside the first result's neighbourhood (L + slack either side)")
    first_slack = min(int(T), int(slack)) if offset_rule else None
    plain = dataclasses.replace(options, longest=False, max_distance=None, n_results=1, verbose=False,
                                slack=first_slack)
    user = list(exclude) if isinstance(exclude, (list, tuple)) else [None] * n_seq
    ms = _search_images(images, L, T, plain, exclude=exclude, module=module)
    if not len(ms):
        bad("the plain search finds no candidate at all")
    first = ms[0]
    exact = first.exact
    d1 = first.distance if first.exact else first.upper_bound
    longest_len = int(L) + int(slack)
    background = None
    for k, seg in enumerate(first.segments):
        frames = int(np.asarray(images[k]).shape[1]) - 1
        widen = max(0, longest_len - seg.length)
        zone = (max(0, seg.start - widen), min(frames, seg.stop + widen))
        ex = [list(e) if e is not None else [] for e in user]
        ex[k] = ex[k] + [zone]
        ms = _search_images(images, L, T, plain, exclude=ex, module=module)
        if len(ms):
            m = ms[0]
            v = m.distance if m.exact else m.upper_bound
            exact = exact and m.exact
            background = v if background is None else min(background, v)
    if background is None:
        bad(f"no candidate leaves the first result's neighbourhood ({longest_len} frames, L + slack, around its "
            f"segments) in any sequence: the sequences are too short for a background")
    share = AUTOMATIC_LIMIT_SHARE
    return AutomaticLimit(float(d1 + share * (background - d1)), float(d1), float(background), share,
                          first.segments, bool(exact))


def limit_note(found: int, options: SearchOptions, cli: bool = False) -> Optional[str]:
    """What to say when a distance limit left fewer results than asked for
    (None otherwise): no (further) candidate is within the limit. Not an
    error: that is what the limit asks."""
    limit = getattr(options, "max_distance", None)
    if limit is None or found >= options.n_results:
        return None
    name = f"--max-distance {limit!r}" if cli else f"max_distance={limit!r}"
    if found == 0:
        return f"no result: no candidate is within {name}"
    return f"{found} of {options.n_results} results: no further candidate is within {name}"


def candidate_count(frames: int, L: int, T: int, sequences: int = 2) -> int:
    """The number of candidates of a search before exclusions act: tuples
    of segments, one per sequence, each L to L + T frames long, whose begins
    lie within T frames of one another and whose ends do too.

    With ``m = frames - L + 1`` places and ``w`` values of a window, a
    sequence's (begin, end - L + 1) pairs with begin <= end - L + 1 number
    ``w (w + 1) / 2``; counting the tuples by their least value gives the
    sum below."""
    m = frames - L + 1
    if m < 1 or T < 0:
        return 0

    def inside(w):
        return (w * (w + 1) // 2) ** sequences if w > 0 else 0

    return sum(inside(min(T + 1, m - lo)) - inside(min(T, m - lo - 1)) for lo in range(m))


def _candidate_count(images, L, T, module):
    """The progress bar's total: the first round's candidates."""
    try:
        n = int(np.asarray(images[0]).shape[1]) - 1
        return candidate_count(n, int(L), int(T), len(images))
    except (TypeError, ValueError, IndexError):
        return None


def find_segments(seq1, seq2=None, seq3=None, *, L, T, options=None, exclude=None,
                  normalize: bool = False, module: Optional[str] = None, stream: bool = False,
                  progress=False, frame_rate: Optional[float] = None, **keywords) -> Matches:
    """Find the most alike segments of two (or three) sequences, or the
    repeats within one.

    ``seq1``, ``seq2`` (, ``seq3``): per-frame features, frames x bins, all
    with the same number of bins, and of frames unless ``max_offset`` is
    given.

    ``seq1`` alone: repeats within one sequence (a chorus, a recurring
    jingle, a rerun scene). Each result is two segments of it, the first
    ending more than ``gap`` frames (default 0: no frame shared; seconds
    with a frame rate) before the second begins, anywhere in the sequence
    (``max_offset`` defaults to ``math.inf``; a number limits how far apart
    the two begin) and each ``L`` to ``L + slack`` frames long (``slack``
    defaults to ``T``); later results share no frame with either segment of
    an earlier one; ``exclude`` is one list, for both segments. The exact
    search only, somri2's option ``opt.self``. ``L``: minimal segment length in
    frames (at most the number of frames); ``T``: the offset parameter.

    The candidates: one segment per sequence, whose begins lie within ``T``
    frames of each other, whose ends lie within ``T`` frames of each other,
    and whose lengths run from ``L`` to ``L + T`` frames. A shared stretch
    whose copies lie further apart than ``T`` is not searched; a result
    whose begins (or ends) are exactly ``T`` apart sits at that edge and
    gives an :class:`somri.OffsetAtTWarning` (a larger ``T`` may find
    more). Choosing them from a frame rate: at 100 frames a second, a
    phrase of at least 0.4 s that may start up to half a second apart in
    the two recordings is ``L=40, T=50`` (the segments then last 0.4 to
    0.9 s). The work grows quickly with ``T``; to reach a stretch further
    apart, give ``max_offset`` (below) rather than a larger ``T``.

    Search options: an ``options`` object (:class:`somri.SearchOptions`) and
    or keyword arguments, which win:

    * ``n_results`` (default {n_results!r}): how many results to find, each
      frame-disjoint from the earlier ones;
    * ``distance`` (default {distance!r}): {distances}
      (:func:`somri.options.distances` gives a module's list);
    * ``search`` (default {search!r}): "exact", the exact search, whose
      results are always exact unless ``max_iter`` cuts it short, or
      "bestfirst", the modules' specified best-first search;
    * ``max_iter`` (default {max_iter!r}; None is no limit): work units of
      each round;
    * ``threads`` (default {threads!r}, every core): threads of the exact
      search;
    * ``max_memory`` (bytes, default {max_memory!r}, automatic): the
      best-first search's queue limit;
    * ``verbose`` (default {verbose!r}): the module's progress lines;
    * ``max_distance`` (default {max_distance!r}, no limit; exact search
      only): a distance limit, inclusive: only results of value at most it,
      and a search that finds none within it ends as soon as that is proven
      (boxes whose bound exceeds the limit are never opened).
    * ``max_offset`` (default None): the segments' begins at most this many
      frames apart (``math.inf``: anywhere), each segment within its own
      sequence, so the sequences may differ in length; segments are then
      ``L`` to ``L + slack`` frames long;
    * ``slack`` (default None: ``T``): with ``max_offset``, how many frames a
      segment may exceed ``L``;
    * ``longest`` (default False): each result the longest candidate
      within the limit (the whole extent of a near-copy) rather than the
      closest; without ``max_distance`` the limit is derived from the
      material (the first result's distance and the background's, see
      :class:`somri.search.AutomaticLimit`) and kept as ``matches.limit``;
      a result cut at ``L + slack`` gives a :class:`somri.SlackCapWarning`
      (a larger slack may find more).
    * ``gap`` (default None; with one sequence 0): repeats within one
      sequence, the frames (seconds, with a frame rate) at least between its
      two segments (see above).

    ``frame_rate``: frames per second of the features (for media files,
    :mod:`somri.features` gives it). With a frame rate every bare number of
    ``L``, ``T``, ``max_offset``, ``slack`` and ``exclude`` is **seconds**
    (``2``, ``2.0`` and ``"2s"`` alike; rounded to the nearest frame) and
    frames are written ``"40f"``; every result also gives its segments in
    seconds (``Match.seconds``). Without one, numbers are frames (whole
    floats such as ``5.0`` too) and seconds are refused. (Before this rule,
    ``L=2`` with ``frame_rate=25`` was 2 frames.)

    The distance compares the segments' accumulated histograms: the order
    of the frames inside a segment is ignored (see :mod:`somri.features`).

    Choosing the parameters: ``L`` is the shortest shared stretch worth
    finding; ``max_offset`` how far apart it may lie in the two sequences
    (``math.inf``: anywhere); ``slack`` how much longer than ``L`` a found
    segment may be. To get the whole extent of a near-copy, run
    with ``longest=True`` and ``slack`` at least the longest stretch you
    expect minus ``L``; the distance limit is then derived (or give
    ``max_distance``, below what unrelated stretches give).

    ``exclude``: per sequence a list of 0-based half-open ``(start, stop)``
    frame intervals that results keep out of, e.g. ``[[(0, 10)], []]``;
    ``normalize``: divide each frame by its sum before building the integral
    images; ``module``: "somri2" (default for two sequences), "somri" (the
    four-argument build, no exclusions) or "somri3" (default for three);
    ``progress``: True shows a progress bar on stderr (tqdm, or a line every
    second without it): for the exact search the share of the space ruled
    out, the best value so far and the proven lower bound closing on it,
    the work, and a time left only where one can be told (from the share
    and, under ``max_iter``, the work left, at the rate so far); for the
    best-first search the iterations against ``max_iter`` (it turns the
    module's progress lines on and reads them); ``stream``: with ``verbose``, the module's
    console text written as it is printed, not at the end.

    Nothing is printed unless ``verbose=True``: the module's console lines
    (1-based inclusive ranges, as the modules print them) are kept on the
    result, ``Matches.console``, and logged to the ``somri`` logger at
    level DEBUG; ``verbose=True`` also writes them to ``sys.stdout``.

    Returns :class:`Matches`, a list of :class:`Match`, one per result found
    (fewer than ``n_results`` when the candidates run out or, under
    ``max_distance``, when no further candidate is within the limit: then
    ``matches.note`` says so; not an error), in the order found. When any
    result is not exact, an :class:`somri.InexactResultWarning` says how
    many and which option finishes them; when a result's offset equals
    ``T``, an :class:`somri.OffsetAtTWarning` says so.
    """
    if seq2 is None and seq3 is not None:
        raise SomriError("seq3 is given without seq2: give two or three sequences, or one (its repeats)",
                         "somri:badInput")
    seqs = [seq1] + ([] if seq2 is None else [seq2]) + ([] if seq3 is None else [seq3])
    images = [integral_image(s, normalize=normalize, name=f"seq{k + 1}") for k, s in enumerate(seqs)]
    check_shapes(images, [f"seq{k + 1}" for k in range(len(images))], SearchOptions.from_args(options, **keywords))
    matches = _search_images(images, L, T, options, exclude=exclude, module=module, stream=stream,
                             progress=progress, frame_rate=frame_rate, **keywords)
    _warn_inexact(matches, matches.options)
    return matches


def _document_defaults():
    """find_segments' documentation gives the catalog's defaults and
    distance lists."""
    from .options import CATALOG

    dists = "; ".join(f"{m['name']}: " + ", ".join(f'"{d}"' for d in m["distances"]) for m in CATALOG["modules"])
    values = SearchOptions().to_dict()
    if find_segments.__doc__:  # None under python -OO
        find_segments.__doc__ = find_segments.__doc__.format(distances=dists, **values)


_document_defaults()
