"""A picture of the sequences with the segments found (matplotlib).

The figure is made without pyplot, so the caller's matplotlib backend and
current figure are left as they are; the function returns the Figure (shown
by a notebook, saved by ``fig.savefig``).
"""

from __future__ import annotations

import os

import numpy as np

__all__ = ["plot_matches", "PLOT_FORMATS", "plot_format"]

# The formats the command line writes, by suffix.
PLOT_FORMATS = ("png", "pdf", "svg")


def plot_format(path) -> str:
    """The format a file name's suffix names ("png", "pdf", "svg"); a
    ValueError for any other suffix."""
    suffix = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    if suffix not in PLOT_FORMATS:
        raise ValueError(f"{os.fspath(path)}: the plot's suffix must name its format "
                         f"({', '.join('.' + f for f in PLOT_FORMATS)}), got {'.' + suffix if suffix else 'none'}")
    return suffix


class _SecondsLocator:
    """Ticks at round numbers of seconds on an axis of frames."""

    def __new__(cls, rate, base):
        class Locator(base):
            def tick_values(self, vmin, vmax):
                return [t * rate for t in super().tick_values(vmin / rate, vmax / rate)]

        return Locator(nbins="auto", steps=[1, 2, 2.5, 5, 10])


def plot_matches(features, matches, path=None, ax=None, names=None, title=None, frame_rate=None):
    """One panel per sequence (its per-frame features as an image, frames
    along x, bins along y) with each result's segment shaded (lighter when
    the result is not exact) and numbered in every panel; the first panel
    writes beside each band its distance (``1: d=0.0123``); a result cut
    short is marked so: the exact search's best candidate so far with its
    distance and the proven lower bound of the optimum (``2: d=0.0456, cut
    short, optimum>=0.0401``), the best-first search's unfinished region as
    the span of its candidates' frames, hatched, with its lower bound (``3:
    region, d>=0.0389``). When any result is not exact, a note under the
    panels says what the lighter bands are.

    ``features``: per-frame arrays (frames x bins); ``matches``: the
    :class:`somri.Match` list; ``ax``: one matplotlib Axes per sequence (a
    sequence of them) to draw into, or a single Axes that then holds the
    sequences one above the other; ``path``: a file to write, in the format
    its suffix names (.png, .pdf, .svg); ``frame_rate``: frames per second
    (default: the one the search was given, ``matches.frame_rate``): the
    time axis is then in seconds. Returns the Figure.
    """
    from matplotlib.figure import Figure

    n = len(features)
    names = list(names) if names is not None else [f"sequence {k + 1}" for k in range(n)]
    feats = [np.asarray(f, dtype=np.float64) for f in features]
    fmt = plot_format(path) if path is not None else None
    import matplotlib as mpl

    colors = mpl.rcParams["axes.prop_cycle"].by_key().get("color", ["C0", "C1", "C2"])
    if ax is None:
        fig = Figure(figsize=(10, 1.8 * n + 0.8))
        axes = list(fig.subplots(n, 1, squeeze=False, sharex=True)[:, 0])
        own = True
    else:
        axes = list(ax) if isinstance(ax, (list, tuple, np.ndarray)) else [ax]
        if len(axes) not in (1, n):
            raise ValueError(f"ax must be one Axes or one per sequence ({n}), got {len(axes)}")
        fig = axes[0].figure
        own = False
    stacked = len(axes) == 1 and n > 1
    top = 0.0
    for k, f in enumerate(feats):
        a = axes[0] if stacked else axes[k]
        bottom = top if stacked else 0.0
        height = f.shape[1]
        a.imshow(f.T, aspect="auto", origin="lower", cmap="Greys", interpolation="nearest",
                 extent=(0, f.shape[0], bottom, bottom + height))
        for j, m in enumerate(matches):
            region = getattr(m, "is_region", False)
            if region:  # no segment: the frames of the region's candidates
                (b0, _b1), (_e0, e1) = m.region[k]
                start, stop = b0, e1
            else:
                start, stop = m.segments[k]
            c = colors[j % len(colors)]
            a.fill_between([start, stop], bottom, bottom + height, color=c,
                           alpha=0.35 if m.exact else 0.15, lw=0, hatch="//" if region else None)
            label = f"{j + 1}"
            if k == 0:
                if m.exact:
                    label += f": d={m.distance:.4g}"
                elif region or m.distance is None:
                    label += f": region, d>={m.lower_bound:.4g}"
                else:
                    label += f": d={m.distance:.4g}, cut short, optimum>={m.lower_bound:.4g}"
            a.text(start, bottom + height, label, color=c, ha="left", va="bottom", fontsize=9,
                   fontweight="bold", gid=f"somri-label-{j + 1}-{k + 1}")
        if stacked:
            top += height * 1.25
        else:
            a.set_ylabel(names[k], rotation=0, ha="right", va="center")
            a.set_yticks([])
    if stacked:
        a = axes[0]
        a.set_ylim(0, top)
        a.set_yticks([sum(f.shape[1] * 1.25 for f in feats[:k]) + feats[k].shape[1] / 2 for k in range(n)])
        a.set_yticklabels(names)
    if frame_rate is None:
        frame_rate = getattr(matches, "frame_rate", None)
    if frame_rate:
        from matplotlib.ticker import FuncFormatter, MaxNLocator

        # The data stay in frames; the ticks are placed and labelled in seconds.
        for a in axes:
            a.xaxis.set_major_locator(_SecondsLocator(frame_rate, MaxNLocator))
            a.xaxis.set_major_formatter(FuncFormatter(lambda x, _pos: f"{x / frame_rate:g}"))
        axes[-1].set_xlabel(f"time (s; {frame_rate:g} frames a second; a band is the segment [start, stop))")
    else:
        axes[-1].set_xlabel("frame (from 0; a band is the segment [start, stop))")
    if any(not m.exact for m in matches):
        fig.text(0.01, 0.005, "lighter bands: cut short (the search stopped before it proved them best): "
                 "d= the best candidate so far, optimum>= / d>= a proven lower bound; hatched: an unfinished "
                 "region, no segment", fontsize=8, va="bottom", gid="somri-inexact-note")
    if title:
        fig.suptitle(title)
    if own:
        fig.tight_layout()
    if path is not None:
        fig.savefig(path, format=fmt, dpi=100)
    return fig
