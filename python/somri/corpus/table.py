"""The table of a corpus run: its rows, the pairs that failed, and the notes
said about it."""

from __future__ import annotations

import csv
import io
import json
import os
from dataclasses import asdict, dataclass, field
from typing import Optional

from ..options import SearchOptions
from ..search import inexact_message, json_safe


COLUMNS = ("name1", "name2", "rank", "start1", "stop1", "start2", "stop2", "distance", "lower_bound", "exact",
           "n_iter", "frames", "offset_at_T")


@dataclass(frozen=True)
class CorpusRow:
    """One segment pair found: frames [start1, stop1) of ``name1`` and
    [start2, stop2) of ``name2`` (0-based, half-open); ``rank`` is the
    result's place (1, 2, ...) among those of its pair. ``distance`` is the
    true value of the segments (similarities negated) of an exact result
    and of an exact search cut short (``exact`` False: its best candidate
    found so far); ``lower_bound``, for a search cut short, is a proven
    lower bound of the pair's optimum in that round (a bound, not a
    distance), so the optimum lies between the two. A best-first search cut
    short has no candidate (:attr:`is_region`): ``distance`` is empty and
    the starts and stops are the lowest corner of its unfinished region, no
    segment; ``frames``: how many first frames of the two sequences the pair
    was searched on; ``offset_at_T``: the segments' begins (or ends) lie
    exactly T frames apart, the edge of the candidates, so a larger T may
    find a better pair.

    Rank 0 (a run with ``top=K`` only): the pair is proven out of the top K
    without its search being finished: it has no segments, and every value
    of the pair is at least ``lower_bound``: in the table, the K-th pair's
    distance; in the journal, the bound the pair was proven out by
    (:attr:`proven_out`)."""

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
        return self.distance if self.exact or self.lower_bound is None else self.lower_bound

    @property
    def is_region(self) -> bool:
        """A best-first search cut short: the row's starts and stops are
        its unfinished region's lowest corner, no candidate."""
        return not self.exact and self.distance is None and self.rank > 0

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
    # How the pairs run now ended: searched in full, or (a top-K run) proven
    # out by the first pass's bound or by a search under the cutoff; and the
    # pairs whose rows came from the journal (not run now).
    counts: dict = field(default_factory=lambda: {"searched": 0, "proven_by_bound": 0, "proven_by_cutoff": 0},
                         repr=False)
    from_journal: set = field(default_factory=set, repr=False)
    frame_rate: Optional[float] = field(default=None, repr=False)  # frames per second, when known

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
        now (``dropped``, not in the table). How the pairs run now ended:
        ``searched`` in full, or in a top-K run proven out with no full
        search, by the first pass's bound (``proven_by_bound``) or by a
        search under the cutoff (``proven_by_cutoff``); ``from_journal``:
        the pairs taken from the journal as they were, ``journal_rows``
        their rows in the table."""
        inexact_pairs = {(r.name1, r.name2) for r in self.rows if not r.exact and not r.proven_out}
        out = {(r.name1, r.name2) for r in self.rows if r.proven_out}
        return {"pairs": len(self.done_pairs) + len(self.errors),
                "exact": len(self.done_pairs - inexact_pairs - out), "inexact": len(inexact_pairs),
                "failed": len(self.errors), "rows": len(self.rows) - len(out),
                "inexact_rows": sum(1 for r in self.rows if not r.exact and not r.proven_out),
                "skipped": len(self.skipped), "rerun": len(self.rerun), "dropped": len(self.dropped),
                "proven_out": len(out), **self.counts, "from_journal": len(self.from_journal),
                "journal_rows": sum(1 for r in self.rows if (r.name1, r.name2) in self.from_journal)}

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
        if self.frame_rate is not None:
            doc["frame_rate"] = self.frame_rate  # rows in frames: seconds are start1 / frame_rate
        if self.parameters.get("top") is not None:
            doc["top"] = [list(p) for p in self.top]
            doc["proven_out"] = [[r.name1, r.name2, r.lower_bound] for r in self.rows if r.proven_out]
        if self.rerun or self.dropped or self.unchecked:
            doc["resume"] = {"rerun": [[a, b, why] for (a, b), why in sorted(self.rerun.items())],
                             "dropped": [[a, b, why] for (a, b), why in sorted(self.dropped.items())],
                             "unchecked": [list(p) for p in sorted(self.unchecked)], "notes": self.resume_notes}
        return _emit(json.dumps(json_safe(doc), indent=1, allow_nan=False) + "\n", path_or_file)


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


def work_note(table: CorpusTable) -> Optional[str]:
    """The summary line's part saying how the pairs were done: searched in
    full, proven out with no full search (a top-K run), taken from the
    journal; None for a run of nothing but full searches."""
    s = table.summary()
    parts = []
    if table.parameters.get("top") is not None:
        parts.append(f"{s['proven_by_bound']} proven out by the first pass's bound, {s['proven_by_cutoff']} by a "
                     f"search under the cutoff, {s['searched']} searched in full")
    if s["from_journal"]:
        parts.append(f"{s['from_journal']} pairs ({s['journal_rows']} rows) from the journal")
    return "; ".join(parts) or None


def inexact_note(table: CorpusTable, command_line: bool = True) -> Optional[str]:
    """One line counting the results that are not exact and naming the
    option that would finish them (as a flag of the command line, or as a
    keyword argument), or None when every result is exact."""
    s = table.summary()
    if not s["inexact_rows"]:
        return None
    fields = SearchOptions.from_args(None).to_dict()
    opts = SearchOptions.from_args(None, **{k: v for k, v in table.parameters.items() if k in fields})
    regions = sum(1 for r in table.rows if r.is_region)
    return (f"{s['inexact']} of {s['pairs']} pairs: "
            + inexact_message(s["inexact_rows"], s["rows"], opts, cli=command_line)
            + (f"; {regions} rows are unfinished regions (no distance): their starts and stops are a region's "
               f"lowest corner, not segments" if regions else ""))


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


def slack_cap(table: CorpusTable) -> Optional[int]:
    """The greatest segment length of a ``longest`` run's candidates (L +
    slack, or L + T without max_offset), None when the run is no such run
    or the length is unbounded."""
    p = table.parameters
    if not p.get("longest") or p.get("L") is None:
        return None
    slack = p["slack"] if p.get("max_offset") is not None and p.get("slack") is not None else p.get("T")
    return None if slack is None or slack == float("inf") else int(p["L"]) + int(slack)


def slack_rows(table: CorpusTable) -> list:
    """The rows of a ``longest`` run with a segment of the greatest length
    the candidates admit: the stretch may go on beyond it."""
    cap = slack_cap(table)
    if cap is None:
        return []
    return [r for r in table.rows if r.rank > 0 and r.exact and r.start1 is not None
            and max(r.stop1 - r.start1, r.stop2 - r.start2) >= cap]


def slack_note(table: CorpusTable, command_line: bool = True) -> Optional[str]:
    """One line counting the ``longest`` rows cut at L + slack, or None."""
    rows = slack_rows(table)
    if not rows:
        return None
    offset_rule = table.parameters.get("max_offset") is not None
    name = ("--slack" if command_line else "slack") if offset_rule else ("-T" if command_line else "T")
    pairs = len({(r.name1, r.name2) for r in rows})
    return (f"longest: {len(rows)} rows of {pairs} pairs have a segment of {slack_cap(table)} frames, "
            f"{'L + slack' if offset_rule else 'L + T'}, the longest the candidates admit: the stretch may go on "
            f"beyond it; a larger {name} may find more")
