"""The catalog through somri._core and the one options object built from
it: fields, defaults, what reaches the module, the command-line flags."""

import argparse
import dataclasses
import io
import typing

import numpy as np
import pytest

import somri
from somri import _core, options
from somri.progress import Progress, parse_progress


def test_catalog_shape():
    cat = _core.catalog()
    assert [m["name"] for m in cat["modules"]] == ["somri2", "somri", "somri3"]
    for m in cat["modules"]:
        assert set(m) == {"name", "sequences", "lists", "distances", "list_rule"}
        assert m["distances"][0] == "l1" and m["sequences"] in (2, 3)
    for o in cat["options"]:
        assert set(o) == {"name", "kind", "module_default", "front_default", "doc", "choices"}
        assert isinstance(o["choices"], list) and all(isinstance(c, str) for c in o["choices"])
        # Only a text option lists values; the distance's are each module's.
        assert bool(o["choices"]) == (o["kind"] == "text" and o["name"] != "dist")
    assert options.MODULES == tuple(m["name"] for m in cat["modules"])
    assert options.distances("somri3") == tuple(cat["modules"][2]["distances"])


def test_fields_and_defaults_come_from_the_catalog():
    o = somri.SearchOptions()
    by_name = {s.name: s for s in options.OPTION_SPECS}
    assert [s.name for s in options.OPTION_SPECS] == [x["name"] for x in _core.catalog()["options"]]
    for s in options.OPTION_SPECS:
        assert getattr(o, s.field) == s.default
    # The front ends' defaults: the exact search, no iteration limit, quiet.
    assert o.search == "exact" and o.max_iter is None and o.verbose is False
    assert (o.n_results, o.distance) == (1, "l1")
    assert by_name["maxIter"].field == "max_iter" and by_name["maxMem"].field == "max_memory"
    assert by_name["search"].choices == ("bestfirst", "exact")


# The catalog's options as SearchOptions writes them out: the module field,
# its Python name and the field's type for the option's kind. An option the
# catalog gains or changes fails the test below until SearchOptions (and this
# table) have it.
_PYTHON_FIELDS = [
    ("maxIter", "max_iter"), ("nRes", "n_results"), ("dist", "distance"), ("isVerbose", "verbose"),
    ("search", "search"), ("threads", "threads"), ("maxMem", "max_memory"), ("maxDist", "max_distance"),
    ("offset", "max_offset"), ("slack", "slack"), ("longest", "longest"), ("self", "gap"),
]
_KIND_TYPES = {
    "count": typing.Optional[int], "integer": int, "bytes": int, "text": str, "flag": bool,
    "number": typing.Optional[float], "frames": typing.Union[int, float, None],
}


def test_the_options_class_is_the_catalogs_options():
    cat = _core.catalog()["options"]
    fields = dataclasses.fields(somri.SearchOptions)
    hints = typing.get_type_hints(somri.SearchOptions)
    assert [o["name"] for o in cat] == [n for n, _ in _PYTHON_FIELDS]
    assert [f.name for f in fields] == [p for _, p in _PYTHON_FIELDS]
    assert [s.field for s in options.OPTION_SPECS] == [p for _, p in _PYTHON_FIELDS]
    defaults = somri.SearchOptions()
    for o, f, s in zip(cat, fields, options.OPTION_SPECS):
        assert hints[f.name] == _KIND_TYPES[o["kind"]], (f.name, o["kind"])
        # The field's default is what the catalog's front-end default (or,
        # without one, the module default) reads as.
        assert f.default == s.parse(o["front_default"] or o["module_default"]) == getattr(defaults, f.name)
        assert type(f.default) in (type(None), *typing.get_args(hints[f.name]), hints[f.name])
        assert s.choices == tuple(o["choices"])
    with pytest.raises(dataclasses.FrozenInstanceError):
        defaults.threads = 2


@pytest.mark.parametrize("module", ["somri2", "somri", "somri3"])
def test_the_listed_search_values_are_the_ones_accepted(module):
    """The catalog's choices of opt.search are what the options object and
    the module both accept; a near miss is refused by both alike."""
    S = somri.integral_image(np.ones((12, 2)))
    args = [S] * (3 if module == "somri3" else 2) + ([None] * (3 if module == "somri3" else 2)
                                                     if module != "somri" else []) + [4.0, 1.0]
    listed = tuple(next(o for o in _core.catalog()["options"] if o["name"] == "search")["choices"])
    assert listed == ("bestfirst", "exact")
    for v in listed + ("Exact", "BESTFIRST", "exact ", "best", ""):
        try:
            somri.SearchOptions(search=v).check(module)
            python_ok = True
        except somri.SomriError as e:
            python_ok = False
            assert e.identifier == f"{module}:badOption" and "'bestfirst', 'exact'" in str(e)
        res = somri.call_raw(module, *args, {"isVerbose": False, "search": v})
        assert python_ok == (v in listed) == (not res.failed), (v, res.error)


def test_keywords_fill_the_options_object():
    base = somri.SearchOptions(n_results=3, distance="l2")
    o = somri.SearchOptions.from_args(base, distance="int", threads=2)
    assert (o.n_results, o.distance, o.threads) == (3, "int", 2)
    assert somri.SearchOptions.from_args({"n_results": 2}).n_results == 2
    with pytest.raises(TypeError, match="nres"):
        somri.SearchOptions.from_args(None, nres=2)
    with pytest.raises(TypeError, match="options must be"):
        somri.SearchOptions.from_args([1])


@pytest.mark.parametrize("kwargs,expected", [
    ({}, {"maxIter": np.inf, "isVerbose": False, "search": "exact"}),
    ({"max_iter": 50, "n_results": 2}, {"maxIter": 50.0, "nRes": 2.0, "isVerbose": False, "search": "exact"}),
    ({"search": "bestfirst", "threads": 3, "max_memory": 10 ** 9, "verbose": True, "distance": "kl"},
     {"maxIter": np.inf, "isVerbose": True, "search": "bestfirst", "threads": 3.0, "maxMem": 1e9,
      "dist": "kl"}),
])
def test_what_the_module_receives(kwargs, expected):
    # A field whose front-end default is "leave it out" stays out while it
    # holds the module's default.
    assert somri.SearchOptions(**kwargs).module_opt("somri2") == expected


def test_the_same_options_give_the_same_call_everywhere(capsys):
    """find_segments with an options object, with keywords, and the module
    with the options object's structure agree."""
    rng = np.random.default_rng(2)
    a, b = rng.integers(0, 4, (50, 3)).astype(float), rng.integers(0, 4, (50, 3)).astype(float)
    o = somri.SearchOptions(n_results=2, distance="l2", search="bestfirst", max_iter=100000)
    x = somri.find_segments(a, b, L=6, T=2, options=o)
    y = somri.find_segments(a, b, L=6, T=2, n_results=2, distance="l2", search="bestfirst", max_iter=100000)
    R, info = somri.somri2(somri.integral_image(a), somri.integral_image(b), None, None, 6, 2,
                           o.module_opt("somri2"))
    z = somri.search.matches_from_outputs(R, info, 2)
    assert x == y == z and len(x) == 2


def test_command_line_flags_come_from_the_catalog():
    p = argparse.ArgumentParser()
    options.add_search_arguments(p)
    ns = p.parse_args(["-L", "5", "--T", "2", "--dist", "X2", "--search", "bestfirst", "--max-iter", "7",
                       "--threads", "2", "--max-memory", "1000", "--n-results", "3", "--verbose"])
    o = options.options_from_namespace(ns)
    assert (ns.L, ns.T) == (5, 2)
    assert o == somri.SearchOptions(max_iter=7, n_results=3, distance="X2", verbose=True, search="bestfirst",
                                    threads=2, max_memory=1000)
    assert options.options_from_namespace(p.parse_args(["-L", "5", "-T", "2"])) == somri.SearchOptions()
    with pytest.raises(SystemExit):
        p.parse_args(["-L", "5", "-T", "2", "--search", "fast"])


# ---- progress -------------------------------------------------------------------------


@pytest.mark.parametrize("line,expected", [
    ("  # Progress: work=12000 best=1.500000e-01 bound=1.250000e-01\n", (12000, 0.15, 0.125)),
    ("  # Iter 300: lb=2.000000e-02\t ub=3.000000e-02\t B1=[1,2]\n", (300, None, 0.02)),
    ("  # Iter  10: lb=-7.160375e-01\t ub=9.702371e-01\n", (10, None, -0.7160375)),
    ("  # Exact   1: lb=1.0e+00\t ub=1.0e+00\n", None),
    ("+ Running SOMRI..\n", None),
])
def test_progress_lines_are_parsed(line, expected):
    assert parse_progress(line) == expected


@pytest.mark.parametrize("verbose", [False, True])
def test_progress_feeds_the_bar_and_passes_lines_only_when_verbose(verbose):
    out, bar = io.StringIO(), io.StringIO()
    pieces = ("+ Load parameters: ...\n+ Running exact search (2 threads)..\n",
              "  # Progress: work=5 best=2.0e+00 ", "bound=1.0e+00\n  # Exact   1: lb=2\n",
              "+ Running exact search (2 threads)..\n  # Progress: work=7 best=3.0e+00 bound=2.5e+00\n",
              "  # Ruled out: 0.250000 of the space\n", "tail without newline")
    with Progress(somri.SearchOptions(n_results=2, verbose=verbose), bar, out=out) as p:
        p.set_total(40)
        for piece in pieces:
            p.write(piece)
    assert out.getvalue() == ("".join(pieces) if verbose else "")
    shown = bar.getvalue()
    assert p.updates == 3 and "best=2" in shown and "bound=1" in shown and "bound=2.5" in shown
    # The share of the space ruled out is the bar, not the candidates; the bar restarts per round.
    assert "25% of the space ruled out" in shown and "/40" not in shown and "round 2/2" in shown


@pytest.mark.parametrize("elapsed,share,work,max_work,expected", [
    (10.0, None, 500, None, None),      # nothing moves yet: no time told
    (10.0, 0.005, 500, None, None),     # a share too small to extrapolate
    (10.0, 0.25, 500, None, 30.0),      # a quarter ruled out in 10 s: 30 s more at that rate
    (10.0, 0.25, 500, 1000, 10.0),      # the work limit comes first
    (10.0, None, 500, 1000, 10.0),      # the work limit alone
    (10.0, 1.0, 500, None, 0.0),
    (0.0, 0.5, 500, None, None),
])
def test_remaining_time_only_where_it_can_be_told(elapsed, share, work, max_work, expected):
    from somri.progress import remaining_time

    got = remaining_time(elapsed, share, work, max_work)
    assert got == (None if expected is None else pytest.approx(expected))


def test_exact_progress_lines_prove_their_bound_and_rule_out_more_and_more(capsys):
    """A search of a few seconds on one thread prints its progress lines: each
    bound is at most the optimum, each best at least it, and the share of the
    space ruled out grows and stays within [0, 1]."""
    from somri.progress import parse_ruled_out

    rng = np.random.default_rng(2)
    a, b = rng.random((4000, 32)), rng.random((4000, 32))
    (m,) = somri.find_segments(a, b, L=60, T=60, threads=1, verbose=True, stream=True)
    lines = capsys.readouterr().out.splitlines()
    states = [parse_progress(x) for x in lines if parse_progress(x)]
    shares = [parse_ruled_out(x) for x in lines if parse_ruled_out(x) is not None]
    assert m.exact and len(states) == len(shares)
    slack = 1e-6 * abs(m.distance)  # the lines print 7 digits
    for _work, best, bound in states:
        assert bound <= m.distance + slack and m.distance <= best + slack
    assert shares == sorted(shares) and all(0 <= f <= 1 for f in shares)


def test_find_segments_progress(capsys):
    rng = np.random.default_rng(8)
    a, b = rng.integers(0, 4, (60, 3)).astype(float), rng.integers(0, 4, (60, 3)).astype(float)
    quiet = somri.find_segments(a, b, L=4, T=3, search="bestfirst", max_iter=10 ** 6)
    capsys.readouterr()
    shown = somri.find_segments(a, b, L=4, T=3, search="bestfirst", max_iter=10 ** 6, progress=True)
    cap = capsys.readouterr()
    assert shown == quiet
    assert "bound=" in cap.err and "# Iter" not in cap.out + cap.err


def test_package_exports():
    import somri.corpus

    assert somri.corpus_search is somri.corpus.corpus_search and "corpus_search" in dir(somri)
    assert issubclass(somri.InexactResultWarning, somri.SomriWarning)
    assert issubclass(somri.SomriWarning, UserWarning)
    assert set(somri.__all__) <= set(dir(somri))


# Values of threads and max_memory, each as Python gives it and as a host
# (Octave) passes the same value to the module: True is a logical, a list
# a double array.
_CONTRACT_VALUES = [
    True, False, 0, 1, 2, 2.0, 1024, 1025, 1.5, -1, -0.0, float("inf"), float("nan"), 1e12, 2 ** 70,
    np.int8(3), np.float32(4.0), [1, 2], "4", None,
]


def _host_value(v):
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, list):
        return np.array(v, dtype=np.float64).reshape(1, -1)
    if isinstance(v, str):
        return v
    return float(v)


@pytest.mark.parametrize("field,name", [("threads", "threads"), ("max_memory", "maxMem")])
def test_python_and_the_modules_accept_the_same_option_values(field, name):
    """One contract: a value of threads or max_memory is accepted by the
    Python options exactly when the module (the very code Octave runs)
    accepts the host's form of it; a refused array is described as one."""
    S = somri.integral_image(np.ones((12, 2)))
    for v in _CONTRACT_VALUES:
        if v is None:
            continue  # Python's "leave the field out"
        try:
            somri.SearchOptions(**{field: v}).check("somri2")
            python_ok = True
        except somri.SomriError as e:
            python_ok = False
            assert e.identifier == "somri2:badOption"
            if isinstance(v, list) and len(v) > 1:
                assert "single value is expected" in str(e)
        res = somri.call_raw("somri2", S, S, None, None, 4.0, 1.0,
                             {"isVerbose": False, "search": "exact", name: _host_value(v)})
        assert python_ok == (not res.failed), (v, res.error)
        if res.failed:
            assert res.error_id == "somri2:badOption"
            if isinstance(v, list) and len(v) > 1:
                assert "got a 1 x 2 double array" in res.error, res.error
