"""A batch on processes forked from this one."""

from __future__ import annotations

import os
import pickle
import sys
import threading
import time
from collections.abc import Sequence
from concurrent.futures import Future

from .forked_workers import ForkedWorkers, LimitPassed
from .items import (Failure, Finish, ItemT, Outcome, Work, failed_outcome, finish_one, run_one,
                    start_items, thread_share)
from .limits import NO_LIMITS, Limits
from .write_guard import untimed_to_the_end


class ProcessPool:
    """Processes forked from this one, each running whole items, so that the
    parts of a document's work that hold the interpreter lock (about a
    millisecond of resizing, encoding and bookkeeping for a small document)
    overlap instead of taking turns. The processes inherit the items, `work`
    and `finish`; outcomes come back pickled, read by the thread that waits
    for them.

    `limits` (see Limits) bound each document: one over its time fails with
    a line saying so and its worker is replaced; one over the memory limit
    fails with a line, and the batch goes on."""

    def __init__(self, jobs: int, count: int, limits: Limits = NO_LIMITS) -> None:
        self.jobs = max(1, min(jobs, count))
        self.threads = thread_share(self.jobs)
        self.limits = limits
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
        threads, limits = self.threads, self.limits

        def task(i: int) -> bytes:
            item = items[todo[i]]
            out: Outcome | BaseException
            try:
                out = run_one(work, item, threads)
                if finish is not None:
                    # The output is written whole once begun, and then reported.
                    untimed_to_the_end()
                out = finish_one(finish, item, out)
                if limits.memory is not None:
                    out = _named_memory_failure(out, limits)
            except BaseException as e:
                out = e  # an interrupt, raised where the batch waits
            try:
                return pickle.dumps(out, pickle.HIGHEST_PROTOCOL)
            except Exception as e:
                return pickle.dumps(failed_outcome(item.path, e), pickle.HIGHEST_PROTOCOL)

        def done(i: int, data: bytes) -> None:
            try:
                out = pickle.loads(data)
            except Exception as e:
                out = failed_outcome(items[todo[i]].path, e)
            if isinstance(out, BaseException):
                futures[todo[i]].set_exception(out)
            else:
                futures[todo[i]].set_result(out)

        def failed(i: int, error: BaseException) -> None:
            path = items[todo[i]].path
            if isinstance(error, LimitPassed):
                futures[todo[i]].set_result(Outcome(path, failure=Failure(path, str(error))))
            else:
                futures[todo[i]].set_result(failed_outcome(path, error))

        def dropped(i: int) -> None:
            futures[todo[i]].cancel()

        # Handing out an item costs a few microseconds: one at a time keeps
        # the last documents spread over the workers, and a worker that dies
        # takes only the document in hand with it.
        workers = ForkedWorkers(self.jobs, 1, done, failed, dropped, self.limits)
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


# The reader's code for an error of no kind of its own, which is what an
# allocation that fails inside it gives.
_UNKNOWN_ERROR = -1


def _named_memory_failure(out: Outcome, limits: Limits) -> Outcome:
    """A document that ran out of memory under the limit says so."""
    failure = out.failure
    if failure is None:
        return out
    if failure.message.startswith("MemoryError"):
        what = "out of memory"
    elif failure.code == _UNKNOWN_ERROR:
        what = failure.reason
    else:
        return out
    return Outcome(out.path, failure=Failure(failure.path, limits.under_memory_limit(what)))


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
