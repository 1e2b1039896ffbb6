"""The executors of a corpus run: the calling thread, a thread pool, a
process pool, a Dask cluster. Each runs the tasks and hands every result to
`finished` on the calling thread."""

from __future__ import annotations

import os
import queue
import sys
import threading
import time
import warnings
from typing import Optional

from .._api import SomriError
from .pair import PairResult, PairTask, _Lazy, _pair_task, _resolve


class _Stopped(Exception):
    """The run cannot go on (no Dask worker left); `reason` says why."""

    def __init__(self, reason: str, remedy: str):
        super().__init__(reason)
        self.reason = reason
        self.remedy = remedy


def _run_task(t: PairTask, images) -> PairResult:
    """Runs a task on the images of its pair (``{name: image}``)."""
    return _pair_task(t.name1, t.name2, images[t.name1], images[t.name2], t.ex1, t.ex2, t.params)


def _pair_of(t) -> tuple:
    """The names of a task's pair (of a task made when dispatched too)."""
    return t.name1, t.name2


def _run_serial(tasks, images, finished):
    for t in tasks:
        finished(_run_task(_resolve(t), images))


class _ThreadPool:
    """The threads of a thread-pool run and what stops them: no further pair
    starts once ``stopped`` is set, and the stop flag ends the searches under
    way (the module polls it). ``busy`` counts the threads inside a pair;
    it is changed, and ``stopped`` read, under one lock, so that once
    stop() has set ``stopped`` no thread can start a pair, even one whose
    start was itself cut short by Ctrl-C."""

    def __init__(self, tasks, images, done):
        from .. import _core

        self._core = _core
        self.todo, self.done, self.images = queue.Queue(), done, images
        for t in tasks:
            self.todo.put(t)
        self.flag = _core._StopFlag()
        self.lock = threading.Condition()
        self.stopped = False
        self.busy = 0
        self.threads = []

    def start(self, n):
        for _ in range(n):
            self.threads.append(threading.Thread(target=self._work, daemon=True, name="somri-corpus"))
            self.threads[-1].start()

    def _next(self):
        with self.lock:
            if self.stopped:
                return None
            try:
                t = self.todo.get_nowait()
            except queue.Empty:
                return None
            self.busy += 1
            return t

    def _work(self):
        self._core._bind_stop(self.flag)
        try:
            while True:
                t = self._next()
                if t is None:
                    return
                try:
                    r = _run_task(_resolve(t), self.images)
                except BaseException as e:  # noqa: BLE001 - the waiting thread must hear of every pair
                    r = PairResult(t.name1, t.name2, None, f"{type(e).__name__}: {e}", "")
                finally:
                    with self.lock:
                        self.busy -= 1
                        self.lock.notify_all()
                self.done.put(r)
        finally:
            self._core._bind_stop(None)

    def stop(self) -> Optional[KeyboardInterrupt]:
        """Stops the pool and waits until no thread is inside a pair, then
        joins the threads. A Ctrl-C that comes meanwhile does not cut this
        short: it is returned."""
        interrupt = None
        while True:
            try:
                with self.lock:
                    self.stopped = True
                    self.flag.set()
                    while self.busy:
                        self.lock.wait(0.1)
                for th in self.threads:
                    while th.is_alive():
                        th.join(0.1)
                return interrupt
            except KeyboardInterrupt as e:
                interrupt = e


def _run_threads(tasks, images, workers, finished):
    """Threads taking pairs from a queue. The calling thread waits in short
    slices, so Ctrl-C reaches it at once. However the wait ends (every pair
    done, Ctrl-C, a result that could not be kept), no further pair starts,
    the searches under way are stopped and the pool's threads joined before
    this returns or raises: no thread of the pool is left inside a search
    when the interpreter exits (one that ends its search during the
    interpreter's finalisation would abort the process)."""
    done = queue.Queue()
    pool = _ThreadPool(tasks, images, done)
    try:
        pool.start(min(workers, len(tasks)))
        for _ in range(len(tasks)):
            while True:
                try:
                    r = done.get(timeout=0.1)
                    break
                except queue.Empty:
                    pass
            finished(r)
    except BaseException:
        pool.stop()  # a second Ctrl-C meanwhile: the first one is on its way
        raise
    interrupt = pool.stop()
    if interrupt is not None:
        raise interrupt


GUARD_HINT = ("a script that calls corpus_search(..., executor='processes') (or the command line's --processes) "
              "must do so under `if __name__ == \"__main__\":`, because each worker process it starts imports "
              "the script again")


def _worker_main(conn, images):
    import signal

    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the parent's to handle
    conn.send(("ready", os.getpid()))
    while True:
        try:
            msg = conn.recv()
        except (EOFError, OSError):
            return
        if msg is None:
            return
        conn.send(("done", _run_task(msg, images)))


def _fork_is_safe() -> bool:
    """Forking copies only the calling thread; it is safe while no other
    Python thread (which might hold a lock) runs."""
    import multiprocessing as mp

    return "fork" in mp.get_all_start_methods() and threading.active_count() == 1


class _Worker:
    def __init__(self, ctx, images):
        self.conn, child = ctx.Pipe()
        self.proc = ctx.Process(target=_worker_main, args=(child, images), daemon=True,
                                name="somri-corpus-worker")
        self.proc.start()
        child.close()
        self.task = None
        self.ready = False

    def stop(self, kill=False):
        try:
            if kill:
                self.proc.kill()
            else:
                self.conn.send(None)
        except (OSError, ValueError):
            pass
        self.proc.join(timeout=None if kill else 5)
        if self.proc.is_alive():
            self.proc.kill()
            self.proc.join()
        self.conn.close()


def _run_processes(tasks, images, workers, finished, start_method=None):
    """A pool of worker processes, one pair at a time each. A worker that
    dies costs only the pair it was running: that pair goes once more to a
    new worker, and is reported as failed when that one dies too."""
    import multiprocessing as mp
    from multiprocessing.connection import wait as mp_wait

    method = start_method or ("fork" if _fork_is_safe() else "spawn")
    ctx = mp.get_context(method)
    need = {n for t in tasks for n in _pair_of(t)}
    imgs = {n: images[n] for n in need}
    pending = list(reversed(tasks))  # popped from the end
    tries = {}
    pool = [_Worker(ctx, imgs) for _ in range(min(workers, len(tasks)))]
    remaining = len(tasks)
    try:
        while remaining:
            for w in pool:
                if w.ready and w.task is None and pending:
                    w.task = _resolve(pending.pop())
                    w.conn.send(w.task)
            by_conn = {w.conn: w for w in pool}
            by_sentinel = {w.proc.sentinel: w for w in pool}
            ready = mp_wait(list(by_conn) + list(by_sentinel), timeout=0.2)
            dead = set()
            for obj in ready:
                w = by_conn.get(obj) or by_sentinel[obj]
                # Every message the worker sent, also just before it ended.
                try:
                    while w not in dead and w.conn.poll():
                        kind, payload = w.conn.recv()
                        if kind == "ready":
                            w.ready = True
                        else:
                            w.task = None
                            remaining -= 1
                            finished(payload)
                except (EOFError, OSError):
                    dead.add(w)
                if obj is w.proc.sentinel:
                    dead.add(w)
            for w in dead:
                pool.remove(w)
                w.stop(kill=True)
                code = w.proc.exitcode
                if not w.ready:
                    raise SomriError(f"a worker process of the pool ended while starting (exit code {code}); "
                                     f"{GUARD_HINT}", "somri:workerStart")
                t = w.task
                how = f"signal {-code}" if code is not None and code < 0 else f"exit code {code}"
                if t is None:
                    pass  # ended between two pairs: nothing lost
                elif tries.setdefault(_pair_of(t), 0) < 1:
                    tries[_pair_of(t)] += 1
                    pending.append(t)
                else:
                    remaining -= 1
                    finished(PairResult(t.name1, t.name2, None, f"the worker process running this pair died "
                                        f"twice ({how}); the pair was retried once on a new worker", ""))
                if pending and len(pool) < workers:
                    pool.append(_Worker(ctx, imgs))
    except BaseException:
        for w in pool:
            w.stop(kill=True)
        raise
    for w in pool:
        w.stop()


def _probe_factory(module):
    """A function run once on every Dask worker before the pairs: it must be
    sent by value (a nested function is), because the point is to find the
    workers that cannot import the package."""

    def probe():
        import sys as _sys

        try:
            import somri as _somri

            mods = list(_somri.available_modules())
            if module not in mods:
                return {"ok": False, "python": _sys.executable,
                        "error": f"its somri package ({_somri.__file__}) has no module {module}"}
            return {"ok": True, "python": _sys.executable, "version": _somri.__version__}
        except Exception as e:  # noqa: BLE001 - reported with the worker's name
            return {"ok": False, "python": _sys.executable, "error": f"cannot import somri ({type(e).__name__}: {e})"}

    return probe


def _worker_recipe(address) -> str:
    here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return (f"`PYTHONPATH={here} {sys.executable} -m distributed.cli.dask_worker {address}` (or `dask worker "
            f"{address}` run from the environment that has the package)")


def _connect_dask(client):
    """A Client of `client` (a Client or a scheduler address) and whether it
    is ours to close."""
    if not isinstance(client, str):
        return client, False
    from distributed import Client

    try:
        return Client(client, timeout=10), True
    except Exception as e:  # noqa: BLE001 - OSError, TimeoutError, ValueError by address and version
        raise SomriError(f"client: cannot reach the Dask scheduler {client!r} ({type(e).__name__}: {e})",
                         "somri:noScheduler") from None


def _check_dask(client, module, wait_for_workers=10.0):
    """Once, before any pair: the scheduler has workers, and every one of
    them can run the pairs (the package imports, same version, the module)."""
    address = client.scheduler.address
    workers = client.scheduler_info()["workers"]
    if not workers:
        try:
            client.wait_for_workers(1, timeout=wait_for_workers)
        except Exception:  # noqa: BLE001 - a timeout, by whatever name the version gives it
            raise SomriError(f"client: no Dask worker is connected to the scheduler {address}; "
                             f"start workers, e.g. {_worker_recipe(address)}", "somri:noWorkers") from None
    probes = client.run(_probe_factory(module), on_error="return")
    version = __import__("somri").__version__
    for w, res in sorted(probes.items()):
        if isinstance(res, BaseException):
            res = {"ok": False, "python": "?", "error": f"{type(res).__name__}: {res}"}
        if res["ok"] and res.get("version") != version:
            res = {"ok": False, "python": res["python"],
                   "error": f"its somri is version {res.get('version')}, this one {version}"}
        if not res["ok"]:
            raise SomriError(f"client: Dask worker {w} (Python {res['python']}): {res['error']}; start the "
                             f"workers from the environment that has the package, e.g. {_worker_recipe(address)}",
                             "somri:workerEnvironment")


# How often a pair whose task or data was lost with a worker is sent again
# (with its data) before it counts as failed.
DASK_RESENDS = 3


def _dask_exception(result):
    """The exception of a Dask result that is not a pair's outcome (a task
    cancelled because its data was lost, a task that killed its workers), or
    None for a pair's outcome."""
    if isinstance(result, BaseException):
        return result
    if isinstance(result, tuple) and len(result) == 3 and isinstance(result[1], BaseException):
        return result[1]  # (type, exception, traceback) of a task that erred
    return None


def _dask_window(client, tasks) -> int:
    """How many tasks are in flight at once. Tasks made when dispatched (a
    top-K run's, which take the cutoff of that moment) go out a few at a
    time: twice the workers' threads."""
    if any(isinstance(t, _Lazy) for t in tasks):
        return 2 * max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
    return len(tasks)


def _no_worker_left(client, wait) -> bool:
    """True when the scheduler has had no worker for `wait` seconds."""
    end = time.monotonic() + wait
    while client.scheduler_info()["workers"] == {}:
        if time.monotonic() >= end:
            return True
        time.sleep(0.1)
    return False


def _dask_failure(e, sends: int) -> Optional[str]:
    """Why a pair whose task ended in `e` (after `sends` sends) failed, or
    None when it is to be sent again (its task or data was lost with a
    worker, fewer than DASK_RESENDS times again)."""
    kind = type(e).__name__
    if "Cancelled" in kind and sends <= DASK_RESENDS:
        return None
    if "Cancelled" in kind:
        return f"its task or data was lost with a worker {sends} times"
    if kind == "KilledWorker":
        return "the workers running it died (the scheduler gave up on the task: KilledWorker)"
    return f"task failed: {kind}: {e}"


class _DaskImages:
    """The images of a run scattered to every worker, once for the whole run
    (a top-K run's first pass and its searches use the same), each under a
    key of its own (not one made from its content): an image scattered under
    the key of one that an earlier pass or run released can be forgotten by
    the scheduler once the release arrives after the new scatter, and the
    scheduler then cancels every task that needs it ("lost data") although
    no worker was lost. Released by ``release()`` at the end of the run."""

    def __init__(self, client, images):
        self.client, self.images, self.futures = client, images, {}

    def get(self, names) -> dict:
        missing = [n for n in names if n not in self.futures]
        if missing:
            fs = self.client.scatter([self.images[n] for n in missing], broadcast=True, hash=False)
            self.futures.update(zip(missing, fs))
        return self.futures

    def release(self):
        futures, self.futures = list(self.futures.values()), {}
        for f in futures:
            try:
                f.release()
            except Exception:  # noqa: BLE001 - a client already closed forgets them anyway
                pass


def _run_dask(client, tasks, images, finished, no_worker_grace=1.0, data=None):
    """One task per pair on the images scattered to every worker. A worker
    that dies can take with it a pair's task and the only copy of an image
    (the scheduler keeps one replica of data that no running task needs):
    the scheduler then cancels every pair that needed it. Such a pair is
    sent again with its data in the task itself, so that it depends on no
    data a worker holds (up to DASK_RESENDS times); a pair whose task the
    scheduler gave up on (it ended the workers that ran it, KilledWorker)
    is reported as failed. ``data``: the run's images scattered
    (:class:`_DaskImages`; None: scattered for these tasks only)."""
    address = client.scheduler.address
    own = data is None
    if own:
        data = _DaskImages(client, images)
    try:
        _dask_pairs(client, address, tasks, images, data.get(sorted({n for t in tasks for n in _pair_of(t)})),
                    finished, no_worker_grace)
    finally:
        if own:
            data.release()


def _dask_pairs(client, address, tasks, images, scattered, finished, no_worker_grace):
    """_run_dask's loop, on the images scattered (``{name: future}``)."""
    from distributed import as_completed

    futures = {}
    sends = {}
    ac = as_completed(with_results=True, raise_errors=False)

    def submit(t, with_data=False):
        t = _resolve(t)
        a, b = _pair_of(t)
        sends[(a, b)] = sends.get((a, b), 0) + 1
        if with_data:
            with warnings.catch_warnings():
                # Dask's advice to scatter large arguments: the point here is not to.
                warnings.filterwarnings("ignore", message="Large object of size")
                f = client.submit(_pair_task, a, b, images[a], images[b], t.ex1, t.ex2, t.params, pure=False)
        else:
            f = client.submit(_pair_task, a, b, scattered[a], scattered[b], t.ex1, t.ex2, t.params, pure=False)
        futures[f] = t
        ac.add(f)

    waiting = list(reversed(tasks))
    window = _dask_window(client, tasks)

    def top_up():
        while waiting and len(futures) < window:
            submit(waiting.pop())

    top_up()
    stopped = _Stopped(f"no Dask worker is left on the scheduler {address}",
                       f"start workers, e.g. {_worker_recipe(address)}, and rerun with --resume (resume=True)")
    next_check = 0.0
    try:
        while not ac.is_empty() or waiting:
            if ac.has_ready():
                for f, result in ac.next_batch(block=False):
                    t = futures.pop(f)
                    f.release()
                    e = _dask_exception(result)
                    if e is not None:
                        # The scheduler cancels the tasks of workers that leave:
                        # with none left the run cannot go on.
                        if _no_worker_left(client, no_worker_grace):
                            raise stopped from None
                        why = _dask_failure(e, sends[_pair_of(t)])
                        if why is None:
                            submit(t, with_data=True)
                            continue
                        result = PairResult(t.name1, t.name2, None, why, "")
                    finished(result)
                    top_up()
                continue
            time.sleep(0.05)
            now = time.monotonic()
            if now >= next_check:  # tasks wait for workers that never come
                next_check = now + 1.0
                if _no_worker_left(client, 0.0) and _no_worker_left(client, no_worker_grace):
                    raise stopped
    finally:
        if futures:
            client.cancel(list(futures))
