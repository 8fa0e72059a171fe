"""Writes that a time limit never cuts short: a worker process over its
time is ended only once no write of its is under way, so that no partial
or temporary file is left behind. Outside a worker, nothing."""

from __future__ import annotations

import time
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Protocol


class _Board(Protocol):
    def enter_write(self, worker: int) -> bool: ...

    def enter_last_write(self, worker: int) -> bool: ...

    def leave_write(self, worker: int) -> None: ...


# In a worker process: the board it shares with its parent, and its slot.
_worker: tuple[_Board, int] | None = None


def set_worker(board: _Board, slot: int) -> None:
    global _worker
    _worker = (board, slot)


def in_worker() -> bool:
    return _worker is not None


def untimed_to_the_end() -> None:
    """From here to the end of the task (its output written and its result
    sent), the worker is not ended for its time."""
    if _worker is not None:
        board, slot = _worker
        if not board.enter_last_write(slot):
            while True:  # the parent is ending this worker
                time.sleep(1)


@contextmanager
def untimed() -> Iterator[None]:
    """Around writing an output (see the module's note)."""
    if _worker is None:
        yield
        return
    board, slot = _worker
    if not board.enter_write(slot):
        while True:  # the parent is ending this worker
            time.sleep(1)
    try:
        yield
    finally:
        board.leave_write(slot)
