"""Batches on the workers of a Dask cluster, given a `distributed.Client`.

The workers open the documents by their absolute paths, so they must see the
inputs where this machine sees them. They run a batch's work; its `finish`
runs here, so the outputs, their names, permissions and failure lines are
those of a local run, and the workers need no access to the output folder.

dask is imported only when a cluster is used: the rest of the package works
without it.
"""

from __future__ import annotations

import threading
from collections.abc import Sequence
from concurrent.futures import Future
from typing import TYPE_CHECKING, Any

from .items import (Failure, Finish, ItemT, Outcome, Work, chunk_size, finish_one, run_chunk,
                    start_items)

if TYPE_CHECKING:
    from distributed import Client


def _distributed() -> Any:
    # Installed, as the client is its own. It annotates few of its
    # functions; typed here as it is used.
    import distributed

    return distributed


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
