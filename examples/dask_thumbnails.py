"""Thumbnail a large collection of Photoshop documents on a dask cluster.

    python examples/dask_thumbnails.py FOLDER OUT_DIR [--size 256] [--workers 4]

`thumbnail_collection` (from stratafile.thumbnails, the code behind
`stratafile thumbnail --scheduler`) takes any `distributed.Client`, so the
same code runs on a laptop's LocalCluster or on a real cluster whose workers
see the documents at the same paths. The workers decode each document at the
coarsest resolution that still covers the thumbnail, resize once and encode
a PNG; this process writes the files. The reader releases the interpreter
lock while decoding, so worker threads decode in parallel.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence
from pathlib import Path

from distributed import Client, LocalCluster

from stratafile.thumbnails import Thumbnail, thumbnail_collection

SUFFIXES = {".psd", ".psb"}

# distributed leaves these unannotated; name the types this script relies on.
_local_cluster: Callable[..., LocalCluster] = LocalCluster
_client: Callable[[LocalCluster], Client] = Client

__all__ = ["Thumbnail", "thumbnail_collection", "main"]


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Thumbnail PSD/PSB files with dask.")
    parser.add_argument("folder", type=Path)
    parser.add_argument("out_dir")
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 1) // 2))
    parser.add_argument("--threads", type=int, default=2, help="threads per worker")
    args = parser.parse_args(argv)
    paths = sorted(str(p) for p in args.folder.rglob("*") if p.suffix.lower() in SUFFIXES)
    with _local_cluster(n_workers=args.workers, threads_per_worker=args.threads) as cluster, \
            _client(cluster) as client:
        results = thumbnail_collection(client, paths, args.out_dir, args.size, force=True)
    failed = [r for r in results if r.error is not None]
    for r in failed:
        print(f"{r.source}: {r.error}", file=sys.stderr)
    print(f"{len(results) - len(failed)} thumbnails written to {args.out_dir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
