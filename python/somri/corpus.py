"""Corpus scale: the pairwise search on every pair of a collection.

    from somri.corpus import corpus_search
    table = corpus_search("features/", L=20, T=5, n_results=2, out="pairs.csv")

The collection is a dict ``{name: features}``, a list of feature arrays
(named "0", "1", ...), or a directory whose ``.npy`` / ``.csv`` files each
hold one sequence (named by the file name without its suffix); features are
frames x bins as in :func:`somri.find_segments`.

Before any pair runs, every sequence is read and checked once and its
integral image built once. A sequence that cannot be used (a file that does
not read, values that are not finite or negative, fewer frames than ``L``)
is reported once in ``table.skipped`` and left out; sequences whose numbers
of bins differ, and pairs of different lengths, refuse the run with the
reason, unless ``common_prefix=True``: each pair then runs on the first
frames both sequences have (the ``frames`` column says how many).

Search: the exact search by default (``search="exact"``, no iteration limit,
one thread per pair: the pairs are the parallelism), so every row is the
true best segment pair of its round; ``search="bestfirst"`` with
``max_iter`` is the specified best-first search. A result that did not
finish (``exact`` False) shows no distance, only its ``lower_bound``.

Execution:

* locally (default): a pool of threads, one search per thread at a time
  (the search releases the GIL, so threads use all cores without copying
  the images). ``workers=1`` runs in the calling thread.
* ``executor="processes"``: a pool of worker processes, each receiving the
  images once (forked where that is safe, so a script without an
  ``if __name__ == "__main__":`` guard works; otherwise started afresh, and
  a script without the guard then gets an error saying so). A worker that
  dies (killed, out of memory) costs only the pair it was running: the pair
  is retried once on a new worker, then reported as failed; the other pairs
  go on.
* on a Dask cluster: ``client=`` a ``distributed.Client`` or a scheduler
  address. The workers are checked once for the package before any pair
  runs; the images are scattered once and each pair is one task. A worker
  that dies costs no pair: a pair whose task or data was lost with it is
  sent again with its images in the task. When no worker is left, the run
  stops with one message (the finished pairs stay in the journal).

Results: a :class:`CorpusTable`, one row per segment pair found, sorted by
value (the distance of an exact result, the lower bound otherwise; then
names and rank). Pairs whose search fails are listed in ``table.errors``.

Top pairs (``top=K``): a first pass bounds every pair's first result from
both sides with a search cut at TOP_PROBE_WORK work units; the K-th least
upper bound is the cutoff. The pairs then run in the order of their upper
bounds (likely matches first), each with the cutoff of the moment it starts
as its distance limit (tasks are made as they are dispatched, so later pairs
see a tighter cutoff): a pair with no candidate within it is proven out (a
row of rank 0, its bound the least float32 above the cutoff); a pair with one
is searched again as a full run would, so its rows are the full run's. A
pair whose first-pass lower bound already exceeds the cutoff is proven out
by that bound.

Journal: with ``out=PATH`` (``.csv`` or ``.json``) every finished pair is
appended to the journal ``PATH.journal`` as soon as it is done: its rows,
then a completion record with the row count and a checksum, written and
flushed (fsync) together. A pair counts as done only with its complete
record; rows without one, lines cut short or that do not parse are ignored
and their pair runs again. The journal's first line holds the run's
parameters, and it records each sequence's content fingerprint
(:func:`sequence_fingerprint`): on ``resume=True`` the pairs of a sequence
whose content changed run again and the rows of a sequence that is gone or
unusable are dropped, said in a ``SomriWarning`` and in ``table.rerun``,
``table.dropped`` (a journal of an earlier version, without fingerprints:
its pairs are kept, with a warning). ``resume=True`` continues a journal
(refused when it was written
with other parameters); without ``resume`` or ``force`` an existing journal
or output is never overwritten. At the end the table is written to ``out``
(``out="-"``: CSV on stdout, no journal unless ``journal=`` names one).

Ctrl-C: no further pair starts, and the run says how many pairs the
journal holds ("interrupted; N pairs saved in FILE; rerun with --resume")
before the KeyboardInterrupt goes on; worker processes are ended, Dask
tasks cancelled, and searches running on pool threads end in the background
(their results are dropped).

Progress: a tqdm bar on stderr when it is a terminal (``progress=True`` /
``False`` forces it on / off; the command line's ``--progress`` /
``--no-progress``). The modules' console lines of each search are dropped
unless ``verbose=True`` (then written to stderr).

Rows at the edge of the candidates (begins or ends exactly T frames apart)
are marked in the column ``offset_at_T`` and counted by one
:class:`~somri.OffsetAtTWarning`.

Exit statuses of the command line, the first that applies: 5 some pairs
failed, 4 files were skipped, 3 ``--require-exact`` and a result not exact,
0 every pair done; 1 the run could not start, 2 a bad command line, 130
interrupted.
"""

from __future__ import annotations

import csv
import dataclasses
import io
import itertools
import json
import math
import os
import queue
import sys
import threading
import time
import warnings
import zlib
from dataclasses import asdict, dataclass, field
from typing import Optional

import numpy as np

from . import _api
from ._api import InexactResultWarning, OffsetAtTWarning, SomriError, SomriWarning
from .files import FEATURE_SUFFIXES, load_features
from .options import (EXIT_FAILED, EXIT_INEXACT, EXIT_INTERRUPTED, EXIT_PAIRS_FAILED, EXIT_SKIPPED, PAIR_MODULES,
                      SearchOptions)
from .search import inexact_message, integral_image, matches_from_outputs, prepare_call

__all__ = ["CorpusRow", "PairError", "CorpusTable", "corpus_search", "load_collection", "read_journal",
           "sequence_fingerprint"]

COLUMNS = ("name1", "name2", "rank", "start1", "stop1", "start2", "stop2", "distance", "lower_bound", "exact",
           "n_iter", "frames", "offset_at_T")

# Search options that change no result (the exact search's answer does not
# depend on its threads): a journal continues with other values of these.
_NEUTRAL_OPTIONS = ("threads", "verbose")


@dataclass(frozen=True)
class CorpusRow:
    """One segment pair found: frames [start1, stop1) of ``name1`` and
    [start2, stop2) of ``name2`` (0-based, half-open); ``rank`` is the
    result's place (1, 2, ...) among those of its pair. ``distance`` is set
    for an exact result (the true value of the segments, similarities
    negated), ``lower_bound`` (a bound, not a distance) for a search cut
    short; ``frames``: how many first frames of the two sequences the pair
    was searched on; ``offset_at_T``: the segments' begins (or ends) lie
    exactly T frames apart, the edge of the candidates, so a larger T may
    find a better pair.

    Rank 0 (a run with ``top=K`` only): the pair is proven out of the top K
    without its search being finished: it has no segments, and every value
    of the pair is at least ``lower_bound``, which is at least the K-th
    pair's distance (:attr:`proven_out`)."""

    name1: str
    name2: str
    rank: int
    start1: Optional[int]
    stop1: Optional[int]
    start2: Optional[int]
    stop2: Optional[int]
    distance: Optional[float]
    lower_bound: Optional[float]
    exact: bool
    n_iter: int
    frames: int
    offset_at_T: bool = False

    @property
    def value(self) -> float:
        """What the table is sorted by: the distance, or the lower bound of
        a result that is not exact."""
        return self.distance if self.distance is not None else self.lower_bound

    @property
    def proven_out(self) -> bool:
        """The row of a pair proven out of a top-K run (rank 0)."""
        return self.rank == 0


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
    """The rows of a corpus run sorted by value, the pairs that failed, the
    sequences left out, and every pair finished (with or without rows)."""

    rows: list = field(default_factory=list)
    errors: list = field(default_factory=list)
    skipped: dict = field(default_factory=dict)  # sequence name -> why it was left out
    done_pairs: set = field(default_factory=set, repr=False)
    parameters: dict = field(default_factory=dict, repr=False)
    common_prefix_pairs: set = field(default_factory=set, repr=False)  # pairs run on their common first frames
    # What a resumed run did with the journal's pairs: pair -> why it ran again
    # (a sequence changed) or why its rows were dropped (a sequence is gone or
    # cannot be used now); pairs kept without a content check (a journal
    # written without fingerprints); one line per sequence saying which and why.
    rerun: dict = field(default_factory=dict, repr=False)
    dropped: dict = field(default_factory=dict, repr=False)
    unchecked: set = field(default_factory=set, repr=False)
    resume_notes: list = field(default_factory=list, repr=False)
    top: list = field(default_factory=list, repr=False)  # a top-K run's K pairs, most alike first

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def summary(self) -> dict:
        """Pairs by outcome: exact (every row exact, or no candidate at
        all), inexact (some row cut short), failed; rows; sequences
        skipped; of a resumed journal, the pairs run again because a
        sequence changed (``rerun``, counted in ``pairs`` too) and the pairs
        whose rows were dropped because a sequence is gone or cannot be used
        now (``dropped``, not in the table)."""
        inexact_pairs = {(r.name1, r.name2) for r in self.rows if not r.exact and not r.proven_out}
        out = {(r.name1, r.name2) for r in self.rows if r.proven_out}
        return {"pairs": len(self.done_pairs) + len(self.errors),
                "exact": len(self.done_pairs - inexact_pairs - out), "inexact": len(inexact_pairs),
                "failed": len(self.errors), "rows": len(self.rows) - len(out),
                "inexact_rows": sum(1 for r in self.rows if not r.exact and not r.proven_out),
                "skipped": len(self.skipped), "rerun": len(self.rerun), "dropped": len(self.dropped),
                "proven_out": len(out)}

    def to_records(self) -> list:
        """The rows as dicts of the columns (``distance`` None when not exact)."""
        return [asdict(r) for r in self.rows]

    def to_pandas(self):
        """The rows as a pandas DataFrame with the table's columns."""
        import pandas as pd

        return pd.DataFrame(self.to_records(), columns=list(COLUMNS))

    def to_csv(self, path_or_file=None) -> Optional[str]:
        """Writes the rows as CSV (to a path, an open file, or returns the
        text when no target is given)."""
        buf = io.StringIO()
        w = csv.writer(buf, lineterminator="\n")
        w.writerow(COLUMNS)
        for r in self.rows:
            w.writerow(_csv_fields(r))
        return _emit(buf.getvalue(), path_or_file)

    def to_json(self, path_or_file=None) -> Optional[str]:
        doc = {"parameters": self.parameters, "summary": self.summary(), "rows": self.to_records(),
               "errors": [asdict(e) for e in self.errors], "skipped": dict(sorted(self.skipped.items())),
               "pairs_without_result": [list(p) for p in sorted(self.done_pairs
                                                                 - {(r.name1, r.name2) for r in self.rows})],
               "common_prefix_pairs": [list(p) for p in sorted(self.common_prefix_pairs)]}
        if self.parameters.get("top") is not None:
            doc["top"] = [list(p) for p in self.top]
            doc["proven_out"] = [[r.name1, r.name2, r.lower_bound] for r in self.rows if r.proven_out]
        if self.rerun or self.dropped or self.unchecked:
            doc["resume"] = {"rerun": [[a, b, why] for (a, b), why in sorted(self.rerun.items())],
                             "dropped": [[a, b, why] for (a, b), why in sorted(self.dropped.items())],
                             "unchecked": [list(p) for p in sorted(self.unchecked)], "notes": self.resume_notes}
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


def _num(x: Optional[float]) -> str:
    return "" if x is None else repr(float(x))


def _csv_fields(r: CorpusRow):
    return [r.name1, r.name2, r.rank, r.start1, r.stop1, r.start2, r.stop2, _num(r.distance), _num(r.lower_bound),
            int(r.exact), r.n_iter, r.frames, int(r.offset_at_T)]


# ---- the journal ---------------------------------------------------------------------
#
# Line 1: JOURNAL_MAGIC + the run's parameters as JSON. Line 2: the column
# names. Then, per finished pair, its rows (CSV, the columns above) directly
# followed by its completion record "#done,NAME1,NAME2,COUNT,CRC" where CRC
# is the CRC-32 (8 hex digits) of the COUNT row lines as written (each with
# its newline) followed by "#done,NAME1,NAME2,COUNT,". A pair's rows and
# record are one write, flushed and synced before the next pair's. Reading
# takes a pair as done only from a record whose COUNT lines right above it
# are rows of that pair, ranked 1..COUNT, that parse strictly and match the
# CRC; every other line is ignored. Only lines ended by a newline count, and
# appending first ends a cut last line, so a later pair never joins it.
#
# Content fingerprints: "#seq,NAME,FP" (FP: 64 hex digits, see
# sequence_fingerprint) says what sequence NAME held for the pair blocks
# that follow it, until the next such line of NAME. A run writes the lines
# of the sequences whose content differs from the journal's (all of them in
# a new journal) before its first pair. A pair's rows are taken with the
# fingerprints in force at its record; when a pair is recorded twice (run
# again because a sequence changed), the later record holds. A pair
# recorded before any fingerprint of one of its sequences (a journal of an
# earlier version) has that fingerprint unknown (None). "#drop,NAME1,NAME2"
# forgets the pair recorded above it (its rows were dropped because a
# sequence is gone or cannot be used), so that later runs do not report it
# again.

JOURNAL_MAGIC = "# somri corpus journal 1 "
_RECORD = "#done"
_SEQ = "#seq"
_DROP = "#drop"
_sync = os.fsync  # each pair's block reaches the disk before the next one is written


def _row_line(r: CorpusRow) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(_csv_fields(r))
    return buf.getvalue().encode("utf-8")


def _record_prefix(a: str, b: str, n: int) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="").writerow([_RECORD, a, b, n, ""])
    return buf.getvalue().encode("utf-8")


def _pair_block(a: str, b: str, rows) -> bytes:
    lines = b"".join(_row_line(r) for r in rows)
    prefix = _record_prefix(a, b, len(rows))
    return lines + prefix + b"%08x\n" % (zlib.crc32(lines + prefix) & 0xFFFFFFFF)


def _parse_int(s: str, lo: int = 0) -> int:
    if not s or not (s.isdigit() or (s[0] == "-" and s[1:].isdigit())):
        raise ValueError(s)
    v = int(s)
    if v < lo:
        raise ValueError(s)
    return v


def _parse_float(s: str) -> Optional[float]:
    if s == "":
        return None
    v = float(s)
    if not math.isfinite(v):
        raise ValueError(s)
    return v


def _parse_row(rec, T=None) -> Optional[CorpusRow]:
    """A journal row, or None when any field is missing or malformed. A row
    of a journal written before the column ``offset_at_T`` (one field
    fewer) gets it from its segments and the journal's ``T``."""
    old = len(rec) == len(COLUMNS) - 1 and isinstance(T, int)
    if len(rec) != len(COLUMNS) and not old:
        return None
    try:
        exact = {"0": False, "1": True}[rec[9]]
        if old:
            at_T = rec[3] != "" and T > 0 and max(abs(_parse_int(rec[3]) - _parse_int(rec[5])),
                                                  abs(_parse_int(rec[4]) - _parse_int(rec[6]))) == T
        else:
            at_T = {"0": False, "1": True}[rec[12]]
        d, lb = _parse_float(rec[7]), _parse_float(rec[8])
        if (d is None) == (lb is None) or (d is not None) != exact:
            return None
        rank = _parse_int(rec[2])
        if rank == 0:  # proven out of a top-K run: no segments, a bound
            if any(rec[3:7]) or exact or lb is None or at_T:
                return None
            return CorpusRow(rec[0], rec[1], 0, None, None, None, None, None, lb, False, _parse_int(rec[10]),
                             _parse_int(rec[11]))
        return CorpusRow(rec[0], rec[1], rank, _parse_int(rec[3]), _parse_int(rec[4]),
                         _parse_int(rec[5]), _parse_int(rec[6]), d, lb, exact, _parse_int(rec[10]),
                         _parse_int(rec[11]), at_T)
    except (KeyError, ValueError):
        return None


def _journal_header(params: dict) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(COLUMNS)
    return (JOURNAL_MAGIC + json.dumps(params, sort_keys=True) + "\n" + buf.getvalue()).encode("utf-8")


def read_journal(path):
    """``(parameters, pairs)`` of a journal: the parameters of its header
    (None when the file is empty or cut inside its first line) and a dict
    mapping each completed pair ``(name1, name2)`` to its rows. Raises
    :class:`SomriError` for a file that is not a corpus journal."""
    params, done, _, _ = _read_journal(path)
    return params, done


def _read_journal(path):
    """read_journal's values, the content fingerprints each completed pair
    was found with (``{pair: (fp1, fp2)}``, None where the journal recorded
    none) and the last fingerprint recorded per sequence name."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    lines.pop()  # the part after the last newline: empty, or a line cut short
    magic = JOURNAL_MAGIC.encode()
    if not lines:
        if magic.startswith(data[:len(magic)]):
            return None, {}, {}, {}
        raise SomriError(f"{path}: not a corpus journal", "somri:badFile")
    if not lines[0].startswith(magic):
        raise SomriError(f"{path}: not a corpus journal (its first line is not a journal header)", "somri:badFile")
    try:
        params = json.loads(lines[0][len(magic):].decode("utf-8"))
        if not isinstance(params, dict):
            raise ValueError
    except ValueError:
        raise SomriError(f"{path}: the journal header is damaged", "somri:badFile") from None
    parsed = [None] * len(lines)
    done, found_with, fingerprints = {}, {}, {}
    for i in range(1, len(lines)):
        try:
            rec = next(csv.reader([lines[i].decode("utf-8")]))
        except (UnicodeDecodeError, csv.Error, StopIteration):
            continue
        if len(rec) == 3 and rec[0] == _SEQ:
            if _is_fingerprint(rec[2]):
                fingerprints[rec[1]] = rec[2]
        elif len(rec) == 3 and rec[0] == _DROP:
            done.pop((rec[1], rec[2]), None)
            found_with.pop((rec[1], rec[2]), None)
        elif len(rec) == 5 and rec[0] == _RECORD:
            try:
                n = _parse_int(rec[3])
            except ValueError:
                continue
            pair = (rec[1], rec[2])
            if n > i - 1:
                continue
            rows = parsed[i - n:i]
            if any(r is None or (r.name1, r.name2) != pair or r.rank != (0 if r.proven_out and n == 1 else k + 1)
                   for k, r in enumerate(rows)):
                continue
            body = b"".join(lines[j] + b"\n" for j in range(i - n, i)) + _record_prefix(pair[0], pair[1], n)
            if rec[4] == "%08x" % (zlib.crc32(body) & 0xFFFFFFFF):
                done[pair] = rows
                found_with[pair] = (fingerprints.get(pair[0]), fingerprints.get(pair[1]))
        else:
            parsed[i] = _parse_row(rec, params.get("T"))
    return params, done, found_with, fingerprints


def _is_fingerprint(text: str) -> bool:
    return len(text) == 64 and all(c in "0123456789abcdef" for c in text)


def sequence_fingerprint(features, bins_first: bool = False, normalize: bool = False) -> Optional[str]:
    """The content fingerprint of a sequence as the journal records it: the
    SHA-256 (hex) of its shape and values (as float64, frames x bins as
    read) with the reading options (``bins_first``, ``normalize``); None
    for data that is not an array of numbers."""
    import hashlib

    try:
        a = np.ascontiguousarray(np.asarray(features, dtype=np.float64))
    except (TypeError, ValueError):
        return None
    h = hashlib.sha256()
    h.update(json.dumps({"shape": list(a.shape), "bins_first": bool(bins_first), "normalize": bool(normalize),
                         "values": "float64 little-endian, C order"}, sort_keys=True).encode())
    h.update(a.astype("<f8", copy=False).tobytes())
    return h.hexdigest()


def _mark_line(*fields) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(fields)
    return buf.getvalue().encode("utf-8")


class _Journal:
    """The journal of one run, open for appending."""

    def __init__(self, path: str, params: dict, resume: bool, force: bool):
        import fcntl

        self.path = path
        self.done = {}
        self.found_with = {}  # pair -> the content fingerprints its rows were found with
        self.fingerprints = {}  # name -> the last fingerprint the journal records
        if os.path.exists(path) and not (resume or force):
            raise SomriError(f"{path}: a journal of an earlier run exists; pass resume=True (--resume) to "
                             f"continue it or force=True (--force) to start over", "somri:exists")
        # Opened without truncating, and locked before it is read or cut, so
        # that a second run on the same journal cannot touch it.
        self.f = open(path, "ab")
        try:
            try:
                fcntl.flock(self.f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise SomriError(f"{path}: another run is writing this journal", "somri:busy") from None
            stored = None
            if resume and os.path.getsize(path):
                stored, self.done, self.found_with, self.fingerprints = _read_journal(path)
            if stored is not None:
                _check_same_parameters(path, stored, params)
                if not _ends_with_newline(path):
                    self._write(b"\n")  # end a line cut short, so that no row joins it
            else:
                self.done, self.found_with, self.fingerprints = {}, {}, {}
                self.f.truncate(0)
                self._write(_journal_header(params))
        except BaseException:
            self.f.close()
            raise

    def _write(self, data: bytes):
        self.f.write(data)
        self.f.flush()
        _sync(self.f.fileno())

    def append(self, a: str, b: str, rows):
        self._write(_pair_block(a, b, rows))
        self.done[(a, b)] = rows

    def record_inputs(self, fingerprints: dict, dropped=(), adopted=()):
        """Records the content of the sequences (``{name: fp}``) whose
        fingerprint differs from the journal's, forgets the ``dropped``
        pairs and records the ``adopted`` pairs (kept without a fingerprint)
        again after the fingerprints, so that their rows count as found with
        the present content from now on; one write, before any pair of this
        run."""
        new = {n: fp for n, fp in fingerprints.items() if fp is not None and self.fingerprints.get(n) != fp}
        data = b"".join(_mark_line(_DROP, a, b) for a, b in sorted(dropped))
        data += b"".join(_mark_line(_SEQ, n, fp) for n, fp in sorted(new.items()))
        data += b"".join(_pair_block(a, b, self.done[(a, b)]) for a, b in sorted(adopted))
        if data:
            self._write(data)
            self.fingerprints.update(new)

    def close(self):
        self.f.close()


def _ends_with_newline(path) -> bool:
    with open(path, "rb") as f:
        f.seek(-1, os.SEEK_END)
        return f.read(1) == b"\n"


def _check_same_parameters(path, stored: dict, params: dict):
    diff = [k for k in sorted(set(stored) | set(params)) if stored.get(k) != params.get(k)]
    if diff:
        said = "; ".join(f"{k}: {json.dumps(params.get(k))} now, {json.dumps(stored.get(k))} in the journal"
                         for k in diff)
        raise SomriError(f"{path} was written with other parameters ({said}); rerun with the journal's "
                         f"parameters, or pass force=True (--force) to start over", "somri:resumeMismatch")


def _check_journal_inputs(jr, table, fingerprints: dict, names: set, todo: set) -> dict:
    """The journal's pairs whose rows still hold (``{pair: rows}``): both
    sequences in the collection with the content their rows were found
    with. A pair of a sequence that changed runs again (when it is one of
    this run's pairs; otherwise its rows are dropped); the rows of a
    sequence that is gone, or cannot be used now (a file that no longer
    reads, a sequence skipped), are dropped. A pair recorded without a
    fingerprint (a journal of an earlier version) is kept unchecked.
    Fills the table's ``rerun``, ``dropped``, ``unchecked`` and
    ``resume_notes``."""
    kept = {}
    gone, unusable, changed = {}, {}, {}
    for pair, rows in jr.done.items():
        recorded = jr.found_with.get(pair, (None, None))
        bad = False
        for n, fp in zip(pair, recorded):
            if n not in names:
                gone.setdefault(n, []).append(pair)
                bad = True
            elif fingerprints.get(n) is None:
                unusable.setdefault(n, []).append(pair)
                bad = True
            elif fp is not None and fp != fingerprints[n]:
                changed.setdefault(n, []).append(pair)
                bad = True
        if bad:
            continue
        kept[pair] = rows
        if None in recorded:
            table.unchecked.add(pair)

    def rows_of(pairs):
        return sum(len(jr.done[p]) for p in pairs)

    def count(k, what="pair"):
        return f"{k} {what}{'' if k == 1 else 's'}"

    for n, pairs in sorted(gone.items()):
        for p in pairs:
            table.dropped.setdefault(p, f"{n} is no longer in the collection")
        table.resume_notes.append(f"{n} is no longer in the collection: its {count(len(pairs))} in the journal "
                                  f"({count(rows_of(pairs), 'row')}) dropped")
    for n, pairs in sorted(unusable.items()):
        pairs = [p for p in pairs if p not in table.dropped]
        for p in pairs:
            table.dropped[p] = f"{n} cannot be used now (skipped)"
        if pairs:
            table.resume_notes.append(f"{n} cannot be used now (skipped): its {count(len(pairs))} in the journal "
                                      f"({count(rows_of(pairs), 'row')}) dropped")
    for n, pairs in sorted(changed.items()):
        pairs = [p for p in pairs if p not in table.dropped]
        again = [p for p in pairs if p in todo and p not in table.rerun]
        off = [p for p in pairs if p not in todo]
        why = f"{n} changed since the journal was written (its content fingerprint differs)"
        for p in again:
            table.rerun[p] = why
        for p in off:
            table.dropped[p] = why
        parts = []
        if again:
            parts.append(f"its {count(len(again))} in the journal run again")
        if off:
            parts.append(f"{count(len(off))} not run now dropped ({count(rows_of(off), 'row')})")
        if parts:
            table.resume_notes.append(f"{why}: " + ", ".join(parts))
    if table.unchecked:
        k = len(table.unchecked)
        table.resume_notes.append(f"{count(k)} of the journal {'was' if k == 1 else 'were'} recorded without "
                                  f"content fingerprints (a journal of an earlier version): kept unchecked, "
                                  f"as found with the sequences as they are now; force=True (--force) runs "
                                  f"{'it' if k == 1 else 'them'} again")
    return kept


# ---- the collection ---------------------------------------------------------------


def load_collection(source, bins_first: bool = False):
    """``(names, features, errors)`` of a collection: features maps a name to
    its frames x bins array; errors maps a name whose file could not be read
    to the message."""
    return _read_collection(source, bins_first)[:3]


def _read_collection(source, bins_first):
    """load_collection's values and what each sequence is called in a
    message (its file, or its name)."""
    feats, errors, labels = {}, {}, {}
    if isinstance(source, (str, os.PathLike)):
        d = os.fspath(source)
        if not os.path.isdir(d):
            raise SomriError(f"sequences: {d} is not a directory", "somri:badFile")
        files = sorted(f for f in os.listdir(d) if os.path.splitext(f)[1].lower() in FEATURE_SUFFIXES)
        if not files:
            raise SomriError(f"sequences: {d} holds no .npy or .csv file", "somri:badFile")
        for f in files:
            name = os.path.splitext(f)[0]
            if name in feats or name in errors:
                errors[name] = f"two files are named {name} (one .npy, one .csv)"
                feats.pop(name, None)
                continue
            labels[name] = os.path.join(d, f)
            try:
                feats[name] = load_features(labels[name], bins_first=bins_first)
            except SomriError as e:
                errors[name] = str(e)
    elif isinstance(source, dict):
        for k, v in source.items():
            feats[str(k)] = v
        if len(feats) != len(source):
            raise SomriError("sequences: two keys of the dict have the same name as text", "somri:badInput")
    elif isinstance(source, (list, tuple)):
        for k, v in enumerate(source):
            feats[str(k)] = v
    else:
        raise SomriError(f"sequences must be a directory, a dict of arrays or a list of arrays, got "
                         f"{type(source).__name__}", "somri:badInput")
    names = sorted(set(feats) | set(errors), key=_natural) if isinstance(source, (str, os.PathLike)) \
        else list(feats)
    for n in names:
        if "\n" in n or "\r" in n:
            raise SomriError(f"sequences: the name {n!r} holds a line break", "somri:badInput")
    return names, feats, errors, {n: labels.get(n, n) for n in names}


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


def _module_args(S1, S2, ex1, ex2, params):
    """The module name and argument list of one pair's search."""
    return prepare_call([S1, S2], params["L"], params["T"], params["options"], module=params["module"],
                        exclude=None if ex1 is None and ex2 is None else [ex1, ex2])


def _clip(ex, frames):
    """Exclusion intervals restricted to the first `frames` frames."""
    if ex is None:
        return None
    out = [(s, min(e, frames)) for s, e in ex if s < frames]
    return out or None


def _pair_task(name1, name2, S1, S2, ex1, ex2, params):
    """Runs one pair; never raises. Returns (name1, name2, rows, error, console)."""
    try:
        frames = min(S1.shape[1], S2.shape[1]) - 1
        if S1.shape[1] != S2.shape[1]:  # common_prefix: the first frames of both
            S1, S2 = S1[:, :frames + 1], S2[:, :frames + 1]
            ex1, ex2 = _clip(ex1, frames), _clip(ex2, frames)
        top = params.get("top")
        if top is None:
            rows, error, console = _search_rows(name1, name2, S1, S2, ex1, ex2, params, frames)
            return name1, name2, rows, error, console
        return (name1, name2) + _top_search(name1, name2, S1, S2, ex1, ex2, params, frames, top)
    except Exception as e:  # noqa: BLE001 - reported with the pair's names
        return name1, name2, None, f"{type(e).__name__}: {e}" if not isinstance(e, SomriError) else str(e), ""


def _search_rows(name1, name2, S1, S2, ex1, ex2, params, frames, **changes):
    """(rows, error, console) of one search of the pair, with the search
    options changed by ``changes``."""
    if changes:
        params = dict(params, options=SearchOptions.from_args(params["options"], **changes))
    module, args = _module_args(S1, S2, ex1, ex2, params)
    res = _api.call_raw(module, *args)
    if res.failed:
        return None, res.error, res.console
    rows = [CorpusRow(name1, name2, k + 1, m.segments[0].start, m.segments[0].stop, m.segments[1].start,
                      m.segments[1].stop, m.distance if m.exact else None,
                      None if m.exact else m.lower_bound, bool(m.exact), int(m.n_iter), int(frames),
                      m.offset_at(params["T"]))
            for k, m in enumerate(matches_from_outputs(res.R, res.info, 2))]
    return rows, None, res.console


def _probe(S1, S2, ex1, ex2, params, work):
    """(outcome, error, console) of the cheap first pass: one round cut at
    ``work`` units; outcome None when the pair has no candidate, else
    (lower, upper, exact): a proven lower bound of every value of the pair,
    the value of a real candidate (so the pair's optimum is at most it), and
    whether the round ran to its end (then both are the optimum)."""
    opts = SearchOptions.from_args(params["options"], n_results=1, max_iter=work, max_distance=None)
    module, args = _module_args(S1, S2, ex1, ex2, dict(params, options=opts))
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
    """One pair of a top-K run. ``top["probe"]``: the cheap first pass, a
    search of one round cut at that many work units (its best candidate so
    far bounds the pair's optimum from above, its bound from below).
    Otherwise ``top["limit"]`` is the run's cutoff (None: none yet) and
    ``top["upper"]`` the pair's known upper bound: when the pair may have a
    candidate at most the cutoff, it is searched with the cutoff as its
    distance limit, and only when that finds one, searched again as a full
    run would search it, so that its rows are the full run's. A pair with no
    candidate within the cutoff is proven out: one row of rank 0 whose
    lower_bound (the least float32 value above the cutoff) no value of the
    pair is below. Returns (rows, error, console)."""
    if "probe" in top:
        return _probe(S1, S2, ex1, ex2, params, top["probe"])
    if "known" in top:  # proven out by the first pass's bound
        return [dataclasses.replace(r, frames=int(frames)) for r in top["known"]], None, ""
    limit, upper = top["limit"], top["upper"]
    user = params["options"].max_distance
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


class _Lazy(tuple):
    """A task whose arguments are made when it is dispatched (on the thread
    that dispatches it), so that it sees the run's state at that moment: the
    pair's names, then ``make()`` gives the task."""

    def __new__(cls, names, make):
        t = super().__new__(cls, names)
        t.make = make
        return t


def _resolve(t):
    return t.make() if isinstance(t, _Lazy) else t


# ---- executors: each runs the tasks and hands every result to `finished` on the calling thread.


class _Stopped(Exception):
    """The run cannot go on (no Dask worker left); `reason` says why."""

    def __init__(self, reason: str, remedy: str):
        super().__init__(reason)
        self.reason = reason
        self.remedy = remedy


def _run_serial(tasks, images, finished):
    for t in tasks:
        t = _resolve(t)
        finished(_pair_task(t[0], t[1], images[t[0]], images[t[1]], *t[2:]))


def _run_threads(tasks, images, workers, finished):
    """Daemon threads taking pairs from a queue. The calling thread waits in
    short slices, so Ctrl-C reaches it at once; then no further pair starts
    and the searches under way are left to end on their own."""
    todo, done = queue.Queue(), queue.Queue()
    for t in tasks:
        todo.put(t)
    stop = threading.Event()

    def work():
        while not stop.is_set():
            try:
                t = todo.get_nowait()
            except queue.Empty:
                return
            try:
                t = _resolve(t)
                r = _pair_task(t[0], t[1], images[t[0]], images[t[1]], *t[2:])
            except BaseException as e:  # noqa: BLE001 - the waiting thread must hear of every pair
                r = (t[0], t[1], None, f"{type(e).__name__}: {e}", "")
            done.put(r)

    for _ in range(min(workers, len(tasks))):
        threading.Thread(target=work, daemon=True, name="somri-corpus").start()
    try:
        for _ in range(len(tasks)):
            while True:
                try:
                    r = done.get(timeout=0.1)
                    break
                except queue.Empty:
                    pass
            finished(r)
    finally:
        stop.set()


GUARD_HINT = ("a script that calls corpus_search(..., executor='processes') (or the command line's --processes) "
              "must do so under `if __name__ == \"__main__\":`, because each worker process it starts imports "
              "the script again")


def _worker_main(conn, images):
    import signal

    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the parent's to handle
    conn.send(("ready", os.getpid()))
    while True:
        try:
            msg = conn.recv()
        except (EOFError, OSError):
            return
        if msg is None:
            return
        t = msg
        conn.send(("done", _pair_task(t[0], t[1], images[t[0]], images[t[1]], *t[2:])))


def _fork_is_safe() -> bool:
    """Forking copies only the calling thread; it is safe while no other
    Python thread (which might hold a lock) runs."""
    import multiprocessing as mp

    return "fork" in mp.get_all_start_methods() and threading.active_count() == 1


class _Worker:
    def __init__(self, ctx, images):
        self.conn, child = ctx.Pipe()
        self.proc = ctx.Process(target=_worker_main, args=(child, images), daemon=True,
                                name="somri-corpus-worker")
        self.proc.start()
        child.close()
        self.task = None
        self.ready = False

    def stop(self, kill=False):
        try:
            if kill:
                self.proc.kill()
            else:
                self.conn.send(None)
        except (OSError, ValueError):
            pass
        self.proc.join(timeout=None if kill else 5)
        if self.proc.is_alive():
            self.proc.kill()
            self.proc.join()
        self.conn.close()


def _run_processes(tasks, images, workers, finished, start_method=None):
    """A pool of worker processes, one pair at a time each. A worker that
    dies costs only the pair it was running: that pair goes once more to a
    new worker, and is reported as failed when that one dies too."""
    import multiprocessing as mp
    from multiprocessing.connection import wait as mp_wait

    method = start_method or ("fork" if _fork_is_safe() else "spawn")
    ctx = mp.get_context(method)
    need = {n for t in tasks for n in t[:2]}
    imgs = {n: images[n] for n in need}
    pending = list(reversed(tasks))  # popped from the end
    tries = {}
    pool = [_Worker(ctx, imgs) for _ in range(min(workers, len(tasks)))]
    remaining = len(tasks)
    try:
        while remaining:
            for w in pool:
                if w.ready and w.task is None and pending:
                    w.task = _resolve(pending.pop())
                    w.conn.send(w.task)
            by_conn = {w.conn: w for w in pool}
            by_sentinel = {w.proc.sentinel: w for w in pool}
            ready = mp_wait(list(by_conn) + list(by_sentinel), timeout=0.2)
            dead = set()
            for obj in ready:
                w = by_conn.get(obj) or by_sentinel[obj]
                # Every message the worker sent, also just before it ended.
                try:
                    while w not in dead and w.conn.poll():
                        kind, payload = w.conn.recv()
                        if kind == "ready":
                            w.ready = True
                        else:
                            w.task = None
                            remaining -= 1
                            finished(payload)
                except (EOFError, OSError):
                    dead.add(w)
                if obj is w.proc.sentinel:
                    dead.add(w)
            for w in dead:
                pool.remove(w)
                w.stop(kill=True)
                code = w.proc.exitcode
                if not w.ready:
                    raise SomriError(f"a worker process of the pool ended while starting (exit code {code}); "
                                     f"{GUARD_HINT}", "somri:workerStart")
                t = w.task
                how = f"signal {-code}" if code is not None and code < 0 else f"exit code {code}"
                if t is None:
                    pass  # ended between two pairs: nothing lost
                elif tries.setdefault(t[:2], 0) < 1:
                    tries[t[:2]] += 1
                    pending.append(t)
                else:
                    remaining -= 1
                    finished((t[0], t[1], None, f"the worker process running this pair died twice ({how}); "
                                                f"the pair was retried once on a new worker", ""))
                if pending and len(pool) < workers:
                    pool.append(_Worker(ctx, imgs))
    except BaseException:
        for w in pool:
            w.stop(kill=True)
        raise
    for w in pool:
        w.stop()


def _probe_factory(module):
    """A function run once on every Dask worker before the pairs: it must be
    sent by value (a nested function is), because the point is to find the
    workers that cannot import the package."""

    def probe():
        import sys as _sys

        try:
            import somri as _somri

            mods = list(_somri.available_modules())
            if module not in mods:
                return {"ok": False, "python": _sys.executable,
                        "error": f"its somri package ({_somri.__file__}) has no module {module}"}
            return {"ok": True, "python": _sys.executable, "version": _somri.__version__}
        except Exception as e:  # noqa: BLE001 - reported with the worker's name
            return {"ok": False, "python": _sys.executable, "error": f"cannot import somri ({type(e).__name__}: {e})"}

    return probe


def _worker_recipe(address) -> str:
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return (f"`PYTHONPATH={here} {sys.executable} -m distributed.cli.dask_worker {address}` (or `dask worker "
            f"{address}` run from the environment that has the package)")


def _connect_dask(client):
    """A Client of `client` (a Client or a scheduler address) and whether it
    is ours to close."""
    if not isinstance(client, str):
        return client, False
    from distributed import Client

    try:
        return Client(client, timeout=10), True
    except Exception as e:  # noqa: BLE001 - OSError, TimeoutError, ValueError by address and version
        raise SomriError(f"client: cannot reach the Dask scheduler {client!r} ({type(e).__name__}: {e})",
                         "somri:noScheduler") from None


def _check_dask(client, module, wait_for_workers=10.0):
    """Once, before any pair: the scheduler has workers, and every one of
    them can run the pairs (the package imports, same version, the module)."""
    address = client.scheduler.address
    workers = client.scheduler_info()["workers"]
    if not workers:
        try:
            client.wait_for_workers(1, timeout=wait_for_workers)
        except Exception:  # noqa: BLE001 - a timeout, by whatever name the version gives it
            raise SomriError(f"client: no Dask worker is connected to the scheduler {address}; "
                             f"start workers, e.g. {_worker_recipe(address)}", "somri:noWorkers") from None
    probes = client.run(_probe_factory(module), on_error="return")
    version = __import__("somri").__version__
    for w, res in sorted(probes.items()):
        if isinstance(res, BaseException):
            res = {"ok": False, "python": "?", "error": f"{type(res).__name__}: {res}"}
        if res["ok"] and res.get("version") != version:
            res = {"ok": False, "python": res["python"],
                   "error": f"its somri is version {res.get('version')}, this one {version}"}
        if not res["ok"]:
            raise SomriError(f"client: Dask worker {w} (Python {res['python']}): {res['error']}; start the "
                             f"workers from the environment that has the package, e.g. {_worker_recipe(address)}",
                             "somri:workerEnvironment")


# How often a pair whose task or data was lost with a worker is sent again
# (with its data) before it counts as failed.
DASK_RESENDS = 3


def _dask_exception(result):
    """The exception of a Dask result that is not a pair's outcome (a task
    cancelled because its data was lost, a task that killed its workers), or
    None for a pair's outcome."""
    if isinstance(result, BaseException):
        return result
    if isinstance(result, tuple) and len(result) == 3 and isinstance(result[1], BaseException):
        return result[1]  # (type, exception, traceback) of a task that erred
    return None


def _run_dask(client, tasks, images, finished, no_worker_grace=1.0):
    """One task per pair on the images scattered to every worker. A worker
    that dies can take with it a pair's task and the only copy of an image
    (the scheduler keeps one replica of data that no running task needs):
    the scheduler then cancels every pair that needed it. Such a pair is
    sent again with its data in the task itself, so that it depends on no
    data a worker holds (up to DASK_RESENDS times); a pair whose task the
    scheduler gave up on (it ended the workers that ran it, KilledWorker)
    is reported as failed."""
    from distributed import as_completed

    address = client.scheduler.address
    need = sorted({n for t in tasks for n in t[:2]})
    scattered = dict(zip(need, client.scatter([images[n] for n in need], broadcast=True)))
    futures = {}
    sends = {}
    ac = as_completed(with_results=True, raise_errors=False)

    def submit(t, with_data=False):
        t = _resolve(t)
        a, b = t[:2]
        sends[(a, b)] = sends.get((a, b), 0) + 1
        if with_data:
            with warnings.catch_warnings():
                # Dask's advice to scatter large arguments: the point here is not to.
                warnings.filterwarnings("ignore", message="Large object of size")
                f = client.submit(_pair_task, a, b, images[a], images[b], *t[2:], pure=False)
        else:
            f = client.submit(_pair_task, a, b, scattered[a], scattered[b], *t[2:], pure=False)
        futures[f] = t
        ac.add(f)

    # Tasks made when dispatched (a top-K run's, which take the cutoff of that
    # moment) go out a few at a time: twice the workers' threads in flight.
    waiting = list(reversed(tasks))
    if any(isinstance(t, _Lazy) for t in tasks):
        window = 2 * max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
    else:
        window = len(tasks)

    def top_up():
        while waiting and len(futures) < window:
            submit(waiting.pop())

    top_up()

    def no_worker_left(wait):
        """True when the scheduler has had no worker for `wait` seconds."""
        end = time.monotonic() + wait
        while client.scheduler_info()["workers"] == {}:
            if time.monotonic() >= end:
                return True
            time.sleep(0.1)
        return False

    stopped = _Stopped(f"no Dask worker is left on the scheduler {address}",
                       f"start workers, e.g. {_worker_recipe(address)}, and rerun with --resume (resume=True)")
    next_check = 0.0
    try:
        while not ac.is_empty() or waiting:
            if ac.has_ready():
                for f, result in ac.next_batch(block=False):
                    t = futures.pop(f)
                    f.release()
                    e = _dask_exception(result)
                    if e is not None:
                        # The scheduler cancels the tasks of workers that leave:
                        # with none left the run cannot go on.
                        if no_worker_left(no_worker_grace):
                            raise stopped from None
                        kind = type(e).__name__
                        n = sends[t[:2]]
                        if "Cancelled" in kind and n <= DASK_RESENDS:
                            submit(t, with_data=True)
                            continue
                        if "Cancelled" in kind:
                            why = f"its task or data was lost with a worker {n} times"
                        elif kind == "KilledWorker":
                            why = "the workers running it died (the scheduler gave up on the task: KilledWorker)"
                        else:
                            why = f"task failed: {kind}: {e}"
                        result = (t[0], t[1], None, why, "")
                    finished(result)
                    top_up()
                continue
            time.sleep(0.05)
            now = time.monotonic()
            if now >= next_check:  # tasks wait for workers that never come
                next_check = now + 1.0
                if no_worker_left(0.0) and no_worker_left(no_worker_grace):
                    raise stopped
    finally:
        if futures:
            client.cancel(list(futures))


# ---- the run ---------------------------------------------------------------------------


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


def inexact_note(table: CorpusTable, command_line: bool = True) -> Optional[str]:
    """One line counting the results that are not exact and naming the
    option that would finish them (as a flag of the command line, or as a
    keyword argument), or None when every result is exact."""
    s = table.summary()
    if not s["inexact_rows"]:
        return None
    fields = SearchOptions.from_args(None).to_dict()
    opts = SearchOptions.from_args(None, **{k: v for k, v in table.parameters.items() if k in fields})
    return (f"{s['inexact']} of {s['pairs']} pairs: "
            + inexact_message(s["inexact_rows"], s["rows"], opts, cli=command_line))


def offset_note(table: CorpusTable, command_line: bool = True) -> Optional[str]:
    """One line counting the rows whose offset equals T (column
    ``offset_at_T``), or None when there is none."""
    rows = [r for r in table.rows if r.offset_at_T]
    if not rows:
        return None
    T = table.parameters.get("T")
    pairs = len({(r.name1, r.name2) for r in rows})
    return (f"{len(rows)} rows of {pairs} pairs have their begins (or ends) exactly T={T} frames apart (column "
            f"offset_at_T), the most T admits: a pair further apart was not searched; a larger "
            f"{'-T' if command_line else 'T'} may find a better one")


def corpus_search(sequences, options=None, *, L: int, T: int, module: str = "somri2", normalize: bool = False,
                  bins_first: bool = False, common_prefix: bool = False, pairs=None,
                  exclude: Optional[dict] = None, workers: Optional[int] = None, executor: str = "threads",
                  client=None, progress: Optional[bool] = None, out=None, journal=None, resume: bool = False,
                  force: bool = False, start_method: Optional[str] = None, top: Optional[int] = None,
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
    row of rank 0 whose ``lower_bound`` no value of the pair is below, at
    least the K-th pair's distance: proven out without its search being
    finished (the exact search, no ``max_iter``).
    """
    import multiprocessing as mp

    if getattr(mp.current_process(), "_inheriting", False):
        # A worker process of a pool started afresh is importing the calling
        # script again: without the guard, the script would start a run of its own.
        raise RuntimeError(f"corpus_search called while a worker process starts: {GUARD_HINT}")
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
    _module_args(dummy, dummy, None, None, dict(module=module, L=L, T=T, options=opts))
    top = _count(top, "top", 1, allow_none=True)
    if top is not None and (opts.search != "exact" or opts.max_iter is not None):
        _bad(f"top (the K most alike pairs) needs the exact search without an iteration limit (search='exact', "
             f"max_iter=None), got search={opts.search!r}, max_iter={opts.max_iter!r}")
    run_params = dict(opts.to_dict(), module=module, L=L, T=T, normalize=bool(normalize),
                      bins_first=bool(bins_first), common_prefix=bool(common_prefix),
                      exclude={k: [list(iv) for iv in v] for k, v in sorted(exclude.items()) if v}, top=top)
    # What the journal's header holds: every parameter that decides a row.
    params = {k: v for k, v in run_params.items() if k not in _NEUTRAL_OPTIONS}
    verbose = bool(opts.verbose)

    out_path = None if out is None else os.fspath(out)
    if journal is None and out_path not in (None, "-"):
        journal = out_path + ".journal"
    journal = None if journal is None else os.fspath(journal)
    if resume and journal is None:
        _bad("resume needs a journal: give out=PATH (--out PATH) or journal=PATH (--journal PATH)")
    if out_path not in (None, "-") and os.path.exists(out_path) and not (resume or force):
        raise SomriError(f"out: {out_path} exists; pass resume=True (--resume) to continue its run or force=True "
                         f"(--force) to overwrite it", "somri:exists")

    # Every sequence, read and checked once.
    names, feats, skipped, labels = _read_collection(sequences, bins_first)
    unknown = set(exclude) - set(names)
    if unknown:
        _bad(f"exclude names unknown sequences: {', '.join(sorted(unknown))}")
    if pairs is None:
        todo = list(itertools.combinations(names, 2))
    else:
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
    images = {}
    for n in sorted({x for p in todo for x in p}):
        if n in skipped:
            continue
        f = feats[n]
        if getattr(f, "ndim", 0) == 2 and f.shape[1] > f.shape[0]:
            how = "files are read as frames x bins without --bins-first" if bins_first else \
                "bins_first=True (--bins-first) reads files of bins x frames"
            skipped[n] = (f"{f.shape[0]} frames x {f.shape[1]} bins: more bins than frames, probably "
                          f"transposed ({how})")
            continue
        try:
            img = integral_image(f, normalize=normalize, frames_axis=0, name=labels[n])
        except SomriError as e:
            skipped[n] = str(e)
            continue
        if img.shape[1] - 1 < L:
            skipped[n] = f"{img.shape[1] - 1} frames, fewer than L={L}"
            continue
        images[n] = img
    todo = [p for p in todo if p[0] in images and p[1] in images]
    used = {n for p in todo for n in p}
    bins = {n: images[n].shape[0] for n in names if n in used}
    if len(set(bins.values())) > 1:
        _bad(f"sequences: the sequences have different numbers of bins ({_describe_groups(bins, 'bins')}); "
             f"every sequence of a run needs the same bins")
    frames = {n: images[n].shape[1] - 1 for n in names if n in used}
    uneven = [p for p in todo if frames[p[0]] != frames[p[1]]]
    if uneven and not common_prefix:
        _bad(f"sequences: {len(uneven)} pair(s) have sequences of different lengths "
             f"({_describe_groups(frames, 'frames')}); pass common_prefix=True (--common-prefix) to run each "
             f"pair on the first frames both have")
    if skipped:
        warnings.warn(SomriWarning("left out: " + "; ".join(f"{n}: {m}" for n, m in sorted(skipped.items())),
                                   "somri:skipped"), stacklevel=2)

    table = CorpusTable(skipped=dict(skipped), parameters=run_params, common_prefix_pairs=set(uneven))
    own_client = None
    if client is not None:  # reached and checked before anything is written
        client, own = _connect_dask(client)
        own_client = client if own else None
        try:
            _check_dask(client, module)
        except BaseException:
            if own_client is not None:
                own_client.close()
            raise
    jr = None
    if journal is not None:
        try:
            jr = _Journal(journal, params, resume, force)
        except BaseException:
            if own_client is not None:
                own_client.close()
            raise
        fingerprints = {n: sequence_fingerprint(feats[n], bins_first, normalize) for n in feats
                        if n not in skipped}
        try:
            kept = _check_journal_inputs(jr, table, fingerprints, set(names), set(todo))
            jr.record_inputs(fingerprints, table.dropped, table.unchecked)
        except BaseException:
            jr.close()
            if own_client is not None:
                own_client.close()
            raise
        jr.done = dict(kept)
        for p, rows in kept.items():
            table.rows.extend(rows)
            table.done_pairs.add(p)
        if table.resume_notes:
            warnings.warn(SomriWarning("resume: " + "; ".join(table.resume_notes), "somri:resumeInputs"),
                          stacklevel=2)
    runnable = [p for p in todo if p not in table.done_pairs]

    def ex_of(n):
        return exclude.get(n) or None

    task_params = dict(module=module, L=L, T=T, options=opts)
    tasks = [(a, b, ex_of(a), ex_of(b), task_params) for a, b in runnable]
    bar = None
    console = sys.stderr  # diagnostics: standard output holds at most the table

    def say(a, b, text):
        if verbose and text:
            text = f"== {a} vs {b}\n{text}"
            if bar is not None:
                bar.write(text.rstrip("\n"), file=console)
            else:
                console.write(text)

    def finished(result):
        a, b, rows, error, text = result
        say(a, b, text)
        if error is not None:
            table.errors.append(PairError(a, b, error))
        else:
            if jr is not None:
                jr.append(a, b, rows)
            table.rows.extend(rows)
            table.done_pairs.add((a, b))

    def execute(tasks, on_result, desc="pairs"):
        """Runs the tasks on the run's executor; each result goes to
        on_result on the calling thread."""
        nonlocal bar
        if bar is not None:
            bar.close()
            bar = None

        def counted(result):
            nonlocal bar
            if bar is None and not forked:
                bar = _progress_bar(len(tasks), progress, desc)
            on_result(result)
            if bar is not None:
                bar.update(1)

        forked = client is None and workers > 1 and len(tasks) > 1 and executor != "threads"
        if not forked:
            bar = _progress_bar(len(tasks), progress, desc)
        if client is not None:
            _run_dask(client, tasks, images, counted)
        elif workers <= 1 or len(tasks) <= 1:
            _run_serial(tasks, images, counted)
        elif executor == "threads":
            _run_threads(tasks, images, workers, counted)
        else:
            # The bar's monitor is a thread: started after the workers (at
            # the first result), so that they can still be forked.
            forked = False
            _run_processes(tasks, images, workers, counted, start_method)

    try:
        if top is None:
            execute(tasks, finished)
        else:
            _run_top(top, runnable, ex_of, task_params, table, jr, execute, say)
    except KeyboardInterrupt as e:
        print(f"interrupted; {_saved(table, jr)}" + ("; rerun with --resume" if jr is not None else ""),
              file=sys.stderr, flush=True)
        e.somri_said = True
        raise
    except _Stopped as e:
        raise SomriError(f"{e.reason}; {_saved(table, jr)}; {e.remedy}", "somri:stopped") from None
    finally:
        if bar is not None:
            bar.close()
        if jr is not None:
            jr.close()
        if own_client is not None:
            own_client.close()

    table.rows.sort(key=_sort_key)
    table.errors.sort(key=lambda e: (e.name1, e.name2))
    note = inexact_note(table, command_line=False)
    if note:
        warnings.warn(InexactResultWarning(note), stacklevel=2)
    note = offset_note(table, command_line=False)
    if note:
        warnings.warn(OffsetAtTWarning(note), stacklevel=2)
    if out_path == "-":
        table.to_csv(sys.stdout)
    elif out_path is not None:
        if out_path.lower().endswith(".json"):
            table.to_json(out_path)
        else:
            table.to_csv(out_path)
    return table


# Work units of the first pass of a top-K run: one round per pair, cut there.
TOP_PROBE_WORK = 5000


class _Top:
    """What a top-K run knows of its pairs: the rows of the pairs searched in
    full (``full``), those without any result (``empty``), the rows of the
    pairs proven out (``out``), and per pair a known upper bound of its first
    result's value (``upper``: a real candidate's value, or the result
    itself) and a proven lower bound (``lower``). The cutoff is the K-th
    least upper bound: the K-th pair's distance cannot exceed it, so a pair
    with no candidate at most it is out. Updated on the calling thread only;
    ``cut`` is read by the threads that make tasks."""

    def __init__(self, k, user_limit):
        self.k, self.user = k, user_limit
        self.full, self.empty, self.out = {}, set(), {}
        self.upper, self.lower = {}, {}
        self.cut = None

    def note_upper(self, pair, value):
        if value is None or (self.user is not None and value > self.user):
            return  # not a result of the run
        if pair not in self.upper or value < self.upper[pair]:
            self.upper[pair] = value
            if len(self.upper) >= self.k:
                self.cut = sorted(self.upper.values())[self.k - 1]

    def record(self, pair, rows):
        self.full.pop(pair, None)
        self.empty.discard(pair)
        self.out.pop(pair, None)
        if not rows:
            self.empty.add(pair)
        elif rows[0].proven_out:
            self.out[pair] = rows[0]
        else:
            self.full[pair] = rows
            self.note_upper(pair, rows[0].value)

    def kth(self):
        """The K-th pair's first-result value among the pairs searched in
        full (None when fewer than K are)."""
        values = sorted(rows[0].value for rows in self.full.values())
        return values[self.k - 1] if len(values) >= self.k else None

    def unproven(self):
        """The pairs marked out whose bound does not (or no longer) exceed
        the K-th distance."""
        d = self.kth()
        return sorted(p for p, r in self.out.items() if d is None or not r.lower_bound > d)

    def table_rows(self):
        """The K pairs of least first result (ties by names) with all their
        rows; every other pair as one row of rank 0 and its bound (a pair
        searched in full but not among the K: its first result's value)."""
        ranked = sorted(self.full.items(), key=lambda kv: (kv[1][0].value, kv[0]))
        rows = [r for _, rs in ranked[:self.k] for r in rs]
        for p, rs in ranked[self.k:]:
            rows.append(_out_row(p[0], p[1], rs[0].value, rs[0].n_iter, rs[0].frames))
        rows.extend(self.out.values())
        return rows, [p for p, _ in ranked[:self.k]]


def _run_top(k, runnable, ex_of, task_params, table, jr, execute, say):
    """A top-K run: a cheap first pass bounds every pair (and proves out at
    once a pair whose lower bound exceeds the cutoff it gives); then the
    pairs run in the order of their upper bounds, each with the cutoff of the
    moment it starts as its distance limit; pairs marked out whose bound no
    longer proves it (after a resume whose inputs changed) run again."""
    state = _Top(k, task_params["options"].max_distance)
    done_rows = {}
    for r in table.rows:
        done_rows.setdefault((r.name1, r.name2), []).append(r)
    for p in table.done_pairs:
        state.record(p, sorted(done_rows.get(p, []), key=lambda r: r.rank))
    table.rows = []

    def keep(a, b, rows):
        if jr is not None:
            jr.append(a, b, rows)
        state.record((a, b), rows)
        table.done_pairs.add((a, b))

    failed = set()

    def probed(result):
        a, b, outcome, error, text = result
        say(a, b, text)
        if error is not None:
            table.errors.append(PairError(a, b, error))
            failed.add((a, b))
        elif outcome is not None:
            lo, up, _ = outcome
            state.lower[(a, b)] = lo
            state.note_upper((a, b), up)

    todo = [p for p in runnable if p not in table.done_pairs]
    probe = dict(task_params, top={"probe": TOP_PROBE_WORK})
    execute([(a, b, ex_of(a), ex_of(b), probe) for a, b in todo], probed, "bounds")
    todo = [p for p in todo if p not in failed]

    def searched(result):
        a, b, rows, error, text = result
        say(a, b, text)
        if error is not None:
            table.errors.append(PairError(a, b, error))
        else:
            keep(a, b, rows)

    def lazy(p):
        a, b = p

        def make():
            lo, cut = state.lower.get(p), state.cut
            if cut is not None and lo is not None and lo > cut:
                if state.user is not None and lo > state.user:  # no result at all, as a full run finds
                    how = {"known": []}
                else:
                    how = {"known": [_out_row(a, b, lo, 0, 0)]}
            else:
                how = {"limit": cut, "upper": state.upper.get(p)}
            return (a, b, ex_of(a), ex_of(b), dict(task_params, top=how))

        return _Lazy(p, make)

    tried = None
    while todo and todo != tried:  # the same pairs again: nothing can prove them now (a pair failed)
        order = sorted(todo, key=lambda p: (state.upper.get(p, math.inf), state.lower.get(p, -math.inf), p))
        execute([lazy(p) for p in order], searched)
        tried, todo = sorted(todo), state.unproven()
    table.rows, table.top = state.table_rows()


def _saved(table, jr) -> str:
    if jr is None:
        return (f"{len(table.done_pairs)} pairs finished, none saved (no journal: give out=PATH or journal=PATH to "
                f"keep them)")
    try:  # what the disk holds (an interrupt may fall between a pair's write and its count)
        n = len(read_journal(jr.path)[1])
    except (OSError, SomriError):
        n = len(jr.done)
    return f"{n} pairs saved in {jr.path}"


# ---- command line ----------------------------------------------------------------------


def cli_main(argv) -> int:
    import argparse

    from .options import add_search_arguments, options_from_namespace

    p = argparse.ArgumentParser(
        prog="python3 -m somri corpus",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"exit status: 0 every pair done; {EXIT_PAIRS_FAILED} some pairs failed; {EXIT_SKIPPED} files "
               f"skipped (every pair of the others done); {EXIT_INEXACT} with --require-exact, a result not "
               f"exact; {EXIT_FAILED} the run could not start or its table not be written; 2 a bad command "
               f"line; {EXIT_INTERRUPTED} interrupted (the first that applies of {EXIT_PAIRS_FAILED}, "
               f"{EXIT_SKIPPED}, {EXIT_INEXACT}).",
        description="The pairwise search on every pair of a directory of feature files (.npy or .csv, "
                    "one sequence each, frames x bins). Frames are numbered from 0; segments are "
                    "half-open [start, stop). Each pair's exact search runs on one thread unless "
                    "--threads says otherwise (the pairs are the parallelism).")
    p.add_argument("directory", help="directory of feature files")
    add_search_arguments(p, modules=PAIR_MODULES)
    for action in p._actions:  # the corpus's own default: one thread per pair
        if action.dest == "threads":
            action.default = 1
            action.help = "threads of one pair's exact search (default 1)"
    p.add_argument("--normalize", action="store_true", help="divide each frame by its sum first")
    p.add_argument("--bins-first", action="store_true", help="files hold bins x frames (default frames x bins)")
    p.add_argument("--module", choices=PAIR_MODULES, default=PAIR_MODULES[0])
    p.add_argument("--common-prefix", action="store_true",
                   help="run pairs of different lengths on the first frames both have")
    p.add_argument("--out", required=True,
                   help="the table: .csv or .json, or - for CSV on stdout; finished pairs go to OUT.journal")
    p.add_argument("--journal", metavar="FILE", help="the journal (default OUT.journal; none for --out -)")
    p.add_argument("--workers", type=int, default=None, help="local workers (default: all cores)")
    p.add_argument("--processes", action="store_true", help="a local process pool instead of threads")
    p.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    p.add_argument("--resume", action="store_true", help="continue the journal: skip the pairs finished")
    p.add_argument("--force", action="store_true", help="start over, overwriting an existing journal and output")
    p.add_argument("--require-exact", action="store_true",
                   help=f"exit with status {EXIT_INEXACT} when any result is not exact")
    p.add_argument("--pairs", metavar="FILE", help="CSV of name1,name2 lines: only these pairs")
    p.add_argument("--top", type=int, metavar="K",
                   help="only the K pairs whose first result is most alike (ties by names), each with all its "
                        "rows; every other pair is proven out (a row of rank 0 and the bound that proves it)")
    bar = p.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="a progress bar on stderr even when it is no terminal (a log file)")
    bar.add_argument("--no-progress", dest="progress", action="store_false", help="no progress bar")
    a = p.parse_args(argv)
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    if a.top is not None and a.top < 1:
        p.error("--top must be at least 1")
    opts = options_from_namespace(a)
    pairs = None
    try:
        if a.pairs:
            with open(a.pairs, newline="") as f:
                pairs = [tuple(x.strip() for x in rec[:2]) for rec in csv.reader(f) if len(rec) >= 2
                         and rec[0].strip() and not rec[0].startswith("#")]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # said below, in the command line's own words
            table = corpus_search(a.directory, opts, L=a.L, T=a.T, module=a.module, normalize=a.normalize,
                                  bins_first=a.bins_first, common_prefix=a.common_prefix, pairs=pairs,
                                  workers=a.workers, executor="processes" if a.processes else "threads",
                                  client=a.scheduler, progress=a.progress, out=a.out,
                                  journal=a.journal, resume=a.resume, force=a.force, top=a.top)
    except KeyboardInterrupt as e:
        if not getattr(e, "somri_said", False):  # before any pair ran
            print("interrupted before any pair ran", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (SomriError, OSError) as e:
        print(f"somri: error: {e}", file=sys.stderr)
        return EXIT_FAILED
    for n, m in sorted(table.skipped.items()):
        print(f"somri: skipped {n}: {m}", file=sys.stderr)
    for note in table.resume_notes:
        print(f"somri: resume: {note.replace('force=True (--force)', '--force')}", file=sys.stderr)
    for e in table.errors:
        print(f"somri: pair failed: {e}", file=sys.stderr)
    s = table.summary()
    where = "stdout" if a.out == "-" else a.out
    parts = [f"{s['pairs']} pairs: {s['exact']} exact, {s['inexact']} inexact, {s['failed']} failed"]
    if a.top is not None:
        parts.append(f"the top {len(table.top)} pairs, {s['proven_out']} proven out (rank 0, lower_bound at least "
                     f"the top's last distance)")
    if s["skipped"]:
        parts.append(f"{s['skipped']} sequences skipped")
    if s["rerun"]:
        parts.append(f"{s['rerun']} pairs of the journal ran again (a sequence changed)")
    if s["dropped"]:
        parts.append(f"{s['dropped']} pairs of the journal dropped (a sequence gone or skipped)")
    parts.append(f"{len(table.rows)} rows written to {where}")
    if table.common_prefix_pairs:
        parts.append(f"{len(table.common_prefix_pairs)} pairs of different lengths ran on their common first "
                     f"frames (column frames)")
    if opts.max_distance is not None:
        with_rows = {(r.name1, r.name2) for r in table.rows}
        parts.append(f"{len(table.done_pairs - with_rows)} pairs without a result within --max-distance "
                     f"{opts.max_distance!r}")
    print("; ".join(parts), file=sys.stderr)
    note = inexact_note(table)
    if note:
        print(f"somri: {note}", file=sys.stderr)
    at_T = offset_note(table)
    if at_T:
        print(f"somri: {at_T}", file=sys.stderr)
    if table.errors:
        return EXIT_PAIRS_FAILED
    if table.skipped:
        return EXIT_SKIPPED
    return EXIT_INEXACT if a.require_exact and note else 0
