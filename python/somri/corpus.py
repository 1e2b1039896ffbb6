"""Corpus scale: the pairwise search on every pair of a collection.

    from somri.corpus import corpus_search
    table = corpus_search("features/", L=20, T=5, n_results=2)
    table.to_csv("pairs.csv")

The collection is a dict ``{name: features}``, a list of feature arrays
(named "0", "1", ...), or a directory whose ``.npy`` / ``.csv`` files each
hold one sequence (named by the file name without its suffix); features are
frames x bins as in :func:`somri.find_segments`. The integral image of each
sequence is built once, not once per pair.

Execution:

* locally (default): a pool of threads, one search per thread at a time;
  the search releases the GIL, so threads use all cores without copying the
  images (``executor="processes"`` uses a process pool instead; each worker
  receives the images once). ``workers=1`` runs in the calling thread.
* on a Dask cluster: pass ``client=distributed.Client(...)``; the images are
  scattered to the workers once and each pair is one task. Results are
  identical to the local run.

Results: a :class:`CorpusTable`, one row per segment pair found, sorted by
value (then names and rank). Pairs that fail (unreadable file, a different
number of bins or frames, ...) are listed in ``table.errors`` with both names
and do not stop the other pairs.

Journal and resume: with ``out=PATH.csv`` each finished pair's rows are
appended to the file as soon as the pair is done (a pair without any result
leaves one row with rank 0 and empty fields, so that it is not run again);
``resume=True`` reads the rows already there and skips their pairs. At the
end the file is rewritten sorted. With ``out=PATH.json`` the journal is
``PATH.json.partial.csv``, replaced by the JSON file at the end.

Progress: a tqdm bar on stderr when it is a terminal (``progress=True`` /
``False`` forces it on / off). The modules' console lines of each search are
dropped unless ``verbose=True``.
"""

from __future__ import annotations

import csv
import io
import itertools
import json
import os
import sys
from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, ThreadPoolExecutor, wait
from dataclasses import asdict, dataclass, field
from typing import Optional

import numpy as np

from . import _api
from ._api import SomriError
from .files import FEATURE_SUFFIXES, load_features
from .search import _matches, integral_image, prepare_call

__all__ = ["CorpusRow", "PairError", "CorpusTable", "corpus_search", "load_collection"]

COLUMNS = ("name1", "name2", "rank", "start1", "stop1", "start2", "stop2", "value", "n_iter", "exact")


@dataclass(frozen=True)
class CorpusRow:
    """One segment pair found: frames [start1, stop1) of ``name1`` and
    [start2, stop2) of ``name2`` (0-based, half-open); ``rank`` is the
    result's place (1, 2, ...) among those of its pair."""

    name1: str
    name2: str
    rank: int
    start1: int
    stop1: int
    start2: int
    stop2: int
    value: float
    n_iter: int
    exact: bool


@dataclass(frozen=True)
class PairError:
    name1: str
    name2: str
    message: str

    def __str__(self):
        return f"{self.name1} vs {self.name2}: {self.message}"


def _sort_key(r: CorpusRow):
    return (r.value, r.name1, r.name2, r.rank)


@dataclass
class CorpusTable:
    """The rows of a corpus run, sorted by value, and the pairs that failed."""

    rows: list = field(default_factory=list)
    errors: list = field(default_factory=list)
    done_pairs: set = field(default_factory=set, repr=False)  # pairs finished, with or without rows

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def to_records(self) -> list:
        return [asdict(r) for r in self.rows]

    def to_csv(self, path_or_file=None) -> Optional[str]:
        """Writes the table as CSV (to a path, an open file, or returns the
        text when no target is given)."""
        buf = io.StringIO()
        w = csv.writer(buf, lineterminator="\n")
        w.writerow(COLUMNS)
        for r in self.rows:
            w.writerow(_csv_fields(r))
        for p in sorted(self.done_pairs - {(r.name1, r.name2) for r in self.rows}):
            w.writerow([p[0], p[1], 0] + [""] * (len(COLUMNS) - 3))
        return _emit(buf.getvalue(), path_or_file)

    def to_json(self, path_or_file=None) -> Optional[str]:
        doc = {"rows": self.to_records(), "errors": [asdict(e) for e in self.errors]}
        return _emit(json.dumps(doc, indent=1) + "\n", path_or_file)


def _emit(text, target):
    if target is None:
        return text
    if hasattr(target, "write"):
        target.write(text)
        return None
    tmp = os.fspath(target) + ".tmp"
    with open(tmp, "w", newline="") as f:
        f.write(text)
    os.replace(tmp, target)
    return None


def _csv_fields(r: CorpusRow):
    return [r.name1, r.name2, r.rank, r.start1, r.stop1, r.start2, r.stop2, repr(float(r.value)), r.n_iter,
            int(r.exact)]


def read_journal(path) -> tuple:
    """Rows and finished pairs of a CSV written by a corpus run."""
    rows, done = [], set()
    with open(path, newline="") as f:
        rd = csv.reader(f)
        head = next(rd, None)
        if head is None:
            return rows, done
        if tuple(head) != COLUMNS:
            raise SomriError(f"{path}: not a corpus table (header {head})", "somri:badFile")
        for rec in rd:
            if len(rec) != len(COLUMNS):
                continue  # a line cut short by an interruption
            done.add((rec[0], rec[1]))
            if rec[2] == "0":
                continue
            try:
                rows.append(CorpusRow(rec[0], rec[1], int(rec[2]), int(rec[3]), int(rec[4]), int(rec[5]),
                                      int(rec[6]), float(rec[7]), int(rec[8]), rec[9] == "1"))
            except ValueError:
                done.discard((rec[0], rec[1]))
    return rows, done


# ---- the collection ---------------------------------------------------------------


def load_collection(source, bins_first: bool = False):
    """``(names, features, errors)`` of a collection: features maps a name to
    its frames x bins array; errors maps a name whose file could not be read
    to the message."""
    feats, errors = {}, {}
    if isinstance(source, (str, os.PathLike)):
        d = os.fspath(source)
        if not os.path.isdir(d):
            raise SomriError(f"{d}: not a directory", "somri:badFile")
        files = sorted(f for f in os.listdir(d) if os.path.splitext(f)[1].lower() in FEATURE_SUFFIXES)
        for f in files:
            name = os.path.splitext(f)[0]
            if name in feats or name in errors:
                errors[name] = f"two files are named {name} (one .npy, one .csv)"
                feats.pop(name, None)
                continue
            try:
                feats[name] = load_features(os.path.join(d, f), bins_first=bins_first)
            except SomriError as e:
                errors[name] = str(e)
    elif isinstance(source, dict):
        for k, v in source.items():
            feats[str(k)] = v
    else:
        for k, v in enumerate(source):
            feats[str(k)] = v
    names = sorted(set(feats) | set(errors), key=_natural) if isinstance(source, (str, os.PathLike)) \
        else list(feats)
    return names, feats, errors


def _natural(name):
    return [int(t) if t.isdigit() else t for t in _split_digits(name)]


def _split_digits(s):
    out, cur = [], ""
    for ch in s:
        if cur and (ch.isdigit() != cur[-1].isdigit()):
            out.append(cur)
            cur = ""
        cur += ch
    if cur:
        out.append(cur)
    return out


# ---- one pair (runs in a worker: thread, process or Dask task) -----------------------


def _pair_task(name1, name2, S1, S2, ex1, ex2, params, verbose):
    """Runs one pair; never raises. Returns (name1, name2, rows, error, console)."""
    try:
        module, args = prepare_call([S1, S2], exclude=None if ex1 is None and ex2 is None else [ex1, ex2],
                                    verbose=verbose, **params)
        res = _api.call_raw(module, *args)
        if res.failed:
            return name1, name2, None, res.error, res.console
        rows = [CorpusRow(name1, name2, k + 1, m.segments[0].start, m.segments[0].stop, m.segments[1].start,
                          m.segments[1].stop, m.value, m.n_iter, m.exact)
                for k, m in enumerate(_matches(res.R, res.info, 2))]
        return name1, name2, rows, None, res.console
    except Exception as e:  # noqa: BLE001 - reported with the pair's names
        return name1, name2, None, f"{type(e).__name__}: {e}" if not isinstance(e, SomriError) else str(e), ""


_PROCESS_IMAGES = {}


def _process_init(images):
    _PROCESS_IMAGES.clear()
    _PROCESS_IMAGES.update(images)


def _process_task(name1, name2, ex1, ex2, params, verbose):
    return _pair_task(name1, name2, _PROCESS_IMAGES[name1], _PROCESS_IMAGES[name2], ex1, ex2, params, verbose)


# ---- the run ---------------------------------------------------------------------------


def _progress_bar(total, progress, desc):
    if progress is False or (progress is None and not (sys.stderr.isatty() and sys.stdout.isatty())):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc=desc, unit="pair", file=sys.stderr, dynamic_ncols=True)


def corpus_search(sequences, *, L: int, T: int, n_results: int = 1, distance: str = "l1",
                  max_iter: int = 10000, module: str = "somri2", normalize: bool = False,
                  bins_first: bool = False, pairs=None, exclude: Optional[dict] = None,
                  workers: Optional[int] = None, executor: str = "threads", client=None,
                  progress: Optional[bool] = None, verbose: bool = False, out=None,
                  resume: bool = False) -> CorpusTable:
    """Runs the pairwise search on every pair of ``sequences`` (or on the
    ``pairs`` of names given) and returns a :class:`CorpusTable`.

    Search options as :func:`somri.find_segments` (``module`` "somri2" or
    "somri"); ``exclude``: optional ``{name: [(start, stop), ...]}`` frame
    intervals per sequence (0-based, half-open). ``workers``: local
    concurrency (default: all cores); ``executor``: "threads" or
    "processes"; ``client``: a ``distributed.Client`` to run on a Dask
    cluster instead; ``progress``, ``verbose``, ``out``, ``resume``: see the
    module documentation.
    """
    if module not in ("somri2", "somri"):
        raise SomriError(f"corpus runs use module somri2 or somri, got {module!r}", "somri:badInput")
    if executor not in ("threads", "processes"):
        raise SomriError(f"executor must be 'threads' or 'processes', got {executor!r}", "somri:badInput")
    names, feats, load_errors = load_collection(sequences, bins_first=bins_first)
    params = dict(L=L, T=T, n_results=n_results, distance=distance, max_iter=max_iter, module=module)
    # Check the options once, up front, on a dummy pair (a bad option is no
    # per-pair failure).
    dummy = np.zeros((1, 1), np.float32)
    prepare_call([dummy, dummy], **params)
    exclude = {str(k): v for k, v in (exclude or {}).items()}
    unknown = set(exclude) - set(names)
    if unknown:
        raise SomriError(f"exclude names unknown sequences: {', '.join(sorted(unknown))}", "somri:badInput")

    if pairs is None:
        todo = list(itertools.combinations(names, 2))
    else:
        todo = []
        for p in pairs:
            a, b = (str(x) for x in p)
            for n in (a, b):
                if n not in feats and n not in load_errors:
                    raise SomriError(f"pair ({a}, {b}): no sequence named {n}", "somri:badInput")
            todo.append((a, b))

    table = CorpusTable()
    journal = None
    if out is not None:
        out = os.fspath(out)
        journal = out if not out.lower().endswith(".json") else out + ".partial.csv"
        if resume and os.path.exists(journal):
            rows, done = read_journal(journal)
            table.rows.extend(rows)
            table.done_pairs |= done
        else:
            with open(journal, "w", newline="") as f:
                csv.writer(f, lineterminator="\n").writerow(COLUMNS)
    todo = [p for p in todo if p not in table.done_pairs]

    # Integral images, once per sequence.
    images, bad = {}, dict(load_errors)
    for n in sorted({x for p in todo for x in p}):
        if n in bad:
            continue
        try:
            images[n] = integral_image(feats[n], normalize=normalize)
        except SomriError as e:
            bad[n] = str(e)
    runnable = []
    for a, b in todo:
        msgs = [f"{n}: {bad[n]}" for n in (a, b) if n in bad]
        if msgs:
            table.errors.append(PairError(a, b, "; ".join(msgs)))
        else:
            runnable.append((a, b))

    jf = open(journal, "a", newline="") if journal else None
    bar = _progress_bar(len(runnable), progress, "pairs")

    def finished(result):
        a, b, rows, error, console = result
        if verbose and console:
            text = f"== {a} vs {b}\n{console}"
            if bar is not None:
                bar.write(text.rstrip("\n"), file=sys.stdout)
            else:
                sys.stdout.write(text)
        if error is not None:
            table.errors.append(PairError(a, b, error))
        else:
            table.rows.extend(rows)
            table.done_pairs.add((a, b))
            if jf is not None:
                w = csv.writer(jf, lineterminator="\n")
                for r in rows:
                    w.writerow(_csv_fields(r))
                if not rows:
                    w.writerow([a, b, 0] + [""] * (len(COLUMNS) - 3))
                jf.flush()
        if bar is not None:
            bar.update(1)

    def ex_of(n):
        e = exclude.get(n)
        return None if e is None or len(e) == 0 else e

    try:
        if client is not None:
            _run_dask(client, runnable, images, ex_of, params, verbose, finished)
        elif (workers or os.cpu_count() or 1) <= 1 or len(runnable) <= 1:
            for a, b in runnable:
                finished(_pair_task(a, b, images[a], images[b], ex_of(a), ex_of(b), params, verbose))
        elif executor == "threads":
            with ThreadPoolExecutor(max_workers=workers or os.cpu_count()) as pool:
                _drain(pool, [(_pair_task, (a, b, images[a], images[b], ex_of(a), ex_of(b), params, verbose))
                              for a, b in runnable], finished)
        else:
            import multiprocessing as mp

            need = {x for p in runnable for x in p}
            with ProcessPoolExecutor(max_workers=workers or os.cpu_count(), mp_context=mp.get_context("spawn"),
                                     initializer=_process_init,
                                     initargs=({n: images[n] for n in need},)) as pool:
                _drain(pool, [(_process_task, (a, b, ex_of(a), ex_of(b), params, verbose))
                              for a, b in runnable], finished)
    finally:
        if bar is not None:
            bar.close()
        if jf is not None:
            jf.close()

    table.rows.sort(key=_sort_key)
    table.errors.sort(key=lambda e: (e.name1, e.name2))
    if out is not None:
        if out.lower().endswith(".json"):
            table.to_json(out)
            if not table.errors:
                os.remove(journal)
        else:
            table.to_csv(out)
    return table


def _drain(pool, jobs, finished):
    """Submits the jobs, keeping a bounded number in flight, and hands each
    result to `finished` (on this thread) as it completes."""
    limit = max(4, 4 * getattr(pool, "_max_workers", 4))
    it = iter(jobs)
    pending = set()
    for fn, args in itertools.islice(it, limit):
        pending.add(pool.submit(fn, *args))
    try:
        while pending:
            done, pending = wait(pending, return_when=FIRST_COMPLETED)
            for f in done:
                finished(f.result())
            for fn, args in itertools.islice(it, len(done)):
                pending.add(pool.submit(fn, *args))
    except BaseException:
        # Interrupted (Ctrl-C): drop what has not started; the journal holds
        # every pair finished so far, so the run can be resumed.
        for f in pending:
            f.cancel()
        raise


def _run_dask(client, runnable, images, ex_of, params, verbose, finished):
    from distributed import as_completed

    need = sorted({x for p in runnable for x in p})
    scattered = dict(zip(need, client.scatter([images[n] for n in need], broadcast=True)))
    futures = {}
    for a, b in runnable:
        f = client.submit(_pair_task, a, b, scattered[a], scattered[b], ex_of(a), ex_of(b), params, verbose,
                          pure=False)
        futures[f] = (a, b)
    for f in as_completed(list(futures)):
        a, b = futures[f]
        try:
            result = f.result()
        except Exception as e:  # noqa: BLE001 - a lost worker or task
            result = (a, b, None, f"task failed: {type(e).__name__}: {e}", "")
        finished(result)
        f.release()


# ---- command line ----------------------------------------------------------------------


def cli_main(argv) -> int:
    import argparse

    from .cli import _common

    p = argparse.ArgumentParser(
        prog="python3 -m somri corpus",
        description="The pairwise search on every pair of a directory of feature files (.npy or .csv, "
                    "one sequence each, frames x bins). Frames are numbered from 0; segments are "
                    "half-open [start, stop).")
    p.add_argument("directory", help="directory of feature files")
    _common(p)
    p.add_argument("--module", choices=("somri2", "somri"), default="somri2")
    p.add_argument("--out", required=True, help="the table: .csv (appended per finished pair) or .json")
    p.add_argument("--workers", type=int, default=None, help="local workers (default: all cores)")
    p.add_argument("--processes", action="store_true", help="a local process pool instead of threads")
    p.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    p.add_argument("--resume", action="store_true", help="skip the pairs already in --out")
    p.add_argument("--pairs", metavar="FILE", help="CSV of name1,name2 lines: only these pairs")
    p.add_argument("--verbose", action="store_true", help="the modules' console lines of every search")
    p.add_argument("--no-progress", action="store_true", help="no progress bar")
    a = p.parse_args(argv)
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    pairs = None
    client = None
    try:
        if a.pairs:
            with open(a.pairs, newline="") as f:
                pairs = [tuple(x.strip() for x in rec[:2]) for rec in csv.reader(f) if len(rec) >= 2
                         and rec[0].strip() and not rec[0].startswith("#")]
        if a.scheduler:
            from distributed import Client

            client = Client(a.scheduler)
        table = corpus_search(a.directory, L=a.L, T=a.T, n_results=a.n_results, distance=a.dist,
                              max_iter=a.max_iter, module=a.module, normalize=a.normalize,
                              bins_first=a.bins_first, pairs=pairs, workers=a.workers,
                              executor="processes" if a.processes else "threads", client=client,
                              progress=False if a.no_progress else None, verbose=a.verbose, out=a.out,
                              resume=a.resume)
    except (SomriError, OSError) as e:
        print(f"somri: error: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    pairs_done = len(table.done_pairs)
    print(f"{len(table.rows)} rows from {pairs_done} pairs written to {a.out}", file=sys.stderr)
    for e in table.errors:
        print(f"somri: pair failed: {e}", file=sys.stderr)
    return 1 if table.errors else 0
