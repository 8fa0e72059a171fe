"""Running one job per input over a thread pool, reporting in input order."""

from __future__ import annotations

import os
import sys
import time
from collections.abc import Callable, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, TypeVar

from .errors import EXIT_FAILED, EXIT_OK, Failure
from .inputs import Input
from .progress import Progress

T = TypeVar("T")


@dataclass
class Outcome:
    path: str
    value: Any = None
    failure: Failure | None = None


def run_batch(inputs: Sequence[Input], work: Callable[[str, int | None], T], jobs: int,
              on_result: Callable[[Outcome, Progress], None], quiet: bool = False) -> int:
    """Run `work(path, threads)` on every input over a thread pool (the reader
    drops the interpreter lock while decoding), report results in input order
    and return the exit status. Skipped inputs are failures without any work.
    The batch ends with one summary line on stderr: files done, failed, time.

    `threads` is the thread count for each decode in the batch, None to leave
    it to the module's setting. `quiet` hides the progress bar and the summary.
    """
    started = time.monotonic()
    failed = 0
    progress = Progress(len(inputs), sys.stderr, enabled=False if quiet else None)
    jobs = max(1, min(jobs, len(inputs))) if inputs else 1
    status = EXIT_OK
    # Parallel files already fill the cores; don't multiply threads. Passed
    # per call so the caller's library-wide setting is never touched.
    threads = max(1, (os.cpu_count() or 1) // jobs) if jobs > 1 else None

    def run(item: Input) -> Outcome:
        path = item.path
        if item.skipped is not None:
            return Outcome(path, failure=Failure(path, item.skipped))
        try:
            return Outcome(path, value=work(path, threads))
        except Failure as f:
            return Outcome(path, failure=f)
        except Exception as e:
            return Outcome(path, failure=Failure(path, f"{type(e).__name__}: {e}"))

    def finished(fut: Future[Outcome]) -> None:
        if not fut.cancelled():
            out = fut.result()
            progress.advance(out.path, out.failure is not None)

    executor = ThreadPoolExecutor(max_workers=jobs)
    try:
        futures = []
        for item in inputs:
            fut = executor.submit(run, item)
            fut.add_done_callback(finished)
            futures.append(fut)
        for fut in futures:
            out = fut.result()
            if out.failure is not None:
                status = EXIT_FAILED
                failed += 1
                progress.emit(sys.stderr, str(out.failure))
            on_result(out, progress)
    except KeyboardInterrupt:
        executor.shutdown(wait=True, cancel_futures=True)
        progress.close()
        raise
    finally:
        executor.shutdown(wait=True)
        progress.close()
    if not quiet:
        sys.stdout.flush()
        print(summary_line(len(inputs) - failed, failed, time.monotonic() - started), file=sys.stderr)
    return status


def summary_line(done: int, failed: int, seconds: float) -> str:
    return f"stratafile: {done} done, {failed} failed in {seconds:.2f} s"
