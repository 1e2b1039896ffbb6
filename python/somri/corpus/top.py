"""A top-K run: a cheap first pass bounds every pair, then the pairs run in
the order of their bounds, each with the cutoff of the moment as its
distance limit."""

from __future__ import annotations

import dataclasses
import math

from .pair import Cutoff, Known, PairTask, Probe, _Lazy, _out_row
from .table import PairError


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
        self.made = {}  # pair -> how its task of the moment was made: "bound" (proven) or "search"
        # How the pairs run now ended: proven out by the first pass's bound, by
        # a search under the cutoff, or searched in full.
        self.counts = {"proven_by_bound": 0, "proven_by_cutoff": 0, "searched": 0}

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

    def step(self, pair):
        """How a pair runs now: proven out by its first-pass bound when that
        exceeds the cutoff (the bound is the journal's proof), else searched
        under the cutoff."""
        lo, cut = self.lower.get(pair), self.cut
        if cut is not None and lo is not None and lo > cut:
            self.made[pair] = "bound"
            return Known([_out_row(pair[0], pair[1], lo, 0, 0)])
        self.made[pair] = "search"
        return Cutoff(cut, self.upper.get(pair))

    def count(self, pair, rows):
        """Counts how a pair run now ended."""
        if self.made.get(pair) == "bound":
            self.counts["proven_by_bound"] += 1
        elif rows and rows[0].proven_out:
            self.counts["proven_by_cutoff"] += 1
        else:
            self.counts["searched"] += 1

    def table_rows(self, frames_of):
        """The K pairs of least first result (ties by names) with all their
        rows; every other pair as one row of rank 0 whose bound is the K-th
        pair's distance. That bound holds for each of them (a pair proven out
        has no value at most the cutoff it was proven against, which is at
        least the K-th distance; a pair searched in full has no value below
        the K-th), and it is the same whichever way, and whenever, a pair was
        proven out, so that the table does not depend on timing or on the
        executor. With fewer than K pairs having a result, the others have
        none: no row, as in a full run. ``frames_of(pair)``: the frames the
        pair is searched on."""
        ranked = sorted(self.full.items(), key=lambda kv: (kv[1][0].value, kv[0]))
        rows = [r for _, rs in ranked[:self.k] for r in rs]
        kth = self.kth()
        if kth is not None:
            others = [p for p, _ in ranked[self.k:]] + list(self.out) + list(self.empty)
            rows.extend(_out_row(p[0], p[1], kth, 0, frames_of(p)) for p in sorted(others))
        return rows, [p for p, _ in ranked[:self.k]]


def _run_top(k, runnable, ex_of, task_params, table, jr, execute, say, frames_of):
    """A top-K run: a cheap first pass bounds every pair (and proves out at
    once a pair whose lower bound exceeds the cutoff it gives); then the
    pairs run in the order of their upper bounds, each with the cutoff of the
    moment it starts as its distance limit. A pair marked out whose bound no
    longer proves it runs again: after a resume, the journal's proofs were
    made against the cutoff of that run, which a sequence changed, removed
    or now unusable can raise (one of the top pairs gone: the K-th distance
    is now a higher one)."""
    state = _Top(k, task_params.options.max_distance)
    done_rows = {}
    for r in table.rows:
        done_rows.setdefault((r.name1, r.name2), []).append(r)
    for p in table.done_pairs:
        state.record(p, sorted(done_rows.get(p, []), key=lambda r: r.rank))
    table.rows = []
    journal_pairs = set(table.done_pairs)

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
    probe = dataclasses.replace(task_params, top=Probe(TOP_PROBE_WORK))
    if todo:
        execute([PairTask(a, b, ex_of(a), ex_of(b), probe) for a, b in todo], probed, "bounds")
    # None left to run (a resumed journal): those whose proof no longer holds.
    todo = [p for p in todo if p not in failed] or state.unproven()

    def searched(result):
        a, b, rows, error, text = result
        say(a, b, text)
        if error is not None:
            table.errors.append(PairError(a, b, error))
        else:
            journal_pairs.discard((a, b))
            state.count((a, b), rows)
            keep(a, b, rows)

    def status():
        c = state.counts
        return (f"{c['proven_by_bound']} out by bound, {c['proven_by_cutoff']} by cutoff, {c['searched']} in full, "
                f"{len(journal_pairs)} from journal")

    def lazy(p):
        a, b = p
        return _Lazy(a, b, lambda: PairTask(a, b, ex_of(a), ex_of(b),
                                            dataclasses.replace(task_params, top=state.step(p))))

    tried = None
    while todo and todo != tried:  # the same pairs again: nothing can prove them now (a pair failed)
        order = sorted(todo, key=lambda p: (state.upper.get(p, math.inf), state.lower.get(p, -math.inf), p))
        execute([lazy(p) for p in order], searched, status=status)
        tried, todo = sorted(todo), state.unproven()
    table.rows, table.top = state.table_rows(frames_of)
    table.counts.update(state.counts)
    table.from_journal = journal_pairs
