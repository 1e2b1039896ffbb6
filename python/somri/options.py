"""What a search call is, as data: the modules, their distances and the
options of one search, taken from the core's catalog (``somri._core.catalog()``)
so that the Python functions, the command line and the corpus layer hold no
copy of a list or a default.

:class:`SearchOptions` is the one options object every front end takes. Its
fields are the catalog's options under Python names (``maxIter`` is
``max_iter``, ``nRes`` ``n_results``, ``dist`` ``distance``, ``isVerbose``
``verbose``, ``maxMem`` ``max_memory``; an option the catalog gains later
gets its snake_case name), and its defaults are the catalog's front-end
defaults (or the module default where the front ends leave the field out):

* ``max_iter``: iterations of one round (the exact search: work units,
  boxes bounded plus candidates valued, docs/exact.md "Cut short");
  ``None``, the default, is no limit;
* ``n_results``: number of results (rounds);
* ``distance``: the distance name (the module's list: :func:`distances`);
* ``verbose``: the module's progress lines;
* ``search``: ``"exact"`` (the default of the front ends: the true best
  candidate of every round) or ``"bestfirst"`` (the modules' specified
  best-first search);
* ``threads``: threads of the exact search (0: every core);
* ``max_memory``: memory limit in bytes of one best-first search's queues
  (0: automatic);
* ``max_distance``: the exact search's distance limit (None: none);
* ``max_offset``: the exact search's offset rule: the segments' begins at
  most this many frames (seconds, with a frame rate) apart (``math.inf``: any), each segment within its
  own sequence, so the sequences may differ in length (None: the module's
  candidates);
* ``slack``: with ``max_offset``, segments of L to L + slack frames (None:
  T);
* ``longest``: the longest candidate within the limit (``max_distance``; the
  front ends' searches derive one when it is absent).
* ``gap``: repeats within one sequence (module field ``self``): the two
  segments are of one sequence, the first ending more than ``gap`` frames
  (seconds, with a frame rate) before the second begins (0: they share no
  frame; None: two sequences). ``find_segments(a)`` with one sequence sets
  it (0 unless given) and ``max_offset`` (``math.inf`` unless given).

``SearchOptions.from_args(options, **keywords)`` builds one from an options
object (or ``None``) and keyword arguments, which win; that is how the
public functions keep their keyword arguments. ``check(module)`` refuses a
value the module cannot take with the module's own identifier
(``<module>:badOption``) and ``module_opt(module)`` gives the ``opt``
structure (a dict of module field names) that the module receives.

The command line's search options are built from the same catalog by
:func:`add_search_arguments` and read back by :func:`options_from_namespace`.
"""

from __future__ import annotations

import dataclasses
import math
import numbers
import re
from typing import Optional, Union

import numpy as np

from . import _core
from ._errors import SomriError

__all__ = [
    "CATALOG",
    "MODULES",
    "OPTION_SPECS",
    "OptionSpec",
    "SearchOptions",
    "add_search_arguments",
    "distances",
    "module_info",
    "options_from_namespace",
]

CATALOG = _core.catalog()
MODULES = tuple(m["name"] for m in CATALOG["modules"])
# The modules of two sequences: those a corpus of pairs can run.
PAIR_MODULES = tuple(m["name"] for m in CATALOG["modules"] if m["sequences"] == 2)

# Exit statuses of the command lines (search and corpus alike; the corpus
# command gives the first that applies of 5, 4, 3, then 0).
EXIT_FAILED = 1          # nothing ran or a result could not be written (a bad file, a refused run)
EXIT_USAGE = 2           # a bad command line
EXIT_INEXACT = 3         # --require-exact, and a result is not exact
EXIT_SKIPPED = 4         # corpus: every pair ran, but some files were skipped
EXIT_PAIRS_FAILED = 5    # corpus: some pairs failed (their names on stderr)
EXIT_INTERRUPTED = 130   # Ctrl-C
_MODULE_INFO = {m["name"]: m for m in CATALOG["modules"]}

# Python names of the module's option fields where the snake_case of the
# field is not the name the Python functions have always used.
_PY_NAMES = {"nRes": "n_results", "dist": "distance", "isVerbose": "verbose", "maxMem": "max_memory",
             "maxDist": "max_distance", "offset": "max_offset", "self": "gap"}

_MAX_COUNT = 0xFFFFFFFF  # a module's iteration limit is 32 bits
MAX_THREADS = CATALOG["max_threads"]
_MAX_INTEGER = 32767


def _snake(name: str) -> str:
    return re.sub(r"(?<!^)([A-Z])", lambda m: "_" + m.group(1).lower(), name)


def module_info(module: str) -> dict:
    """The catalog entry of ``module`` (name, sequences, lists, distances,
    list_rule); refuses an unknown name."""
    try:
        return _MODULE_INFO[module]
    except (KeyError, TypeError):
        raise SomriError(f"module must be one of {', '.join(MODULES)}, got {module!r}",
                         "somri:badInput") from None


def distances(module: str) -> tuple:
    """The distance names ``module`` accepts, in the catalog's order."""
    return tuple(module_info(module)["distances"])


@dataclasses.dataclass(frozen=True)
class OptionSpec:
    """One option of the catalog: the module's field ``name``, the Python
    ``field``, its ``kind``, its defaults as the catalog gives them (and the
    Python default they make) and, for a text option other than the
    distance, the values it takes (``choices``; the distance's come from the
    module)."""

    name: str
    field: str
    kind: str
    module_default: str
    front_default: str
    doc: str
    choices: tuple = ()

    def parse(self, text: str):
        """A catalog default as a Python value (``"Inf"`` is ``None``: no limit)."""
        if self.kind == "count":
            return None if text == "Inf" else int(text)
        if self.kind in ("integer", "bytes"):
            return int(text)
        if self.kind == "flag":
            return bool(int(text))
        if self.kind == "number":
            return None if text == "Inf" else float(text)
        if self.kind == "frames":  # "absent" / "T": the field is left out
            return int(text) if text.isdigit() else (math.inf if text == "Inf" else None)
        return text

    @property
    def default(self):
        return self.parse(self.front_default if self.front_default != "" else self.module_default)


OPTION_SPECS = tuple(
    OptionSpec(o["name"], _PY_NAMES.get(o["name"], _snake(o["name"])), o["kind"], o["module_default"],
               o["front_default"], o["doc"], tuple(o["choices"]))
    for o in CATALOG["options"])
_BY_FIELD = {s.field: s for s in OPTION_SPECS}


def _is_int(v) -> bool:
    return isinstance(v, (numbers.Integral, np.integer)) and not isinstance(v, (bool, np.bool_))


def _whole(v) -> bool:
    """A whole number of any numeric type (``5``, ``5.0``, ``np.int8(5)``),
    as the modules take whole numbers; never a bool, NaN or an infinity."""
    if _is_int(v):
        return True
    return (isinstance(v, (numbers.Real, np.floating)) and not isinstance(v, (bool, np.bool_))
            and math.isfinite(v) and v == math.floor(v))


def _is_real(v) -> bool:
    """A single real number as the modules take one (a bool is a logical:
    True reads as 1)."""
    return isinstance(v, (numbers.Real, np.bool_, np.number)) and not isinstance(v, (complex, np.complexfloating))


def _describe(v) -> str:
    """A refused value for a message: an array (or list) as the array it
    is, never by its first element."""
    if isinstance(v, (list, tuple, np.ndarray)):
        a = np.asarray(v, dtype=object) if not isinstance(v, np.ndarray) else v
        kind = type(v).__name__ if not isinstance(v, np.ndarray) else f"{a.dtype} array"
        return f"a {kind} of shape {a.shape} ({v!r}; a single value is expected)"
    return repr(v)


def _check_value(spec: OptionSpec, v, module: str):
    """``v`` as the module field's value (None: leave the field out)."""

    def bad(expected):
        raise SomriError(f"{spec.field} (opt.{spec.name}) must be {expected}, got {_describe(v)}",
                         f"{module}:badOption")

    if spec.kind == "count":
        if v is None:
            return math.inf
        if not _whole(v) or not 0 <= v <= _MAX_COUNT:
            bad(f"None (no limit) or a whole number from 0 to {_MAX_COUNT}")
        return float(v)
    if spec.name == "threads":
        # As the modules read opt.threads: a whole number (True is 1) from 0
        # (every core) to MAX_THREADS; the same values are refused.
        if v is None:
            return None
        if not _is_real(v) or not (0 <= v <= MAX_THREADS and float(v) == math.floor(v)):
            bad(f"a whole number from 1 to {MAX_THREADS} (0: every core)")
        return float(v)
    if spec.name == "maxMem":
        # As the modules read opt.maxMem: a number of at least 0 (truncated
        # toward zero; inf: no limit).
        if v is None:
            return None
        if not _is_real(v) or not v >= 0:
            bad("a number of bytes of at least 0 (0: the automatic limit, inf: no limit)")
        return float(v)
    if spec.kind in ("integer", "bytes"):
        top = _MAX_INTEGER if spec.kind == "integer" else 2 ** 63 - 1
        if v is None:
            return None
        if not _whole(v) or not 0 <= v <= top:
            bad(f"a whole number from 0 to {top}")
        return float(v)
    if spec.kind == "number":
        if v is None:
            return None
        if (not isinstance(v, (numbers.Real, np.floating, np.integer)) or isinstance(v, (bool, np.bool_))
                or math.isnan(v)):
            bad("None (no limit) or a number (math.inf: no limit)")
        return float(v)
    if spec.kind == "frames":
        if v is None:
            return None
        if spec.name == "self":  # a gap: finite
            if not _whole(v) or v < 0:
                bad("None (two sequences) or a whole number of frames >= 0")
            return float(v)
        if isinstance(v, (numbers.Real, np.floating)) and not isinstance(v, (bool, np.bool_)) and v == math.inf:
            return math.inf
        if not _whole(v) or v < 0:
            bad("None (absent), a whole number of frames >= 0 or math.inf")
        return float(v)
    if spec.kind == "flag":
        if isinstance(v, (bool, np.bool_)) or (_is_int(v) and v in (0, 1)):
            return bool(v)
        bad("True or False")
    if spec.kind == "text":
        if v is None:
            return None
        allowed = distances(module) if spec.name == "dist" else spec.choices
        if not isinstance(v, str) or (allowed and v not in allowed):
            bad(f"one of {', '.join(repr(a) for a in allowed)}" + (f" for {module}" if spec.name == "dist" else "")
                if allowed else "a str")
        return v
    return v


def _class_doc() -> str:
    return ("The options of one search (fields and defaults from the core's catalog):\n\n"
            + "\n".join(f"* ``{s.field}`` (module field ``{s.name}``, default {s.default!r}): {s.doc}"
                        for s in OPTION_SPECS))


@dataclasses.dataclass(frozen=True)
class SearchOptions:
    # The catalog's options in its order, under their Python names, with the
    # Python defaults of their catalog entries; python/tests/test_options.py
    # compares the fields with the catalog, so an option the catalog gains or
    # changes fails it until it is written here.
    max_iter: Optional[int] = None
    n_results: int = 1
    distance: str = "l1"
    verbose: bool = False
    search: str = "exact"
    threads: int = 0
    max_memory: int = 0
    max_distance: Optional[float] = None
    max_offset: Union[int, float, None] = None  # frames, or math.inf
    slack: Union[int, float, None] = None  # frames, or math.inf
    longest: bool = False
    gap: Union[int, float, None] = None  # frames (one sequence: repeats within it)

    @classmethod
    def from_args(cls, options=None, **keywords) -> "SearchOptions":
        """An options object from ``options`` (a SearchOptions, a dict of
        Python field names, or None) and keyword arguments, which win. An
        unknown keyword raises TypeError as a Python function would."""
        if options is None:
            base = cls()
        elif isinstance(options, cls):
            base = options
        elif isinstance(options, dict):
            base = cls.from_args(None, **options)
        else:
            raise TypeError(f"options must be a SearchOptions, a dict or None, got {type(options).__name__}")
        unknown = [k for k in keywords if k not in _BY_FIELD]
        if unknown:
            raise TypeError(f"unexpected search option(s) {', '.join(unknown)} "
                            f"(the options are {', '.join(_BY_FIELD)})")
        return dataclasses.replace(base, **keywords) if keywords else base

    def _opt(self, module: str, every: bool) -> dict:
        """The one conversion of the options to the ``opt`` structure of
        ``module``: each field checked and converted once. A field whose
        front-end default is "leave it out" is left out while it holds the
        module's default; ``every``: check such a field too, and the options
        together (a distance limit needs the exact search)."""
        if every:
            module_info(module)
        out = {}
        for s in OPTION_SPECS:
            v = getattr(self, s.field)
            # Compared only as a single value: an array is refused below, by name.
            left_out = (s.front_default == "" and not isinstance(v, (list, tuple, np.ndarray, dict))
                        and v == s.parse(s.module_default))
            if left_out and not every:
                continue
            hv = _check_value(s, v, module)
            if hv is not None and not left_out:
                out[s.name] = hv
        if every:
            self._check_together(module)
        return out

    def _check_together(self, module: str) -> None:
        """The combinations the modules refuse, refused here in the same
        words, before any call (so a corpus run fails once, not pair by
        pair)."""
        def bad(message):
            raise SomriError(message, f"{module}:badOption")

        if self.search != "exact":
            if self.gap is not None:
                bad(f"gap (opt.self, repeats within one sequence) is an option of the exact search: use "
                    f"search='exact' with it, got search={self.search!r}")
            for field, name, what in (("max_distance", "maxDist", "a distance limit"),
                                      ("max_offset", "offset", "the offset rule"),
                                      ("slack", "slack", "the length slack of the offset rule")):
                if getattr(self, field) is not None:
                    bad(f"{field} (opt.{name}, {what}) is an option of the exact search: use search='exact' "
                        f"with it, got search={self.search!r}")
            if self.longest:
                bad(f"longest (opt.longest) is an option of the exact search: use search='exact' with it, "
                    f"got search={self.search!r}")
        if self.slack is not None and self.max_offset is None:
            bad("slack (opt.slack, the length slack of the offset rule) needs opt.offset: give both "
                "(max_offset=math.inf for any offset)")
        if self.longest and self.max_distance is None:
            bad("longest (opt.longest, the longest candidate within a distance limit) needs opt.maxDist: "
                "give max_distance too")
        if self.gap is not None:
            info = module_info(module)
            if not (info["sequences"] == 2 and info["lists"]):
                bad(f"gap (opt.self, repeats within one sequence) is an option of somri2; {module} does not "
                    f"take it")
            if self.max_offset is None:
                bad("gap (opt.self, repeats within one sequence) needs opt.offset, how far apart the two "
                    "segments may begin: give max_offset too (math.inf: anywhere in the sequence)")

    def check(self, module: str) -> "SearchOptions":
        """Refuses a value ``module`` cannot take (``<module>:badOption``)."""
        self._opt(module, every=True)
        return self

    def module_opt(self, module: str) -> dict:
        """The ``opt`` structure ``module`` receives: module field names and
        host values. A field whose front-end default is "leave it out" is
        left out while it holds the module's default, so the module's own
        default (e.g. "every core") holds; ``max_iter=None`` is ``Inf``."""
        return self._opt(module, every=False)

    def checked_opt(self, module: str) -> dict:
        """:meth:`check` and :meth:`module_opt` in one pass: the ``opt``
        structure ``module`` receives, every value checked first."""
        return self._opt(module, every=True)

    def to_dict(self) -> dict:
        return dataclasses.asdict(self)


SearchOptions.__doc__ = _class_doc()


# ---- the command line's search options -----------------------------------------------


def _flag_names(field: str) -> list:
    return ["--" + field.replace("_", "-")]


_FRAMES_TEXT = re.compile(r"^(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[-+]?[0-9]+)?\s*[sf]?$")


def _frames_arg(text: str):
    """A command-line length or offset, checked for its form only: a bare
    number (an int or a float), seconds ("2.5s", kept as text), frames
    ("40f", kept as text) or "inf". What a bare number is (seconds with
    --frame-rate or media files, frames without) is decided with the frame
    rate, by :func:`somri.search.to_frames`."""
    t = text.strip().lower()
    if t in ("inf", "infinity", "+inf"):
        return math.inf
    if not _FRAMES_TEXT.match(t):
        import argparse

        raise argparse.ArgumentTypeError(f"expected a number of at least 0 (seconds when the frame rate is known, "
                                         f"else frames), seconds ('2.5s'), frames ('40f') or inf, got {text!r}")
    if t.isdigit():
        return int(t)
    if t[-1] not in "sf":
        return float(t)  # a bare number: seconds with a frame rate, else (whole) frames
    return t


_frames_arg.__name__ = "a number, seconds ('2.5s'), frames ('40f') or inf"


def add_search_arguments(parser, *, modules=None, required_LT: bool = True, overrides=None) -> None:
    """Adds ``-L/--L``, ``-T/--T`` and one flag per catalog option to an
    argparse parser: ``--max-iter N`` (absent: no limit), ``--n-results``,
    ``--dist`` (the union of the distances of ``modules``, default every
    module's), ``--verbose``, ``--search``, ``--threads``, ``--max-memory``.
    ``overrides``: ``{field: {"default": ..., "help": ...}}``, a command
    line's own default (and its help text) for an option."""
    overrides = overrides or {}
    mods = tuple(modules) if modules is not None else MODULES
    parser.add_argument("-L", "--L", dest="L", type=_frames_arg, required=required_LT,
                        help="minimal segment length: the shortest shared stretch worth finding; in seconds "
                             "when the frame rate is known (--frame-rate, or media files: '5', '5s'), else in "
                             "frames; '40f' is 40 frames either way")
    parser.add_argument("-T", "--T", dest="T", type=_frames_arg, required=required_LT,
                        help="offset parameter: the candidates have their begins within T frames of each "
                             "other, their ends within T, and lengths from L to L+T frames (a shared stretch "
                             "further apart is not searched; a result at offset T is reported on stderr); "
                             "with --max-offset only the default of --slack")
    all_dists = []
    for m in mods:
        all_dists += [d for d in distances(m) if d not in all_dists]
    for s in OPTION_SPECS:
        helptext = s.doc
        names = _flag_names(s.field)
        kw = dict(dest=s.field, default=s.default)
        if s.kind == "flag":
            kw.update(action="store_true")
        elif s.name == "dist":
            names = ["--dist", "--distance"]
            kw.update(choices=all_dists, metavar="DIST")
            helptext += f" ({', '.join(all_dists)}; default {s.default})"
        elif s.kind == "text":
            kw.update(choices=s.choices or None)
            helptext += f" (default {s.default})"
        elif s.kind == "frames":
            kw.update(type=_frames_arg, metavar="N")
            helptext += " (seconds when the frame rate is known, else frames; '40f' frames; or inf)"
        elif s.kind == "number":
            kw.update(type=float, metavar="X")
            helptext += " (default: no limit)" if s.default is None else f" (default {s.default})"
        else:
            kw.update(type=int, metavar="N")
            helptext += " (default: no limit)" if s.default is None else f" (default {s.default})"
        kw.update(help=helptext)
        kw.update(overrides.get(s.field, {}))
        parser.add_argument(*names, **kw)


def options_from_namespace(ns, **overrides) -> SearchOptions:
    """The SearchOptions of parsed command-line arguments."""
    values = {s.field: getattr(ns, s.field) for s in OPTION_SPECS if hasattr(ns, s.field)}
    values.update(overrides)
    return SearchOptions.from_args(None, **values)
