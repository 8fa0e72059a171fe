"""Thumbnails of many documents on a Dask cluster, for programs that hold a
`distributed.Client` of their own: what `stratafile thumbnail --scheduler`
does, as a function."""

from __future__ import annotations

import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from .batch.cluster import ClusterPool
from .cli.errors import UsageError
from .cli.formats import output_format
from .cli.inputs import Input
from .cli.thumbnail_jobs import (THUMBNAIL_PNG_LEVEL, plan_thumbnails, render_thumbnail,
                                 store_thumbnail)

if TYPE_CHECKING:
    from distributed import Client


@dataclass(frozen=True)
class Thumbnail:
    """One document's thumbnail: `output` the file written, or `error` why
    there is none; `notes` on colour converted without a profile."""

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


__all__ = ["Thumbnail", "thumbnail_collection"]
