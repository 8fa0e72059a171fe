"""Running one job per input over a pool, reporting in input order."""

from __future__ import annotations

import os
import sys
from collections.abc import Callable, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Protocol, TypeVar

from .errors import EXIT_FAILED, EXIT_OK, Failure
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
        return Outcome(path, failure=Failure(path, f"{type(e).__name__}: {e}"))


def run_one(work: Work[ItemT], item: ItemT, threads: int | None) -> Outcome:
    """`work` on one item as an outcome: it never raises but to interrupt."""
    if item.skipped is not None:
        return Outcome(item.path, failure=Failure(item.path, item.skipped))
    return _attempt(item.path, lambda: work(item, threads))


def finish_one(finish: Finish[ItemT] | None, item: ItemT, out: Outcome) -> Outcome:
    if finish is None or out.failure is not None:
        return out
    return _attempt(item.path, lambda: finish(item, out.value))


def run_chunk(items: Sequence[ItemT], work: Work[ItemT], threads: int | None) -> list[Outcome]:
    """Several items in one task, for pools where a task costs more than a
    small document."""
    return [run_one(work, item, threads) for item in items]


class Pool(Protocol):
    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        """Start every item; one future per item, each giving its outcome."""
        ...

    def cancel(self) -> None:
        """Drop the items not started yet and wait for the others."""
        ...

    def close(self) -> None: ...


class LocalPool:
    """Threads of this process: the reader drops the interpreter lock while it
    decodes, and Pillow while it resizes and compresses, so threads scale
    with the cores where processes would pay for pickling every image."""

    def __init__(self, jobs: int, count: int) -> None:
        jobs = max(1, min(jobs, count)) if count else 1
        # Parallel files already fill the cores; don't multiply threads.
        # Passed per load so the caller's library-wide setting is never touched.
        self.threads = max(1, (os.cpu_count() or 1) // jobs) if jobs > 1 else None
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


def run_batch(inputs: Sequence[ItemT], work: Work[ItemT], jobs: int,
              on_result: Callable[[Outcome, Progress], None], quiet: bool = False,
              pool: Pool | None = None, finish: Finish[ItemT] | None = None) -> int:
    """Run `work(item, threads)` and then `finish(item, value)` on every input,
    report results in input order and return the exit status. Skipped inputs
    are failures without any work.

    `pool` runs the items, by default `jobs` threads of this process (each
    decode then gets its share of the cores as `threads`). `quiet` hides the
    progress bar.
    """
    progress = Progress(len(inputs), sys.stderr, enabled=False if quiet else None)
    status = EXIT_OK
    if pool is None:
        pool = LocalPool(jobs, len(inputs))

    def finished(fut: Future[Outcome]) -> None:
        if not fut.cancelled():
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
                progress.emit(sys.stderr, str(out.failure))
            on_result(out, progress)
    except KeyboardInterrupt:
        pool.cancel()
        progress.close()
        raise
    finally:
        pool.close()
        progress.close()
    return status
