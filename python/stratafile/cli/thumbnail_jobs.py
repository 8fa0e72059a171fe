"""Thumbnail jobs: one per document, planned here, decoded and encoded
where a pool runs them (a cluster's worker, maybe), and written here. Shared
by `stratafile thumbnail` and `stratafile.thumbnails`."""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass

from .decoding import decode_thumbnail
from .errors import Failure
from .inputs import Input
from .thumbnail_level import THUMBNAIL_PNG_LEVEL as THUMBNAIL_PNG_LEVEL
from .writing import Encoded, check_output, encode_to_bytes, write_bytes



@dataclass(frozen=True)
class ThumbnailJob:
    """One thumbnail to make: all a worker needs, so it travels to a cluster.

    `path` is the input as the user named it, for messages; `source` is the
    same file named from the root, for a worker whose current directory is
    elsewhere. `skipped` fails the job without decoding anything.
    `png_level` is zlib's level for a PNG thumbnail.
    """

    path: str
    source: str
    out: str
    fmt: str
    size: int
    force: bool
    srgb: bool
    skipped: str | None = None
    hide: tuple[int, ...] = ()
    png_level: int = THUMBNAIL_PNG_LEVEL


def plan_thumbnails(inputs: Iterable[Input], out_dir: str, ext: str, fmt: str, size: int,
                    force: bool, srgb: bool, hide: tuple[int, ...] = (),
                    png_level: int = THUMBNAIL_PNG_LEVEL) -> list[ThumbnailJob]:
    """A job per input, named `out_dir/rel + ext`. Those that cannot go
    through are skipped before any decoding: an input found not regular, a
    second input claiming a name, an output that exists (without `force`)."""
    claimed: dict[str, str] = {}
    jobs = []
    cwd = os.getcwd()
    for item in inputs:
        out = os.path.join(out_dir, item.rel + ext)
        skipped = item.skipped
        if skipped is None:
            if out in claimed:
                skipped = f"cannot write {out}: also the thumbnail of {claimed[out]}"
            else:
                claimed[out] = item.path
                try:
                    check_output(out, force)
                except Failure as f:
                    skipped = f"{out}: {f.message}"
        # Joined, not normalised: `a/../b` must name what the kernel finds.
        jobs.append(ThumbnailJob(item.path, os.path.join(cwd, item.path), out, fmt, size, force,
                                 srgb, skipped, hide, png_level))
    return jobs


@contextmanager
def _writing(job: ThumbnailJob) -> Iterator[None]:
    try:
        yield
    except Failure as f:
        raise Failure(job.path, f"{job.out}: {f.message}") from None
    except OSError as e:
        raise Failure(job.path, f"cannot write {job.out}: {e.strerror or e}") from None


def render_thumbnail(job: ThumbnailJob, threads: int | None) -> tuple[Encoded, list[str]]:
    """Decode and encode, in memory: the half of a job a cluster runs. With
    the notes on colour conversions made without a profile."""
    try:
        im, stand_in = decode_thumbnail(job.source, job.size, threads=threads, hide=job.hide)
    except Failure as f:
        raise Failure(job.path, f.message, f.code) from None
    notes: list[str] = [] if stand_in is None else [stand_in]
    with _writing(job):
        return encode_to_bytes(im, job.fmt, job.srgb, notes.append, threads, job.png_level), notes


def store_thumbnail(job: ThumbnailJob, rendered: tuple[Encoded, list[str]]) -> tuple[str, list[str]]:
    """Write an encoded thumbnail: the half of a job that runs here."""
    encoded, notes = rendered
    with _writing(job):
        write_bytes(encoded.data, job.out, job.force, make_dirs=True)
    return job.out, notes
