"""Progress of one search, read from the module's streamed console.

With ``isVerbose`` on, the modules print their progress: the best-first
search a state line every few iterations (``  # Iter  N: lb=... ub=...``),
the exact search about once a second ``  # Progress: work=N best=X bound=Y``.
:class:`Progress` receives the console text as it is printed and shows those
lines as one tqdm bar on stderr (or, without tqdm, a line on stderr at most
once a second): the work done against a known total where there is one (the
exact search: the number of candidates, or ``max_iter`` when smaller; the
best-first search: ``max_iter``), its rate since the search began, the best
value and the proven bound so far. The other console lines are passed on to
``sys.stdout`` only when the caller asked for them (``verbose=True``).
"""

from __future__ import annotations

import re
import sys
import time

__all__ = ["Progress", "parse_progress"]

_FLOAT = r"([-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|inf|nan))"
_EXACT = re.compile(r"^\s*# Progress: work=(\d+) best=" + _FLOAT + r" bound=" + _FLOAT)
_BESTFIRST = re.compile(r"^\s*# Iter\s+(\d+): lb=" + _FLOAT + r"\s+ub=" + _FLOAT)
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


class Progress:
    """A console sink that shows the search's progress (see the module
    documentation). ``options``: the caller's SearchOptions (``verbose``
    keeps every line, ``max_iter`` is the bar's total, ``n_results`` the
    number of rounds); ``progress``: True, or a file to draw on instead of
    sys.stderr."""

    def __init__(self, options, progress=True, out=None):
        self.keep_verbose = bool(options.verbose)
        self.exact = options.search == "exact"
        self.total = options.max_iter
        self.rounds = options.n_results
        self.file = progress if hasattr(progress, "write") else sys.stderr
        self.out = out
        self.buf = ""
        self.round = 1
        self.bar = None
        self.last_line = 0.0
        self.updates = 0
        self.starts = 0

    def set_total(self, candidates):
        """The number of candidates of the search (None when unknown): the
        exact search's total, its work being bounded by about as much."""
        if self.exact and candidates:
            self.total = candidates if self.total is None else min(self.total, candidates)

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
        if p is not None:
            self._update(*p)
            if self.keep_verbose:
                self._emit(line)
            return
        if _ROUND_START.match(line):
            # A round's search begins now: the bar counts from here.
            self.starts += 1
            self.round = self.starts
            if self.starts > 1 and self.bar is not None and self.bar is not False:
                self.bar.reset(total=self.total)
                self.bar.set_description(self._desc())
        if self.keep_verbose:
            self._emit(line)

    # The display ----------------------------------------------------------------

    def _desc(self):
        r = max(self.round, 1)
        return f"round {r}/{self.rounds}" if self.rounds and self.rounds > 1 else "search"

    def _update(self, n, best, bound):
        self.updates += 1
        if self.bar is None:
            self.bar = self._make_bar()
        post = (f"best={best:.6g} " if best is not None else "") + f"bound={bound:.6g}"
        if self.bar is not False:
            n = n if self.total is None else min(n, self.total)
            self.bar.set_postfix_str(post, refresh=False)
            # The rate: the work over the time since the round began.
            self.bar.n = n
            self.bar.refresh()
            return
        now = time.monotonic()
        if now - self.last_line >= 1.0:
            self.last_line = now
            unit = "work" if self.exact else "iterations"
            done = f"{n}/{self.total}" if self.total else f"{n}"
            self.file.write(f"somri: {self._desc()}: {done} {unit}, {post}\n")
            self.file.flush()

    def _make_bar(self):
        try:
            from tqdm import tqdm
        except ImportError:
            return False
        return tqdm(total=self.total, desc=self._desc(), unit="work" if self.exact else "it", unit_scale=True,
                    file=self.file, dynamic_ncols=True, leave=False)

    def __enter__(self):
        # The bar starts with the call, so that its rate is the work over the
        # time the search has really taken.
        self.bar = self._make_bar()
        return self

    def __exit__(self, *exc):
        if self.buf:
            self._line(self.buf)
            self.buf = ""
        if self.bar is not None and self.bar is not False:
            self.bar.close()
        return False
