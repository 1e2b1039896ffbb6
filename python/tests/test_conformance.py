"""Every reference call run through the raw call: console text, error,
whether outputs exist, and every field of R and info to the bit."""

import pytest

import somri
from conftest import CASES_DIR, host_value, load_cases, outputs_as_reference
from somri.options import CATALOG

MODULES = [m["name"] for m in CATALOG["modules"]]
CASES = [(m, c) for m in MODULES for c in load_cases(m)]


@pytest.mark.parametrize("module,case", CASES, ids=[c["id"] for _, c in CASES])
def test_reference_case(module, case):
    args = [host_value(a) for a in case["args"]]
    res = somri.call_raw(module, *args)
    exp = case["expect"]
    assert res.console == exp["console"]
    assert (res.error if res.failed else None) == exp["error"]
    assert res.has_outputs == exp["outputs"]
    R, info = outputs_as_reference(res.R, res.info)
    assert R == exp["R"]
    assert info == exp["info"]


@pytest.mark.parametrize("module", MODULES)
def test_reference_cases_present(module):
    assert any(m == module for m, _ in CASES), f"no reference cases of {module} in {CASES_DIR}"


@pytest.mark.parametrize("module", MODULES)
def test_call_prints_and_raises_like_call_raw(module, capsys):
    """The printing front end gives the same console text and outputs as the
    collecting one, and raises for a failed case."""
    cases = load_cases(module)
    ok = next(c for c in cases if c["expect"]["outputs"])
    bad = next(c for c in cases if c["expect"]["error"])
    args = [host_value(a) for a in ok["args"]]
    R, info = somri.call(module, *args)
    assert capsys.readouterr().out == ok["expect"]["console"]
    assert outputs_as_reference(R, info) == (ok["expect"]["R"], ok["expect"]["info"])
    with pytest.raises(somri.SomriError) as e:
        somri.call(module, *[host_value(a) for a in bad["args"]])
    assert str(e.value) == bad["expect"]["error"]
    assert capsys.readouterr().out == bad["expect"]["console"]


@pytest.mark.parametrize("module", MODULES)
def test_streamed_console_equals_collected(module, capsys):
    case = next(c for c in load_cases(module) if c["expect"]["outputs"] and c["expect"]["console"].count("\n") > 4)
    pieces = []
    res = somri.call_raw(module, *[host_value(a) for a in case["args"]], write=pieces.append)
    assert "".join(pieces) == res.console == case["expect"]["console"]
    assert len(pieces) > 1
    somri.call(module, *[host_value(a) for a in case["args"]], stream=True)
    assert capsys.readouterr().out == case["expect"]["console"]
