"""The journal of a corpus run: every finished pair appended as soon as it
is done, read back on resume."""

from __future__ import annotations

import csv
import io
import json
import math
import os
import zlib
from typing import Optional

import numpy as np

from .._api import SomriError
from .table import COLUMNS, CorpusRow, _csv_fields


# The format. Line 1: JOURNAL_MAGIC + the run's parameters as JSON. Line 2:
# the column names. Then, per finished pair, its rows (CSV, COLUMNS) directly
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
        # Exact: a distance alone; cut short: a bound, and the distance of
        # the exact search's best candidate so far.
        if (d is None or lb is not None) if exact else lb is None:
            return None
        rank = _parse_int(rec[2])
        if rank == 0:  # proven out of a top-K run: no segments, a bound
            if any(rec[3:7]) or exact or d is not None or at_T:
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


def _saved(table, jr) -> str:
    if jr is None:
        return (f"{len(table.done_pairs)} pairs finished, none saved (no journal: give out=PATH or journal=PATH to "
                f"keep them)")
    try:  # what the disk holds (an interrupt may fall between a pair's write and its count)
        n = len(read_journal(jr.path)[1])
    except (OSError, SomriError):
        n = len(jr.done)
    return f"{n} pairs saved in {jr.path}"
