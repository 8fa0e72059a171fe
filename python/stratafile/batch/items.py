"""What a batch works on and what comes of each item: a value, or the
failure of that one input."""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Protocol, TypeVar

if TYPE_CHECKING:
    from concurrent.futures import Future


# Plain classes, not dataclasses: importing dataclasses costs more than
# `stratafile info` on a small document.


class Failure(Exception):
    """One input that could not be processed.

    `code` is the document's status code when the reader reported one, and
    None when the file never opened (the reader gives no code then) or the
    failure is on the output side.
    """

    def __init__(self, path: str, message: str, code: int | None = None) -> None:
        super().__init__(path, message, code)
        self.path = path
        self.message = message
        self.code = code

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Failure):
            return NotImplemented
        return (self.path, self.message, self.code) == (other.path, other.message, other.code)

    def __repr__(self) -> str:
        return f"Failure(path={self.path!r}, message={self.message!r}, code={self.code!r})"

    @property
    def reason(self) -> str:
        """The line without the path: what went wrong with this input."""
        if self.code is None:
            return self.message
        return f"code {self.code}: {self.message}"

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}"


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


class Outcome:
    __slots__ = ("path", "value", "failure")

    def __init__(self, path: str, value: Any = None, failure: Failure | None = None) -> None:
        self.path = path
        self.value = value
        self.failure = failure

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Outcome):
            return NotImplemented
        return (self.path, self.value, self.failure) == (other.path, other.value, other.failure)

    def __repr__(self) -> str:
        return f"Outcome(path={self.path!r}, value={self.value!r}, failure={self.failure!r})"


def _attempt(path: str, call: Callable[[], Any]) -> Outcome:
    try:
        return Outcome(path, value=call())
    except Failure as f:
        return Outcome(path, failure=f)
    except Exception as e:
        return failed_outcome(path, e)


def failed_outcome(path: str, error: BaseException) -> Outcome:
    """An item failed by an error that is not a Failure of its own."""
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
                make: Callable[[], Future[Outcome]] | None = None) -> tuple[list[Future[Outcome]],
                                                                              list[int]]:
    """A future per item from `make` (plain futures by default), those of
    skipped items already done (they never leave this process), and the
    indices of the items to run."""
    if make is None:
        from concurrent.futures import Future

        make = Future
    futures = [make() for _ in items]
    todo = []
    for i, item in enumerate(items):
        if item.skipped is None:
            todo.append(i)
        else:
            futures[i].set_result(run_one(work, item, None))
    return futures, todo


def thread_share(jobs: int) -> int | None:
    """Decode threads for each of `jobs` files running at once."""
    # Parallel files already fill the cores; don't multiply threads. Passed
    # per load so the caller's library-wide setting is never touched.
    return max(1, (os.cpu_count() or 1) // jobs) if jobs > 1 else None
