"""Reading a collection: a directory of feature files, a dict or a list of
arrays."""

from __future__ import annotations

import os

from .._api import SomriError
from ..features import MEDIA_SUFFIXES
from ..files import FEATURE_SUFFIXES, load_sequence
from ..search import integral_image


def load_collection(source, bins_first: bool = False):
    """``(names, features, errors)`` of a collection: features maps a name to
    its frames x bins array; errors maps a name whose file could not be read
    to the message."""
    return _read_collection(source, bins_first)[:3]


def _read_collection(source, bins_first, media_options=None):
    """load_collection's values, what each sequence is called in a message
    (its file, or its name) and the frame rate of each sequence read from a
    media file (:mod:`somri.features`, with ``media_options``)."""
    feats, errors, labels, rates = {}, {}, {}, {}
    if isinstance(source, (str, os.PathLike)):
        d = os.fspath(source)
        if not os.path.isdir(d):
            raise SomriError(f"sequences: {d} is not a directory", "somri:badFile")
        files = sorted(f for f in os.listdir(d)
                       if os.path.splitext(f)[1].lower() in FEATURE_SUFFIXES + MEDIA_SUFFIXES)
        if not files:
            raise SomriError(f"sequences: {d} holds no .npy, .csv or media file", "somri:badFile")
        for f in files:
            name = os.path.splitext(f)[0]
            if name in feats or name in errors:
                errors[name] = f"two files are named {name} (of different suffixes)"
                feats.pop(name, None)
                continue
            labels[name] = os.path.join(d, f)
            try:
                feats[name], rate = load_sequence(labels[name], bins_first=bins_first, media_options=media_options)
                if rate is not None:
                    rates[name] = rate
            except SomriError as e:
                errors[name] = str(e)
    elif isinstance(source, dict):
        for k, v in source.items():
            feats[str(k)] = v
        if len(feats) != len(source):
            raise SomriError("sequences: two keys of the dict have the same name as text", "somri:badInput")
    elif isinstance(source, (list, tuple)):
        for k, v in enumerate(source):
            feats[str(k)] = v
    else:
        raise SomriError(f"sequences must be a directory, a dict of arrays or a list of arrays, got "
                         f"{type(source).__name__}", "somri:badInput")
    names = sorted(set(feats) | set(errors), key=_natural) if isinstance(source, (str, os.PathLike)) \
        else list(feats)
    for n in names:
        if "\n" in n or "\r" in n:
            raise SomriError(f"sequences: the name {n!r} holds a line break", "somri:badInput")
    return names, feats, errors, {n: labels.get(n, n) for n in names}, rates


def _natural(name):
    return [int(t) if t.isdigit() else t for t in _split_digits(name)]


def _split_digits(s):
    out, cur = [], ""
    for ch in s:
        if cur and (ch.isdigit() != cur[-1].isdigit()):
            out.append(cur)
            cur = ""
        cur += ch
    if cur:
        out.append(cur)
    return out


def _build_images(todo, feats, skipped, labels, L, normalize, bins_first) -> dict:
    """The integral image of every sequence of the pairs, built once; a
    sequence that cannot be used (probably transposed, values the image
    refuses, fewer than ``L`` frames) goes to ``skipped`` with the reason."""
    images = {}
    for n in sorted({x for p in todo for x in p}):
        if n in skipped:
            continue
        f = feats[n]
        if getattr(f, "ndim", 0) == 2 and f.shape[1] > f.shape[0]:
            how = "files are read as frames x bins without --bins-first" if bins_first else \
                "bins_first=True (--bins-first) reads files of bins x frames"
            skipped[n] = (f"{f.shape[0]} frames x {f.shape[1]} bins: more bins than frames, probably "
                          f"transposed ({how})")
            continue
        try:
            img = integral_image(f, normalize=normalize, frames_axis=0, name=labels[n])
        except SomriError as e:
            skipped[n] = str(e)
            continue
        if img.shape[1] - 1 < L:
            skipped[n] = f"{img.shape[1] - 1} frames, fewer than L={L}"
            continue
        images[n] = img
    return images
