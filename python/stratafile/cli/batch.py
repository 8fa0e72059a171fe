"""Running one job per input over a pool, reporting in input order."""

from __future__ import annotations

import os
import pickle
import sys
import threading
import time
from collections.abc import Callable, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Protocol, TypeVar

from .errors import EXIT_FAILED, EXIT_OK, Failure
from .forkpool import ForkedWorkers
from .progress import Progress


class Item(Protocol):
    """What a batch works on: an input, and why it is failed without any
    work (a file that is not regular, an output that exists), if it is."""

    @property
    def path(self) -> str: ...

    @property
    def skipped(self) -> str | None: ...


ItemT = TypeVar("ItemT", bound=Item)

# `work(item, threads)` makes the result where the pool runs it; `finish(item,
# value)` completes it where the outputs are written (on a cluster, here).
Work = Callable[[ItemT, int | None], Any]
Finish = Callable[[ItemT, Any], Any]


@dataclass
class Outcome:
    path: str
    value: Any = None
    failure: Failure | None = None


def _attempt(path: str, call: Callable[[], Any]) -> Outcome:
    try:
        return Outcome(path, value=call())
    except Failure as f:
        return Outcome(path, failure=f)
    except Exception as e:
        return _failed(path, e)


def _failed(path: str, error: BaseException) -> Outcome:
    return Outcome(path, failure=Failure(path, f"{type(error).__name__}: {error}"))


def run_one(work: Work[ItemT], item: ItemT, threads: int | None) -> Outcome:
    """`work` on one item as an outcome: it never raises but to interrupt."""
    if item.skipped is not None:
        return Outcome(item.path, failure=Failure(item.path, item.skipped))
    return _attempt(item.path, lambda: work(item, threads))


def finish_one(finish: Finish[ItemT] | None, item: ItemT, out: Outcome) -> Outcome:
    if finish is None or out.failure is not None:
        return out
    return _attempt(item.path, lambda: finish(item, out.value))


def run_chunk(items: Sequence[ItemT], work: Work[ItemT], threads: int | None,
              finish: Finish[ItemT] | None = None) -> list[Outcome]:
    """Several items in one task, for pools where a task costs more than a
    small document."""
    return [finish_one(finish, item, run_one(work, item, threads)) for item in items]


def chunk_size(count: int, workers: int, most: int = 16) -> int:
    """Items per task: enough to spread a task's fixed cost over several
    small documents, few enough to leave some tasks per worker for the load
    to stay balanced."""
    return max(1, min(most, count // (4 * max(1, workers))))


def start_items(items: Sequence[ItemT], work: Work[ItemT],
                make: Callable[[], Future[Outcome]] = Future) -> tuple[list[Future[Outcome]],
                                                                       list[int]]:
    """A future per item from `make`, those of skipped items already done
    (they never leave this process), and the indices of the items to run."""
    futures = [make() for _ in items]
    todo = []
    for i, item in enumerate(items):
        if item.skipped is None:
            todo.append(i)
        else:
            futures[i].set_result(run_one(work, item, None))
    return futures, todo


class Pool(Protocol):
    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        """Start every item; one future per item, each giving its outcome."""
        ...

    def cancel(self) -> None:
        """Drop the items not started yet and wait for the others."""
        ...

    def close(self) -> None: ...


def _share(jobs: int) -> int | None:
    # Parallel files already fill the cores; don't multiply threads. Passed
    # per load so the caller's library-wide setting is never touched.
    return max(1, (os.cpu_count() or 1) // jobs) if jobs > 1 else None


class ThreadPool:
    """Threads of this process. The reader drops the interpreter lock while it
    decodes, but Pillow's resizing and most of its encoders, and the code
    around them, hold it for part of each document: enough for cheap
    documents, as those of `info`."""

    def __init__(self, jobs: int, count: int) -> None:
        jobs = max(1, min(jobs, count)) if count else 1
        self.threads = _share(jobs)
        self._executor = ThreadPoolExecutor(max_workers=jobs)

    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        def both(item: ItemT) -> Outcome:
            return finish_one(finish, item, run_one(work, item, self.threads))

        return [self._executor.submit(both, item) for item in items]

    def cancel(self) -> None:
        self._executor.shutdown(wait=True, cancel_futures=True)

    def close(self) -> None:
        self._executor.shutdown(wait=True)


class ProcessPool:
    """Processes forked from this one, each running whole items, so that the
    parts of a document's work that hold the interpreter lock (about a
    millisecond of resizing, encoding and bookkeeping for a small document)
    overlap instead of taking turns. The processes inherit the items, `work`
    and `finish`; outcomes come back pickled, read by the thread that waits
    for them."""

    def __init__(self, jobs: int, count: int) -> None:
        self.jobs = max(1, min(jobs, count))
        self.threads = _share(self.jobs)
        self._workers: ForkedWorkers | None = None

    @staticmethod
    def available() -> bool:
        # macOS system libraries do not survive a fork. A fork while other
        # threads run can leave a lock held forever in the child (Python
        # warns of it): a program that runs the command beside threads of
        # its own gets threads.
        return (hasattr(os, "fork") and sys.platform != "darwin"
                and threading.active_count() == 1)

    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        if self._workers is not None:
            raise RuntimeError("a process pool runs one batch at a time")
        threads = self.threads

        def task(i: int) -> bytes:
            item = items[todo[i]]
            out: Outcome | BaseException
            try:
                out = finish_one(finish, item, run_one(work, item, threads))
            except BaseException as e:
                out = e  # an interrupt, raised where the batch waits
            try:
                return pickle.dumps(out, pickle.HIGHEST_PROTOCOL)
            except Exception as e:
                return pickle.dumps(_failed(item.path, e), pickle.HIGHEST_PROTOCOL)

        def done(i: int, data: bytes) -> None:
            try:
                out = pickle.loads(data)
            except Exception as e:
                out = _failed(items[todo[i]].path, e)
            if isinstance(out, BaseException):
                futures[todo[i]].set_exception(out)
            else:
                futures[todo[i]].set_result(out)

        def failed(i: int, error: BaseException) -> None:
            futures[todo[i]].set_result(_failed(items[todo[i]].path, error))

        def dropped(i: int) -> None:
            futures[todo[i]].cancel()

        # Handing out an item costs a few microseconds: one at a time keeps
        # the last documents spread over the workers, and a worker that dies
        # takes only the document in hand with it.
        workers = ForkedWorkers(self.jobs, 1, done, failed, dropped)
        futures, todo = start_items(items, work, lambda: _Pumped(workers))
        self._workers = workers
        workers.start(task, len(todo))
        return futures

    def cancel(self) -> None:
        if self._workers is not None:
            self._workers.stop()
        self.close()

    def close(self) -> None:
        if self._workers is not None:
            self._workers.wait()
            self._workers = None


class _Pumped(Future[Outcome]):
    """The future of an item on forked workers: waiting for it reads what
    the workers sent, and completes whichever futures that finishes."""

    def __init__(self, workers: ForkedWorkers) -> None:
        super().__init__()
        self._workers = workers

    def _pump(self, timeout: float | None) -> float | None:
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self.done() and self._workers.running:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            self._workers.pump(left)
        return None if self.done() else 0

    def result(self, timeout: float | None = None) -> Outcome:
        return super().result(self._pump(timeout))

    def exception(self, timeout: float | None = None) -> BaseException | None:
        return super().exception(self._pump(timeout))


def local_pool(jobs: int, count: int) -> Pool:
    """Processes for a batch of several documents where forking is safe,
    else threads."""
    if ProcessPool.available() and min(jobs, count) > 1:
        return ProcessPool(jobs, count)
    return ThreadPool(jobs, count)


def run_batch(inputs: Sequence[ItemT], work: Work[ItemT], jobs: int,
              on_result: Callable[[Outcome, Progress], None], quiet: bool = False,
              pool: Pool | None = None, finish: Finish[ItemT] | None = None) -> int:
    """Run `work(item, threads)` and then `finish(item, value)` on every input,
    report results in input order and return the exit status. Skipped inputs
    are failures without any work. The batch ends with one summary line on
    stderr: files done, failed, time.

    `pool` runs the items, by default `jobs` threads of this process (each
    decode then gets its share of the cores as `threads`); see `local_pool`
    for processes. `quiet` hides the progress bar and the summary.
    """
    started = time.monotonic()
    failed = 0
    progress = Progress(len(inputs), sys.stderr, enabled=False if quiet else None)
    status = EXIT_OK
    if pool is None:
        pool = ThreadPool(jobs, len(inputs))

    def finished(fut: Future[Outcome]) -> None:
        # An interrupt is raised where the batch waits, not in a pool's thread.
        if not fut.cancelled() and fut.exception() is None:
            out = fut.result()
            progress.advance(out.path, out.failure is not None)

    try:
        futures = pool.map(work, inputs, finish)
        for fut in futures:
            fut.add_done_callback(finished)
        for fut in futures:
            out = fut.result()
            if out.failure is not None:
                status = EXIT_FAILED
                failed += 1
                progress.emit(sys.stderr, str(out.failure))
            on_result(out, progress)
    except KeyboardInterrupt:
        pool.cancel()
        progress.close()
        raise
    finally:
        pool.close()
        progress.close()
    if not quiet:
        sys.stdout.flush()
        print(summary_line(len(inputs) - failed, failed, time.monotonic() - started), file=sys.stderr)
    return status


def summary_line(done: int, failed: int, seconds: float) -> str:
    return f"stratafile: {done} done, {failed} failed in {seconds:.2f} s"
