"""somri: the most alike segments of two or three feature sequences.

Best-first branch and bound over segment pairs (triples), run by the modules
``somri2`` (pairwise, exclusion lists, eight distances), ``somri`` (the
four-argument pairwise build) and ``somri3`` (three sequences) through the
package's in-memory host, so results, checks and console messages are those
of the modules.

Two layers:

* module calls, as a MATLAB-compatible host makes them:
  :func:`somri2`, :func:`somri`, :func:`somri3` (typed conversion) and
  :func:`call` (any argument list, classes kept exactly);
* the Pythonic layer: :func:`integral_image`, :func:`find_segments` (0-based
  half-open frame ranges, :class:`Match` results) and :mod:`somri.corpus`
  (every pair of a collection, locally or on a Dask cluster).

Command line: ``python3 -m somri --help``.
"""

from ._api import (
    CallResult,
    SomriError,
    available_modules,
    call,
    call_raw,
    somri,
    somri2,
    somri3,
)
from .search import Match, Segment, find_segments, integral_image, search_images

__version__ = "0.1.0"

__all__ = [
    "CallResult",
    "Match",
    "Segment",
    "SomriError",
    "available_modules",
    "call",
    "call_raw",
    "find_segments",
    "integral_image",
    "search_images",
    "somri",
    "somri2",
    "somri3",
]
