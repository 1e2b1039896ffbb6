"""Progress of one search, read from the module's streamed console.

With ``isVerbose`` on, the modules print their progress: the best-first
search a state line every few iterations (``  # Iter  N: lb=... ub=...``),
the exact search about once a second ``  # Progress: work=N best=X bound=Y``
(the work so far, the best candidate's value so far and a proven lower
bound of every candidate not yet ruled out, so of the round's optimum)
followed by ``  # Ruled out: F of the space`` (the share of the round's
cells, by their sizes, pruned or valued so far: it reaches 1 when the round
ends). :class:`Progress` receives the console text as it is printed and
shows those lines as one tqdm bar on stderr (or, without tqdm, a line on
stderr at most once a second):

* the exact search: the share of the space ruled out (the bar), the best
  value and the bound closing on it, the work (against ``max_iter`` when
  given), and a remaining time only where one can be told: extrapolated
  from the share ruled out and, under ``max_iter``, from the work left at
  the work rate so far (the smaller), marked as such; none before the share
  has moved. The number of candidates is no total: the search rules most
  of them out without valuing them.
* the best-first search: its iterations against ``max_iter``, where it ends
  at the latest.

The other console lines are passed on to ``sys.stdout`` only when the
caller asked for them (``verbose=True``).
"""

from __future__ import annotations

import re
import sys
import time

__all__ = ["Progress", "parse_progress", "parse_ruled_out", "remaining_time"]

_FLOAT = r"([-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|inf|nan))"
_EXACT = re.compile(r"^\s*# Progress: work=(\d+) best=" + _FLOAT + r" bound=" + _FLOAT)
_BESTFIRST = re.compile(r"^\s*# Iter\s+(\d+): lb=" + _FLOAT + r"\s+ub=" + _FLOAT)
_RULED = re.compile(r"^\s*# Ruled out: " + _FLOAT + r" of the space")
# The line that begins a round's search (printed with isVerbose on, which
# the bar turns on).
_ROUND_START = re.compile(r"^\+ Running (exact search|SOMRI)")


def parse_progress(line: str):
    """``(iterations, best, bound)`` of a progress line, or None. For the
    best-first search ``best`` is None (its line gives the current region's
    lower bound, ``bound``)."""
    m = _EXACT.match(line)
    if m:
        return int(m.group(1)), float(m.group(2)), float(m.group(3))
    m = _BESTFIRST.match(line)
    if m:
        return int(m.group(1)), None, float(m.group(2))
    return None


def parse_ruled_out(line: str):
    """The share (0 to 1) of an exact search's ``# Ruled out:`` line, or None."""
    m = _RULED.match(line)
    return float(m.group(1)) if m else None


def remaining_time(elapsed: float, share=None, work=None, max_work=None):
    """Seconds left, as far as they can be told, or None: from the share of
    the space ruled out (``elapsed * (1 - share) / share``, once it is above
    1 %) and, with a work limit, from the work left at the rate so far; the
    smaller of the two (the round ends at the limit at the latest). Both
    assume the rate so far holds: an estimate, not a promise."""
    if elapsed <= 0:
        return None
    out = []
    if share is not None and 0.01 <= share < 1:
        out.append(elapsed * (1 - share) / share)
    if share is not None and share >= 1:
        out.append(0.0)
    if max_work and work:
        out.append(max(0.0, (max_work - work) * elapsed / work))
    return min(out) if out else None


def _seconds(t: float) -> str:
    t = int(round(t))
    return f"{t // 3600}:{t // 60 % 60:02d}:{t % 60:02d}" if t >= 3600 else f"{t // 60:02d}:{t % 60:02d}"


class Progress:
    """A console sink that shows the search's progress (see the module
    documentation). ``options``: the caller's SearchOptions (``verbose``
    keeps every line, ``max_iter`` the best-first bar's total and the exact
    search's work limit, ``n_results`` the number of rounds); ``progress``:
    True, or a file to draw on instead of sys.stderr."""

    def __init__(self, options, progress=True, out=None):
        self.keep_verbose = bool(options.verbose)
        self.exact = options.search == "exact"
        self.max_iter = options.max_iter
        # The exact search's bar is the share of the space ruled out, in %.
        self.total = 100 if self.exact else options.max_iter
        self.rounds = options.n_results
        self.file = progress if hasattr(progress, "write") else sys.stderr
        self.out = out
        self.buf = ""
        self.round = 1
        self.bar = None
        self.last_line = 0.0
        self.updates = 0
        self.starts = 0
        self.started = time.monotonic()
        self.share = None
        self.state = None  # (work, best, bound) of the last progress line

    def set_total(self, candidates):
        """The number of candidates of the search: no total for the exact
        search, whose work does not go through them (kept for callers that
        pass it; the best-first search's total is ``max_iter``)."""

    # The console sink ----------------------------------------------------------

    def write(self, text: str):
        self.buf += text
        while True:
            k = self.buf.find("\n")
            if k < 0:
                return
            line, self.buf = self.buf[:k + 1], self.buf[k + 1:]
            self._line(line)

    def _emit(self, line: str):
        out = self.out if self.out is not None else sys.stdout
        out.write(line)

    def _line(self, line: str):
        p = parse_progress(line)
        share = parse_ruled_out(line) if p is None else None
        if p is not None or share is not None:
            if p is not None:
                self.state = p
            else:
                self.share = share
            self._update()
            if self.keep_verbose:
                self._emit(line)
            return
        if _ROUND_START.match(line):
            # A round's search begins now: the bar counts from here.
            self.starts += 1
            self.round = self.starts
            self.started = time.monotonic()
            self.share = None
            self.state = None
            if self.starts > 1 and self.bar is not None and self.bar is not False:
                self.bar.reset(total=self.total)
                self.bar.set_description(self._desc())
        if self.keep_verbose:
            self._emit(line)

    # The display ----------------------------------------------------------------

    def _desc(self):
        r = max(self.round, 1)
        return f"round {r}/{self.rounds}" if self.rounds and self.rounds > 1 else "search"

    def _post(self):
        """The text beside the bar: best and bound (the exact search), the
        work, and the time left where it can be told."""
        if self.state is None:
            return ""
        n, best, bound = self.state
        if best is None:  # the best-first search: the current region's bound
            return f"bound={bound:.6g}"
        parts = [f"best={best:.6g}", f"bound={bound:.6g}"]
        parts.append(f"work={n}" + (f"/{self.max_iter}" if self.max_iter else ""))
        eta = remaining_time(time.monotonic() - self.started, self.share, n, self.max_iter)
        if eta is not None:
            parts.append(f"~{_seconds(eta)} left at the rate so far")
        return " ".join(parts)

    def _update(self):
        self.updates += 1
        if self.bar is None:
            self.bar = self._make_bar()
        post = self._post()
        if self.exact:
            n = None if self.share is None else round(100 * self.share, 2)
        else:
            n = self.state[0] if self.state is not None else None
            if n is not None and self.total is not None:
                n = min(n, self.total)
        if self.bar is not False:
            self.bar.set_postfix_str(post, refresh=False)
            if n is not None:
                self.bar.n = n
            self.bar.refresh()
            return
        now = time.monotonic()
        if now - self.last_line >= 1.0:
            self.last_line = now
            if self.exact:
                done = "" if self.share is None else f"{100 * self.share:.1f}% of the space ruled out, "
            else:
                n = self.state[0] if self.state is not None else 0
                done = (f"{n}/{self.total}" if self.total else f"{n}") + " iterations, "
            self.file.write(f"somri: {self._desc()}: {done}{post}\n")
            self.file.flush()

    def _make_bar(self):
        try:
            from tqdm import tqdm
        except ImportError:
            return False
        if self.exact:
            # No ETA of tqdm's own (it would extrapolate linearly without
            # saying so): the text beside the bar gives the time left.
            return tqdm(total=self.total, desc=self._desc(), file=self.file, dynamic_ncols=True, leave=False,
                        bar_format="{desc}: {percentage:3.0f}% of the space ruled out |{bar}| {elapsed}{postfix}")
        return tqdm(total=self.total, desc=self._desc(), unit="it", unit_scale=True,
                    file=self.file, dynamic_ncols=True, leave=False)

    def __enter__(self):
        # The bar starts with the call, so that its rate is the work over the
        # time the search has really taken.
        self.bar = self._make_bar()
        self.started = time.monotonic()
        return self

    def __exit__(self, *exc):
        if self.buf:
            self._line(self.buf)
            self.buf = ""
        if self.bar is not None and self.bar is not False:
            self.bar.close()
        return False
