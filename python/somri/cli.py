"""The command line: ``python3 -m somri``.

    python3 -m somri [search] SEQ1 SEQ2 [SEQ3] -L 20 -T 5 [options]
    python3 -m somri [search] SEQ -L 20 -T 5 [--gap N] [options]   (repeats within SEQ)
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
    """START:STOP as text: frames (whole numbers, or '40f') or, with a frame
    rate, seconds; converted once the frame rate is known."""
    from .options import _frames_arg

    try:
        a, b = text.split(":")
        start, stop = _frames_arg(a), _frames_arg(b)
        if start == float("inf") or stop == float("inf"):
            raise ValueError(text)
    except (ValueError, argparse.ArgumentTypeError):
        raise argparse.ArgumentTypeError(f"expected START:STOP (0-based, half-open), got {text!r}") from None

    def unit_and_value(x):
        return (x[-1], float(x[:-1])) if isinstance(x, str) else ("", float(x))

    (u1, v1), (u2, v2) = unit_and_value(start), unit_and_value(stop)
    if u1 == u2 and not v1 < v2:
        raise argparse.ArgumentTypeError(f"expected 0 <= START < STOP, got {text!r}")
    return (start, stop)


def _plot_path(text: str):
    from .plot import plot_format

    try:
        plot_format(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _flags():
    """Python names and module fields of the options, each with its flag."""
    from .options import OPTION_SPECS

    flags = {"frame_rate": "--frame-rate", "n_results": "--n-results", "distance": "--dist"}
    for sp in OPTION_SPECS:
        flag = "--dist" if sp.name == "dist" else "--" + sp.field.replace("_", "-")
        flags[sp.field] = flag
        flags["opt." + sp.name] = flag
    return flags


def cli_words(message: str) -> str:
    """A message of the package in the command line's words: the flags
    (``--max-distance``) instead of the Python names and module fields
    (``max_distance``, ``opt.maxDist``), ``inf`` instead of ``math.inf``."""
    flags = _flags()
    fields = "|".join(sorted((k for k in flags if not k.startswith("opt.")), key=len, reverse=True))
    names = "|".join(sorted((k[4:] for k in flags if k.startswith("opt.")), key=len, reverse=True))
    # "max_distance (opt.maxDist, a distance limit)" -> "--max-distance (a distance limit)"
    message = re.sub(rf"\b({fields}) \(opt\.(?:{names})(?:, ([^)]*))?\)",
                     lambda m: flags[m.group(1)] + (f" ({m.group(2)})" if m.group(2) else ""), message)
    message = re.sub(r"opt\.search = '(\w+)'", r"--search \1", message)
    message = re.sub(rf"\bopt\.({names})\b", lambda m: flags["opt." + m.group(1)], message)
    message = re.sub(r"\bmath\.inf\b", "inf", message)
    # "search='exact'" -> "--search exact", "frame_rate=" -> "--frame-rate"
    message = re.sub(rf"\b({fields})=('?)([^\s,;:)'(]*)\2",
                     lambda m: flags[m.group(1)] + (f" {m.group(3)}" if m.group(3) else ""), message)
    message = re.sub(rf"(?<![-\w.])({fields})\b(?!=)",
                     lambda m: flags[m.group(1)] if "_" in m.group(1) else m.group(1), message)
    # A flag followed by its own translation in brackets: once.
    message = re.sub(r"(--[\w-]+(?: [\w.]+)?) \(\1\)", r"\1", message)
    return re.sub(r"\bInf\b", "inf", message)


def _add_media_arguments(p):
    """The flags of the features computed from media files."""
    g = p.add_argument_group("media files (audio: .wav .flac .ogg ...; video: .mp4 .mkv .webm ...; "
                             "features from somri.features, their frame rate the search's)")
    g.add_argument("--bands", type=int, default=32, metavar="N", help="audio: frequency bands (default 32)")
    g.add_argument("--hop", type=float, default=0.02, metavar="SECONDS",
                   help="audio: seconds from one frame to the next (default 0.02: 50 frames a second)")
    g.add_argument("--fmin", type=float, default=60.0, metavar="HZ", help="audio: lowest band edge (default 60)")
    g.add_argument("--fmax", type=float, default=4000.0, metavar="HZ",
                   help="audio: highest band edge (default 4000)")
    g.add_argument("--floor", type=float, default=0.2, metavar="Q",
                   help="audio: the quantile of each band's power subtracted as its background (default 0.2; "
                        "0: none)")
    g.add_argument("--compression", choices=("none", "cbrt", "log"), default="none",
                   help="audio: of the band power (default none)")
    g.add_argument("--levels", type=int, default=4, metavar="N",
                   help="video: levels per colour channel, N**3 bins (default 4)")


def media_options(a) -> dict:
    """The media flags as the options of somri.features.load: those of
    audio files and those of video files."""
    return {"audio": dict(bands=a.bands, hop=a.hop, fmin=a.fmin, fmax=a.fmax, floor=a.floor,
                          compression=None if a.compression == "none" else a.compression),
            "video": dict(levels=a.levels)}


def _search_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m somri [search]",
        description="Find the most alike segments of two or three feature sequences, or the repeats within "
                    "one (one file: the two segments of each result are of it, the first before the second, "
                    "anywhere unless --max-offset; --gap keeps them apart). Each file "
                    "holds the per-frame features of one sequence, frames x bins (.npy or .csv), or is "
                    "a media file whose features are computed (audio: band energies; video: colour "
                    "histograms; see somri.features) with their frame rate. "
                    "Frames are numbered from 0; segments are half-open [start, stop). The candidates: "
                    "one segment per sequence, begins within T of each other, ends within T, "
                    "lengths L to L+T. With a frame rate (--frame-rate, or media files) every length "
                    "and offset is in seconds ('40f' is 40 frames), else in frames. Example: at 100 "
                    "frames a second, a phrase of at least 0.4 s whose copies may start up to 0.5 s "
                    "apart is -L 0.4 -T 0.5 --frame-rate 100. Standard output "
                    "holds only the table (or --json); the module's lines go to stderr with --verbose. "
                    "The distance compares the segments' accumulated histograms: the order of the "
                    "frames inside a segment is ignored.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="choosing the parameters:\n"
               "  -L        the shortest shared stretch worth finding\n"
               "  -T        how much begins, ends and lengths may differ\n"
               "  --max-offset  how far apart the stretch may lie (inf: anywhere); the files may\n"
               "            then differ in length, and --slack (default T) is how much longer\n"
               "            than L a segment may be\n"
               "  --longest with --slack covering the longest stretch you expect: its whole\n"
               "            extent, within a limit derived from the material (said on stderr;\n"
               "            --max-distance sets one instead)\n"
               "  --frame-rate FPS  makes every bare number of -L, -T, --max-offset, --slack and\n"
               "            --exclude1/2/3 seconds ('6' or '6s'; '40f' is frames); media files give it\n"
               "example: a.wav b.flac -L 4 -T 1 --max-offset inf, then\n"
               "         a.wav b.flac -L 4 -T 1 --max-offset inf --slack 6 --longest")
    p.add_argument("files", nargs="+", metavar="SEQ",
                   help="two or three feature or media files, or one: the repeats within it")
    add_search_arguments(p, overrides={"gap": dict(help=(
        "one file: the frames (seconds when the frame rate is known; '40f' frames) at least between the two "
        "segments of a repeat (default 0: they share no frame)"))})
    p.add_argument("--frame-rate", type=float, metavar="FPS",
                   help="frames per second of the features (media files give their own): every bare number "
                        "of -L, -T, --max-offset, --slack and --exclude1/2/3 is then seconds ('2.5' or '2.5s'; "
                        "'40f' is 40 frames), and the results give seconds beside frames")
    p.add_argument("--module", choices=MODULES,
                   help="module (default " + ", ".join(
                       f"{m['name']} for {m['sequences']} files" for m in CATALOG["modules"]
                       if m["name"] == next(x["name"] for x in CATALOG["modules"]
                                            if x["sequences"] == m["sequences"])) + ")")
    for k in (1, 2, 3):
        p.add_argument(f"--exclude{k}", type=_interval, action="append", default=[], metavar="START:STOP",
                       help=f"[START, STOP) of sequence {k} that results keep out of (repeatable; seconds when "
                            f"the frame rate is known, else frames)")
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
    _add_media_arguments(p)
    return p


NUMBERING = "frames numbered from 0, segments half-open [start, stop)"


def _table(matches, n_seq, T=None, empty="(no result)", heads=None) -> str:
    """The results as a table: a line saying the numbering, the column
    heads (both begin with "#"), one row per result. ``offset``: the largest
    distance of the begins (or the ends), "=T" when it reaches T. ``heads``:
    the segments' names (default seq1, seq2, ...; one file's repeats: first,
    repeat).

    A result cut short says so in ``exact``: "no (best so far)", the exact
    search's best candidate with its distance and the proven lower bound
    of the optimum beside it (``d (>= bound)``); "no (region)", the
    best-first search's unfinished region, shown as its ranges of starts and
    stops (no segments) with its lower bound."""
    names = heads or [f"seq{k + 1}" for k in range(n_seq)]
    head = (["#"] + [f"{names[k]} [start, stop)" for k in range(n_seq)]
            + ["distance", "n_iter", "exact", "offset"])
    rows = []
    for j, m in enumerate(matches):
        if m.is_region:
            value = f">= {m.lower_bound:.6e}"
            segs = [f"region start {a}-{b}, stop {c}-{d}" for (a, b), (c, d) in m.region]
            rows.append([str(j + 1)] + segs + [value, str(m.n_iter), "no (region)", "-"])
            continue
        # The exact search cut short: its best candidate's distance, and the
        # lower bound of the optimum marked as one.
        value = f"{m.distance:.6e}" if m.exact else f"{m.distance:.6e} (>= {m.lower_bound:.6e})"
        off = str(m.offset) + (f" {m.offset / m.frame_rate:.2f} s" if m.frame_rate is not None else "") \
            + (" (=T)" if T is not None and m.offset_at(T) else "")
        segs = [f"[{s.start}, {s.stop})" for s in m.segments]
        if m.frame_rate is not None:  # seconds beside frames
            segs = [f"{x} {a:.2f}-{b:.2f} s" for x, (a, b) in zip(segs, m.seconds)]
        rows.append([str(j + 1)] + segs + [value, str(m.n_iter), "yes" if m.exact else "no (best so far)", off])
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
    """Per-frame features and integral images of the files, and the frame
    rate (the media files', or --frame-rate)."""
    from .features import is_media
    from .files import common_frame_rate, load_features, load_sequence
    from .search import check_frame_rate, integral_image

    given = check_frame_rate(a.frame_rate)
    if a.integral:
        media = [f for f in a.files if is_media(f)]
        if media:
            raise SomriError(f"{media[0]}: --integral reads integral images from .npy or .csv files, not "
                             f"media files", "somri:badFile")
        # Stored as the modules take them: bins x (frames + 1).
        images = [_api.image_arg(load_features(f), f, "somri") for f in a.files]
        return [_frames_of(im) for im in images], images, given
    read = [load_sequence(f, bins_first=a.bins_first, media_options=media_options(a)) for f in a.files]
    feats = [x for x, _ in read]
    rate = common_frame_rate({f: r for f, (_, r) in zip(a.files, read)}, given, "--frame-rate")
    for f, x in zip(a.files, feats):
        if not (a.bins_first or a.frames_first or is_media(f)) and x.shape[1] > x.shape[0]:
            raise SomriError(f"{f}: more bins ({x.shape[1]}) than frames ({x.shape[0]}): probably bins x "
                             f"frames; pass --bins-first (or --frames-first to use it as it is)",
                             "somri:badImage")
    images = [integral_image(x, normalize=a.normalize, frames_axis=0, name=f) for f, x in zip(a.files, feats)]
    return feats, images, rate


def run_search(argv) -> int:
    from .search import (check_shapes, inexact_message, json_safe, limit_note, offset_message, search_images,
                         slack_message)

    p = _search_parser()
    a = p.parse_args(argv)
    n = len(a.files)
    if n not in (1, 2, 3):
        p.error(f"one, two or three feature files are needed, got {n}")
    exclude = [a.exclude1, a.exclude2, a.exclude3][:n]
    if n == 1 and a.exclude2:
        p.error("--exclude2 needs a second sequence (with one file --exclude1 keeps both segments out)")
    if n <= 2 and a.exclude3:
        p.error("--exclude3 needs a third sequence")
    opts = options_from_namespace(a)
    progress = a.progress if a.progress is not None else sys.stderr.isatty()
    try:
        feats, images, rate = _load(a)
        check_shapes(images, a.files, opts)
        # The module's lines only with --verbose, on stderr, in this numbering.
        show = a.verbose and not a.quiet
        sink = _ZeroBasedLines(sys.stderr) if show else io.StringIO()
        if show:
            print(f"somri: the module's console ({NUMBERING}):", file=sys.stderr, flush=True)
        with _console_to(sink):
            matches = search_images(images, a.L, a.T, opts, exclude=exclude if any(exclude) else None,
                                    module=a.module, stream=show, progress=progress, warn=False,
                                    frame_rate=rate)
        sink.flush()
    except SomriError as e:
        print(f"somri: error: {cli_words(str(e))}", file=sys.stderr)
        return EXIT_FAILED
    module = matches.module
    # Fewer results than asked for under --max-distance: said, not an error.
    # (--longest without --max-distance: under the limit it derived.)
    note = limit_note(len(matches), opts if matches.limit is None else matches.options, cli=True)
    if a.json:
        doc = {"module": module, "files": a.files, "L": matches.L, "T": matches.T,
               "options": dict(matches.options.to_dict()),
               "frames": "0-based, segments half-open [start, stop)",
               "frame_rate": matches.frame_rate,
               "results": [m.to_dict() for m in matches],
               # Ranks (from 1) of the results whose offset equals T: a larger T may find more.
               "offset_at_T": [k + 1 for k in matches.at_T]}
        if note:
            doc["note"] = note
        if n == 1:  # repeats within one file: each result's segments are of it, the first before the second
            doc["one_sequence"] = True
        if matches.limit is not None:
            doc["automatic_limit"] = matches.limit.to_dict()
        json.dump(json_safe(doc), sys.stdout, indent=2, allow_nan=False)
        sys.stdout.write("\n")
    else:
        limit = matches.options.max_distance
        empty = f"(no result within --max-distance {limit!r})" if limit is not None else "(no result)"
        heads = ("first", "repeat") if n == 1 else None
        sys.stdout.write(_table(matches, max(n, 2), None if matches.max_offset is not None else matches.T, empty,
                                heads))
    sys.stdout.flush()
    if matches.limit is not None:
        print(f"somri: {matches.limit.message(cli=True)}", file=sys.stderr)
    if note:
        print(f"somri: {note}", file=sys.stderr)
    status = 0
    note = offset_message(matches, cli=True)
    if note:
        print(f"somri: {note}", file=sys.stderr)
    note = slack_message(matches, cli=True)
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

            # One file's repeats: a panel for each segment's place in it.
            plot_matches(feats * 2 if n == 1 else feats, matches, path=a.plot,
                         names=[f"{a.files[0]} (first)", f"{a.files[0]} (repeat)"] if n == 1 else a.files)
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
                    "one sequence each, frames x bins) or media files (audio, video: their features are "
                    "computed, see somri.features, and their frame rate is the run's). Frames are numbered "
                    "from 0; segments are half-open [start, stop). With a frame rate (--frame-rate, or "
                    "media files) every bare number of -L, -T, --max-offset and --slack is seconds ('40f' "
                    "is 40 frames), else frames. Each pair's exact search runs on one thread unless "
                    "--threads says otherwise (the pairs are the parallelism).")
    p.add_argument("directory", help="directory of feature files or media files")
    # The corpus's own default: one thread per pair.
    add_search_arguments(p, modules=PAIR_MODULES,
                         overrides={"threads": dict(default=1, help="threads of one pair's exact search (default 1)"),
                                    "gap": dict(help=argparse.SUPPRESS)})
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
    p.add_argument("--frame-rate", type=float, metavar="FPS",
                   help="frames per second of the feature files (media files give their own): every bare "
                        "number of -L, -T, --max-offset and --slack is then seconds ('40f': frames)")
    bar = p.add_mutually_exclusive_group()
    bar.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="a progress bar on stderr even when it is no terminal (a log file)")
    bar.add_argument("--no-progress", dest="progress", action="store_false", help="no progress bar")
    _add_media_arguments(p)
    return p


def _corpus_media(a) -> dict:
    """somri.features.load's options of each kind of media file."""
    return media_options(a)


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

    from .corpus import corpus_search, inexact_note, offset_note, slack_note
    from .options import EXIT_PAIRS_FAILED, EXIT_SKIPPED

    p = _corpus_parser()
    a = p.parse_args(argv)
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    if a.top is not None and a.top < 1:
        p.error("--top must be at least 1")
    if a.frame_rate is not None and not (0 < a.frame_rate < float("inf")):
        p.error(f"--frame-rate must be a positive number of frames per second, got {a.frame_rate!r}")
    opts = options_from_namespace(a)
    if opts.gap is not None:
        p.error("--gap (repeats within one sequence) is for one file (python3 -m somri search FILE); a corpus run "
                "compares pairs of files")
    try:
        # Options that can never work together fail here, once, not pair by pair.
        opts._check_together(a.module)
    except SomriError as e:
        p.error(cli_words(str(e)))
    try:
        pairs = _read_pairs(a.pairs) if a.pairs else None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # said below, in the command line's own words
            table = corpus_search(a.directory, opts, L=a.L, T=a.T, module=a.module, normalize=a.normalize,
                                  bins_first=a.bins_first, common_prefix=a.common_prefix, pairs=pairs,
                                  workers=a.workers, executor="processes" if a.processes else "threads",
                                  client=a.scheduler, progress=a.progress, out=a.out,
                                  journal=a.journal, resume=a.resume, force=a.force, top=a.top,
                                  frame_rate=a.frame_rate, media=_corpus_media(a))
    except KeyboardInterrupt as e:
        if not getattr(e, "somri_said", False):  # before any pair ran
            print("interrupted before any pair ran", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (SomriError, OSError) as e:
        print(f"somri: error: {cli_words(str(e))}", file=sys.stderr)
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
    capped = slack_note(table)
    if capped:
        print(f"somri: {capped}", file=sys.stderr)
    if table.errors:
        return EXIT_PAIRS_FAILED
    if table.skipped:
        return EXIT_SKIPPED
    return EXIT_INEXACT if a.require_exact and note else 0


def _main(argv) -> int:
    if argv and argv[0] == "corpus":
        return run_corpus(argv[1:])
    if argv and argv[0] == "modules":
        if any(x in ("-h", "--help") for x in argv[1:]):
            print("usage: python3 -m somri modules\n\nPrints the names of the modules built into the package, "
                  "on one line (the search's --module takes them).")
            return 0
        if len(argv) > 1:
            print(f"usage: python3 -m somri modules\npython3 -m somri modules: error: unrecognized arguments: "
                  f"{' '.join(argv[1:])}", file=sys.stderr)
            return EXIT_USAGE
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


_NEGATIVE = re.compile(r"^-(inf(inity)?|([0-9]+\.?[0-9]*|\.[0-9]+)(e[-+]?[0-9]+)?[sf]?)$", re.IGNORECASE)


def _join_negative_infinity(argv):
    """``--flag -inf`` as ``--flag=-inf`` (and ``--slack -1s`` as
    ``--slack=-1s``): argparse would take such a value for an option of its
    own (it knows only plain digits as negative numbers), and say that the
    flag lacks its value instead of what is wrong with it."""
    out = []
    for x in argv:
        if out and _NEGATIVE.match(x) and out[-1].startswith("--") and "=" not in out[-1]:
            out[-1] = f"{out[-1]}={x}"
        else:
            out.append(x)
    return out


def main(argv=None) -> int:
    argv = _join_negative_infinity(list(sys.argv[1:] if argv is None else argv))
    try:
        return _main(argv)
    except KeyboardInterrupt:
        sys.stdout.flush()
        print("interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
