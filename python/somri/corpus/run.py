"""The run: corpus_search checks its arguments, reads the collection, opens
the journal and hands the pairs to an executor."""

from __future__ import annotations

import functools
import itertools
import os
import sys
import warnings
from typing import NamedTuple, Optional

import numpy as np

from .._api import InexactResultWarning, OffsetAtTWarning, SlackCapWarning, SomriError, SomriWarning
from ..options import PAIR_MODULES, SearchOptions
from .collection import _build_images, _read_collection
from .executors import GUARD_HINT, _DaskImages, _Stopped, _connect_dask, _check_dask, _run_dask, _run_processes, \
    _run_serial, _run_threads
from .journal import _Journal, _check_journal_inputs, _saved, sequence_fingerprint
from .pair import PairParams, PairTask, _module_args
from .table import CorpusTable, PairError, _sort_key, inexact_note, offset_note, slack_note
from .top import _run_top


# Search options that change no result (the exact search's answer does not
# depend on its threads): a journal continues with other values of these.
_NEUTRAL_OPTIONS = ("threads", "verbose")


def _progress_bar(total, progress, desc):
    if progress is False or (progress is None and not (sys.stderr.isatty() and sys.stdout.isatty())):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc=desc, unit="pair", file=sys.stderr, dynamic_ncols=True)


def _bad(message, ident="somri:badInput"):
    raise SomriError(message, ident)


def _count(v, name, lo, allow_none=False):
    if v is None and allow_none:
        return None
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v < lo:
        _bad(f"{name} must be an integer of at least {lo}{' or None' if allow_none else ''}, got {v!r}")
    return int(v)


def _check_exclude(exclude) -> dict:
    """``{name: [(start, stop), ...]}`` checked once: integer pairs with
    0 <= start < stop (0-based, half-open)."""
    if exclude is None:
        return {}
    if not isinstance(exclude, dict):
        _bad(f"exclude must be a dict {{name: [(start, stop), ...]}}, got {type(exclude).__name__}")
    out = {}
    for k, v in exclude.items():
        ivs = []
        for iv in (v if isinstance(v, (list, tuple)) else [v]):
            ok = isinstance(iv, (list, tuple)) and len(iv) == 2 and all(
                isinstance(x, (int, np.integer)) and not isinstance(x, bool) for x in iv)
            if not ok or not 0 <= iv[0] < iv[1]:
                _bad(f"exclude[{k!r}] must be a list of (start, stop) integer pairs with 0 <= start < stop "
                     f"(0-based, half-open), got {v!r}")
            ivs.append((int(iv[0]), int(iv[1])))
        out[str(k)] = ivs
    return out


def _describe_groups(values: dict, unit: str, limit=6) -> str:
    groups = {}
    for n, v in values.items():
        groups.setdefault(v, []).append(n)
    parts = []
    for v, ns in sorted(groups.items(), key=lambda kv: -len(kv[1])):
        shown = ", ".join(ns[:limit]) + (f", ... ({len(ns)} in all)" if len(ns) > limit else "")
        parts.append(f"{v} {unit}: {shown}")
    return "; ".join(parts)


def corpus_search(sequences, options=None, *, L: int, T: int, module: str = "somri2", normalize: bool = False,
                  bins_first: bool = False, common_prefix: bool = False, pairs=None,
                  exclude: Optional[dict] = None, workers: Optional[int] = None, executor: str = "threads",
                  client=None, progress: Optional[bool] = None, out=None, journal=None, resume: bool = False,
                  force: bool = False, start_method: Optional[str] = None, top: Optional[int] = None,
                  frame_rate: Optional[float] = None, media: Optional[dict] = None,
                  **search_options) -> CorpusTable:
    """Runs the pairwise search on every pair of ``sequences`` (or on the
    ``pairs`` of names given) and returns a :class:`CorpusTable`.

    ``options``: a :class:`somri.SearchOptions` (or a dict), and/or its
    fields as keywords (``n_results``, ``distance``, ``search``,
    ``max_iter``, ``threads``, ``max_memory``, ``verbose``), which win: the
    front ends' defaults (exact search, no iteration limit), except that a
    pair's exact search runs on one thread (``threads=0``, every core, is
    taken as 1: the pairs are the parallelism; give ``threads=N`` for more).
    ``verbose`` also prints each pair's console lines. ``module``:
    "somri2" or "somri".
    ``exclude``: optional ``{name: [(start, stop), ...]}`` frame intervals
    per sequence (0-based, half-open). ``common_prefix``: run pairs of
    different lengths on their common first frames. ``workers``: local
    concurrency (default: all cores); ``executor``: "threads" or
    "processes" (``start_method``: "fork" or "spawn", default fork where it
    is safe); ``client``: a ``distributed.Client`` or a scheduler address
    to run on a Dask cluster instead. ``out``: the table's file (``.csv``,
    ``.json``, or "-" for stdout); ``journal``: the journal's file (default
    ``out + ".journal"``); ``resume``, ``force``, ``progress``, ``verbose``:
    see the module documentation. ``top=K``: only the K pairs whose first
    result is most alike (ties by the pair's names), each with its rows as a
    full run gives them (``table.top`` lists them); every other pair is one
    row of rank 0 whose ``lower_bound`` is the K-th pair's distance, which
    no value of the pair is below: proven out without its search being
    finished (the exact search, no ``max_iter``).

    ``frame_rate``: frames per second of the sequences; a directory of
    media files (audio or video, :mod:`somri.features`; ``media``: keyword
    arguments of :func:`somri.features.load`) gives its own. With a frame
    rate every bare number of ``L``, ``T``, ``max_offset``, ``slack`` and
    ``exclude`` is seconds (``"40f"``: frames), as in
    :func:`somri.find_segments`; the rows stay in frames (seconds are
    ``start1 / frame_rate``; ``table.frame_rate`` holds it). The media files
    are read (their features computed) before ``L`` and ``T`` are checked,
    since their frame rate decides what those are.
    """
    _refuse_in_a_starting_worker()
    source_has_media = _has_media(sequences)
    if source_has_media:
        # Every sequence, read and checked once; the media files give the frame rate.
        collection = _read_collection(sequences, bins_first, media)
        from ..files import common_frame_rate

        rates = {n: collection[4].get(n) for n in collection[1]}
        frame_rate = common_frame_rate(rates, _rate(frame_rate), "frame_rate")
    L, T, options, search_options, exclude = _in_frames(L, T, options, search_options, exclude, frame_rate, module)
    args = _check_arguments(options, search_options, L=L, T=T, module=module, normalize=normalize,
                            bins_first=bins_first, common_prefix=common_prefix, exclude=exclude, workers=workers,
                            executor=executor, client=client, start_method=start_method, top=top)
    opts, exclude = args.options, args.exclude
    out_path, journal = _out_and_journal(out, journal, resume, force)

    # Every sequence, read and checked once.
    names, feats, skipped, labels, _rates = (collection if source_has_media
                                             else _read_collection(sequences, bins_first))
    todo = _pairs_to_run(names, feats, skipped, exclude, pairs)
    images = _build_images(todo, feats, skipped, labels, L, normalize, bins_first)
    todo, uneven = _check_shapes(todo, images, names, common_prefix, own_lengths=opts.max_offset is not None)
    if skipped:
        warnings.warn(SomriWarning("left out: " + "; ".join(f"{n}: {m}" for n, m in sorted(skipped.items())),
                                   "somri:skipped"), stacklevel=2)

    table = CorpusTable(skipped=dict(skipped), parameters=args.run_params, common_prefix_pairs=set(uneven))
    table.frame_rate = frame_rate
    client, own_client = _open_client(client, module)
    jr = None
    if journal is not None:
        try:
            jr = _open_journal(journal, args.journal_params, resume, force, table,
                               functools.partial(_fingerprints, feats, skipped, bins_first, normalize), names, todo)
        except BaseException:
            if own_client is not None:
                own_client.close()
            raise
        if table.resume_notes:
            warnings.warn(SomriWarning("resume: " + "; ".join(table.resume_notes), "somri:resumeInputs"),
                          stacklevel=2)
    runnable = [p for p in todo if p not in table.done_pairs]

    def ex_of(n):
        return exclude.get(n) or None

    task_params = PairParams(module, L, T, opts)
    tasks = [PairTask(a, b, ex_of(a), ex_of(b), task_params) for a, b in runnable]
    run = _Run(table, jr, images, client, args.workers, executor, start_method, progress, bool(opts.verbose))
    table.from_journal = set(table.done_pairs)

    def frames_of(p):  # the frames a pair is searched on: the first ones both sequences have
        return min(images[p[0]].shape[1], images[p[1]].shape[1]) - 1

    try:
        if top is None:
            run.execute(tasks, run.finished, status=run.status)
        else:
            _run_top(args.top, runnable, ex_of, task_params, table, jr, run.execute, run.say, frames_of)
    except KeyboardInterrupt as e:
        print(f"interrupted; {_saved(table, jr)}" + ("; rerun with --resume" if jr is not None else ""),
              file=sys.stderr, flush=True)
        e.somri_said = True
        raise
    except _Stopped as e:
        raise SomriError(f"{e.reason}; {_saved(table, jr)}; {e.remedy}", "somri:stopped") from None
    finally:
        run.close()
        run.release()
        if jr is not None:
            jr.close()
        if own_client is not None:
            own_client.close()

    _finish(table, out_path)
    return table


def _has_media(sequences) -> bool:
    """Whether ``sequences`` is a directory holding a media file."""
    from ..features import is_media

    if not isinstance(sequences, (str, os.PathLike)) or not os.path.isdir(sequences):
        return False
    return any(is_media(f) for f in os.listdir(sequences))


def _rate(frame_rate):
    from ..search import check_frame_rate

    return check_frame_rate(frame_rate)


def _in_frames(L, T, options, search_options, exclude, frame_rate, module):
    """L, T, the offset and slack options and the exclusions in frames, by
    the one rule of :func:`somri.search.to_frames` (with a frame rate every
    bare number is seconds)."""
    from ..search import in_frames, to_frames

    rate = _rate(frame_rate)
    opts = SearchOptions.from_args(options, **search_options)
    L, T, converted = in_frames(L, T, opts, rate, module)
    if converted is not opts:
        search_options = dict(search_options, max_offset=converted.max_offset, slack=converted.slack)
    if isinstance(exclude, dict):
        def conv(x, k):
            try:
                return to_frames(x, "a bound", rate, "somri")
            except SomriError as e:
                _bad(f"exclude[{k!r}] must be a list of (start, stop) pairs with 0 <= start < stop (0-based, "
                     f"half-open; {'seconds, or frames as' if rate else 'whole numbers of frames, or'} '40f'), "
                     f"got {exclude[k]!r}: {e}")

        exclude = {k: [tuple(conv(x, k) for x in iv) if isinstance(iv, (list, tuple)) and len(iv) == 2 else iv
                       for iv in (v if isinstance(v, (list, tuple)) else [v])] for k, v in exclude.items()}
    return L, T, options, search_options, exclude


def _refuse_in_a_starting_worker():
    import multiprocessing as mp

    if getattr(mp.current_process(), "_inheriting", False):
        # A worker process of a pool started afresh is importing the calling
        # script again: without the guard, the script would start a run of its own.
        raise RuntimeError(f"corpus_search called while a worker process starts: {GUARD_HINT}")


class _RunArguments(NamedTuple):
    """corpus_search's arguments, checked: the search options, the local
    workers, the exclusions, K of a top-K run, the run's parameters (as the
    table reports them) and those the journal's header holds."""
    options: SearchOptions
    workers: int
    exclude: dict
    top: Optional[int]
    run_params: dict
    journal_params: dict


def _check_arguments(options, search_options, *, L, T, module, normalize, bins_first, common_prefix, exclude,
                     workers, executor, client, start_method, top) -> _RunArguments:
    """Every argument checked once, before anything is read or written."""
    opts = SearchOptions.from_args(options, **search_options)
    if opts.threads == 0:
        opts = SearchOptions.from_args(opts, threads=1)
    if module not in PAIR_MODULES:
        _bad(f"module: corpus runs use module {' or '.join(PAIR_MODULES)}, got {module!r}")
    if executor not in ("threads", "processes"):
        _bad(f"executor must be 'threads' or 'processes', got {executor!r}")
    if start_method not in (None, "fork", "spawn", "forkserver"):
        _bad(f"start_method must be None, 'fork', 'spawn' or 'forkserver', got {start_method!r}")
    workers = _count(workers, "workers", 1, allow_none=True) or os.cpu_count() or 1
    if client is not None and not (isinstance(client, str) and client.strip()) and not hasattr(client, "submit"):
        _bad(f"client must be a distributed.Client or a scheduler address, got {client!r}")
    exclude = _check_exclude(exclude)
    for name, v, lo, what in (("L", L, 1, "the minimal segment length"), ("T", T, 0, "the offset parameter")):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or not lo <= v <= 32767:
            _bad(f"{name} ({what}) must be an integer from {lo} to 32767, got {v!r}")
    # The options, checked once on a dummy pair (a bad option is no per-pair failure).
    dummy = np.zeros((1, 2), np.float32)
    _module_args(dummy, dummy, None, None, PairParams(module, L, T, opts))
    top = _count(top, "top", 1, allow_none=True)
    if top is not None and (opts.search != "exact" or opts.max_iter is not None):
        _bad(f"top (the K most alike pairs) needs the exact search without an iteration limit (search='exact', "
             f"max_iter=None), got search={opts.search!r}, max_iter={opts.max_iter!r}")
    if top is not None and opts.longest:
        _bad("top (the K most alike pairs) ranks pairs by distance; longest=True ranks a pair's results by "
             "length: give one of them")
    run_params = dict(opts.to_dict(), module=module, L=L, T=T, normalize=bool(normalize),
                      bins_first=bool(bins_first), common_prefix=bool(common_prefix),
                      exclude={k: [list(iv) for iv in v] for k, v in sorted(exclude.items()) if v}, top=top)
    # What the journal's header holds: every parameter that decides a row.
    params = {k: v for k, v in run_params.items() if k not in _NEUTRAL_OPTIONS}
    return _RunArguments(opts, workers, exclude, top, run_params, params)


def _out_and_journal(out, journal, resume, force):
    """The table's path (None, "-" or a file) and the journal's (None for none),
    refusing to overwrite an output without resume or force."""
    out_path = None if out is None else os.fspath(out)
    if journal is None and out_path not in (None, "-"):
        journal = out_path + ".journal"
    journal = None if journal is None else os.fspath(journal)
    if resume and journal is None:
        _bad("resume needs a journal: give out=PATH (--out PATH) or journal=PATH (--journal PATH)")
    if out_path not in (None, "-") and os.path.exists(out_path) and not (resume or force):
        raise SomriError(f"out: {out_path} exists; pass resume=True (--resume) to continue its run or force=True "
                         f"(--force) to overwrite it", "somri:exists")
    return out_path, journal


def _pairs_to_run(names, feats, skipped, exclude, pairs) -> list:
    """Every pair of the collection, or the ``pairs`` given (checked, each
    once, in their order)."""
    unknown = set(exclude) - set(names)
    if unknown:
        _bad(f"exclude names unknown sequences: {', '.join(sorted(unknown))}")
    if pairs is None:
        return list(itertools.combinations(names, 2))
    todo, seen = [], set()
    for p in pairs:
        a, b = (str(x) for x in p)
        for n in (a, b):
            if n not in feats and n not in skipped:
                _bad(f"pairs: ({a}, {b}) names no sequence {n}")
        if a == b:
            _bad(f"pairs: ({a}, {b}) pairs a sequence with itself")
        if (a, b) not in seen:
            seen.add((a, b))
            todo.append((a, b))
    return todo


def _check_shapes(todo, images, names, common_prefix, own_lengths=False):
    """The pairs of sequences with an image, and those of different lengths;
    refuses different numbers of bins, and different lengths without
    ``common_prefix`` unless each segment lies in its own sequence
    (``own_lengths``: the offset rule of ``max_offset``)."""
    todo = [p for p in todo if p[0] in images and p[1] in images]
    used = {n for p in todo for n in p}
    bins = {n: images[n].shape[0] for n in names if n in used}
    if len(set(bins.values())) > 1:
        _bad(f"sequences: the sequences have different numbers of bins ({_describe_groups(bins, 'bins')}); "
             f"every sequence of a run needs the same bins")
    frames = {n: images[n].shape[1] - 1 for n in names if n in used}
    # With an offset (max_offset) each segment lies in its own sequence,
    # whatever the lengths.
    uneven = [] if own_lengths else [p for p in todo if frames[p[0]] != frames[p[1]]]
    if uneven and not common_prefix:
        _bad(f"sequences: {len(uneven)} pair(s) have sequences of different lengths "
             f"({_describe_groups(frames, 'frames')}); pass common_prefix=True (--common-prefix) to run each "
             f"pair on the first frames both have")
    return todo, uneven


def _open_client(client, module):
    """The Dask client (reached and checked before anything is written) and
    the one to close at the end (None when it is the caller's)."""
    if client is None:
        return None, None
    client, own = _connect_dask(client)
    own_client = client if own else None
    try:
        _check_dask(client, module)
    except BaseException:
        if own_client is not None:
            own_client.close()
        raise
    return client, own_client


def _fingerprints(feats, skipped, bins_first, normalize) -> dict:
    """The content fingerprint of every sequence used."""
    return {n: sequence_fingerprint(feats[n], bins_first, normalize) for n in feats if n not in skipped}


def _open_journal(path, params, resume, force, table, fingerprints, names, todo):
    """The run's journal, open; on resume its pairs that still hold are in
    the table (``fingerprints()``: the content of the sequences now)."""
    jr = _Journal(path, params, resume, force)
    fps = fingerprints()
    try:
        kept = _check_journal_inputs(jr, table, fps, set(names), set(todo))
        jr.record_inputs(fps, table.dropped, table.unchecked)
    except BaseException:
        jr.close()
        raise
    jr.done = dict(kept)
    for p, rows in kept.items():
        table.rows.extend(rows)
        table.done_pairs.add(p)
    return jr


class _Run:
    """The pairs' execution: the executor of the run, the progress bar, and
    the table and journal every result goes to."""

    def __init__(self, table, jr, images, client, workers, executor, start_method, progress, verbose):
        self.table, self.jr, self.images = table, jr, images
        self.client, self.workers, self.executor, self.start_method = client, workers, executor, start_method
        self.progress, self.verbose = progress, verbose
        self.bar = None
        # On Dask: the images scattered once for every pass of the run.
        self.dask_data = None if client is None else _DaskImages(client, images)
        self.console = sys.stderr  # diagnostics: standard output holds at most the table

    def say(self, a, b, text):
        if self.verbose and text:
            text = f"== {a} vs {b}\n{text}"
            if self.bar is not None:
                self.bar.write(text.rstrip("\n"), file=self.console)
            else:
                self.console.write(text)

    def finished(self, result):
        a, b, rows, error, text = result
        self.say(a, b, text)
        if error is not None:
            self.table.errors.append(PairError(a, b, error))
        else:
            if self.jr is not None:
                self.jr.append(a, b, rows)
            self.table.rows.extend(rows)
            self.table.done_pairs.add((a, b))
            self.table.counts["searched"] += 1

    def status(self):
        """The progress bar's note: the pairs searched now and those from the journal."""
        return f"{self.table.counts['searched']} searched, {len(self.table.from_journal)} from journal"

    def execute(self, tasks, on_result, desc="pairs", status=None):
        """Runs the tasks on the run's executor; each result goes to
        on_result on the calling thread (``status()``: a note for the
        progress bar, updated after each result)."""
        self.close()
        # The bar's monitor is a thread: with worker processes it starts
        # after the workers (at the first result), so that they can still be
        # forked.
        later = self.client is None and self.workers > 1 and len(tasks) > 1 and self.executor != "threads"

        def counted(result):
            if self.bar is None and not later:
                self.bar = _progress_bar(len(tasks), self.progress, desc)
            on_result(result)
            if self.bar is not None:
                if status is not None:
                    self.bar.set_postfix_str(status(), refresh=False)
                self.bar.update(1)

        if not later:
            self.bar = _progress_bar(len(tasks), self.progress, desc)
        if self.client is not None:
            _run_dask(self.client, tasks, self.images, counted, data=self.dask_data)
        elif self.workers <= 1 or len(tasks) <= 1:
            _run_serial(tasks, self.images, counted)
        elif self.executor == "threads":
            _run_threads(tasks, self.images, self.workers, counted)
        else:
            later = False
            _run_processes(tasks, self.images, self.workers, counted, self.start_method)

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None

    def release(self):
        """The end of the run: the images scattered to the cluster released."""
        if self.dask_data is not None:
            self.dask_data.release()


def _finish(table, out_path):
    """Sorts the table, warns of its results not exact and of those at the
    edge of the candidates (as corpus_search's caller's warnings), writes it."""
    table.rows.sort(key=_sort_key)
    table.errors.sort(key=lambda e: (e.name1, e.name2))
    note = inexact_note(table, command_line=False)
    if note:
        warnings.warn(InexactResultWarning(note), stacklevel=3)
    note = offset_note(table, command_line=False)
    if note:
        warnings.warn(OffsetAtTWarning(note), stacklevel=3)
    note = slack_note(table, command_line=False)
    if note:
        warnings.warn(SlackCapWarning(note), stacklevel=3)
    if out_path == "-":
        table.to_csv(sys.stdout)
    elif out_path is not None:
        if out_path.lower().endswith(".json"):
            table.to_json(out_path)
        else:
            table.to_csv(out_path)
