"""A picture of the sequences with the segments found (matplotlib, Agg)."""

from __future__ import annotations

import numpy as np

__all__ = ["plot_matches"]


def plot_matches(features, matches, path, names=None, title=None):
    """Write a PNG: one panel per sequence (its per-frame features as an
    image, frames along x, bins along y) with each result's segment shaded
    and numbered in every panel.

    ``features``: per-frame arrays (frames x bins); ``matches``: the
    :class:`somri.Match` list; ``path``: the output file.
    """
    import matplotlib

    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    n = len(features)
    names = list(names) if names is not None else [f"sequence {k + 1}" for k in range(n)]
    fig, axes = plt.subplots(n, 1, figsize=(10, 1.8 * n + 0.8), squeeze=False, sharex=True)
    colors = plt.rcParams["axes.prop_cycle"].by_key().get("color", ["C0", "C1", "C2"])
    for k, ax in enumerate(axes[:, 0]):
        f = np.asarray(features[k], dtype=np.float64)
        ax.imshow(f.T, aspect="auto", origin="lower", cmap="Greys", interpolation="nearest",
                  extent=(0, f.shape[0], 0, f.shape[1]))
        ax.set_ylabel(names[k], rotation=0, ha="right", va="center")
        ax.set_yticks([])
        for j, m in enumerate(matches):
            seg = m.segments[k]
            c = colors[j % len(colors)]
            ax.axvspan(seg.start, seg.stop, color=c, alpha=0.35 if m.exact else 0.15, lw=0)
            ax.text((seg.start + seg.stop) / 2, f.shape[1], f"{j + 1}", color=c, ha="center", va="bottom",
                    fontsize=9, fontweight="bold")
    axes[-1, 0].set_xlabel("frame")
    if title:
        fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, format="png", dpi=100)
    plt.close(fig)
