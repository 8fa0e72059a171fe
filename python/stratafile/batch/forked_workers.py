"""Processes forked for one batch. They inherit what the batch works on, so
nothing is sent to them: each takes the next chunk of indices from a counter
it shares with the others, and only results come back, over a pipe of its
own. The thread that waits for the results reads the pipes."""

from __future__ import annotations

import fcntl
import mmap
import os
import selectors
import signal
import struct
import sys
import threading
import warnings
from collections.abc import Callable
from concurrent.futures import BrokenExecutor
from typing import Any

# One message from a worker: the index, the length of the result, the result.
_HEADER = struct.Struct("<II")
_WORD = struct.Struct("<q")


class BrokenProcessPool(BrokenExecutor):
    """A worker ended without giving the results of the indices it held."""


class _Board:
    """Memory shared with the workers: whether to stop, the next chunk to
    hand out and the chunk each worker took last. A record lock of the
    kernel's guards the hand-out; it is dropped with a worker that dies
    holding it."""

    _STOP, _NEXT, _HELD = 0, 1, 2

    def __init__(self, workers: int) -> None:
        size = _WORD.size * (self._HELD + workers)
        if hasattr(os, "memfd_create"):
            self._fd = os.memfd_create("stratafile-pool", os.MFD_CLOEXEC)
        else:
            import tempfile  # only here: it is slow to import

            with tempfile.TemporaryFile() as f:
                self._fd = os.dup(f.fileno())
        os.ftruncate(self._fd, size)
        self._memory = mmap.mmap(self._fd, size)
        for worker in range(workers):
            self._set(self._HELD + worker, -1)

    def _get(self, word: int) -> int:
        return int(_WORD.unpack_from(self._memory, word * _WORD.size)[0])

    def _set(self, word: int, value: int) -> None:
        _WORD.pack_into(self._memory, word * _WORD.size, value)

    def claim(self, worker: int) -> int:
        """The next chunk, noted as this worker's."""
        fcntl.lockf(self._fd, fcntl.LOCK_EX)
        try:
            chunk = self._get(self._NEXT)
            self._set(self._NEXT, chunk + 1)
            # Noted after the count moves on: a worker dying between the two
            # loses the chunk (failed at the end), rather than two running it.
            self._set(self._HELD + worker, chunk)
        finally:
            fcntl.lockf(self._fd, fcntl.LOCK_UN)
        return chunk

    def held(self, worker: int) -> int:
        return self._get(self._HELD + worker)

    def stop(self) -> None:
        self._set(self._STOP, 1)

    @property
    def stopped(self) -> bool:
        return self._get(self._STOP) != 0

    def close(self) -> None:
        self._memory.close()
        os.close(self._fd)


class _Worker:
    """A worker as its parent knows it: where it notes its chunk, its
    process, its pipe, and what came of a message not whole yet."""

    __slots__ = ("slot", "pid", "fd", "received")

    def __init__(self, slot: int, pid: int, fd: int) -> None:
        self.slot, self.pid, self.fd = slot, pid, fd
        self.received = bytearray()


# State of a worker process: whether a task is in hand, and whether it was
# asked to end.
_busy = False
_ending = False


def _end_between_tasks(signum: int, frame: Any) -> None:
    # A worker told to end that is writing a thumbnail finishes it first, so
    # that no temporary file is left.
    global _ending
    _ending = True
    if not _busy:
        os._exit(128 + signum)


def _flush_std_streams() -> None:
    # Before a fork, so that a child does not write again what this process
    # had buffered; in a child before it ends, as it skips the interpreter's
    # own ending.
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except (OSError, ValueError):
            pass


def _send(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _ended(status: int) -> str:
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = f"signal {-code}"
        return f"a worker process was killed by {name}"
    return f"a worker process ended abruptly with status {code}"


class ForkedWorkers:
    """Runs `task(i)`, which gives bytes, for every i in range(count) on up
    to `jobs` processes forked from this one, handing out `chunk` indices at
    a time to whichever process asks first.

    Nothing runs in the background here: `pump` reads the pipes and gives
    each result to `done(i, data)`, an index whose worker died to
    `failed(i, error)` and one left undone because the batch was stopped to
    `dropped(i)`. Every index has had exactly one of the three once
    `running` is false, as it is when `wait` returns."""

    def __init__(self, jobs: int, chunk: int, done: Callable[[int, bytes], None],
                 failed: Callable[[int, BaseException], None],
                 dropped: Callable[[int], None]) -> None:
        self._jobs = max(1, jobs)
        self._chunk = max(1, chunk)
        self._done, self._failed, self._dropped = done, failed, dropped
        self._task: Callable[[int], bytes] = lambda i: b""
        self._count = 0
        self._settled = bytearray()
        self._workers: list[_Worker] = []
        self._board: _Board | None = None
        self._selector: selectors.BaseSelector | None = None

    def start(self, task: Callable[[int], bytes], count: int) -> None:
        """Fork the workers for `count` indices; once only."""
        assert self._board is None and not self._workers, "already started"
        if count == 0:
            return
        self._task, self._count = task, count
        self._settled = bytearray(count)
        self._jobs = min(self._jobs, -(-count // self._chunk))
        self._board = _Board(self._jobs)
        _flush_std_streams()
        # A Ctrl-C while forking waits until every child is known, then
        # raises as usual.
        deferred: list[int] = []
        before = None
        if threading.current_thread() is threading.main_thread():
            # None: a handler set outside Python, which cannot be put back.
            if signal.getsignal(signal.SIGINT) is not None:
                before = signal.signal(signal.SIGINT, lambda signum, frame: deferred.append(signum))
        try:
            self._fork_all()
        finally:
            if before is not None:
                signal.signal(signal.SIGINT, before)
            if self._workers:
                self._selector = selectors.DefaultSelector()
                for worker in self._workers:
                    self._selector.register(worker.fd, selectors.EVENT_READ, worker)
            else:
                self._board.close()
                self._board = None
        if deferred:
            signal.raise_signal(signal.SIGINT)

    def _fork_all(self) -> None:
        with warnings.catch_warnings():
            # The only other threads here are the decoder's idle pool, which a
            # forked child replaces with its own.
            warnings.filterwarnings("ignore", message=r"This process .* is multi-threaded, use of fork\(\)",
                                    category=DeprecationWarning)
            for slot in range(self._jobs):
                try:
                    read_fd, write_fd = os.pipe()
                    try:
                        pid = os.fork()
                    except OSError:
                        os.close(read_fd)
                        os.close(write_fd)
                        raise
                except OSError:
                    if not self._workers:
                        raise
                    break  # out of processes or descriptors: fewer workers
                if pid == 0:
                    self._serve(slot, read_fd, write_fd)  # never returns
                os.close(write_fd)
                self._workers.append(_Worker(slot, pid, read_fd))

    def _serve(self, slot: int, read_fd: int, write_fd: int) -> None:
        status = 1
        try:
            # Ctrl-C reaches every process of the terminal's group: the batch
            # stops from the parent alone, without a traceback from each worker.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, _end_between_tasks)
            os.close(read_fd)
            for worker in self._workers:
                os.close(worker.fd)
            status = self._run(slot, write_fd)
        except BrokenPipeError:
            pass  # the parent is gone
        except BaseException:
            import traceback

            traceback.print_exc()
        finally:
            _flush_std_streams()
            os._exit(status)

    def _run(self, slot: int, write_fd: int) -> int:
        """A worker's loop; its exit status."""
        global _busy
        board, count, size = self._board, self._count, self._chunk
        assert board is not None
        while not board.stopped:
            start = board.claim(slot) * size
            if start >= count:
                break
            for i in range(start, min(count, start + size)):
                if board.stopped:
                    break  # the batch is interrupted and will not look at the rest
                _busy = True
                try:
                    data = self._task(i)
                    _send(write_fd, _HEADER.pack(i, len(data)) + data)
                finally:
                    _busy = False
                if _ending:
                    return 128 + signal.SIGTERM
        return 0

    @property
    def running(self) -> bool:
        """Whether some worker has not ended yet."""
        return self._selector is not None

    def pump(self, timeout: float | None = None) -> None:
        """Take what the workers have sent, after waiting up to `timeout`
        seconds (None: as long as it takes) for something to come, and
        settle the indices it completes."""
        selector = self._selector
        if selector is None:
            return
        for key, _ in selector.select(timeout):
            worker = key.data
            data = os.read(worker.fd, 1 << 16)
            if data:
                self._take(worker, data)
            else:
                selector.unregister(worker.fd)
                self._end(worker)
        if not selector.get_map():
            selector.close()
            self._selector = None
            self._settle_rest()

    def _take(self, worker: _Worker, data: bytes) -> None:
        received = worker.received
        received += data
        start = 0
        while len(received) - start >= _HEADER.size:
            i, length = _HEADER.unpack_from(received, start)
            end = start + _HEADER.size + length
            if len(received) < end:
                break
            self._settle(i, self._done, bytes(received[start + _HEADER.size:end]))
            start = end
        del received[:start]

    def _end(self, worker: _Worker) -> None:
        """A worker's pipe is closed: reap it, and fail what it held undone."""
        os.close(worker.fd)
        worker.fd = -1
        _, status = os.waitpid(worker.pid, 0)
        assert self._board is not None
        chunk = self._board.held(worker.slot)
        if chunk < 0 or self._board.stopped:
            return
        error = BrokenProcessPool(_ended(status))
        for i in range(chunk * self._chunk, min(self._count, (chunk + 1) * self._chunk)):
            self._settle(i, self._failed, error)

    def _settle_rest(self) -> None:
        # Every worker has ended: what is left was in a chunk whose worker
        # died before noting it, or was never handed out.
        assert self._board is not None
        stopped = self._board.stopped
        self._board.close()
        self._board = None
        error = BrokenProcessPool("every worker process ended before running it")
        for i in range(self._count):
            if stopped:
                self._settle(i, self._dropped)
            else:
                self._settle(i, self._failed, error)

    def _settle(self, i: int, settle: Callable[..., None], *args: Any) -> None:
        if not self._settled[i]:
            self._settled[i] = 1
            settle(i, *args)

    def stop(self) -> None:
        """Hand out nothing more; the workers end after the task in hand."""
        if self._board is not None:
            self._board.stop()

    def wait(self) -> None:
        """Until every worker has ended and every index is settled."""
        while self._selector is not None:
            self.pump()
