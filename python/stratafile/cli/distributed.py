"""Batches on a Dask cluster (`--scheduler`), and `thumbnail_collection` for
programs that hold a `distributed.Client` of their own.

The workers open the documents by their absolute paths, so they must see the
inputs where this machine sees them. They decode and encode; the encoded
files come back and are written here by the same code as a local run, so the
outputs, their names, permissions and failure lines are those of a local run,
and the workers need no access to the output folder.

dask is imported only when a cluster is asked for: the rest of the command
works without it.
"""

from __future__ import annotations

import os
import threading
from collections.abc import Sequence
from concurrent.futures import Future
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from .batch import (Finish, ItemT, Outcome, Work, chunk_size, finish_one, run_chunk,
                    start_items)
from .errors import Failure, UsageError
from .formats import output_format
from .inputs import Input
from .thumbnail import THUMBNAIL_PNG_LEVEL, plan_thumbnails, render_thumbnail, store_thumbnail

if TYPE_CHECKING:
    from distributed import Client

INSTALL_HINT = "pip install 'stratafile[dask]'"


def _distributed() -> Any:
    try:
        import distributed
    except ImportError:
        raise UsageError(f"--scheduler needs dask.distributed, which is not installed "
                         f"(install it with: {INSTALL_HINT})") from None
    return distributed


def connect(address: str) -> Client:
    """A client of the scheduler at `address`; a usage error when dask is not
    installed or the scheduler cannot be reached. dask's own configuration
    (connect timeout, TLS) applies."""
    distributed = _distributed()
    try:
        client: Client = distributed.Client(address, set_as_default=False)
    except (OSError, TimeoutError, ValueError, TypeError) as e:
        raise UsageError(f"cannot reach the scheduler at {address}: {e}") from None
    return client


class ClusterPool:
    """Runs a batch's work on the workers of a cluster and its `finish` here.

    Items that are skipped never leave this machine. Items travel in chunks;
    a chunk that fails as a whole (a worker lost while decoding it) is run
    again item by item, so that only a document that itself brings workers
    down fails. `threads` is each decode's thread count on the workers, None
    for the workers' own setting.
    """

    def __init__(self, client: Client, threads: int | None = 1, name: str = "batch") -> None:
        # distributed annotates few of its methods; typed here as it is used.
        self._client: Any = client
        self._threads = threads
        self._name = name
        self._remote: list[Any] = []
        self._lock = threading.Lock()

    def map(self, work: Work[ItemT], items: Sequence[ItemT],
            finish: Finish[ItemT] | None = None) -> list[Future[Outcome]]:
        distributed = _distributed()
        results, todo = start_items(items, work)
        if not todo:
            return results
        # The scheduler spends about a millisecond on each task: a tenth of
        # a small thumbnail.
        size = chunk_size(len(todo), sum(self._client.nthreads().values()))
        chunks = [todo[i:i + size] for i in range(0, len(todo), size)]
        remote = self._client.map(run_chunk, [[items[i] for i in c] for c in chunks],
                                  work=work, threads=self._threads, pure=False,
                                  key=f"stratafile-{self._name}")
        with self._lock:
            self._remote.extend(remote)
        owners = {fut.key: chunk for fut, chunk in zip(remote, chunks)}
        done = distributed.as_completed(remote, loop=self._client.loop, with_results=True,
                                        raise_errors=False)
        collector = threading.Thread(target=self._collect, daemon=True,
                                     name=f"stratafile-{self._name}-results",
                                     args=(done, owners, items, work, finish, results))
        collector.start()
        return results

    def _collect(self, done: Any, owners: dict[Any, list[int]], items: Sequence[ItemT],
                 work: Work[ItemT], finish: Finish[ItemT] | None,
                 results: list[Future[Outcome]]) -> None:
        try:
            for fut, value in done:
                chunk = owners.pop(fut.key)
                if fut.status == "finished":
                    for i, out in zip(chunk, value):
                        results[i].set_result(finish_one(finish, items[i], out))
                elif fut.status == "error" and len(chunk) > 1:
                    for i in chunk:
                        single = self._client.submit(run_chunk, [items[i]], work=work,
                                                     threads=self._threads, pure=False)
                        with self._lock:
                            self._remote.append(single)
                        owners[single.key] = [i]
                        done.add(single)
                else:
                    if fut.status == "cancelled":
                        reason = "cancelled on the cluster"
                    else:
                        error = fut.exception()
                        reason = f"{type(error).__name__}: {error}"
                    for i in chunk:
                        results[i].set_result(
                            Outcome(items[i].path, failure=Failure(items[i].path, reason)))
        finally:
            # Whatever stopped the loop, nobody may wait forever on an item.
            for i, fut in enumerate(results):
                if not fut.done():
                    fut.set_result(Outcome(items[i].path, failure=Failure(
                        items[i].path, "no result from the cluster")))

    def cancel(self) -> None:
        with self._lock:
            remote = list(self._remote)
        self._client.cancel(remote)

    def close(self) -> None:
        # Dropping the futures lets the scheduler forget their results.
        with self._lock:
            self._remote.clear()


@dataclass(frozen=True)
class Thumbnail:
    source: str
    output: str | None
    error: str | None = None
    notes: tuple[str, ...] = ()


def thumbnail_collection(client: Client, paths: Sequence[str], out_dir: str, size: int = 256,
                         *, fmt: str = "png", force: bool = False,
                         srgb: bool = True,
                         compress_level: int = THUMBNAIL_PNG_LEVEL) -> list[Thumbnail]:
    """A thumbnail of every document in `paths`, with a longer side of `size`
    pixels, written as `out_dir/NAME.EXT` (NAME the document's file name, EXT
    `fmt`), decoded and encoded on the client's cluster as `stratafile
    thumbnail --scheduler` does (`srgb=False` as `--no-srgb`,
    `compress_level` as `--compress-level`, for PNG). Results in input order;
    a document that fails gives its reason in `error` and no output; `notes`
    tell of colour converted without a profile. Raises ValueError for a
    format Pillow cannot write, a size below 1 or a level outside 0 to 9."""
    if size < 1:
        raise ValueError("size must be at least 1")
    if isinstance(compress_level, bool) or not isinstance(compress_level, int) \
            or not 0 <= compress_level <= 9:
        raise ValueError("compress_level must be 0 to 9")
    ext = "." + fmt.lower().lstrip(".")
    try:
        pillow_format = output_format("thumbnail" + ext)
    except UsageError as e:
        raise ValueError(str(e)) from None
    os.makedirs(out_dir, exist_ok=True)
    inputs = [Input(p, os.path.basename(p)) for p in paths]
    jobs = plan_thumbnails(inputs, out_dir, ext, pillow_format, size, force, srgb,
                           png_level=compress_level)
    pool = ClusterPool(client, threads=1, name="thumbnail")
    try:
        futures = pool.map(render_thumbnail, jobs, store_thumbnail)
        outcomes = [fut.result() for fut in futures]
    except BaseException:
        pool.cancel()
        raise
    finally:
        pool.close()
    return [Thumbnail(o.path, None, o.failure.reason) if o.failure is not None
            else Thumbnail(o.path, o.value[0], notes=tuple(o.value[1])) for o in outcomes]


__all__ = ["ClusterPool", "Thumbnail", "connect", "thumbnail_collection"]
