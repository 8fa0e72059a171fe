"""A batch on threads of this process."""

from __future__ import annotations

from collections.abc import Sequence
from concurrent.futures import Future, ThreadPoolExecutor

from .items import Finish, ItemT, Outcome, Work, finish_one, run_one, thread_share


class ThreadPool:
    """Threads of this process. The reader drops the interpreter lock while it
    decodes, but Pillow's resizing and most of its encoders, and the code
    around them, hold it for part of each document: enough for cheap
    documents, as those of `info`."""

    def __init__(self, jobs: int, count: int) -> None:
        jobs = max(1, min(jobs, count)) if count else 1
        self.threads = thread_share(jobs)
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
