"""The command line: ``python3 -m somri``.

    python3 -m somri [search] SEQ1 SEQ2 [SEQ3] -L 20 -T 5 [options]
    python3 -m somri corpus DIR -L 20 -T 5 --out table.csv [options]
    python3 -m somri modules
    python3 -m somri --version

Frames are numbered from 0 and segments are half-open [start, stop), as in
the Python package, in everything the command prints. The search options and
their defaults are the catalog's (:mod:`somri.options`): the exact search, no
iteration limit.

Standard output holds the answer only: the table (or ``--json``). The
module's console lines go to stderr with ``--verbose`` only, their ranges
rewritten in the same numbering (``start1=[a,b]``: the first and last
possible start, ``stop1=[a,b]``: the first and last possible stop);
diagnostics go to stderr.

Exit status: 0 on success; 1 when a search, a file or the plot fails; 2 for
a bad command line; 3 with ``--require-exact`` when a result is not exact;
130 when interrupted (Ctrl-C).
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import re
import sys

from . import _api
from ._api import SomriError
from .options import (CATALOG, EXIT_FAILED, EXIT_INEXACT, EXIT_INTERRUPTED, EXIT_USAGE, MODULES,
                      add_search_arguments, options_from_namespace)


def _interval(text: str):
    try:
        a, b = text.split(":")
        start, stop = int(a), int(b)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected START:STOP (0-based, half-open), got {text!r}") from None
    if not 0 <= start < stop:
        raise argparse.ArgumentTypeError(f"expected 0 <= START < STOP, got {text!r}")
    return (start, stop)


def _plot_path(text: str):
    from .plot import plot_format

    try:
        plot_format(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _search_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m somri [search]",
        description="Find the most alike segments of two or three feature sequences. Each file "
                    "(.npy or .csv) holds the per-frame features of one sequence, frames x bins. "
                    "Frames are numbered from 0; segments are half-open [start, stop). The candidates: "
                    "one segment per sequence, begins within T frames of each other, ends within T, "
                    "lengths L to L+T frames. Example: at 100 frames a second, a phrase of at least "
                    "0.4 s whose copies may start up to 0.5 s apart is -L 40 -T 50. Standard output "
                    "holds only the table (or --json); the module's lines go to stderr with --verbose.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="choosing the parameters:\n"
               "  -L        the shortest shared stretch worth finding\n"
               "  -T        how much begins, ends and lengths may differ (frames)\n"
               "  --max-offset  how far apart the stretch may lie (inf: anywhere); the files may\n"
               "            then differ in length, and --slack (default T) is how much longer\n"
               "            than L a segment may be\n"
               "  --longest with --max-distance a few times a first run's distance and --slack\n"
               "            covering the longest stretch you expect: its whole extent\n"
               "  --frame-rate FPS  lets -L, -T, --max-offset, --slack be seconds ('6s')\n"
               "example: -L 6s -T 1s --frame-rate 50 --max-offset inf, then\n"
               "         -L 6s -T 1s --frame-rate 50 --max-offset inf --slack 6s --longest "
               "--max-distance 0.02")
    p.add_argument("files", nargs="+", metavar="SEQ", help="two or three feature files")
    add_search_arguments(p)
    p.add_argument("--frame-rate", type=float, metavar="FPS",
                   help="frames per second of the features: -L, -T, --max-offset and --slack may then be "
                        "seconds ('2.5s', or 2.5), and the results give seconds beside frames")
    p.add_argument("--module", choices=MODULES,
                   help="module (default " + ", ".join(
                       f"{m['name']} for {m['sequences']} files" for m in CATALOG["modules"]
                       if m["name"] == next(x["name"] for x in CATALOG["modules"]
                                            if x["sequences"] == m["sequences"])) + ")")
    for k in (1, 2, 3):
        p.add_argument(f"--exclude{k}", type=_interval, action="append", default=[], metavar="START:STOP",
                       help=f"frames [START, STOP) of sequence {k} that results keep out of (repeatable)")
    p.add_argument("--normalize", action="store_true", help="divide each frame by its sum first")
    layout = p.add_mutually_exclusive_group()
    layout.add_argument("--bins-first", action="store_true", help="files hold bins x frames")
    layout.add_argument("--frames-first", action="store_true",
                        help="files hold frames x bins even when there are more bins than frames")
    p.add_argument("--integral", action="store_true",
                   help="files hold integral images (bins x (frames + 1)) instead of per-frame features")
    p.add_argument("--quiet", action="store_true",
                   help="drop the module's console text even with --verbose")
    p.add_argument("--json", action="store_true", help="print the results as JSON instead of the table")
    p.add_argument("--plot", metavar="OUT", type=_plot_path,
                   help="write a picture of the sequences and segments (.png, .pdf or .svg)")
    prog = p.add_mutually_exclusive_group()
    prog.add_argument("--progress", dest="progress", action="store_true", default=None,
                      help="a progress bar on stderr (default: when stderr is a terminal)")
    prog.add_argument("--no-progress", dest="progress", action="store_false")
    p.add_argument("--require-exact", action="store_true",
                   help=f"exit with status {EXIT_INEXACT} when a result is not exact")
    return p


NUMBERING = "frames numbered from 0, segments half-open [start, stop)"


def _table(matches, n_seq, T=None, empty="(no result)") -> str:
    """The results as a table: a line saying the numbering, the column
    heads (both begin with "#"), one row per result. ``offset``: the largest
    distance of the begins (or the ends), "=T" when it reaches T."""
    head = (["#"] + [f"seq{k + 1} [start, stop)" for k in range(n_seq)]
            + ["distance", "n_iter", "exact", "offset"])
    rows = []
    for j, m in enumerate(matches):
        # A result that is not exact shows its lower bound, marked as one.
        value = f"{m.distance:.6e}" if m.exact else f">= {m.lower_bound:.6e}"
        off = str(m.offset) + (" (=T)" if T is not None and m.offset_at(T) else "")
        segs = [f"[{s.start}, {s.stop})" for s in m.segments]
        if m.frame_rate is not None:  # seconds beside frames
            segs = [f"{x} {a:.2f}-{b:.2f} s" for x, (a, b) in zip(segs, m.seconds)]
        rows.append([str(j + 1)] + segs + [value, str(m.n_iter), "yes" if m.exact else "no", off])
    widths = [max(len(r[c]) for r in [head] + rows) for c in range(len(head))]
    lines = [f"# {NUMBERING}"]
    lines += ["  ".join(x.rjust(w) if c in (0, len(head) - 3) else x.ljust(w)
                        for c, (x, w) in enumerate(zip(r, widths))).rstrip() for r in [head] + rows]
    if not rows:
        lines.append(empty)
    return "\n".join(lines) + "\n"


_RANGE = re.compile(r"\b([BE])(\d)=\[(-?\d+),(-?\d+)\]")


def zero_based_console(line: str) -> str:
    """A module console line with its 1-based inclusive ranges rewritten in
    the command line's numbering: ``B1=[b,b']`` (first frames, from 1) is
    ``start1=[b-1,b'-1]``, ``E1=[e,e']`` (last frames) is ``stop1=[e,e']``."""

    def sub(m):
        k, a, b = m.group(2), int(m.group(3)), int(m.group(4))
        if m.group(1) == "B":
            return f"start{k}=[{a - 1},{b - 1}]"
        return f"stop{k}=[{a},{b}]"

    return _RANGE.sub(sub, line)


class _ZeroBasedLines:
    """A text sink that rewrites each whole line with
    :func:`zero_based_console` before writing it to ``target``."""

    def __init__(self, target):
        self.target = target
        self.buf = ""

    def write(self, text):
        self.buf += text
        *whole, self.buf = self.buf.split("\n")
        for line in whole:
            self.target.write(zero_based_console(line) + "\n")
        self.target.flush()
        return len(text)

    def flush(self):
        if self.buf:
            self.target.write(zero_based_console(self.buf))
            self.buf = ""
        self.target.flush()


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


def _load(a):
    """Per-frame features and integral images of the files."""
    from .files import load_features
    from .search import integral_image

    if a.integral:
        # Stored as the modules take them: bins x (frames + 1).
        images = [_api.image_arg(load_features(f), f, "somri") for f in a.files]
        return [_frames_of(im) for im in images], images
    feats = [load_features(f, bins_first=a.bins_first) for f in a.files]
    for f, x in zip(a.files, feats):
        if not (a.bins_first or a.frames_first) and x.shape[1] > x.shape[0]:
            raise SomriError(f"{f}: more bins ({x.shape[1]}) than frames ({x.shape[0]}): probably bins x "
                             f"frames; pass --bins-first (or --frames-first to use it as it is)",
                             "somri:badImage")
    images = [integral_image(x, normalize=a.normalize, frames_axis=0, name=f) for f, x in zip(a.files, feats)]
    return feats, images


def run_search(argv) -> int:
    from .search import check_shapes, inexact_message, json_safe, limit_note, offset_message, search_images

    p = _search_parser()
    a = p.parse_args(argv)
    n = len(a.files)
    if n not in (2, 3):
        p.error(f"two or three feature files are needed, got {n}")
    exclude = [a.exclude1, a.exclude2, a.exclude3][:n]
    if n == 2 and a.exclude3:
        p.error("--exclude3 needs a third sequence")
    opts = options_from_namespace(a)
    progress = a.progress if a.progress is not None else sys.stderr.isatty()
    try:
        feats, images = _load(a)
        check_shapes(images, a.files, opts)
        # The module's lines only with --verbose, on stderr, in this numbering.
        show = a.verbose and not a.quiet
        sink = _ZeroBasedLines(sys.stderr) if show else io.StringIO()
        if show:
            print(f"somri: the module's console ({NUMBERING}):", file=sys.stderr, flush=True)
        with _console_to(sink):
            matches = search_images(images, a.L, a.T, opts, exclude=exclude if any(exclude) else None,
                                    module=a.module, stream=show, progress=progress, warn=False,
                                    frame_rate=a.frame_rate)
        sink.flush()
    except SomriError as e:
        print(f"somri: error: {e}", file=sys.stderr)
        return EXIT_FAILED
    module = matches.module
    # Fewer results than asked for under --max-distance: said, not an error.
    note = limit_note(len(matches), opts, cli=True)
    if a.json:
        doc = {"module": module, "files": a.files, "L": matches.L, "T": matches.T,
               "options": dict(matches.options.to_dict()),
               "frames": "0-based, segments half-open [start, stop)",
               "results": [m.to_dict() for m in matches],
               # Ranks (from 1) of the results whose offset equals T: a larger T may find more.
               "offset_at_T": [k + 1 for k in matches.at_T]}
        if note:
            doc["note"] = note
        json.dump(json_safe(doc), sys.stdout, indent=2, allow_nan=False)
        sys.stdout.write("\n")
    else:
        empty = (f"(no result within --max-distance {opts.max_distance!r})"
                 if opts.max_distance is not None else "(no result)")
        sys.stdout.write(_table(matches, n, None if matches.max_offset is not None else matches.T, empty))
    sys.stdout.flush()
    if note:
        print(f"somri: {note}", file=sys.stderr)
    status = 0
    note = offset_message(matches, cli=True)
    if note:
        print(f"somri: {note}", file=sys.stderr)
    if matches.n_inexact:
        print(f"somri: {inexact_message(matches.n_inexact, len(matches), opts, cli=True)}", file=sys.stderr)
        if a.require_exact:
            status = EXIT_INEXACT
    if a.plot:
        # After the results are printed: a plot that fails loses nothing.
        try:
            from .plot import plot_matches

            plot_matches(feats, matches, path=a.plot, names=a.files)
        except Exception as e:  # noqa: BLE001 - reported, the results stand
            print(f"somri: error: the plot {a.plot} could not be written: {type(e).__name__}: {e}",
                  file=sys.stderr)
            return EXIT_FAILED
    return status


def _frames_of(image):
    """Per-frame features (frames x bins) back from an integral image."""
    import numpy as np

    return np.diff(np.asarray(image, dtype=np.float64), axis=1).T


# ---- python3 -m somri corpus -----------------------------------------------------------


def _corpus_parser():
    from .options import EXIT_PAIRS_FAILED, EXIT_SKIPPED, PAIR_MODULES

    p = argparse.ArgumentParser(
        prog="python3 -m somri corpus",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"exit status: 0 every pair done; {EXIT_PAIRS_FAILED} some pairs failed; {EXIT_SKIPPED} files "
               f"skipped (every pair of the others done); {EXIT_INEXACT} with --require-exact, a result not "
               f"exact; {EXIT_FAILED} the run could not start or its table not be written; 2 a bad command "
               f"line; {EXIT_INTERRUPTED} interrupted (the first that applies of {EXIT_PAIRS_FAILED}, "
               f"{EXIT_SKIPPED}, {EXIT_INEXACT}).",
        description="The pairwise search on every pair of a directory of feature files (.npy or .csv, "
                    "one sequence each, frames x bins). Frames are numbered from 0; segments are "
                    "half-open [start, stop). Each pair's exact search runs on one thread unless "
                    "--threads says otherwise (the pairs are the parallelism).")
    p.add_argument("directory", help="directory of feature files")
    # The corpus's own default: one thread per pair.
    add_search_arguments(p, modules=PAIR_MODULES,
                         overrides={"threads": dict(default=1, help="threads of one pair's exact search (default 1)")})
    p.add_argument("--normalize", action="store_true", help="divide each frame by its sum first")
    p.add_argument("--bins-first", action="store_true", help="files hold bins x frames (default frames x bins)")
    p.add_argument("--module", choices=PAIR_MODULES, default=PAIR_MODULES[0])
    p.add_argument("--common-prefix", action="store_true",
                   help="run pairs of different lengths on the first frames both have")
    p.add_argument("--out", required=True,
                   help="the table: .csv or .json, or - for CSV on stdout; finished pairs go to OUT.journal")
    p.add_argument("--journal", metavar="FILE", help="the journal (default OUT.journal; none for --out -)")
    p.add_argument("--workers", type=int, default=None, help="local workers (default: all cores)")
    p.add_argument("--processes", action="store_true", help="a local process pool instead of threads")
    p.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    p.add_argument("--resume", action="store_true", help="continue the journal: skip the pairs finished")
    p.add_argument("--force", action="store_true", help="start over, overwriting an existing journal and output")
    p.add_argument("--require-exact", action="store_true",
                   help=f"exit with status {EXIT_INEXACT} when any result is not exact")
    p.add_argument("--pairs", metavar="FILE", help="CSV of name1,name2 lines: only these pairs")
    p.add_argument("--top", type=int, metavar="K",
                   help="only the K pairs whose first result is most alike (ties by names), each with all its "
                        "rows; every other pair is proven out (a row of rank 0 and the bound that proves it)")
    bar = p.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="a progress bar on stderr even when it is no terminal (a log file)")
    bar.add_argument("--no-progress", dest="progress", action="store_false", help="no progress bar")
    return p


def _read_pairs(path):
    """The (name1, name2) pairs of a --pairs file: CSV lines, "#" lines and
    blank first fields passed over."""
    import csv

    with open(path, newline="") as f:
        return [tuple(x.strip() for x in rec[:2]) for rec in csv.reader(f) if len(rec) >= 2
                and rec[0].strip() and not rec[0].startswith("#")]


def _corpus_summary(table, a, opts) -> str:
    """The run's summary line: the pairs by outcome, then what else the run did."""
    s = table.summary()
    where = "stdout" if a.out == "-" else a.out
    parts = [f"{s['pairs']} pairs: {s['exact']} exact, {s['inexact']} inexact, {s['failed']} failed"]
    if a.top is not None:
        parts.append(f"the top {len(table.top)} pairs, {s['proven_out']} proven out (rank 0, lower_bound at least "
                     f"the top's last distance)")
    if s["skipped"]:
        parts.append(f"{s['skipped']} sequences skipped")
    if s["rerun"]:
        parts.append(f"{s['rerun']} pairs of the journal ran again (a sequence changed)")
    if s["dropped"]:
        parts.append(f"{s['dropped']} pairs of the journal dropped (a sequence gone or skipped)")
    parts.append(f"{len(table.rows)} rows written to {where}")
    if table.common_prefix_pairs:
        parts.append(f"{len(table.common_prefix_pairs)} pairs of different lengths ran on their common first "
                     f"frames (column frames)")
    if opts.max_distance is not None:
        with_rows = {(r.name1, r.name2) for r in table.rows}
        parts.append(f"{len(table.done_pairs - with_rows)} pairs without a result within --max-distance "
                     f"{opts.max_distance!r}")
    from .corpus import work_note

    if work_note(table):
        parts.append(work_note(table))
    return "; ".join(parts)


def run_corpus(argv) -> int:
    """``python3 -m somri corpus``: every pair of a directory of feature files."""
    import warnings

    from .corpus import corpus_search, inexact_note, offset_note
    from .options import EXIT_PAIRS_FAILED, EXIT_SKIPPED

    p = _corpus_parser()
    a = p.parse_args(argv)
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    if a.top is not None and a.top < 1:
        p.error("--top must be at least 1")
    opts = options_from_namespace(a)
    try:
        pairs = _read_pairs(a.pairs) if a.pairs else None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # said below, in the command line's own words
            table = corpus_search(a.directory, opts, L=a.L, T=a.T, module=a.module, normalize=a.normalize,
                                  bins_first=a.bins_first, common_prefix=a.common_prefix, pairs=pairs,
                                  workers=a.workers, executor="processes" if a.processes else "threads",
                                  client=a.scheduler, progress=a.progress, out=a.out,
                                  journal=a.journal, resume=a.resume, force=a.force, top=a.top)
    except KeyboardInterrupt as e:
        if not getattr(e, "somri_said", False):  # before any pair ran
            print("interrupted before any pair ran", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (SomriError, OSError) as e:
        print(f"somri: error: {e}", file=sys.stderr)
        return EXIT_FAILED
    for n, m in sorted(table.skipped.items()):
        print(f"somri: skipped {n}: {m}", file=sys.stderr)
    for note in table.resume_notes:
        print(f"somri: resume: {note.replace('force=True (--force)', '--force')}", file=sys.stderr)
    for e in table.errors:
        print(f"somri: pair failed: {e}", file=sys.stderr)
    print(_corpus_summary(table, a, opts), file=sys.stderr)
    note = inexact_note(table)
    if note:
        print(f"somri: {note}", file=sys.stderr)
    at_T = offset_note(table)
    if at_T:
        print(f"somri: {at_T}", file=sys.stderr)
    if table.errors:
        return EXIT_PAIRS_FAILED
    if table.skipped:
        return EXIT_SKIPPED
    return EXIT_INEXACT if a.require_exact and note else 0


def _main(argv) -> int:
    if argv and argv[0] == "corpus":
        return run_corpus(argv[1:])
    if argv and argv[0] == "modules":
        print(" ".join(_api.available_modules()))
        return 0
    if argv and argv[0] in ("--version", "-V"):
        from . import __version__

        print(f"somri {__version__}")
        return 0
    if argv and argv[0] == "search":
        argv = argv[1:]
    if not argv or argv[0] in ("-h", "--help") and len(argv) == 1:
        _search_parser().print_help()
        print("\nSubcommands: search (default), corpus DIR (every pair of a collection; "
              "'python3 -m somri corpus --help'), modules (the modules built in); --version.")
        return 0 if argv else EXIT_USAGE
    return run_search(argv)


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        return _main(argv)
    except KeyboardInterrupt:
        sys.stdout.flush()
        print("interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
