"""The memory limit of the best-first search (opt.maxMem) through the
in-memory host: under an address-space limit (`ulimit -v`) set in a child
process, the limit (given, or its default) ends a round inexact and keeps the
earlier rounds, and a limit beyond the room ends the call with the clear
out-of-memory error while the interpreter goes on; in every module, a round
cut by the limit leaves everything before it as the unlimited call gave it."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import somri

# The child: a stretch shared by two noise sequences, so that the first round
# reaches its single candidate early and the second, with only noise left,
# would grow its queue far beyond the room given. It prints one JSON line per
# case.
CHILD = textwrap.dedent(r"""
    import json, resource, sys
    import numpy as np
    import somri

    rng = np.random.default_rng(5)
    n, M, L, T = 4000, 32, 40, 12
    a = rng.integers(0, 4, size=(n, M)).astype(np.float64)
    b = rng.integers(0, 4, size=(n, M)).astype(np.float64)
    b[n // 3 + 5:n // 3 + 65] = a[n // 3:n // 3 + 60]
    S1, S2 = somri.integral_image(a), somri.integral_image(b)
    none = np.zeros((2, 0), dtype=np.int16)

    def run(**opt):
        o = {"isVerbose": 0, "maxIter": float("inf")}
        o.update(opt)
        r = somri.call_raw("somri2", S1, S2, none, none, L, T, o)
        rows = None
        if r.R is not None:
            rows = [None if e is None else
                    {"lo": [int(v) for v in e["lo"]], "hi": [int(v) for v in e["hi"]],
                     "lb": int(np.float32(e["lb"]).view(np.uint32)), "nIter": int(i["nIter"])}
                    for e, i in zip(r.R, r.info)]
        return {"failed": r.failed, "id": r.error_id, "error": r.error, "rows": rows,
                "maxmem_lines": r.console.count("  # MaxMem")}

    # Unlimited, before the address-space limit: the first round alone.
    out = {"first": run(nRes=1)}
    room = int(sys.argv[1])
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + room, hard))
    out["default"] = run(nRes=2)
    out["given"] = run(nRes=2, maxMem=room // 4)
    out["beyond"] = run(nRes=2, maxMem=2.0 ** 40)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    out["after"] = run(nRes=1)
    print(json.dumps(out))
""")


@pytest.fixture(scope="module")
def limited():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    room = 160 << 20
    p = subprocess.run([sys.executable, "-c", CHILD, str(room)], capture_output=True, text=True,
                       env=env, timeout=600)
    assert p.returncode == 0, p.stderr[-3000:]
    return json.loads(p.stdout.strip().splitlines()[-1]), room


def _is_region(row):
    return row["lo"] != row["hi"]


@pytest.mark.parametrize("case", ["default", "given"])
def test_limit_ends_the_round_and_keeps_the_earlier_ones(limited, case):
    out, _ = limited
    first = out["first"]["rows"][0]
    assert not _is_region(first)
    r = out[case]
    assert not r["failed"], r["error"]
    assert r["maxmem_lines"] == 1
    assert r["rows"][0] == first  # the first round as without any limit
    assert _is_region(r["rows"][1])  # the second ended at the limit: a region


def test_limit_given_is_the_one_in_force(limited):
    out, room = limited
    # A quarter of the room ends the second round sooner than the default
    # (half of the room left, which is less than half of the room).
    assert out["given"]["rows"][1]["nIter"] < out["default"]["rows"][1]["nIter"]


def test_beyond_the_room_is_the_clear_error(limited):
    out, _ = limited
    r = out["beyond"]
    assert r["failed"]
    assert r["id"] == "somri2:outOfMemory"
    assert "out of memory" in r["error"]
    assert "after 1 round(s) had been found" in r["error"]  # the first round's result is lost
    assert r["rows"] is None
    # The interpreter and the module work on once the limit is gone.
    assert not out["after"]["failed"] and out["after"]["rows"][0] == out["first"]["rows"][0]


# ---- the limit through each module's entry point ------------------------------

def _planted(n, M, L, T, count, seed=5):
    """count noise sequences of n frames sharing one stretch of L + 10
    frames (offsets 0, 3, 1), as integral images."""
    rng = np.random.default_rng(seed)
    seqs = [rng.integers(0, 4, size=(n, M)).astype(np.float64) for _ in range(count)]
    for k, shift in enumerate([3, 1][:count - 1], start=1):
        seqs[k][n // 3 + shift:n // 3 + shift + L + 10] = seqs[0][n // 3:n // 3 + L + 10]
    return [somri.integral_image(s) for s in seqs]


def _rows(r):
    return [None if e is None else
            ([int(v) for v in e["lo"]], [int(v) for v in e["hi"]],
             int(np.float32(e["lb"]).view(np.uint32)), int(i["nIter"]))
            for e, i in zip(r.R, r.info)]


# (module, limit in bytes): the first round stays well within the limit,
# the second outgrows it.
@pytest.mark.parametrize("module,limit", [("somri2", 1 << 20), ("somri", 6 << 20), ("somri3", 4 << 20)])
def test_limit_ends_the_second_round_as_maxiter_would(module, limit):
    L, T = 30, 8
    S = _planted(600, 16, L, T, 3 if module == "somri3" else 2)
    none = np.zeros((2, 0), dtype=np.int16)
    if module == "somri3":
        args = (*S, none, none, none)
    elif module == "somri2":
        args = (S[0], S[1], none, none)
    else:
        args = (S[0], S[1])
    opt = {"nRes": 2, "maxIter": 300000, "isVerbose": 1}
    free = somri.call_raw(module, *args, L, T, opt)
    cut = somri.call_raw(module, *args, L, T, dict(opt, maxMem=limit))
    assert not free.failed and not cut.failed, (free.error, cut.error)
    assert "MaxMem" not in free.console
    line = f"  # MaxMem{limit} reached: "
    at = cut.console.find(line)
    assert at > cut.console.find("+ Updating Q")  # in the second round
    assert cut.console.count("  # MaxMem") == 1
    # Everything up to the limit is the unlimited call's, bit for bit.
    assert cut.console[:at] == free.console[:at]
    a, b = _rows(cut), _rows(free)
    assert a[0] == b[0] and a[0][0] == a[0][1]  # the first round: the same single candidate
    lo, hi, lb_bits, n_iter = a[1]
    assert lo != hi  # the second: a region, the state the limit line shows
    assert n_iter < b[1][3]
    shown = cut.console[at + len(line):].split("\n", 1)[0]
    assert shown.startswith("lb=%e\t ub=" % np.float32(np.uint32(lb_bits).view(np.float32)))
    assert np.uint32(lb_bits).view(np.float32) <= np.uint32(b[1][2]).view(np.float32)
