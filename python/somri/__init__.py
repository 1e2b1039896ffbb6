"""somri: the most alike segments of two or three feature sequences.

Branch and bound over segment pairs (triples), run by the modules ``somri2``
(pairwise, exclusion lists, eight distances), ``somri`` (the four-argument
pairwise build) and ``somri3`` (three sequences) through the package's
in-memory host, so results, checks and console messages are those of the
modules. The Python functions use the exact search by default (the true
best candidate of every round, no iteration limit); the modules' specified
best-first search is ``search="bestfirst"``.

Two layers:

* module calls, as a MATLAB-compatible host makes them:
  :func:`somri2`, :func:`somri`, :func:`somri3` (typed conversion) and
  :func:`call` (any argument list, classes kept exactly);
* the Pythonic layer: :func:`integral_image`, :func:`find_segments` (0-based
  half-open frame ranges, :class:`Match` results, :class:`SearchOptions`)
  and :func:`corpus_search` (every pair of a collection, locally or on a
  Dask cluster; :mod:`somri.corpus`).

Command line: ``python3 -m somri --help``.
"""

from ._api import (
    CallResult,
    InexactResultWarning,
    OffsetAtTWarning,
    SlackCapWarning,
    SomriError,
    SomriWarning,
    available_modules,
    call,
    call_raw,
    somri,
    somri2,
    somri3,
)
from ._version import __version__  # noqa: F401 (the package's version, re-exported)
from .options import SearchOptions
from .search import Match, Matches, Segment, find_segments, integral_image, search_images

__all__ = [
    "CallResult",
    "InexactResultWarning",
    "Match",
    "Matches",
    "OffsetAtTWarning",
    "SearchOptions",
    "Segment",
    "SlackCapWarning",
    "SomriError",
    "SomriWarning",
    "available_modules",
    "call",
    "call_raw",
    "corpus_search",
    "find_segments",
    "integral_image",
    "search_images",
    "somri",
    "somri2",
    "somri3",
]


def __getattr__(name):
    # The corpus layer (thread and process pools, Dask) is imported when it
    # is first used.
    if name == "corpus_search":
        from .corpus import corpus_search

        return corpus_search
    raise AttributeError(f"module 'somri' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | {"corpus_search"})
