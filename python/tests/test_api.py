"""The typed module calls and the raw call: input conversion, output types,
errors, and searches running concurrently without the GIL."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import somri
from conftest import outputs_as_reference, planted_pair, random_features


@pytest.fixture(scope="module")
def images():
    rng = np.random.default_rng(7)
    a, b = planted_pair(rng, frames=50, bins=5, length=12, at1=10, at2=12)
    return somri.integral_image(a), somri.integral_image(b)


def run2(S1, S2, capsys=None, **kw):
    opt = {"nRes": 2, "isVerbose": False, "maxIter": 5000}
    opt.update(kw)
    R, info = somri.somri2(S1, S2, None, None, 8, 3, opt)
    return outputs_as_reference(R, info)


# ---- conversion -------------------------------------------------------------


def _variants(S):
    S64 = S.astype(np.float64)
    big = np.zeros((S.shape[0] * 2, S.shape[1] * 3), dtype=np.float64)
    big[::2, ::3] = S
    return {
        "float32-F": np.asfortranarray(S),
        "float32-C": np.ascontiguousarray(S),
        "float64-C": np.ascontiguousarray(S64),
        "float64-F": np.asfortranarray(S64),
        "strided-view": big[::2, ::3],
        "transposed-view": np.ascontiguousarray(S64.T).T,
        "reversed-strides": np.ascontiguousarray(S[::-1, ::-1])[::-1, ::-1],
        "int32": S.astype(np.int32),
        "big-endian": S.astype(">f8"),
        "list": S.tolist(),
    }


@pytest.mark.parametrize("variant", list(_variants(np.zeros((2, 2), np.float32))))
def test_image_layouts_give_identical_results(images, variant, capsys):
    S1, S2 = images
    ref = run2(S1, S2)
    ref_out = capsys.readouterr().out
    got = run2(_variants(S1)[variant], _variants(S2)[variant])
    assert got == ref
    assert capsys.readouterr().out == ref_out


def test_float64_rounds_to_nearest_float32(capsys):
    """A float64 image gives the result of its float32 rounding."""
    rng = np.random.default_rng(3)
    a = rng.random((30, 4)) * 1e-3 + 1.0 / 3.0
    b = rng.random((30, 4)) * 1e-3 + 1.0 / 3.0
    S1 = np.cumsum(np.c_[np.zeros(4), a.T], axis=1)
    S2 = np.cumsum(np.c_[np.zeros(4), b.T], axis=1)
    assert run2(S1, S2, dist="l2") == run2(S1.astype(np.float32), S2.astype(np.float32), dist="l2")


@pytest.mark.parametrize("ex", [
    [[3, 20], [5, 25]],
    np.array([[3, 20], [5, 25]], dtype=np.int64),
    np.asfortranarray(np.array([[3, 20], [5, 25]], dtype=np.uint8)),
    np.array([[3, 5], [20, 25]], dtype=np.int32).T,
])
def test_exclusion_list_dtypes(images, ex, capsys):
    S1, S2 = images
    ref = somri.somri2(S1, S2, np.array([[3, 20], [5, 25]], np.int16), None, 8, 3, nRes=2, verbose=False)
    got = somri.somri2(S1, S2, ex, None, 8, 3, nRes=2, verbose=False)
    assert outputs_as_reference(*got) == outputs_as_reference(*ref)


@pytest.mark.parametrize("empty", [None, [], np.zeros((2, 0), np.int16), np.zeros((0, 0)), np.zeros((0, 2), np.int64)])
def test_empty_exclusion_lists_exclude_nothing(images, empty, capsys):
    S1, S2 = images
    ref = somri.somri2(S1, S2, np.zeros((2, 0), np.int16), np.zeros((2, 0), np.int16), 8, 3)
    assert outputs_as_reference(*somri.somri2(S1, S2, empty, empty, 8, 3)) == outputs_as_reference(*ref)


def test_options_keywords_and_dict_agree(images, capsys):
    S1, S2 = images
    a = somri.somri2(S1, S2, None, None, 8, 3, {"maxIter": 50, "nRes": 3, "dist": "l2", "isVerbose": False})
    out_a = capsys.readouterr().out
    b = somri.somri2(S1, S2, None, None, 8, 3, max_iter=50, n_res=3, dist="l2", verbose=False)
    out_b = capsys.readouterr().out
    c = somri.somri2(S1, S2, None, None, np.int64(8), np.float32(3.0), {"maxIter": 1, "dist": "l1"},
                     maxIter=50, nRes=3, dist="l2", isVerbose=0)
    out_c = capsys.readouterr().out
    assert outputs_as_reference(*a) == outputs_as_reference(*b) == outputs_as_reference(*c)
    assert out_a == out_b == out_c
    assert 'maxIter=50, nRes=3, dist="l2", isVerbose=0' in out_a


def test_no_options_uses_module_defaults(images, capsys):
    S1, S2 = images
    somri.somri2(S1, S2, None, None, 8, 3)
    assert 'maxIter=10000, nRes=1, dist="l1", isVerbose=1' in capsys.readouterr().out


# ---- outputs -----------------------------------------------------------------


def test_output_types(images, capsys):
    S1, S2 = images
    R, info = somri.somri2(S1, S2, None, None, 8, 3, nRes=2, verbose=False)
    assert len(R) == len(info) == 2
    for r, i in zip(R, info):
        assert set(r) == {"lo", "hi", "lb"} and set(i) == {"nIter"}
        assert r["lo"].dtype == np.int16 and r["lo"].shape == (4,)
        assert r["hi"].dtype == np.int16 and r["hi"].shape == (4,)
        assert isinstance(r["lb"], np.float32)
        assert isinstance(i["nIter"], np.int32)


def test_rounds_that_did_not_run_are_none(capsys):
    # 12 frames, L = 10: at most one result; the second round finds nothing.
    rng = np.random.default_rng(0)
    S1 = somri.integral_image(random_features(rng, 12, 3))
    S2 = somri.integral_image(random_features(rng, 12, 3))
    R, info = somri.somri2(S1, S2, None, None, 10, 1, nRes=3, verbose=False)
    assert len(R) == 3 and R[0] is not None and R[1] is None and R[2] is None
    assert info[0] is not None and info[1:] == [None, None]
    R, info = somri.somri2(S1, S2, None, None, 10, 1, nRes=0)
    assert R == [] and info == []


@pytest.mark.parametrize("dist", ["L1", "foo", ""])
def test_refused_distance_gives_no_outputs(images, dist, capsys):
    S1, S2 = images
    assert somri.somri2(S1, S2, None, None, 8, 3, dist=dist) == (None, None)
    assert "!!! We do not support" in capsys.readouterr().out


def test_usage_text_for_too_few_arguments(capsys):
    assert somri.call("somri2", 1, 2, 3) == (None, None)
    assert capsys.readouterr().out.startswith("  Usage: \n")


# ---- errors --------------------------------------------------------------------


def _bad_calls(S1, S2):
    """The typed layer's own refusals: arguments, what the message names,
    and the identifier the module gives the same fault."""
    ex = np.zeros((2, 0), np.int16)
    return {
        "complex S1": ((S1 + 1j, S2, ex, ex, 8, 3), "S1", "badImage"),
        "object S2": ((S1, np.array([[None, 1]], dtype=object), ex, ex, 8, 3), "S2", "badImage"),
        "text S1": ((np.array([["a", "b"]]), S2, ex, ex, 8, 3), "S1", "badImage"),
        "bool S1": ((S1 > 0, S2, ex, ex, 8, 3), "S1", "badImage"),
        "1-D S1": ((S1[0], S2, ex, ex, 8, 3), "S1", "badImage"),
        "3-D S2": ((S1, S2[None], ex, ex, 8, 3), "S2", "badImage"),
        "None S1": ((None, S2, ex, ex, 8, 3), "S1", "badImage"),
        "no column": ((S1[:, :0], S2[:, :0], ex, ex, 8, 3), "S1", "badImage"),
        "Ex1 K x 2": ((S1, S2, np.array([[1, 2], [3, 4], [5, 6]]), ex, 8, 3), "Ex1", "badList"),
        "Ex2 float": ((S1, S2, ex, np.array([[1.0], [2.0]]), 8, 3), "Ex2", "badList"),
        "Ex1 3 rows": ((S1, S2, np.ones((3, 2), np.int16), ex, 8, 3), "Ex1", "badList"),
        "Ex1 range": ((S1, S2, np.array([[1], [40000]]), ex, 8, 3), "Ex1", "badList"),
        "L text": ((S1, S2, ex, ex, "8", 3), "L", "badInput"),
        "L bool": ((S1, S2, ex, ex, True, 3), "L", "badInput"),
        "L array": ((S1, S2, ex, ex, np.array([8, 9]), 3), "L", "badInput"),
        "T complex": ((S1, S2, ex, ex, 8, 3j), "T", "badInput"),
        "opt list": ((S1, S2, ex, ex, 8, 3, [1]), "opt", "badOption"),
        "opt dist": ((S1, S2, ex, ex, 8, 3, {"dist": 1}), "dist", "badOption"),
        "opt nRes": ((S1, S2, ex, ex, 8, 3, {"nRes": "2"}), "nRes", "badOption"),
        "opt search": ((S1, S2, ex, ex, 8, 3, {"search": 2}), "search", "badOption"),
        "opt isVerbose": ((S1, S2, ex, ex, 8, 3, {"isVerbose": "yes"}), "isVerbose", "badOption"),
    }


_NAMES = list(_bad_calls(np.zeros((2, 3), np.float32), np.zeros((2, 3), np.float32)))


@pytest.mark.parametrize("name", _NAMES)
def test_bad_input_is_refused_naming_the_argument(images, name, capsys):
    args, argname, ident = _bad_calls(*images)[name]
    with pytest.raises(somri.SomriError) as e:
        somri.somri2(*args)
    assert argname in str(e.value)
    assert e.value.identifier == "somri2:" + ident
    assert capsys.readouterr().out == ""  # refused before the module ran


def test_unknown_option_field_is_passed_to_the_module(images, capsys):
    """A field the typed layer does not know is the module's to judge: it
    warns with its identifier (a SomriWarning attributed to the caller's
    line), the call runs, and nothing of it reaches the console."""
    S1, S2 = images
    with pytest.warns(somri.SomriWarning) as w:
        R, info = somri.somri2(S1, S2, None, None, 8, 3, {"maxiter": 5, "isVerbose": False})
    assert R is not None and len(R) == 1
    (warning,) = w
    assert warning.message.identifier == "somri2:unknownOption"
    assert "maxiter" in str(warning.message) and "maxIter" in str(warning.message)
    assert warning.filename == __file__
    out = capsys.readouterr().out
    assert "maxIter=10000" in out and "maxiter" not in out


def _module_refusals(S1, S2):
    ex = np.zeros((2, 0), np.int16)
    return {
        "rows differ": ((S1, S2[:-1], ex, ex, 8, 3), "S2", "somri2:badImage"),
        "L zero": ((S1, S2, ex, ex, 0, 3), "L", "somri2:badInput"),
        "L fraction": ((S1, S2, ex, ex, 0.5, 3), "L", "somri2:badInput"),
        "L nan": ((S1, S2, ex, ex, float("nan"), 3), "L", "somri2:badInput"),
        "T negative": ((S1, S2, ex, ex, 8, -1), "T", "somri2:badInput"),
        "T too big": ((S1, S2, ex, ex, 8, 40000), "T", "somri2:badInput"),
        "not an integral image": ((S1, S2[:, ::-1].copy(), ex, ex, 8, 3), "S2", "somri2:badImage"),
    }


_MODULE_REFUSALS = list(_module_refusals(np.zeros((2, 3), np.float32), np.zeros((2, 3), np.float32)))


@pytest.mark.parametrize("name", _MODULE_REFUSALS)
def test_module_refuses_what_breaks_its_contract(images, name, capsys):
    # Checks that the module makes itself reach Python with the module's own
    # identifier and message, exactly as in Octave; no outputs are created.
    args, argname, ident = _module_refusals(*images)[name]
    with pytest.raises(somri.SomriError) as e:
        somri.somri2(*args)
    assert e.value.identifier == ident
    assert str(e.value).startswith(argname)
    assert "Running KALVO" not in capsys.readouterr().out  # the banner follows the outputs


def test_module_error_is_raised_with_console_before_it(images, capsys):
    S1, S2 = images
    with pytest.raises(somri.SomriError) as e:
        somri.somri2(S1, S2[:, :-1], None, None, 8, 3)
    assert str(e.value) == "The input sequences must have the same length"
    assert isinstance(e.value, ValueError)


def test_raw_call_passes_nd_and_complex_arrays_to_the_module(images, capsys):
    S1, S2 = images
    ex = np.zeros((2, 0), np.int16)
    for bad in (S1[:, :, None].repeat(2, axis=2), S1.astype(np.complex64)):
        r = somri.call_raw("somri2", bad, S2, ex, ex, 8.0, 3.0)
        assert r.failed and r.error == "S1 must be a real 2D matrix." and not r.has_outputs


@pytest.mark.parametrize("value,what", [
    (np.array([1, 2], dtype=object), "dtype object"),
    (np.zeros(3, dtype=np.float16), "float16"),
    (np.array(["x"]), "dtype"),
    ({1: 2}, "field names"),
    ({1, 2}, "set"),
    (["a", "b"], "list"),
    (2 ** 2000, "too large"),
])
def test_raw_call_refuses_values_without_a_host_class(value, what):
    with pytest.raises(TypeError) as e:
        somri.call_raw("somri2", value, value, value)
    assert "argument 1" in str(e.value) and what in str(e.value)


@pytest.mark.parametrize("module", ["nope", "", "SOMRI2"])
def test_unknown_module(module):
    with pytest.raises(ValueError, match="unknown module"):
        somri.call(module)


def test_every_module_of_the_catalog_is_built():
    assert somri.available_modules() == [m["name"] for m in somri._core.catalog()["modules"]]


# ---- the GIL ---------------------------------------------------------------------


def _pairs(n):
    rng = np.random.default_rng(11)
    out = []
    for k in range(n):
        a, b = planted_pair(rng, frames=60, bins=4, length=10, at1=5 + k, at2=7 + k)
        out.append((somri.integral_image(a), somri.integral_image(b)))
    return out


def _search(pair):
    r = somri.call_raw("somri2", pair[0], pair[1], np.zeros((2, 0), np.int16), np.zeros((2, 0), np.int16),
                       8.0, 3.0, {"nRes": 3.0, "isVerbose": False, "dist": "l2"})
    return r.console, outputs_as_reference(r.R, r.info)


def test_concurrent_searches_equal_sequential():
    pairs = _pairs(8)
    sequential = [_search(p) for p in pairs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        concurrent = list(pool.map(_search, pairs * 2))
    assert concurrent == sequential * 2


def test_search_releases_the_gil():
    """A short search on the main thread completes while a long one runs on
    another thread, which is only possible when the long one has let go of
    the GIL."""
    rng = np.random.default_rng(5)
    S1 = somri.integral_image(random_features(rng, 400, 8))
    S2 = somri.integral_image(random_features(rng, 400, 8))
    ex = np.zeros((2, 0), np.int16)
    inside = threading.Event()
    done = threading.Event()
    result = {}

    def long_search():
        inside.set()
        result["r"] = somri.call_raw("somri2", S1, S2, ex, ex, 40.0, 30.0,
                                     {"maxIter": 1000000.0, "isVerbose": False})
        done.set()

    t = threading.Thread(target=long_search)
    t.start()
    inside.wait()
    small = _pairs(1)[0]
    seen_running = False
    for _ in range(50):
        _search(small)
        if not done.is_set():
            seen_running = True
            break
    t.join()
    assert not result["r"].failed
    assert seen_running, "no short search finished while the long one ran"


# ---- console text ------------------------------------------------------------------


def test_console_kept_is_bounded(images):
    """A verbose search keeps at most the cap: the beginning as printed, the
    last lines, and a note counting the lines dropped between; the streamed
    text is whole."""
    S1, S2 = images
    ex = np.zeros((2, 0), np.int16)
    args = [S1, S2, ex, ex, 4.0, 4.0, {"maxIter": 20000.0, "isVerbose": True, "nRes": 3.0}]
    full = somri._core.call("somri2", args, 2, None, 0)[0]
    pieces = []
    capped = somri._core.call("somri2", args, 2, pieces.append, 4096)[0]
    assert "".join(pieces) == full and len(full) > 20000
    head, note, rest = capped.partition("[somri: ")
    note, _, tail = rest.partition("\n")
    dropped = int(note.split()[0])
    assert full.startswith(head) and len(head) <= 2048
    assert full.endswith(tail) and len(tail) <= 2048 and tail.startswith("  ")
    assert len(head.splitlines()) + dropped + len(tail.splitlines()) == len(full.splitlines())
    assert "synchronise are found." in tail
    assert somri._core.call("somri2", args, 2, None, 1 << 30)[0] == full
