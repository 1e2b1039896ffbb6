#!/usr/bin/python3
"""Write the bench tables of README.md, docs/exact.md and bench/README.md from
one bench run's output, so that no row is copied by hand.

    bash bench/run.sh build > bench.txt            # or: make bench > bench.txt
    /usr/bin/python3 bench/update_docs.py bench.txt
    make bench-docs                                # both steps, full run

Each generated block lies between two comments of its own file,
<!-- bench:NAME:begin --> and <!-- bench:NAME:end -->; the text between them
(code fences included) is replaced, the prose around it is left alone. A row
that the run does not print (a --quick run has no n = 8000 rows, Table 5 only
two offsets) keeps the text it has in bench/README.md, and the script names
it on stderr. --check compares instead of writing (exit 1 on a difference).

The data behind every block is also read back from bench/README.md's blocks
(parse_docs), which is how python/tests/test_bench_docs.py checks that the
three files agree.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = ("README.md", "docs/exact.md", "bench/README.md")
BEGIN = "<!-- bench:%s:begin -->"
END = "<!-- bench:%s:end -->"

# The rows README.md shows of the larger tables, in order.
SUMMARY_SEARCH = ("n=2000 l1 T=15", "n=2000 l1 T=60", "n=2000 X2 T=15", "n=2000 X2 T=60",
                  "n=8000 X2 T=30", "3-way n=600")
SUMMARY_EXACT = ("n=2000 l1 T=60", "n=2000 X2 T=60", "n=8000 X2 T=60", "3-way n=600")
SUMMARY_BOUNDS = (("l1", "search", "unrelated regions"), ("l1", "split", "the two halves of a split"),
                  ("X2", "search", "unrelated regions"), ("kl", "search", "unrelated regions"))
SUMMARY_MS = ("M=64", "M=256")
SUMMARY_HEADER = ("workload", "iters", "bounded", "peakQ", "time ms", "1st ms", "floor", "x flr", "exh s",
                  "x", "same")
EXACT_MEMORY = 'n=8000 M=64 L=60 T=60 %s, 4 threads'


class Data:
    """One run's tables: each a header line and its rows by key, in order."""

    def __init__(self):
        self.bounds_header = None
        self.bounds = {}      # "vSum", "vSum overlapped", ("l1", "getBounds"), ...: line
        self.search_header = None
        self.search = {}      # workload: line
        self.exact_header = None
        self.exact = {}
        self.cost_header = None
        self.cost = {}
        self.cost_notes = []  # the lines after the rows that the docs show
        self.offset_header = None
        self.offset = {}
        self.memory = []      # the best-first search's memory lines, as printed
        self.exact_memory = {}  # dist: peak resident MB (text)


def _key(line, width=15):
    return line[:width].rstrip()


# ---- The run's output -------------------------------------------------------

def _bounds(lines, i, d):
    d.bounds_header = lines[i]
    dist = None
    i += 1
    while i < len(lines) and lines[i].strip():
        line = lines[i]
        if line.startswith("vSum"):
            d.bounds[line[:16].rstrip()] = line
        else:
            if line[:6].strip():
                dist = line[:6].strip()
            d.bounds[(dist, line[7:16].strip())] = line
        i += 1
    return i


def _rows(lines, i, table, width, stop=lambda line: not line.strip()):
    while i < len(lines) and not stop(lines[i]):
        line = lines[i]
        if line.startswith("  ") or line.startswith("    exhaustive"):
            i += 1  # the three-way note, a mismatch's detail
            continue
        table[_key(line, width)] = line
        i += 1
    return i


def parse_output(text):
    """The tables of one `bash bench/run.sh` run."""
    d = Data()
    lines = text.splitlines()
    i = 0
    exact_dist = None
    while i < len(lines):
        line = lines[i]
        if re.match(r"^ {16} +M=16 ", line):
            i = _bounds(lines, i, d)
            continue
        if line.startswith("workload ") and " iters " in line:
            d.search_header = line
            i = _rows(lines, i + 1, d.search, 15)
            continue
        if line.startswith("workload ") and " x exh 1 " in line:
            d.exact_header = line
            i = _rows(lines, i + 1, d.exact, 15)
            continue
        if line.startswith("workload ") and " base 1 " in line:
            d.cost_header = line
            i += 1
            while i < len(lines) and lines[i].strip() and not lines[i].startswith("target"):
                if lines[i].startswith("('"):
                    d.cost_notes.append(lines[i])  # what a mark after "base 1" means
                elif not lines[i].startswith("("):  # "(no speech rows: ...)" stays out
                    d.cost[_key(lines[i], 22)] = lines[i]
                i += 1
            continue
        if line.startswith("offset ") and " copy 1t " in line:
            d.offset_header = line
            i += 1
            while i < len(lines) and re.match(r"^\S+ +[\d.]+ +[\d.]+ ", lines[i]):
                row = re.sub(r" \(longest [^)]*\)$", "", lines[i])
                d.offset[_key(row, 8)] = row
                i += 1
            continue
        m = re.match(r"^memory: exact search, n=8000 M=64 L=60 T=60 (\S+), 4 threads:", line)
        if m:
            exact_dist = m.group(1)
        elif exact_dist and line.startswith("memory: peak resident set "):
            d.exact_memory[exact_dist] = line.split()[4]
            exact_dist = None
        elif line.startswith("memory: ") and not d.exact_memory and exact_dist is None:
            d.memory.append(line)
        i += 1
    return d


# ---- The docs' own blocks ---------------------------------------------------

def blocks(text):
    """name: the text between a block's markers."""
    out = {}
    for m in re.finditer(r"<!-- bench:([\w-]+):begin -->\n(.*?)<!-- bench:\1:end -->", text, re.S):
        out[m.group(1)] = m.group(2)
    return out


def _fenced(body):
    lines = body.splitlines()
    assert lines[0] == "```" and lines[-1] == "```", "a bench block is one code fence"
    return lines[1:-1]


def parse_docs(bench_readme):
    """The tables as bench/README.md's blocks hold them (its blocks show every
    row that the others do)."""
    b = blocks(bench_readme)
    results = _fenced(b["results"])
    # The memory lines are wrapped after "iterations,"; join them back.
    joined = []
    for line in results:
        if line.startswith("        ") and joined and joined[-1].startswith("memory: "):
            joined[-1] += " " + line.strip()
        else:
            joined.append(line)
    parts = [joined] + [_fenced(b[name]) for name in ("exact", "exact-cost", "offset")]
    d = parse_output("\n\n".join("\n".join(p) for p in parts))
    for line in _fenced(b["exact"]):
        m = re.match(r"^memory: exact search, n=8000 M=64 L=60 T=60 (\S+), 4 threads: peak resident "
                     r"set ([\d.]+) MB in all$", line)
        if m:
            d.exact_memory[m.group(1)] = m.group(2)
    return d


# ---- The blocks -------------------------------------------------------------

def _fence(lines):
    return "```\n" + "\n".join(lines) + "\n```\n"


def _wrap_memory(line):
    head, sep, tail = line.partition(" iterations, ")
    return [head + " iterations,", "        " + tail] if sep else [line]


def _cols(line):
    """The search table's fields: name, the left side's columns, the right's."""
    left, _, right = line.partition("|")
    return left[:15].rstrip(), left[15:].split(), right.split()


def summary_search_row(line):
    name, left, right = _cols(line)
    iters, bounded, peak, time, first, _cover, _bound, floor, xflr = left
    out = "%-15s %8s %8s %8s %9s %8s %8s %5s |" % (name, iters, bounded, peak, time, first, floor, xflr)
    if right:
        _cands, exh, x, same = right if len(right) == 4 else (None,) + tuple(right)
        star = "*" if exh.endswith("*") else " "
        out += " %5s%s %7s %4s" % (exh.rstrip("*"), star, x, same)
    return out


def summary_bounds(d):
    k = [d.bounds_header.split().index(m) for m in SUMMARY_MS]

    def cells(line):
        # "  192.0 ( 3.0)" per M, after the label.
        vals = re.findall(r"(-|[\d.]+)(?: \( *([\d.]+)\))?", line[16:])
        return [vals[j] for j in k]

    def row(label, line):
        text = ""
        for v, x in cells(line):
            text += ("%7s" % v + (" (%s)" % x if x else "")).ljust(14)
        return ("%-63s" % label + text).rstrip()

    out = [("%-66s" % "bound of one region, ns (multiple of one vSum over the same M)" +
            "".join("%-14s" % m for m in SUMMARY_MS)).rstrip(), row("vSum", d.bounds["vSum"])]
    for dist, kind, label in SUMMARY_BOUNDS:
        out.append(row("%-4s%s" % (dist, "search's bounder, " + label), d.bounds[(dist, kind)]))
    return out


def _memory_summary(d):
    rss = per = None
    for line in d.memory:
        m = re.search(r"\((\d+) bytes each\)", line)
        if m:
            per = int(m.group(1))
        m = re.match(r"^memory: peak resident set ([\d.]+) MB", line)
        if m:
            rss = m.group(1)
    return ('peak resident set of a search with maxIter = 10^6 (n=8000, T=60, "l1"): %s MB; '
            "%d bytes per queued state (%d + 8)" % (rss, per + 8, per))


def _table(header, rows, keys=None):
    return [header] + [rows[k] for k in (keys or rows)]


def render(d):
    """name: block text, for every block of the three files."""
    exact_mem = ["memory: exact search, %s: peak resident set %s MB in all" % (EXACT_MEMORY % dist, mb)
                 for dist, mb in d.exact_memory.items()]
    results = _table(d.bounds_header, d.bounds) + [""] + _table(d.search_header, d.search) + [""]
    for line in d.memory:
        results += _wrap_memory(line)
    summary_bf = (summary_bounds(d) + [""] +
                  ["somri2, M=64, L=60, nRes=3, planted pair; floor = bounded x one of the search's own bounds",
                   "%-15s %8s %8s %8s %9s %8s %8s %5s | %5s %7s %4s" % SUMMARY_HEADER] +
                  [summary_search_row(d.search[k]) for k in SUMMARY_SEARCH] + ["", _memory_summary(d)])
    summary_exact = (["exact search, round 1, ms on 1 and 4 threads; x exh = the exhaustive "
                      "baseline's time over it"] + _table(d.exact_header, d.exact, SUMMARY_EXACT) +
                     ["", 'peak resident set of an exact search (n=8000, T=60, "l1", 4 threads): '
                      "%s MB in all, inputs included" % d.exact_memory["l1"]])
    return {
        "results": _fence(results),
        "exact": _fence(_table(d.exact_header, d.exact) + [""] + exact_mem),
        "exact-rows": _fence(_table(d.exact_header, d.exact)),
        "exact-cost": _fence(_table(d.cost_header, d.cost) + d.cost_notes),
        "offset": _fence(_table(d.offset_header, d.offset)),
        "summary-bestfirst": _fence(summary_bf),
        "summary-exact": _fence(summary_exact),
    }


def merge(run, old):
    """The run's rows, and old's for the rows the run did not print."""
    missing = []
    for table in ("bounds", "search", "exact", "cost", "offset"):
        mine, theirs = getattr(run, table), getattr(old, table)
        if not mine:
            setattr(run, table + "_header", getattr(old, table + "_header"))
        for k, line in theirs.items():
            if k not in mine:
                mine[k] = line
                missing.append("%s: %s" % (table, k if isinstance(k, str) else " ".join(k)))
        # keep the docs' order
        order = list(theirs) + [k for k in mine if k not in theirs]
        setattr(run, table, {k: mine[k] for k in order})
    if not run.cost_notes:
        run.cost_notes = old.cost_notes
    if not run.memory:
        run.memory = old.memory
        missing.append("memory lines")
    for dist, mb in old.exact_memory.items():
        if dist not in run.exact_memory:
            run.exact_memory[dist] = mb
            missing.append("exact memory: " + dist)
    run.exact_memory = {k: run.exact_memory[k] for k in old.exact_memory}
    return missing


def rewrite(text, rendered):
    def sub(m):
        name = m.group(1)
        if name not in rendered:
            raise SystemExit("bench/update_docs.py: no block named %r" % name)
        return BEGIN % name + "\n" + rendered[name] + END % name
    return re.sub(r"<!-- bench:([\w-]+):begin -->\n.*?<!-- bench:\1:end -->", sub, text, flags=re.S)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output", help="the text `bash bench/run.sh build` printed (- for stdin)")
    ap.add_argument("--root", default=ROOT, help="the source tree (default: this script's)")
    ap.add_argument("--check", action="store_true", help="compare, do not write")
    args = ap.parse_args(argv)
    text = sys.stdin.read() if args.output == "-" else open(args.output).read()
    run = parse_output(text)
    if not (run.search or run.exact or run.cost or run.offset):
        raise SystemExit("bench/update_docs.py: %s holds no bench table" % args.output)
    paths = [os.path.join(args.root, f) for f in FILES]
    docs = {p: open(p).read() for p in paths}
    missing = merge(run, parse_docs(docs[paths[2]]))
    for m in missing:
        print("bench/update_docs.py: not in this run, kept: " + m, file=sys.stderr)
    rendered = render(run)
    differ = False
    for p, old in docs.items():
        new = rewrite(old, rendered)
        if new != old:
            differ = True
            if not args.check:
                with open(p, "w") as f:
                    f.write(new)
            print("bench/update_docs.py: %s %s" % ("differs:" if args.check else "wrote", p))
    return 1 if args.check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
