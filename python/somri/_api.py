"""Module-level calls: ``somri2``, ``somri``, ``somri3`` and the raw ``call``.

These functions run the modules themselves through the in-memory host, so the
checks, console messages and results are exactly those a MATLAB-compatible
host would give. Only the argument conversion is done here.

Input conversion (typed functions ``somri2``, ``somri``, ``somri3``), done
once, before the call:

* ``S1``, ``S2``, ``S3``: integral images, bins x (frames + 1), any real
  numpy array or array-like (float64, float32, integer; C or Fortran order;
  any strides) is converted to float32 in column-major order (float64 values
  are rounded to the nearest float32). Complex, boolean, object and text
  arrays, arrays that are not 2-D, arrays with no column, images whose row
  counts differ and images of more than 32768 columns (32767 frames) are
  refused by the best-first search; the exact search (``search="exact"``)
  takes up to 2147483646 frames.
* ``Ex1``, ``Ex2``, ``Ex3``: exclusion intervals, 1-based inclusive frame
  numbers as the modules take them: an integer array of shape (2, K) (row 0
  the first frame, row 1 the last frame of each interval), or ``None`` / an
  empty array for no interval. Values must fit a signed 16-bit integer
  (passed as int16); with ``search="exact"`` a signed 32-bit one (passed as
  int32 when some value needs more than 16 bits).
* ``L``, ``T``: Python or numpy real numbers, passed as double scalars (the
  module truncates them toward zero); ``L`` must be at least 1 and ``T`` at
  least 0 after truncation, both below 32768.
* ``opt``: a dict of option fields (``maxIter``, ``nRes``, ``dist``,
  ``isVerbose``, ``search``, ``threads``, ``maxMem``: the catalog's options,
  see :mod:`somri.options`); keyword arguments with the Python option names
  (``max_iter``, ``n_results``, ``distance``, ``verbose``, ``search``,
  ``threads``, ``max_memory``), the field names themselves, or ``n_res`` and
  ``dist`` may be given instead, or as well: keywords win. Numbers are
  passed as doubles, ``True``/``False`` as logicals, text as text. A field
  the modules do not know is passed on, and the module warns about it
  (:class:`SomriWarning`, identifier ``<module>:unknownOption``).

The raw ``call(module, *args)`` keeps every value's class exactly as given
(see ``somri._core`` for the mapping) and passes any number of arguments,
also fewer than the module needs (it then prints its usage text).

Results: ``(R, info)``. ``R`` is a list with one entry per requested result:
a dict ``{"lo": int16 array, "hi": int16 array, "lb": numpy.float32}`` (the
exact search on an image of more than 32767 frames: int32 ``lo`` and ``hi``) or
``None`` for a round that did not run; ``info`` likewise holds
``{"nIter": numpy.int32}`` (with ``search="exact"`` also ``"exact"`` and
``"bound"``) or ``None``. When the module creates no outputs
(usage text, a distance it does not support) the result is ``(None, None)``.
A module error raises :class:`SomriError`.

Console text: the search runs with the GIL released; what the module
printed is written to ``sys.stdout`` when the call returns
(one write per call, so concurrent calls never interleave their lines; at
most 1 MiB is kept, the beginning and the last lines, with a note counting
the lines dropped between). With ``stream=True`` each piece is written to
``sys.stdout`` as it is printed instead (the GIL is taken for each write).

Warnings: a module's host warnings (e.g. ``<module>:unknownOption`` for a
misspelt option field) are raised as :class:`SomriWarning` with the
identifier as ``.identifier``; they are never console text.

Ctrl-C: a call made on the main thread runs on the binding's call thread
while the main thread runs Python's signal handlers at least every 100 ms; a
``KeyboardInterrupt`` (any exception a handler raises) asks the module to
stop (it ends at its next poll, releasing everything) and is raised once the
call has ended. Calls on other threads run in place.
"""

from __future__ import annotations

import numbers
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np

from . import _core
from ._errors import InexactResultWarning, OffsetAtTWarning, SlackCapWarning, SomriError, SomriWarning
from .options import OPTION_SPECS

__all__ = [
    "SomriError",
    "SomriWarning",
    "InexactResultWarning",
    "OffsetAtTWarning",
    "SlackCapWarning",
    "CallResult",
    "available_modules",
    "call",
    "call_raw",
    "somri2",
    "somri",
    "somri3",
]

MAX_FRAMES = 32767  # the best-first search's; the exact search takes EXACT_MAX_FRAMES
EXACT_MAX_FRAMES = 2 ** 31 - 2
# Keyword spellings of the typed calls that are neither a module field nor a
# Python option name (kept for callers of earlier versions).
_LEGACY_KEYWORDS = {"n_res": "nRes", "dist": "dist"}


@dataclass
class CallResult:
    """What one module call gave, without printing or raising. ``warnings``:
    the host warnings the module raised, as (identifier, message) pairs."""

    console: str
    failed: bool
    error_id: str
    error: str
    R: Optional[list]
    info: Optional[list]
    warnings: list = field(default_factory=list)

    @property
    def has_outputs(self) -> bool:
        return self.R is not None or self.info is not None


def available_modules() -> list:
    """Names of the modules built into this package."""
    return list(_core.modules())


def call_raw(module: str, *args: Any, nlhs: int = 2, write=None) -> CallResult:
    """Call ``module`` with ``args`` converted class-exactly; return everything.

    Nothing is printed and no error is raised for a module error; the caller
    inspects the :class:`CallResult`. ``write``, when given, receives console
    text as it is printed.
    """
    out = _core.call(module, list(args), nlhs, write)
    console, failed, error_id, error, out1, out2 = out[:6]
    host_warnings = [(str(i), str(m)) for i, m in getattr(out, "warnings", ())]
    return CallResult(console, bool(failed), error_id, error, out1, out2, host_warnings)


def warn_at_caller(warning: Warning):
    """``warnings.warn`` attributed to the first frame outside this package
    (the user's line that called it)."""
    frame, level = sys._getframe(1), 2  # stacklevel 2: the frame that called this function
    while frame is not None and frame.f_globals.get("__name__", "").split(".")[0] == __name__.split(".")[0]:
        frame, level = frame.f_back, level + 1
    warnings.warn(warning, stacklevel=level)


def _finish(result: CallResult, streamed: bool):
    if not streamed and result.console:
        sys.stdout.write(result.console)
    for ident, message in result.warnings:
        warn_at_caller(SomriWarning(message, ident))
    if result.failed:
        raise SomriError(result.error, result.error_id)
    return result.R, result.info


def call(module: str, *args: Any, nlhs: int = 2, stream: bool = False, write=None):
    """Call a module as a host would, with any argument list.

    Every value keeps its class exactly as given (float64 stays double,
    float32 single, int16 int16, a Python int or float is a double scalar,
    a dict a structure, a str text, None an empty double matrix). Console
    text goes to ``sys.stdout`` when the call returns (``stream=True``: as it
    is printed; ``write``: to this callable as it is printed); a module error
    raises :class:`SomriError`. Returns ``(R, info)``, or ``(None, None)``
    when the module created no outputs.
    """
    if write is None and stream:
        write = lambda s: sys.stdout.write(s)  # noqa: E731 - sys.stdout is looked up per piece
    return _finish(call_raw(module, *args, nlhs=nlhs, write=write), write is not None)


# ---- typed conversion -------------------------------------------------------


def _bad(module: str, message: str, what: str = "badInput"):
    """Refuses an argument with the identifier the module gives the same
    fault (``badImage``, ``badList``, ``badInput``, ``badOption``)."""
    raise SomriError(message, f"{module}:{what}")


def image_arg(x, name: str, module: str) -> np.ndarray:
    """An integral image as a float32, column-major 2-D array."""
    if x is None:
        _bad(module, f"{name} must be a real 2D matrix, got None", "badImage")
    a = np.asarray(x) if not isinstance(x, np.ndarray) else x
    kind = a.dtype.kind
    if kind == "c":
        _bad(module, f"{name} must be a real 2D matrix, got a complex array ({a.dtype})", "badImage")
    if kind not in "fiu":
        _bad(module, f"{name} must be a real 2D matrix of numbers, got dtype {a.dtype}", "badImage")
    if a.ndim != 2:
        _bad(module, f"{name} must be a real 2D matrix (bins x (frames + 1)), got {a.ndim} dimension(s) "
                     f"with shape {a.shape}", "badImage")
    if a.shape[1] < 1:
        _bad(module, f"{name} must have at least one column (the leading zero column), got shape {a.shape}", "badImage")
    # Sizes, row counts and the integral-image property are the module's own
    # checks, so that every host reports them alike.
    return np.asfortranarray(a, dtype=np.float32)


def exclusion_arg(x, name: str, module: str, exact: bool = False) -> np.ndarray:
    """Exclusion intervals as an int16 array of shape (2, K); with ``exact``
    (the exact search's lists) int32 when a frame number needs more than 16
    bits."""
    if x is None:
        return np.zeros((2, 0), dtype=np.int16)
    a = np.asarray(x)
    if a.size == 0:
        return np.zeros((2, 0), dtype=np.int16)
    if a.dtype.kind not in "iu":
        _bad(module, f"{name} must be an integer array of shape (2, K) (first and last frame of each interval), "
                     f"got dtype {a.dtype}", "badList")
    if a.ndim != 2 or a.shape[0] != 2:
        hint = " (transpose it?)" if a.ndim == 2 and a.shape[1] == 2 else ""
        _bad(module, f"{name} must have shape (2, K), got {a.shape}{hint}", "badList")
    if exact and (a.min() < -2 ** 31 or a.max() > 2 ** 31 - 1):
        _bad(module, f"{name} holds frame numbers outside the signed 32-bit range", "badList")
    if a.min() < -32768 or a.max() > 32767:
        if exact:
            return np.asfortranarray(a, dtype=np.int32)
        _bad(module, f"{name} holds frame numbers outside the signed 16-bit range (search='exact' takes "
                     f"32-bit ones)", "badList")
    return np.asfortranarray(a, dtype=np.int16)


def _is_real_number(v) -> bool:
    return isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))


def scalar_arg(v, name: str, module: str) -> float:
    if isinstance(v, np.ndarray) and v.size == 1 and v.dtype.kind in "fiu":
        v = v.reshape(()).item()
    if not _is_real_number(v):
        _bad(module, f"{name} must be a real number, got {type(v).__name__}")
    # The range (and NaN) is checked by the module itself.
    return float(v)


def options_arg(opt, module: str, keywords: dict) -> dict:
    """The ``opt`` structure of a typed call: the dict ``opt`` (module field
    names) updated by ``keywords`` (module field names, Python option names
    such as ``max_iter``, or ``n_res``/``dist``), which win; a keyword whose
    value is None is ignored. The catalog's fields are converted by their
    kind (text as str, flags as logicals, numbers as doubles); any other
    field is passed on as given, and the module warns about it
    (``<module>:unknownOption``)."""
    by_name = {s.name: s for s in OPTION_SPECS}
    by_field = {s.field: s.name for s in OPTION_SPECS}
    merged = {}
    if opt is not None:
        if not isinstance(opt, dict):
            _bad(module, f"opt must be a dict of option fields, got {type(opt).__name__}", "badOption")
        merged.update(opt)
    for k, v in keywords.items():
        name = by_field.get(k) or _LEGACY_KEYWORDS.get(k) or (k if k in by_name else None)
        if name is None:
            raise TypeError(f"{module}() got an unexpected keyword argument '{k}' "
                            f"(options: {', '.join(by_field)})")
        if v is not None:
            merged[name] = v
    out = {}
    for k, v in merged.items():
        spec = by_name.get(k)
        if spec is None:
            out[k] = v
        elif spec.kind == "text":
            if not isinstance(v, str):
                _bad(module, f"opt.{k} must be a str, got {type(v).__name__}", "badOption")
            out[k] = v
        elif spec.kind == "flag":
            if isinstance(v, (bool, np.bool_)):
                out[k] = bool(v)
            elif _is_real_number(v):
                out[k] = float(v)
            else:
                _bad(module, f"opt.{k} must be a bool, got {type(v).__name__}", "badOption")
        elif isinstance(v, (bool, np.bool_)):
            out[k] = bool(v)  # a logical, as a host passes true (the module reads it as 1)
        else:
            if not _is_real_number(v):
                _bad(module, f"opt.{k} must be a real number, got {type(v).__name__}", "badOption")
            out[k] = float(v)
    return out


def _run(module, args, opt, stream):
    # Without options the module is called with its shorter argument list, so
    # that it applies its own defaults.
    return call(module, *args, *([] if opt is None else [opt]), stream=stream)


def somri2(S1, S2, Ex1, Ex2, L, T, opt=None, *, stream=False, **options):
    """Pairwise search with exclusion lists (module ``somri2``).

    ``S1``, ``S2``: integral images (bins x (frames + 1)); ``Ex1``, ``Ex2``:
    exclusion intervals (2 x K, 1-based inclusive, or None); ``L`` minimal
    segment length; ``T`` offset parameter; ``opt`` dict of ``maxIter``,
    ``nRes``, ``dist`` ({distances}), ``isVerbose``, ``search``,
    ``threads``, ``maxMem`` (or keywords ``max_iter``, ``n_results``,
    ``distance``, ``verbose``, ...). Returns ``(R, info)``; see the module
    docstring.
    """
    m = "somri2"
    imgs = [image_arg(S1, "S1", m), image_arg(S2, "S2", m)]
    o = options_arg(opt, m, options)
    wide = o.get("search") == "exact"
    ex = [exclusion_arg(Ex1, "Ex1", m, wide), exclusion_arg(Ex2, "Ex2", m, wide)]
    args = imgs + ex + [scalar_arg(L, "L", m), scalar_arg(T, "T", m)]
    return _run(m, args, o if (opt is not None or options) else None, stream)


def somri(S1, S2, L, T, opt=None, *, stream=False, **options):
    """Four-argument pairwise search (module ``somri``): no exclusion lists,
    distances {distances}. See :func:`somri2`."""
    m = "somri"
    imgs = [image_arg(S1, "S1", m), image_arg(S2, "S2", m)]
    o = options_arg(opt, m, options)
    args = imgs + [scalar_arg(L, "L", m), scalar_arg(T, "T", m)]
    return _run(m, args, o if (opt is not None or options) else None, stream)


def somri3(S1, S2, S3, Ex1, Ex2, Ex3, L, T, opt=None, *, stream=False, **options):
    """Three-way search (module ``somri3``): three integral images, three
    exclusion lists, distances {distances}; "lo" and "hi" hold six
    values (B1, E1, B2, E2, B3, E3). See :func:`somri2`."""
    m = "somri3"
    imgs = [image_arg(S1, "S1", m), image_arg(S2, "S2", m), image_arg(S3, "S3", m)]
    o = options_arg(opt, m, options)
    wide = o.get("search") == "exact"
    ex = [exclusion_arg(e, f"Ex{k + 1}", m, wide) for k, e in enumerate((Ex1, Ex2, Ex3))]
    args = imgs + ex + [scalar_arg(L, "L", m), scalar_arg(T, "T", m)]
    return _run(m, args, o if (opt is not None or options) else None, stream)


def _document_distances():
    """The typed calls' documentation names each module's distances as the
    catalog gives them."""
    lists = {m["name"]: ", ".join(f'"{d}"' for d in m["distances"]) for m in _core.catalog()["modules"]}
    for fn in (somri2, somri, somri3):
        if fn.__doc__:  # None under python -OO
            fn.__doc__ = fn.__doc__.replace("{distances}", lists[fn.__name__])


_document_distances()
