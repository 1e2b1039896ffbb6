"""The command line: ``python3 -m somri``.

    python3 -m somri [search] SEQ1 SEQ2 [SEQ3] --L 20 --T 5 [options]
    python3 -m somri corpus DIR --L 20 --T 5 --out table.csv [options]
    python3 -m somri modules

Frames are numbered from 0 and segments are half-open [start, stop), as in
the Python package. Exit status: 0 on success, 1 when a search or a file
fails, 2 for a bad command line.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import sys

from . import _api
from ._api import SomriError

_DISTANCES = ("l1", "l2", "X2", "int", "kl", "inner", "cross", "cos")


def _interval(text: str):
    try:
        a, b = text.split(":")
        start, stop = int(a), int(b)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected START:STOP (0-based, half-open), got {text!r}") from None
    if not 0 <= start < stop:
        raise argparse.ArgumentTypeError(f"expected 0 <= START < STOP, got {text!r}")
    return (start, stop)


def _common(p: argparse.ArgumentParser):
    p.add_argument("--L", type=int, required=True, help="minimal segment length in frames")
    p.add_argument("--T", type=int, required=True,
                   help="offset parameter: begins (and ends) at most T frames apart")
    p.add_argument("--dist", default="l1", choices=_DISTANCES, help="distance (default l1)")
    p.add_argument("--n-results", type=int, default=1, help="results per search (default 1)")
    p.add_argument("--max-iter", type=int, default=10000, help="iteration limit of one search (default 10000)")
    p.add_argument("--normalize", action="store_true", help="divide each frame by its sum first")
    p.add_argument("--bins-first", action="store_true", help="files hold bins x frames (default frames x bins)")


def _search_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m somri [search]",
        description="Find the most alike segments of two or three feature sequences. Each file "
                    "(.npy or .csv) holds the per-frame features of one sequence, frames x bins. "
                    "Frames are numbered from 0; segments are half-open [start, stop).")
    p.add_argument("files", nargs="+", metavar="SEQ", help="two or three feature files")
    _common(p)
    p.add_argument("--module", choices=("somri2", "somri", "somri3"),
                   help="module (default somri2 for two files, somri3 for three)")
    for k in (1, 2, 3):
        p.add_argument(f"--exclude{k}", type=_interval, action="append", default=[], metavar="START:STOP",
                       help=f"frames [START, STOP) of sequence {k} that results keep out of (repeatable)")
    p.add_argument("--integral", action="store_true",
                   help="files hold integral images (bins x (frames + 1)) instead of per-frame features")
    p.add_argument("--verbose", action="store_true", help="the module's progress lines")
    p.add_argument("--quiet", action="store_true", help="drop the module's console text")
    p.add_argument("--json", action="store_true",
                   help="print the results as JSON (the module's console text then goes to stderr)")
    p.add_argument("--plot", metavar="OUT.png", help="write a picture of the sequences and segments")
    return p


def _table(matches, n_seq) -> str:
    head = ["#"] + [f"seq{k + 1} [start, stop)" for k in range(n_seq)] + ["value", "n_iter", "exact"]
    rows = [[str(j + 1)] + [f"[{s.start}, {s.stop})" for s in m.segments]
            + [f"{m.value:.6e}", str(m.n_iter), "yes" if m.exact else "no"] for j, m in enumerate(matches)]
    widths = [max(len(r[c]) for r in [head] + rows) for c in range(len(head))]
    lines = ["  ".join(x.rjust(w) if c in (0, len(head) - 2) else x.ljust(w)
                       for c, (x, w) in enumerate(zip(r, widths))).rstrip() for r in [head] + rows]
    if not rows:
        lines.append("(no result)")
    return "\n".join(lines) + "\n"


@contextlib.contextmanager
def _console_to(target):
    """Module console text (written to sys.stdout by the package) goes to
    `target` instead."""
    old = sys.stdout
    sys.stdout = target
    try:
        yield
    finally:
        sys.stdout = old


def run_search(argv) -> int:
    from .files import load_features
    from .search import integral_image, search_images

    p = _search_parser()
    a = p.parse_args(argv)
    n = len(a.files)
    if n not in (2, 3):
        p.error(f"two or three feature files are needed, got {n}")
    exclude = [a.exclude1, a.exclude2, a.exclude3][:n]
    if n == 2 and a.exclude3:
        p.error("--exclude3 needs a third sequence")
    try:
        if a.integral:
            # Stored as the modules take them: bins x (frames + 1).
            images = [_api.image_arg(load_features(f), f, "somri") for f in a.files]
            feats = [_frames_of(im) for im in images]
        else:
            feats = [load_features(f, bins_first=a.bins_first) for f in a.files]
            images = [integral_image(f, normalize=a.normalize) for f in feats]
        shapes = {im.shape for im in images}
        if len(shapes) != 1:
            raise SomriError("the sequences must have the same number of frames and bins, got "
                             + ", ".join(f"{f}: {im.shape[1] - 1} frames x {im.shape[0]} bins"
                                         for f, im in zip(a.files, images)), "somri:badInput")
        sink = io.StringIO() if a.quiet else (sys.stderr if a.json else sys.stdout)
        with _console_to(sink):
            matches = search_images(images, a.L, a.T, n_results=a.n_results, distance=a.dist,
                                    exclude=exclude if any(exclude) else None, max_iter=a.max_iter,
                                    verbose=a.verbose, module=a.module)
        if a.plot:
            from .plot import plot_matches

            plot_matches(feats, matches, a.plot, names=a.files)
    except SomriError as e:
        print(f"somri: error: {e}", file=sys.stderr)
        return 1
    module = a.module or ("somri2" if n == 2 else "somri3")
    if a.json:
        doc = {"module": module, "files": a.files, "L": a.L, "T": a.T, "distance": a.dist,
               "n_results": a.n_results, "max_iter": a.max_iter,
               "results": [m.to_dict() for m in matches]}
        json.dump(doc, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        sys.stdout.write(_table(matches, n))
    return 0


def _frames_of(image):
    """Per-frame features (frames x bins) back from an integral image."""
    import numpy as np

    return np.diff(np.asarray(image, dtype=np.float64), axis=1).T


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "corpus":
        from .corpus import cli_main

        return cli_main(argv[1:])
    if argv and argv[0] == "modules":
        print(" ".join(_api.available_modules()))
        return 0
    if argv and argv[0] == "search":
        argv = argv[1:]
    if not argv or argv[0] in ("-h", "--help") and len(argv) == 1:
        _search_parser().print_help()
        print("\nSubcommands: search (default), corpus DIR (every pair of a collection; "
              "'python3 -m somri corpus --help'), modules (the modules built in).")
        return 0 if argv else 2
    return run_search(argv)
