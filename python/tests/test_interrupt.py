"""Ctrl-C during a long search: SIGINT to a process running one, through
the Python function and through the command line. The search is sized to
run for many seconds; the call must end soon after the signal, raise
KeyboardInterrupt (the command line: print "interrupted", exit 130), and
leave the interpreter usable."""

import os
import pathlib
import select
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import somri

# A best-first search of about ten seconds with a bounded queue: the "kl"
# bound is costly, so few iterations fill that time.
LONG = dict(frames=2000, bins=64, L=50, T=60, distance="kl", search="bestfirst", max_iter=4_000_000)
# Time allowed between the signal and the end of the call. The module polls
# every few thousand iterations and the binding every 100 ms, so it ends far
# sooner (measured: a few hundredths of a second); without the stop the
# search would take about ten seconds.
ALLOWED = 1.0


def _env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(somri.__file__).resolve().parent.parent)]
                                        + env.get("PYTHONPATH", "").split(os.pathsep))
    return env


def _read_line(proc, timeout):
    """The child's next stdout line, or None after `timeout` seconds."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    return proc.stdout.readline() if ready else None


def _interrupt(cmd, wait_for="ready", delay=0.5, **kw):
    """Starts `cmd`, waits for the line `wait_for` on its stdout, sends
    SIGINT after `delay` seconds; returns (seconds from the signal to the
    process's next line or exit, the process, its remaining stdout, stderr)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=_env(), **kw)
    try:
        line = _read_line(proc, 60)
        assert line is not None and line.strip() == wait_for, line
        time.sleep(delay)
        t0 = time.monotonic()
        proc.send_signal(signal.SIGINT)
        first = _read_line(proc, 30)
        elapsed = time.monotonic() - t0
        out, err = proc.communicate(timeout=60)
        return elapsed, proc, (first or "") + out, err
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_keyboard_interrupt_stops_find_segments():
    script = textwrap.dedent(f"""
        import sys, time, numpy as np, somri
        p = {LONG!r}
        rng = np.random.default_rng(0)
        a, b = rng.random((p["frames"], p["bins"])), rng.random((p["frames"], p["bins"]))
        print("ready", flush=True)
        try:
            somri.find_segments(a, b, L=p["L"], T=p["T"], distance=p["distance"], search=p["search"],
                                max_iter=p["max_iter"])
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        ms = somri.find_segments(a[:40, :3], b[:40, :3], L=5, T=2)
        print("usable", len(ms), flush=True)
    """)
    elapsed, proc, out, err = _interrupt([sys.executable, "-c", script])
    assert out.splitlines()[0] == "interrupted", (out, err)
    assert elapsed < ALLOWED, f"the call ended {elapsed:.2f} s after SIGINT"
    assert "usable 1" in out and proc.returncode == 0, (out, err)


def test_command_line_prints_interrupted(tmp_path):
    rng = np.random.default_rng(0)
    for name in ("a", "b"):
        np.save(tmp_path / f"{name}.npy", rng.random((LONG["frames"], LONG["bins"])))
    # The child says "ready" just before the search, on stdout (the search's
    # console text goes to stderr with --json).
    starter = textwrap.dedent("""
        import sys, somri.cli, somri.search as s
        real = s.search_images
        def announced(*a, **k):
            print("ready", file=sys.__stdout__, flush=True)  # sys.stdout is the console's sink
            return real(*a, **k)
        s.search_images = announced
        sys.exit(somri.cli.main(sys.argv[1:]))
    """)
    cmd = [sys.executable, "-c", starter, "a.npy", "b.npy", "-L", str(LONG["L"]), "-T", str(LONG["T"]),
           "--dist", LONG["distance"], "--search", LONG["search"], "--max-iter", str(LONG["max_iter"]),
           "--json", "--no-progress"]
    elapsed, proc, out, err = _interrupt(cmd, cwd=tmp_path)
    assert proc.returncode == 130, (out, err)
    assert err.rstrip().endswith("interrupted") and "Traceback" not in err
    assert elapsed < ALLOWED, f"the command line ended {elapsed:.2f} s after SIGINT"


def test_signal_handler_may_search_and_stop_the_running_call():
    """A signal handler runs on the main thread while a call is running (the
    binding runs the handlers between its waits): a search made inside the
    handler runs, and the handler's exception stops the running call."""
    rng = np.random.default_rng(0)
    a, b = rng.random((LONG["frames"], LONG["bins"])), rng.random((LONG["frames"], LONG["bins"]))
    small = somri.find_segments(a[:40, :3], b[:40, :3], L=5, T=2, threads=1)
    seen = []

    class Stop(Exception):
        pass

    def handler(signum, frame):
        seen.append(somri.find_segments(a[:40, :3], b[:40, :3], L=5, T=2, threads=1))
        raise Stop()

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        t0 = time.monotonic()
        with pytest.raises(Stop):
            somri.find_segments(a, b, L=LONG["L"], T=LONG["T"], distance=LONG["distance"],
                                search=LONG["search"], max_iter=LONG["max_iter"])
        elapsed = time.monotonic() - t0
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert seen == [small]
    assert elapsed < 0.3 + ALLOWED
    assert somri.find_segments(a[:40, :3], b[:40, :3], L=5, T=2, threads=1) == small
