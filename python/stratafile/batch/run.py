"""Running one job per input over a pool, reporting in input order."""

from __future__ import annotations

import sys
import time
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Protocol

from .items import Finish, ItemT, Outcome, Work, finish_one, run_one
from .progress import Progress

if TYPE_CHECKING:
    from concurrent.futures import Future

# The status of a batch: every item went through, or some failed.
EXIT_OK = 0
EXIT_FAILED = 1


class Pool(Protocol):
    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        """Start every item; one future per item, each giving its outcome."""
        ...

    def cancel(self) -> None:
        """Drop the items not started yet and wait for the others."""
        ...

    def close(self) -> None: ...


def local_pool(jobs: int, count: int) -> Pool:
    """Processes for a batch of several documents where forking is safe,
    else threads."""
    from .forked import ProcessPool
    from .threads import ThreadPool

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

    def report(out: Outcome) -> None:
        nonlocal status, failed
        if out.failure is not None:
            status = EXIT_FAILED
            failed += 1
            progress.emit(sys.stderr, str(out.failure))
        on_result(out, progress)

    if pool is None and len(inputs) == 1:
        # One input runs here: no pool to start, nor to import.
        try:
            out = finish_one(finish, inputs[0], run_one(work, inputs[0], None))
            progress.advance(out.path, out.failure is not None)
            report(out)
        finally:
            progress.close()
    else:
        _run_on_pool(inputs, work, jobs, pool, finish, progress, report)
    if not quiet:
        sys.stdout.flush()
        print(summary_line(len(inputs) - failed, failed, time.monotonic() - started), file=sys.stderr)
    return status


def _run_on_pool(inputs: Sequence[ItemT], work: Work[ItemT], jobs: int, pool: Pool | None,
                 finish: Finish[ItemT] | None, progress: Progress,
                 report: Callable[[Outcome], None]) -> None:
    if pool is None:
        from .threads import ThreadPool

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
            report(fut.result())
    except KeyboardInterrupt:
        pool.cancel()
        progress.close()
        raise
    finally:
        pool.close()
        progress.close()


def summary_line(done: int, failed: int, seconds: float) -> str:
    return f"stratafile: {done} done, {failed} failed in {seconds:.2f} s"
