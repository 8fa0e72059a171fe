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
import time
import warnings
from collections.abc import Callable, Iterator
from concurrent.futures import BrokenExecutor
from contextlib import contextmanager
from typing import Any

from . import write_guard
from .limits import NO_LIMITS, Limits, limit_address_space

# One message from a worker: the index, the length of the result, the result.
_HEADER = struct.Struct("<II")
_WORD = struct.Struct("<q")
# How often the parent looks for a worker's task beginning, when a time limit
# applies and no task in hand is timed yet.
_IDLE_LOOK = 0.05
# ... and for a worker past its time that is still writing an output.
_WRITE_LOOK = 0.01
# The count of writes under way once a task's last write has begun.
_UNTIL_THE_END = 1 << 40


class BrokenProcessPool(BrokenExecutor):
    """A worker ended without giving the results of the indices it held."""


class LimitPassed(BrokenProcessPool):
    """A worker was ended, or died, for passing a limit of its task's (time,
    or memory as far as can be told); the message says which."""


class _Board:
    """Memory shared with the workers: whether to stop, the next chunk to
    hand out and, for each worker, the chunk it took last, the index in hand
    and when it began (0: not timed), how many of its threads are writing
    an output, and whether it is to be ended. A record lock of the kernel's
    guards the hand-out and the writes' count; it is dropped with a worker
    that dies holding it."""

    _STOP, _NEXT, _WORKERS = 0, 1, 2
    _HELD, _CURRENT, _STARTED, _WRITING, _ENDING = range(5)
    _RECORD = 5

    def __init__(self, workers: int) -> None:
        self._threads = threading.Lock()  # a record lock does not exclude a process's own threads
        size = _WORD.size * (self._WORKERS + self._RECORD * workers)
        if hasattr(os, "memfd_create"):
            self._fd = os.memfd_create("stratafile-pool", os.MFD_CLOEXEC)
        else:
            import tempfile  # only here: it is slow to import

            with tempfile.TemporaryFile() as f:
                self._fd = os.dup(f.fileno())
        os.ftruncate(self._fd, size)
        self._memory = mmap.mmap(self._fd, size)
        for worker in range(workers):
            self.reset(worker)

    def _get(self, word: int) -> int:
        return int(_WORD.unpack_from(self._memory, word * _WORD.size)[0])

    def _set(self, word: int, value: int) -> None:
        _WORD.pack_into(self._memory, word * _WORD.size, value)

    def _word(self, worker: int, field: int) -> int:
        return self._WORKERS + self._RECORD * worker + field

    @contextmanager
    def _locked(self) -> Iterator[None]:
        with self._threads:
            fcntl.lockf(self._fd, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.lockf(self._fd, fcntl.LOCK_UN)

    def reset(self, worker: int) -> None:
        """A fresh record, for a worker forked in this slot."""
        for field, value in ((self._HELD, -1), (self._CURRENT, -1), (self._STARTED, 0),
                             (self._WRITING, 0), (self._ENDING, 0)):
            self._set(self._word(worker, field), value)

    def claim(self, worker: int) -> int:
        """The next chunk, noted as this worker's."""
        with self._locked():
            chunk = self._get(self._NEXT)
            self._set(self._NEXT, chunk + 1)
            # Noted after the count moves on: a worker dying between the two
            # loses the chunk (failed at the end), rather than two running it.
            self._set(self._word(worker, self._HELD), chunk)
        return chunk

    def held(self, worker: int) -> int:
        return self._get(self._word(worker, self._HELD))

    def handed_out(self) -> int:
        """Chunks handed out so far (and asked for past the end)."""
        return self._get(self._NEXT)

    def begin(self, worker: int, index: int, timed: bool) -> None:
        self._set(self._word(worker, self._STARTED), time.monotonic_ns() if timed else 0)
        self._set(self._word(worker, self._CURRENT), index)

    def end(self, worker: int) -> None:
        self._set(self._word(worker, self._CURRENT), -1)
        with self._locked():
            self._set(self._word(worker, self._WRITING), 0)

    def current(self, worker: int) -> int:
        return self._get(self._word(worker, self._CURRENT))

    def started(self, worker: int) -> int | None:
        """When the index in hand began (monotonic ns), if it is timed."""
        if self._get(self._word(worker, self._CURRENT)) < 0:
            return None
        return self._get(self._word(worker, self._STARTED)) or None

    def enter_write(self, worker: int) -> bool:
        """A thread of the worker begins an output; false once the worker is
        to be ended (it is about to be killed)."""
        with self._locked():
            if self._get(self._word(worker, self._ENDING)):
                return False
            field = self._word(worker, self._WRITING)
            self._set(field, self._get(field) + 1)
        return True

    def enter_last_write(self, worker: int) -> bool:
        """As enter_write, for a write that ends the task: the worker is not
        ended for its time from here to the task's end."""
        with self._locked():
            if self._get(self._word(worker, self._ENDING)):
                return False
            self._set(self._word(worker, self._WRITING), _UNTIL_THE_END)
        return True

    def leave_write(self, worker: int) -> None:
        with self._locked():
            field = self._word(worker, self._WRITING)
            self._set(field, self._get(field) - 1)

    def mark_ending(self, worker: int, index: int) -> bool:
        """Note the worker as to be ended for passing its time on `index`,
        unless it has moved on or one of its threads is writing (a write is
        never cut short: the worker is ended after it)."""
        with self._locked():
            if self._get(self._word(worker, self._CURRENT)) != index or \
                    self._get(self._word(worker, self._WRITING)) > 0:
                return False
            self._set(self._word(worker, self._ENDING), 1)
        return True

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

    __slots__ = ("slot", "pid", "fd", "received", "timed_out")

    def __init__(self, slot: int, pid: int, fd: int) -> None:
        self.slot, self.pid, self.fd = slot, pid, fd
        self.received = bytearray()
        self.timed_out: int | None = None  # the index it was ended for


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
    `running` is false, as it is when `wait` returns.

    With `limits`, each worker's address space is capped, and a worker whose
    task passes the time limit is killed, its index failed with `LimitPassed`.
    A worker that ends so, or dies, is then replaced while indices remain
    to be handed out, so that the rest of the batch goes on."""

    def __init__(self, jobs: int, chunk: int, done: Callable[[int, bytes], None],
                 failed: Callable[[int, BaseException], None],
                 dropped: Callable[[int], None], limits: Limits = NO_LIMITS) -> None:
        self._limits = limits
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
                    self._workers.append(self._fork(slot))
                except OSError:
                    if not self._workers:
                        raise
                    break  # out of processes or descriptors: fewer workers

    def _fork(self, slot: int) -> _Worker:
        read_fd, write_fd = os.pipe()
        try:
            pid = os.fork()
        except OSError:
            os.close(read_fd)
            os.close(write_fd)
            raise
        if pid == 0:
            self._serve(slot, read_fd, write_fd)  # never returns
        os.close(write_fd)
        return _Worker(slot, pid, read_fd)

    def _serve(self, slot: int, read_fd: int, write_fd: int) -> None:
        status = 1
        try:
            if self._board is not None:
                write_guard.set_worker(self._board, slot)
            if self._limits.memory is not None:
                limit_address_space(self._limits.memory)
            # Ctrl-C reaches every process of the terminal's group: the batch
            # stops from the parent alone, without a traceback from each worker.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, _end_between_tasks)
            os.close(read_fd)
            for worker in self._workers:
                if worker.fd >= 0:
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
                board.begin(slot, i, self._limits.timeout is not None)
                try:
                    data = self._task(i)
                    _send(write_fd, _HEADER.pack(i, len(data)) + data)
                finally:
                    board.end(slot)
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
        if self._limits.timeout is not None:
            self._end_late_workers()
            next_deadline = self._next_deadline()
            timeout = next_deadline if timeout is None else min(timeout, next_deadline)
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

    def _next_deadline(self) -> float:
        """Seconds until the first timed task in hand passes the limit."""
        assert self._board is not None and self._limits.timeout is not None
        now = time.monotonic_ns()
        # One past its time but writing is looked at again shortly.
        waits = [max(_WRITE_LOOK, (started - now) / 1e9 + self._limits.timeout + 0.001)
                 for worker in self._workers if worker.fd >= 0 and worker.timed_out is None
                 for started in [self._board.started(worker.slot)] if started is not None]
        # A worker may begin a task at any moment: look again soon.
        return min(waits, default=min(self._limits.timeout, _IDLE_LOOK))

    def _end_late_workers(self) -> None:
        assert self._board is not None and self._limits.timeout is not None
        limit = int(self._limits.timeout * 1e9)
        now = time.monotonic_ns()
        for worker in self._workers:
            if worker.fd < 0 or worker.timed_out is not None:
                continue
            index = self._board.current(worker.slot)
            started = self._board.started(worker.slot)
            if started is None or now - started < limit or not self._board.mark_ending(worker.slot, index):
                continue
            worker.timed_out = index
            try:
                os.kill(worker.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # ended already; its pipe tells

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
        if worker.timed_out is not None:
            self._settle(worker.timed_out, self._failed, LimitPassed(self._limits.timed_out()))
            error = BrokenProcessPool("its worker process was ended: another document passed the time limit")
        elif self._limits.memory is not None and os.waitstatus_to_exitcode(status) != 0:
            error = LimitPassed(self._limits.under_memory_limit(_ended(status)))
        else:
            error = BrokenProcessPool(_ended(status))
        for i in range(chunk * self._chunk, min(self._count, (chunk + 1) * self._chunk)):
            self._settle(i, self._failed, error)
        if self._limits.any and os.waitstatus_to_exitcode(status) != 0:
            self._replace(worker)

    def _replace(self, worker: _Worker) -> None:
        """Another worker in the place of one that was ended or died, while
        chunks remain to be handed out."""
        assert self._board is not None and self._selector is not None
        if self._board.handed_out() * self._chunk >= self._count:
            return
        self._board.reset(worker.slot)
        _flush_std_streams()
        try:
            fresh = self._fork(worker.slot)
        except OSError:
            return  # the others go on
        self._workers[self._workers.index(worker)] = fresh
        self._selector.register(fresh.fd, selectors.EVENT_READ, fresh)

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
