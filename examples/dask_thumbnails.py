"""Thumbnail a large collection of Photoshop documents on a dask cluster.

    python examples/dask_thumbnails.py FOLDER OUT_DIR [--size 256] [--workers 4]

`thumbnail_collection` takes any `distributed.Client`, so the same code runs
on a laptop's LocalCluster or on a real cluster whose workers see the same
file system. Each task opens one document, decodes it at the coarsest
resolution that still covers the thumbnail, resizes once and writes a PNG.
The reader releases the interpreter lock while decoding, so worker threads
decode in parallel.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path

from distributed import Client, Future, LocalCluster, as_completed
from PIL import Image

import stratafile

SUFFIXES = {".psd", ".psb"}


@dataclass(frozen=True)
class Thumbnail:
    source: str
    output: str | None
    error: str | None = None


# distributed leaves these unannotated; name the types this script relies on.
_completed: Callable[[list[Future[Thumbnail]]], Iterable[Future[Thumbnail]]] = as_completed
_local_cluster: Callable[..., LocalCluster] = LocalCluster
_client: Callable[[LocalCluster], Client] = Client


def decimation(size: tuple[int, int], target: int) -> int:
    """The largest skip that keeps the longer side at least `target`."""
    longest = max(size)
    step = 1
    while step < longest and math.ceil(longest / (step + 1)) >= target:
        step += 1
    return step - 1


def make_thumbnail(path: str, out_dir: str, size: int) -> Thumbnail:
    """One task: never raises, so a bad file cannot fail the whole run."""
    doc = stratafile.open(path)
    if doc is None:
        return Thumbnail(path, None, "cannot open: not a readable PSD/PSB document")
    skip = decimation(doc.get_size(), size)
    im = doc.load(skip, skip)
    if im is None:
        code, message = doc.stat()
        return Thumbnail(path, None, f"code {code}: {message}")
    if im.mode not in ("L", "RGB"):
        im = im.convert("RGB")
    im.thumbnail((size, size), Image.Resampling.LANCZOS)
    out = os.path.join(out_dir, os.path.basename(path) + ".png")
    tmp = out + ".part"
    try:
        im.save(tmp, format="PNG")
        os.replace(tmp, out)
    except OSError as e:
        if os.path.exists(tmp):
            os.unlink(tmp)
        return Thumbnail(path, None, f"cannot write {out}: {e}")
    return Thumbnail(path, out)


def _one_decode_thread() -> None:
    # Parallelism comes from the worker threads; one decoder thread each.
    stratafile.set_threads(1)


def thumbnail_collection(client: Client, paths: Sequence[str], out_dir: str,
                         size: int = 256) -> list[Thumbnail]:
    """Thumbnail every path on the client's cluster; results in input order."""
    os.makedirs(out_dir, exist_ok=True)
    client.run(_one_decode_thread)
    futures = client.map(make_thumbnail, list(paths), out_dir=out_dir, size=size, pure=False)
    done: dict[str, Thumbnail] = {}
    for future in _completed(futures):
        result = future.result()
        done[result.source] = result
    return [done[p] for p in paths]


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
        results = thumbnail_collection(client, paths, args.out_dir, args.size)
    failed = [r for r in results if r.error is not None]
    for r in failed:
        print(f"{r.source}: {r.error}", file=sys.stderr)
    print(f"{len(results) - len(failed)} thumbnails written to {args.out_dir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
