"""The two READMEs quote one set of corpus timings: README.md's sentence is
the one python/bench_corpus.py writes from the table in python/README.md."""

import importlib.util
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_readme_timings_come_from_the_benchmark_table():
    spec = importlib.util.spec_from_file_location("bench_corpus", os.path.join(ROOT, "python", "bench_corpus.py"))
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    head, rows = bench._read_table(os.path.join(ROOT, "python", "README.md"))
    assert rows and any(w == 1 for _, w, _ in rows)
    with open(os.path.join(ROOT, "README.md")) as f:
        top = f.read()
    quoted = top.split(bench.TOP_BEGIN, 1)[1].split(bench.TOP_END, 1)[0]
    assert quoted == bench.top_sentence(head, rows), "rerun python/bench_corpus.py --sync-readme"


def test_the_candidate_rule_is_said_where_users_look():
    """README's first screen, help(find_segments), the command line's -T
    help and each module's Octave help say what T admits."""
    import subprocess
    import sys

    import somri

    with open(os.path.join(ROOT, "README.md")) as f:
        first_screen = "".join(f.readlines()[:40])
    assert "within `T` frames of each other" in first_screen and "`L` to `L + T`" in first_screen
    assert "make demo" in first_screen and "make test" in first_screen
    doc = " ".join(somri.find_segments.__doc__.split())
    assert "begins lie within ``T`` frames of each other" in doc and "``L`` to ``L + T``" in doc
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(somri.__file__)))
    cli = subprocess.run([sys.executable, "-m", "somri", "--help"], capture_output=True, text=True, env=env)
    text = " ".join(cli.stdout.split())
    assert "begins within T frames of each other, their ends within T, and lengths from L to L+T" in text
    for m in ("somri2", "somri", "somri3"):
        with open(os.path.join(ROOT, "octave", f"{m}.m")) as f:
            help_text = " ".join(line.lstrip("%").strip() for line in f)
        assert "the begins within T frames of each other, the ends within T frames of each other, each " \
               "segment L to L+T frames long" in help_text, m
        assert f"{m}:unfinished" in help_text, m


def test_the_readmes_say_what_users_must_know():
    """The worked example's time names its thread count; both READMEs say
    that the order inside a segment is ignored, state the seconds rule and
    show the recipe from two audio files."""
    import re

    with open(os.path.join(ROOT, "README.md")) as f:
        top = " ".join(f.read().split())
    with open(os.path.join(ROOT, "python", "README.md")) as f:
        py = " ".join(f.read().split())
    assert re.search(r"in [0-9.]+ s on one thread \([0-9.]+ s on [0-9]+ threads", top)
    assert "Order inside a segment is ignored." in top
    assert "the order of the frames inside a segment is ignored." in py
    for text in (top, py):
        assert "every bare number of `L`, `T`, `max_offset`, `slack`" in text
        assert 'features.audio("a.wav")' in text
    assert "python3 -m somri search a.wav b.flac -L 4 -T 1 --max-offset inf" in top
