# Types of somri._core, the binding of the modules through the in-memory
# host (python/src/core.cpp). The binding only translates: Python values to
# host arrays, a module call, host arrays back to Python values.
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np

# What may go into a host array (the class is kept as given):
#   None -> 0 x 0 double; bool -> logical; int, float -> double;
#   str -> char row; dict with str keys -> 1 x 1 structure (fields in order);
#   list, tuple -> numpy.asarray (integers and floats as double);
#   numpy array or scalar -> the class of its dtype.
HostValue = Union[None, bool, int, float, str, Dict[str, Any], Sequence[Any], np.ndarray, np.generic]

# What comes back from a host array: None (an empty field), a list of dicts
# (a structure array; an element whose fields are all empty is None), a
# numpy scalar (1 x 1), a numpy array, or str (char).
PyValue = Any

class ModuleInfo(TypedDict):
    name: str
    sequences: int
    lists: bool
    distances: List[str]
    list_rule: str

class OptionInfo(TypedDict):
    name: str
    kind: str
    module_default: str
    front_default: str
    doc: str
    # The values a text option takes (empty for another kind and for "dist",
    # whose names are each module's distances).
    choices: List[str]

class Catalog(TypedDict):
    modules: List[ModuleInfo]
    options: List[OptionInfo]
    max_threads: int

class BuildInfo(TypedDict):
    source_dir: str
    build_type: str
    cxx_flags: str

class RawResult(Tuple[str, bool, str, str, PyValue, PyValue]):
    """(console, failed, error_id, error, out1, out2), with the call's warnings
    as .warnings: a list of (identifier, message) pairs."""

    warnings: List[Tuple[str, str]]

def modules() -> List[str]:
    """Names of the modules linked into this build, in the catalog's order."""

def catalog() -> Catalog:
    """The modules, their distances and the options with their defaults, as the
    core defines them."""

def build_info() -> BuildInfo:
    """The source tree this extension was compiled from, CMake's build type and
    the compiler flags of the core."""

def call(
    module: str,
    args: Sequence[HostValue],
    nlhs: int = 2,
    write: Optional[Callable[[str], Any]] = None,
    console_cap: int = 1048576,
) -> RawResult:
    """Calls a module with the values in `args` and returns what the host saw;
    raises ValueError for an unknown module or nlhs outside 0..2 and TypeError
    for a value with no host class."""
