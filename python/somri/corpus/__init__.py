"""Corpus scale: the pairwise search on every pair of a collection.

    from somri.corpus import corpus_search
    table = corpus_search("features/", L=20, T=5, n_results=2, out="pairs.csv")

The collection is a dict ``{name: features}``, a list of feature arrays
(named "0", "1", ...), or a directory whose ``.npy`` / ``.csv`` files each
hold one sequence (named by the file name without its suffix); features are
frames x bins as in :func:`somri.find_segments`. A directory may hold media
files (audio, video) instead: their features are computed
(:mod:`somri.features`) and their frame rate is the run's, so that every
length and offset is in seconds; ``frame_rate=`` (``--frame-rate``) gives
one for feature files.

Before any pair runs, every sequence is read and checked once and its
integral image built once. A sequence that cannot be used (a file that does
not read, values that are not finite or negative, fewer frames than ``L``)
is reported once in ``table.skipped`` and left out; sequences whose numbers
of bins differ, and pairs of different lengths, refuse the run with the
reason, unless ``common_prefix=True``: each pair then runs on the first
frames both sequences have (the ``frames`` column says how many).

Search: the exact search by default (``search="exact"``, no iteration limit,
one thread per pair: the pairs are the parallelism), so every row is the
true best segment pair of its round; ``search="bestfirst"`` with
``max_iter`` is the specified best-first search. A result that did not
finish (``exact`` False) shows no distance, only its ``lower_bound``.

Execution:

* locally (default): a pool of threads, one search per thread at a time
  (the search releases the GIL, so threads use all cores without copying
  the images). ``workers=1`` runs in the calling thread.
* ``executor="processes"``: a pool of worker processes, each receiving the
  images once (forked where that is safe, so a script without an
  ``if __name__ == "__main__":`` guard works; otherwise started afresh, and
  a script without the guard then gets an error saying so). A worker that
  dies (killed, out of memory) costs only the pair it was running: the pair
  is retried once on a new worker, then reported as failed; the other pairs
  go on.
* on a Dask cluster: ``client=`` a ``distributed.Client`` or a scheduler
  address. The workers are checked once for the package before any pair
  runs; the images are scattered once and each pair is one task. A worker
  that dies costs no pair: a pair whose task or data was lost with it is
  sent again with its images in the task. The images are scattered once per
  run, each under a key of its own, so that no pair is sent again without
  a fault. When no worker is left, the run
  stops with one message (the finished pairs stay in the journal).

Results: a :class:`CorpusTable`, one row per segment pair found, sorted by
value (the distance of an exact result, the lower bound otherwise; then
names and rank). Pairs whose search fails are listed in ``table.errors``.

Top pairs (``top=K``): a first pass bounds every pair's first result from
both sides with a search cut at TOP_PROBE_WORK work units; the K-th least
upper bound is the cutoff. The pairs then run in the order of their upper
bounds (likely matches first), each with the cutoff of the moment it starts
as its distance limit (tasks are made as they are dispatched, so later pairs
see a tighter cutoff): a pair with no candidate within it is proven out; a
pair with one is searched again as a full run would, so its rows are the
full run's. A pair whose first-pass lower bound already exceeds the cutoff
is proven out by that bound. The table: the K pairs with all their rows,
every other pair one row of rank 0 whose bound is the K-th pair's distance
(so the table does not depend on timing); the journal keeps each pair's own
proof, and a resume searches again the pairs whose proof no longer exceeds
the K-th distance (a sequence of a top pair changed, gone or unusable).
``table.summary()`` counts how the pairs run now were done
(``proven_by_bound``, ``proven_by_cutoff``, ``searched``) and the pairs and
rows from the journal (``from_journal``, ``journal_rows``).

Journal: with ``out=PATH`` (``.csv`` or ``.json``) every finished pair is
appended to the journal ``PATH.journal`` as soon as it is done: its rows,
then a completion record with the row count and a checksum, written and
flushed (fsync) together. A pair counts as done only with its complete
record; rows without one, lines cut short or that do not parse are ignored
and their pair runs again. The journal's first line holds the run's
parameters, and it records each sequence's content fingerprint
(:func:`sequence_fingerprint`): on ``resume=True`` the pairs of a sequence
whose content changed run again and the rows of a sequence that is gone or
unusable are dropped, said in a ``SomriWarning`` and in ``table.rerun``,
``table.dropped`` (a journal of an earlier version, without fingerprints:
its pairs are kept, with a warning). ``resume=True`` continues a journal
(refused when it was written
with other parameters); without ``resume`` or ``force`` an existing journal
or output is never overwritten. At the end the table is written to ``out``
(``out="-"``: CSV on stdout, no journal unless ``journal=`` names one).

Ctrl-C: no further pair starts, and the run says how many pairs the
journal holds ("interrupted; N pairs saved in FILE; rerun with --resume")
before the KeyboardInterrupt goes on; the searches running on pool threads
are stopped and the threads joined first (none is left in a search when the
interpreter exits), worker processes are ended, Dask tasks cancelled (their
results are dropped).

Progress: a tqdm bar on stderr when it is a terminal (``progress=True`` /
``False`` forces it on / off; the command line's ``--progress`` /
``--no-progress``). The modules' console lines of each search are dropped
unless ``verbose=True`` (then written to stderr).

Rows at the edge of the candidates (begins or ends exactly T frames apart)
are marked in the column ``offset_at_T`` and counted by one
:class:`~somri.OffsetAtTWarning`.

Exit statuses of the command line, the first that applies: 5 some pairs
failed, 4 files were skipped, 3 ``--require-exact`` and a result not exact,
0 every pair done; 1 the run could not start, 2 a bad command line, 130
interrupted.
"""

# The layer's names, from the modules that hold them.
from .collection import load_collection  # noqa: F401
from .executors import DASK_RESENDS, GUARD_HINT  # noqa: F401
from .journal import JOURNAL_MAGIC, read_journal, sequence_fingerprint  # noqa: F401
from .run import corpus_search  # noqa: F401
from .table import (COLUMNS, CorpusRow, CorpusTable, PairError, inexact_note, offset_note,  # noqa: F401
                    slack_note, work_note)
from .top import TOP_PROBE_WORK  # noqa: F401

__all__ = ["CorpusRow", "PairError", "CorpusTable", "corpus_search", "load_collection", "read_journal",
           "sequence_fingerprint"]


def cli_main(argv) -> int:
    """``python3 -m somri corpus ARGS``: see :func:`somri.cli.run_corpus`."""
    from ..cli import run_corpus

    return run_corpus(argv)
