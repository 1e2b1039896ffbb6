"""One pair's search, as a worker (a thread, a process or a Dask task) runs it."""

from __future__ import annotations

import dataclasses
from typing import Callable, NamedTuple, Optional, Union

import numpy as np

from .. import _api
from .._api import SomriError
from ..options import SearchOptions
from ..search import matches_from_outputs, prepare_call
from .table import CorpusRow


class Probe(NamedTuple):
    """A top-K run's first pass of a pair: one round cut at ``work`` units."""
    work: int


class Known(NamedTuple):
    """A top-K run's pair whose rows are known without a search (proven out
    by the first pass's bound, or no result at all)."""
    rows: list


class Cutoff(NamedTuple):
    """A top-K run's pair searched under the run's cutoff ``limit`` (None:
    none yet), ``upper`` the pair's known upper bound (None: none)."""
    limit: Optional[float]
    upper: Optional[float]


@dataclasses.dataclass(frozen=True)
class PairParams:
    """What every pair of a run is searched with; ``top`` is the step of a
    top-K run (None: a search as the run asks)."""
    module: str
    L: int
    T: int
    options: SearchOptions
    top: Union[Probe, Known, Cutoff, None] = None


class PairTask(NamedTuple):
    """One pair to run: the names, their exclusion intervals, the parameters."""
    name1: str
    name2: str
    ex1: Optional[list]
    ex2: Optional[list]
    params: PairParams


class PairResult(NamedTuple):
    """What a pair's run gives: its rows (None when it failed), the error,
    and the modules' console text. A top-K first pass gives, in place of
    rows, its outcome: None (no candidate) or (lower, upper, exact)."""
    name1: str
    name2: str
    rows: Optional[list]
    error: Optional[str]
    console: str


def _module_args(S1, S2, ex1, ex2, params: PairParams):
    """The module name and argument list of one pair's search."""
    return prepare_call([S1, S2], params.L, params.T, params.options, module=params.module,
                        exclude=None if ex1 is None and ex2 is None else [ex1, ex2])


def _clip(ex, frames):
    """Exclusion intervals restricted to the first `frames` frames."""
    if ex is None:
        return None
    out = [(s, min(e, frames)) for s, e in ex if s < frames]
    return out or None


def _pair_task(name1, name2, S1, S2, ex1, ex2, params: PairParams) -> PairResult:
    """Runs one pair; never raises."""
    try:
        frames = min(S1.shape[1], S2.shape[1]) - 1
        own = params.options.max_offset is not None  # the offset rule: each in its own length
        if S1.shape[1] != S2.shape[1] and not own:  # common_prefix: the first frames of both
            S1, S2 = S1[:, :frames + 1], S2[:, :frames + 1]
            ex1, ex2 = _clip(ex1, frames), _clip(ex2, frames)
        if params.top is None:
            return PairResult(name1, name2, *_search_rows(name1, name2, S1, S2, ex1, ex2, params, frames))
        return PairResult(name1, name2, *_top_search(name1, name2, S1, S2, ex1, ex2, params, frames, params.top))
    except Exception as e:  # noqa: BLE001 - reported with the pair's names
        return PairResult(name1, name2, None, f"{type(e).__name__}: {e}" if not isinstance(e, SomriError)
                          else str(e), "")


def _search_rows(name1, name2, S1, S2, ex1, ex2, params, frames, **changes):
    """(rows, error, console) of one search of the pair, with the search
    options changed by ``changes``."""
    if changes:
        params = dataclasses.replace(params, options=SearchOptions.from_args(params.options, **changes))
    module, args = _module_args(S1, S2, ex1, ex2, params)
    res = _api.call_raw(module, *args)
    if res.failed:
        return None, res.error, res.console
    own = params.options.max_offset  # the offset rule: T bounds no offset (no offset-at-T mark)
    rows = [CorpusRow(name1, name2, k + 1, m.segments[0].start, m.segments[0].stop, m.segments[1].start,
                      m.segments[1].stop, m.distance,  # a cut-short exact search: its best so far
                      None if m.exact else m.lower_bound, bool(m.exact), int(m.n_iter), int(frames),
                      own is None and m.offset_at(params.T))
            for k, m in enumerate(matches_from_outputs(res.R, res.info, 2))]
    return rows, None, res.console


def _probe(S1, S2, ex1, ex2, params, work):
    """(outcome, error, console) of the cheap first pass: one round cut at
    ``work`` units; outcome None when the pair has no candidate, else
    (lower, upper, exact): a proven lower bound of every value of the pair,
    the value of a real candidate (so the pair's optimum is at most it), and
    whether the round ran to its end (then both are the optimum)."""
    opts = SearchOptions.from_args(params.options, n_results=1, max_iter=work, max_distance=None)
    module, args = _module_args(S1, S2, ex1, ex2, dataclasses.replace(params, options=opts))
    res = _api.call_raw(module, *args)
    if res.failed:
        return None, res.error, res.console
    ms = matches_from_outputs(res.R, res.info, 2)
    if not ms:
        return None, None, res.console
    m = ms[0]
    return ((m.distance, m.distance, True) if m.exact else (m.lower_bound, m.upper_bound, False)), None, res.console


def _next_float32(x: float) -> float:
    return float(np.nextafter(np.float32(x), np.float32(np.inf)))


def _top_search(name1, name2, S1, S2, ex1, ex2, params, frames, top):
    """One pair of a top-K run. :class:`Probe`: the cheap first pass, a
    search of one round cut at that many work units (its best candidate so
    far bounds the pair's optimum from above, its bound from below).
    :class:`Known`: the rows, known already. :class:`Cutoff`: ``limit`` is
    the run's cutoff (None: none yet) and ``upper`` the pair's known upper
    bound: when the pair may have a
    candidate at most the cutoff, it is searched with the cutoff as its
    distance limit, and only when that finds one, searched again as a full
    run would search it, so that its rows are the full run's. A pair with no
    candidate within the cutoff is proven out: one row of rank 0 whose
    lower_bound (the least float32 value above the cutoff) no value of the
    pair is below. Returns (rows, error, console)."""
    if isinstance(top, Probe):
        return _probe(S1, S2, ex1, ex2, params, top.work)
    if isinstance(top, Known):  # proven out by the first pass's bound
        return [dataclasses.replace(r, frames=int(frames)) for r in top.rows], None, ""
    limit, upper = top.limit, top.upper
    user = params.options.max_distance
    console = ""
    if limit is not None and (user is None or limit < user) and not (upper is not None and upper <= limit):
        rows, error, console = _search_rows(name1, name2, S1, S2, ex1, ex2, params, frames, n_results=1,
                                            max_distance=limit)
        if error is not None:
            return None, error, console
        if not rows:
            return [_out_row(name1, name2, _next_float32(limit), 0, frames)], None, console
    rows, error, text = _search_rows(name1, name2, S1, S2, ex1, ex2, params, frames)
    return rows, error, console + text


def _out_row(name1, name2, bound, n_iter, frames):
    """The row of a pair proven out of a top-K run: every value of the pair
    is at least ``bound``."""
    return CorpusRow(name1, name2, 0, None, None, None, None, None, float(bound), False, int(n_iter), int(frames))


class _Lazy(NamedTuple):
    """A task whose arguments are made when it is dispatched (on the thread
    that dispatches it), so that it sees the run's state at that moment: the
    pair's names, then ``make()`` gives the :class:`PairTask`."""
    name1: str
    name2: str
    make: Callable[[], PairTask]


def _resolve(t) -> PairTask:
    return t.make() if isinstance(t, _Lazy) else t
