"""Reading per-frame features from .npy and .csv files, and computing them
from media files (:mod:`somri.features`).

Every refusal names the file (and for a value, where it is) and carries the
identifier ``somri:badFile``.
"""

from __future__ import annotations

import csv
import os

import numpy as np

from ._api import SomriError

__all__ = ["load_features", "load_sequence", "FEATURE_SUFFIXES"]

FEATURE_SUFFIXES = (".npy", ".csv")


def _bad(path, message):
    raise SomriError(f"{path}: {message}", "somri:badFile")


def _read_csv(path: str) -> np.ndarray:
    """Comma-separated numbers, one frame per line. The first line is a
    header when any of its cells is not a number; a first line of numbers
    is data."""
    try:
        with open(path, newline="") as f:
            lines = list(csv.reader(f))
    except UnicodeDecodeError as e:
        _bad(path, f"malformed .csv file: not text (byte {e.start} cannot be read as UTF-8)")
    except csv.Error as e:
        _bad(path, f"malformed .csv file: {e}")
    rows, width, first_line = [], None, 1
    for lineno, cells in enumerate(lines, start=1):
        cells = [c.strip() for c in cells]
        if not any(cells):
            continue  # a blank line
        try:
            values = [float(c) for c in cells]
        except ValueError:
            if lineno == 1:
                first_line = 2
                continue  # the header
            col = next(k for k, c in enumerate(cells, start=1) if not _is_number(c))
            _bad(path, f"line {lineno}, column {col}: {cells[col - 1]!r} is not a number")
        if width is None:
            width = len(values)
        elif len(values) != width:
            _bad(path, f"line {lineno} has {len(values)} columns, the lines before it {width}")
        for col, v in enumerate(values, start=1):
            if not np.isfinite(v):
                _bad(path, f"line {lineno} (frame {len(rows)}), column {col}: {cells[col - 1]} is not a "
                           f"finite number")
        rows.append(values)
    if not rows:
        _bad(path, "empty file: no frames" + (" (a header line only)" if first_line == 2 else ""))
    return np.array(rows, dtype=np.float64)


def _is_number(c: str) -> bool:
    try:
        float(c)
        return True
    except ValueError:
        return False


def _check_npy_size(path: str):
    """Refuses a .npy file whose header does not parse (malformed) or whose
    data are shorter or longer than its header says (truncated, or with
    bytes after the array)."""
    fmt = np.lib.format
    with open(path, "rb") as f:
        try:
            version = fmt.read_magic(f)
            if version == (1, 0):
                shape, fortran, dtype = fmt.read_array_header_1_0(f)
            elif version in ((2, 0), (3, 0)):
                shape, fortran, dtype = fmt.read_array_header_2_0(f)
            else:
                _bad(path, f"malformed .npy file: format version {version[0]}.{version[1]} is not known")
        except ValueError:
            _bad(path, "malformed .npy file: its header does not parse (not a dictionary of descr, "
                       "fortran_order and shape)")
        start = f.tell()
    if dtype.hasobject:
        return  # refused below (no pickles)
    need = int(np.prod(shape, dtype=np.int64)) * dtype.itemsize
    have = os.path.getsize(path) - start
    what = f"its header says shape {tuple(shape)} of {dtype} ({need} bytes of data)"
    if have < need:
        _bad(path, f"truncated .npy file: {what}, but the file holds only {have} bytes after its header "
                   f"(was it cut short while written or copied?)")
    if have > need:
        _bad(path, f"malformed .npy file: {what}, but {have - need} more bytes follow the array")


def _read_npy(path: str) -> np.ndarray:
    if os.path.getsize(path) == 0:
        _bad(path, "empty file (not a .npy file)")
    with open(path, "rb") as f:
        magic = f.read(6)
    if magic != b"\x93NUMPY":
        _bad(path, "not a .npy file (it does not start with the .npy magic string); "
                   "save features with numpy.save, or use a .csv file")
    _check_npy_size(path)
    try:
        a = np.load(path, allow_pickle=False)
    except ValueError as e:
        _bad(path, f"malformed .npy file: {e}")
    if a.dtype.kind not in "fiu":
        _bad(path, f"features must be numbers, got dtype {a.dtype}")
    if a.ndim == 2 and a.size and not np.all(np.isfinite(a)):
        r, c = np.argwhere(~np.isfinite(a))[0]
        _bad(path, f"row {r}, column {c} (0-based) is {a[r, c]}, not a finite number")
    return a


def load_features(path, bins_first: bool = False) -> np.ndarray:
    """The per-frame features of one sequence as a frames x bins float array.

    ``.npy``: a 2-D numeric array (no pickles). ``.csv``: comma-separated
    numbers, one frame per line, an optional header line (a first line of
    numbers is data). ``bins_first``: the file holds bins x frames instead.
    Refused: a missing, empty or unreadable file, a .npy file that is not
    one, text or NaN/infinite values (named by line and column, or row and
    column), a 1-D array (one bin per frame must be stored as a column).
    """
    path = os.fspath(path)
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in FEATURE_SUFFIXES + (".txt",):
        from .features import MEDIA_SUFFIXES

        _bad(path, f"unsupported file type (expected .npy or .csv, or a media file: {', '.join(MEDIA_SUFFIXES)})")
    try:
        a = _read_npy(path) if suffix == ".npy" else _read_csv(path)
    except SomriError:
        raise
    except (OSError, ValueError, EOFError) as e:
        _bad(path, f"cannot read features: {e}")
    if a.ndim == 1:
        _bad(path, f"features must be a 2-D array (frames x bins), got a 1-D array of {a.shape[0]} values "
                   f"(save one bin per frame as a column: x[:, None])")
    if a.ndim != 2:
        _bad(path, f"features must be a 2-D array (frames x bins), got shape {a.shape}")
    if a.size == 0:
        _bad(path, f"no features (shape {a.shape})")
    return a.T if bins_first else a


def load_sequence(path, bins_first: bool = False, media_options=None):
    """``(features, frame_rate)`` of one file: a media file's features
    (:func:`somri.features.load`; ``media_options``: ``{"audio": {...},
    "video": {...}}``, the keyword arguments of each kind) and their frame
    rate, or a feature file's array (:func:`load_features`) and None."""
    from . import features

    if features.is_media(path):
        f = features.load(os.fspath(path), **(media_options or {}))
        return f.data, f.frame_rate
    return load_features(path, bins_first=bins_first), None


def common_frame_rate(rates: dict, given=None, flag: str = "frame_rate") -> "float | None":
    """The one frame rate of sequences whose ``rates`` maps a name to its
    frame rate (None: a feature file, which has none) and the caller's
    ``given`` one: the media files' rate, which every media file must share
    and ``given`` (when there is one) must equal; feature files beside media
    files need ``given``. None when nothing gives a rate."""
    known = {n: r for n, r in rates.items() if r is not None}
    if not known:
        return given
    distinct = sorted(set(known.values()))
    if distinct[-1] - distinct[0] > 1e-9 * distinct[-1]:
        raise SomriError("the media files have different frame rates ("
                         + ", ".join(f"{n}: {r:g}/s" for n, r in known.items())
                         + "); compute their features with the same hop", "somri:badInput")
    rate = distinct[0]
    if given is not None and abs(given - rate) > 1e-9 * rate:
        raise SomriError(f"{flag}={given:g} differs from the media files' frame rate ({rate:g} frames a second, "
                         f"from their features); leave it out", "somri:badInput")
    plain = [n for n, r in rates.items() if r is None]
    if plain and given is None:
        raise SomriError(f"{', '.join(plain)}: a feature file beside media files: give {flag} (the media "
                         f"files' is {rate:g} frames a second) to say that its frames have that rate too",
                         "somri:badInput")
    return rate
