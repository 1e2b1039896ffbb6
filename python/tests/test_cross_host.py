"""Octave and the in-memory host give identical results for the same calls.

A fixed-seed set of random calls of each module (valid searches of random
sizes, exclusion lists, number classes, option structures, refused distance
names, usage text, errors) is run through the package's raw call (the
in-memory host, argument classes kept exactly) and, in one octave-cli batch,
through the Octave modules (cross_host_batch.m beside this file). The console
text, the error message and identifier, whether outputs were created and
every field of every element of R and info (class, size, values; single
values to the bit) must agree exactly.

The Octave modules are looked for in $SOMRI_OCTAVE_DIR, else in the octave
folder of the build tree that the imported package lives in. When the build
made the Octave modules (SOMRI_OCTAVE_EXPECTED=1, set by CMake), a missing
octave-cli or .mex file fails the tests; in a build without Octave they are
skipped.
"""

import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import somri
from conftest import host_value
from somri.options import CATALOG

HERE = pathlib.Path(__file__).resolve().parent
OCTAVE_HELPERS = HERE.parent.parent / "octave" / "test"  # captureCall.m, hostValue.m, asCell.m


def _octave_dir():
    env = os.environ.get("SOMRI_OCTAVE_DIR")
    if env:
        return pathlib.Path(env)
    # <build>/python/somri/__init__.py -> <build>/octave
    return pathlib.Path(somri.__file__).resolve().parent.parent.parent / "octave"


OCTAVE_DIR = _octave_dir()
OCTAVE_CLI = shutil.which("octave-cli")
# Set by the build when it built the Octave modules: then a missing
# octave-cli or module is a failure, not a skip.
OCTAVE_EXPECTED = os.environ.get("SOMRI_OCTAVE_EXPECTED") == "1"


def _missing(reason):
    if OCTAVE_EXPECTED:
        pytest.fail(f"{reason}, but the build made the Octave modules", pytrace=False)
    pytest.skip(reason)


SEED = 20250611
CALLS_PER_MODULE = 80

REFUSED_DISTS = ["L1", "x2", ""]

# Per module (from the core's catalog): number of images, whether it takes
# exclusion lists, the full argument count (images, lists, L, T, opt), and
# the distance names it accepts.
MODULES = {
    m["name"]: dict(seqs=m["sequences"], lists=m["lists"],
                    full=m["sequences"] * (2 if m["lists"] else 1) + 3, dists=list(m["distances"]))
    for m in CATALOG["modules"]
}
ALL_DISTS = list(dict.fromkeys(d for m in MODULES.values() for d in m["dists"]))

ERROR_KINDS = ["complex image", "unequal lengths", "double image", "bad list", "L = 0",
               "dist not text", "decreasing image", "row counts differ", "opt not a structure",
               "T = -1", "maxIter NaN", "nRes beyond 16 bits", "NaN in image", "Inf in image",
               "int16 image", "image without columns", "L NaN", "L Inf", "L beyond 16 bits",
               "T beyond 16 bits", "L complex", "maxIter text", "nRes NaN",
               "list of 32768 intervals"]


# ---- host values (the reference-case format) --------------------------------


def matrix(cls, values, imag=None):
    a = np.atleast_2d(np.asarray(values, dtype=np.float64))
    rows, cols = a.shape

    def flat(x):
        x = x.flatten(order="F")
        if cls == "single":
            x = x.astype(np.float32).astype(np.float64)
        return [None if np.isnan(v) else float(v) for v in x]

    v = {"class": cls, "rows": rows, "cols": cols, "data": flat(a), "complex": imag is not None}
    if imag is not None:
        v["imag"] = flat(np.atleast_2d(np.asarray(imag, dtype=np.float64)))
    return v


def empty_double():
    return {"class": "double", "rows": 0, "cols": 0, "data": [], "complex": False}


def text(s):
    return {"class": "char", "text": s}


def structure(fields):
    return {"class": "struct", "fields": fields}


# ---- the random calls --------------------------------------------------------


def random_image(rng, M, n, floats):
    """An integral image: cumulative single-precision sums over n frames of
    non-negative per-frame histograms, with the leading zero column."""
    if floats:
        frames = (rng.random((M, n)) * 3).astype(np.float32)
    else:
        frames = rng.integers(0, 4, size=(M, n)).astype(np.float32)
    S = np.zeros((M, n + 1), dtype=np.float32)
    S[:, 1:] = np.cumsum(frames, axis=1, dtype=np.float32)
    return S


def random_list(rng, n):
    if rng.random() < 0.2:
        return empty_double()
    K = int(rng.integers(0, 4))
    cols = []
    for _ in range(K):
        s = int(rng.integers(1, n + 1))
        e = int(rng.integers(s, min(n, s + int(rng.integers(0, 8))) + 1))
        cols.append([s, e])
    return matrix("int16", np.array(cols, dtype=np.float64).reshape(K, 2).T)


def random_number(rng, value, fraction=0.0):
    """`value` in a random class; a fraction only in the floating classes."""
    cls = str(rng.choice(["double", "single", "int16", "int32"]))
    if cls in ("double", "single"):
        value = value + fraction
    return matrix(cls, [[value]])


def random_options(rng, dists):
    fields = {}
    names = ["maxIter", "nRes", "dist", "isVerbose"]
    for name in rng.permutation(names):
        if rng.random() < 0.4:
            continue
        if name == "maxIter":
            v = int(rng.choice([0, 1, 7, 50, 300, 10000, -1]))
            fields[name] = matrix(str(rng.choice(["double", "int32"])), [[v]])
        elif name == "nRes":
            fields[name] = matrix(str(rng.choice(["double", "double", "int32"])),
                                  [[int(rng.integers(-1, 5))]])
        elif name == "dist":
            if rng.random() < 0.6:
                d = str(rng.choice(dists))
            else:
                d = str(rng.choice(ALL_DISTS + REFUSED_DISTS))
            fields[name] = text(d)
        else:
            k = int(rng.integers(0, 5))
            fields[name] = [matrix("double", [[0]]), matrix("double", [[1]]),
                            matrix("double", [[2]]), matrix("logical", [[1]]),
                            matrix("double", [[np.nan]])][k]
    return structure(fields)


def valid_args(rng, form):
    """A full argument list (with options) of a call that runs a search."""
    M = int(rng.integers(1, 7))
    n = int(rng.integers(5, 41))
    floats = bool(rng.random() < 0.5)
    args = [matrix("single", random_image(rng, M, n, floats)) for _ in range(form["seqs"])]
    if form["lists"]:
        args += [random_list(rng, n) for _ in range(form["seqs"])]
    L = int(rng.integers(1, max(2, n // 3) + 1))
    args.append(random_number(rng, L, 0.9 if rng.random() < 0.25 else 0.0))
    r = rng.random()
    if r < 0.15:
        args.append(matrix(str(rng.choice(["double", "single"])), [[-0.5]]))
    else:
        args.append(random_number(rng, int(rng.integers(0, n // 4 + 1)), 0.9 if r < 0.3 else 0.0))
    args.append(random_options(rng, form["dists"]) if rng.random() < 0.9 else empty_double())
    return args, n


def error_args(rng, form, kind):
    args, n = valid_args(rng, form)
    seqs = form["seqs"]
    at_L = seqs * (2 if form["lists"] else 1)
    opt = args[at_L + 2]
    if opt["class"] != "struct":
        opt = args[at_L + 2] = structure({})
    opt["fields"].pop("dist", None)  # the distance is accepted: the checks after it run
    k = int(rng.integers(0, seqs))
    img = args[k]
    S = np.array(img["data"], dtype=np.float64).reshape((img["cols"], img["rows"])).T
    if kind == "complex image":
        args[k] = matrix("single", S, imag=np.ones_like(S))
    elif kind == "unequal lengths":
        args[k] = matrix("single", S[:, :-1])
    elif kind == "double image":
        args[k] = matrix("double", S)
    elif kind == "bad list":
        if form["lists"]:
            args[seqs + k] = [matrix("double", [[3], [5]]), matrix("int16", [[1], [2], [3]])][
                int(rng.integers(0, 2))]
        else:
            args[at_L] = text("8")  # L as text
    elif kind == "L = 0":
        args[at_L] = random_number(rng, 0)
    elif kind == "dist not text":
        opt["fields"]["dist"] = matrix("double", [[1]])
    elif kind == "decreasing image":
        S = S.copy()
        S[0, -1] = S[0, -2] - 1
        args[k] = matrix("single", S)
    elif kind == "row counts differ":
        args[max(k, 1)] = matrix("single", np.vstack([S, S[:1]]))
    elif kind == "opt not a structure":
        args[at_L + 2] = matrix("double", [[5]])
    elif kind == "T = -1":
        args[at_L + 1] = random_number(rng, -1)
    elif kind == "maxIter NaN":
        opt["fields"]["maxIter"] = matrix("double", [[np.nan]])
    elif kind == "nRes beyond 16 bits":
        opt["fields"]["nRes"] = matrix("double", [[40000]])
    elif kind in ("NaN in image", "Inf in image"):
        S = S.copy()
        S[int(rng.integers(0, S.shape[0])), int(rng.integers(0, S.shape[1]))] = (
            np.nan if kind == "NaN in image" else np.inf)
        args[k] = matrix("single", S)
    elif kind == "int16 image":
        args[k] = matrix("int16", S)
    elif kind == "image without columns":
        for j in range(seqs):
            args[j] = matrix("single", np.zeros((S.shape[0], 0)))
    elif kind == "L NaN":
        args[at_L] = matrix(str(rng.choice(["double", "single"])), [[np.nan]])
    elif kind == "L Inf":
        args[at_L] = matrix("double", [[np.inf]])
    elif kind == "L beyond 16 bits":
        args[at_L] = matrix(str(rng.choice(["double", "int32"])), [[65536 + 3]])
    elif kind == "T beyond 16 bits":
        args[at_L + 1] = matrix("double", [[65536]])
    elif kind == "L complex":
        args[at_L] = matrix("double", [[3]], imag=[[1]])
    elif kind == "maxIter text":
        opt["fields"]["maxIter"] = text("100")
    elif kind == "nRes NaN":
        opt["fields"]["nRes"] = matrix("double", [[np.nan]])
    elif kind == "list of 32768 intervals":
        if form["lists"]:
            args[seqs + k] = matrix("int16", np.ones((2, 32768)))
        else:
            args[at_L] = matrix("double", [[-65536 + 3]])  # L wrapping to 3
    else:
        raise AssertionError(kind)
    return args


def random_calls(module):
    """The fixed-seed calls of one module: (kind, host-value argument list)."""
    form = MODULES[module]
    rng = np.random.default_rng([SEED, list(MODULES).index(module)])
    kinds = ["usage"] * 8 + ["refused"] * 3 + ["error"] * len(ERROR_KINDS)
    kinds += ["search"] * (CALLS_PER_MODULE - len(kinds))
    kinds = [str(k) for k in rng.permutation(kinds)]
    calls = []
    errors = iter(ERROR_KINDS)
    for kind in kinds:
        if kind == "usage":
            args, _ = valid_args(rng, form)
            calls.append(("usage", args[:int(rng.integers(0, form["full"] - 1))]))
        elif kind == "refused":
            args, _ = valid_args(rng, form)
            opt = args[-1] if args[-1]["class"] == "struct" else structure({})
            opt["fields"]["dist"] = text(str(rng.choice(REFUSED_DISTS)))
            args[-1] = opt
            calls.append(("search", args))
        elif kind == "error":
            e = next(errors)
            calls.append((e, error_args(rng, form, e)))
        else:
            args, _ = valid_args(rng, form)
            count = int(rng.choice([form["full"] - 1, form["full"], form["full"], form["full"] + 1]))
            if count > form["full"]:
                args.append([text("extra"), matrix("double", [[7]])][int(rng.integers(0, 2))])
            calls.append(("search", args[:count]))
    return calls


# ---- results in one comparable form -------------------------------------------

_CLASS = {"float64": "double", "float32": "single", "int16": "int16", "int32": "int32",
          "bool": "logical", "int8": "int8", "uint8": "uint8", "uint16": "uint16",
          "uint32": "uint32", "int64": "int64", "uint64": "uint64"}


def _host_field(name, v):
    if v is None:
        return [name, "empty"]
    a = np.asarray(v)
    size = [1, 1] if a.ndim == 0 else [1, a.shape[0]] if a.ndim == 1 else list(a.shape)
    flat = a.reshape(-1, order="F")
    if a.dtype == np.float32:
        values = [int(x) for x in flat.view(np.uint32)]
    else:
        values = [_number(x) for x in flat]
    return [name, _CLASS.get(a.dtype.name, a.dtype.name), size, values]


def _number(x):
    x = float(x)
    return int(x) if x.is_integer() else x


def _host_array(elems):
    if elems is None:
        return None
    out = []
    for e in elems:
        out.append("empty" if e is None else [_host_field(k, v) for k, v in e.items()])
    return {"class": "struct", "size": [1, len(elems)], "elements": out}


def host_result(module, args):
    r = somri.call_raw(module, *[host_value(a) for a in args])
    return {
        "console": r.console,
        "error": r.error if r.failed else None,
        "errorId": r.error_id if r.failed else None,
        "outputs": r.has_outputs,
        "R": _host_array(r.R) if r.has_outputs else None,
        "info": _host_array(r.info) if r.has_outputs else None,
    }


def _as_list(x):
    # jsonencode writes a 1 x 1 cell as a list too, but a lone struct as an object
    return x if isinstance(x, list) else [x]


def _octave_field(f):
    size = [int(s) for s in _as_list(f["size"])]
    if size[0] * size[1] == 0:
        # The raw call gives None for any empty field; compare only that.
        return [f["name"], "empty"]
    return [f["name"], f["class"], size, [_number(x) for x in _as_list(f["values"])]]


def _octave_array(d):
    elements = []
    for e in _as_list(d["elements"]):
        fields = [_octave_field(f) for f in _as_list(e)]
        elements.append("empty" if fields and all(f[1] == "empty" for f in fields) else fields)
    return {"class": d["class"], "size": [int(s) for s in _as_list(d["size"])],
            "elements": elements}


def octave_result(module, o):
    failed = o["error"] != ""
    return {
        "console": o["console"],
        "error": (o["error"] if o["prefixed"] else f"(no '{module}: ' prefix) {o['error']}")
        if failed else None,
        "errorId": o["errorId"] if failed else None,
        "outputs": bool(o["outputs"]),
        "R": _octave_array(o["R"]) if o["outputs"] else None,
        "info": _octave_array(o["info"]) if o["outputs"] else None,
    }


# ---- readable reports ------------------------------------------------------------


def describe_value(v):
    cls = v["class"]
    if cls == "char":
        return repr(v["text"])
    if cls == "struct":
        return "struct(" + ", ".join(f"{k}={describe_value(x)}" for k, x in v["fields"].items()) + ")"
    data = ["NaN" if x is None else f"{x:g}" for x in v["data"]]
    shown = ", ".join(data[:8]) + (", ..." if len(data) > 8 else "")
    kind = "complex " if v.get("complex") else ""
    return f"{kind}{cls} {v['rows']}x{v['cols']} [{shown}]"


def describe_call(module, args):
    return f"{module}(" + ", ".join(describe_value(a) for a in args) + ")"


def text_difference(a, b):
    k = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    lo = max(0, k - 60)
    return (f"differ at character {k} (host {len(a)} characters, Octave {len(b)}):\n"
            f"      host:   ...{a[lo:k + 60]!r}\n      Octave: ...{b[lo:k + 60]!r}")


def describe_element(e):
    if e == "empty":
        return "(all fields empty)"
    parts = []
    for f in e:
        if f[1] == "empty":
            parts.append(f"{f[0]}=[]")
        else:
            values = [f"0x{v:08X}" for v in f[3]] if f[1] == "single" else [str(v) for v in f[3]]
            parts.append(f"{f[0]}={f[1]} {f[2][0]}x{f[2][1]} [{' '.join(values)}]")
    return "; ".join(parts)


def differences(h, o):
    out = []
    for key in ("console", "error", "errorId", "outputs", "R", "info"):
        if h[key] == o[key]:
            continue
        if key == "console":
            out.append("console " + text_difference(h[key], o[key]))
        elif key in ("R", "info") and h[key] and o[key] and h[key]["size"] == o[key]["size"]:
            for j, (a, b) in enumerate(zip(h[key]["elements"], o[key]["elements"])):
                if a != b:
                    out.append(f"{key}({j + 1}):\n      host:   {describe_element(a)}"
                               f"\n      Octave: {describe_element(b)}")
        else:
            out.append(f"{key}: host {h[key]!r}, Octave {o[key]!r}")
    return out


# ---- the runs ----------------------------------------------------------------------


def _present_modules():
    built = set(somri.available_modules())
    return [m for m in MODULES if m in built and (OCTAVE_DIR / f"{m}.mex").exists()]


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    """Every module's calls through Octave in one octave-cli run."""
    if OCTAVE_CLI is None:
        _missing("octave-cli is not installed")
    modules = _present_modules()
    if not modules:
        _missing(f"no Octave module (.mex) in {OCTAVE_DIR}")
    calls = [(m, args) for m in modules for _, args in random_calls(m)]
    tmp = tmp_path_factory.mktemp("cross_host")
    calls_file, results_file = tmp / "calls.json", tmp / "results.json"
    calls_file.write_text(json.dumps([{"module": m, "args": a} for m, a in calls]))
    script = (f"addpath('{OCTAVE_DIR}'); addpath('{OCTAVE_HELPERS}'); addpath('{HERE}'); "
              f"cross_host_batch('{calls_file}', '{results_file}');")
    proc = subprocess.run([OCTAVE_CLI, "--norc", "--no-history", "--no-window-system", "--eval", script],
                          capture_output=True, text=True, cwd=tmp)
    assert proc.returncode == 0 and results_file.exists(), (
        f"octave-cli failed (exit {proc.returncode}):\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}")
    results = _as_list(json.loads(results_file.read_text()))
    assert len(results) == len(calls)
    by_module = {m: [] for m in modules}
    for (m, _), r in zip(calls, results):
        by_module[m].append(r)
    return by_module


@pytest.mark.parametrize("module", list(MODULES))
def test_octave_and_in_memory_host_agree(module, octave_results):
    if module not in octave_results:
        _missing(f"{module} is not built for both hosts (no {OCTAVE_DIR / (module + '.mex')} "
                 "or not in the package)")
    calls = random_calls(module)
    failures = []
    for i, ((kind, args), o) in enumerate(zip(calls, octave_results[module])):
        diffs = differences(host_result(module, args), octave_result(module, o))
        if diffs:
            failures.append(f"call {i} ({kind}): {describe_call(module, args)}\n    "
                            + "\n    ".join(diffs))
    if failures:
        pytest.fail(f"{len(failures)} of {len(calls)} {module} calls differ between the in-memory "
                    "host and Octave (single values as bit patterns); the first ones:\n\n"
                    + "\n\n".join(failures[:5]), pytrace=False)


@pytest.mark.parametrize("module", list(MODULES))
def test_the_calls_cover_every_kind_of_outcome(module):
    """The random set keeps its reach: searches with results, empty rounds,
    usage text, refusals and every error kind."""
    assert module in somri.available_modules(), f"module {module} is not built"
    seen = {"found": 0, "usage": 0, "refused": 0, "errors": set()}
    for kind, args in random_calls(module):
        r = host_result(module, args)
        if kind == "usage":
            assert r["console"].startswith("  Usage: ") and not r["outputs"], kind
            seen["usage"] += 1
        elif kind != "search":
            assert r["error"], f"{kind}: {describe_call(module, args)} gave no error"
            seen["errors"].add(kind)
        elif "!!! We do not support" in r["console"]:
            seen["refused"] += 1
        elif r["R"] and any(e != "empty" for e in r["R"]["elements"]):
            seen["found"] += 1
    assert seen["errors"] == set(ERROR_KINDS)
    assert seen["usage"] >= 5 and seen["refused"] >= 2 and seen["found"] >= 15, seen
