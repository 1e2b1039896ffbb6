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
