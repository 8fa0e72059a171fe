"""Encoding an image and writing it so that the target is either complete or
untouched."""

from __future__ import annotations

import io
import os
import secrets
from collections.abc import Callable
from dataclasses import dataclass
from typing import IO

from PIL import Image

import stratafile

from ..batch.write_guard import in_worker, untimed
from .color import prepare, save_options
from .errors import Failure


@dataclass(frozen=True)
class Encoded:
    """An image encoded in memory, with the size and mode handed to the
    encoder (what a batch on a cluster sends back to be written here)."""

    data: bytes
    size: tuple[int, int]
    mode: str


def check_output(path: str, force: bool) -> None:
    if os.path.lexists(path) and not force:
        raise Failure(path, "output exists (use --force to overwrite)")
    if os.path.isdir(path):
        raise Failure(path, "output is a directory")


# zlib's level for PNG, as Pillow and save_png use by default.
PNG_LEVEL = 6


def encode(im: Image.Image, fmt: str, fp: IO[bytes], threads: int | None = None,
           png_level: int = PNG_LEVEL) -> None:
    """The one place that runs an encoder, for files and memory alike, with
    the profile and resolution embedded where the format holds them. PNG goes
    through the package's own writer, which compresses at `png_level` on
    `threads` threads (None: every core)."""
    options = save_options(im)
    if fmt == "PDF":
        # Pillow stamps a PDF with the time it is written: without the
        # stamps, the same document gives the same bytes on every run.
        options.update(creationDate=None, modDate=None)
    if fmt == "PNG":
        # The package's writer takes what it embeds from the image's info.
        im.info = {k: v for k, v in im.info.items() if k not in ("icc_profile", "dpi")}
        im.info.update(options)
        stratafile.save_png(im, fp, compress_level=png_level, threads=threads or 0)
    else:
        im.save(fp, format=fmt, **options)


def encode_to_bytes(im: Image.Image, fmt: str, srgb: bool = False,
                    note: Callable[[str], None] | None = None,
                    threads: int | None = None, png_level: int = PNG_LEVEL) -> Encoded:
    """`write_image`'s encoding, into memory."""
    im = prepare(im, fmt, srgb, note or (lambda text: None))
    buffer = io.BytesIO()
    encode(im, fmt, buffer, threads, png_level)
    return Encoded(buffer.getvalue(), im.size, im.mode)


def write_image(im: Image.Image, path: str, fmt: str, force: bool,
                make_dirs: bool = False, srgb: bool = False,
                note: Callable[[str], None] | None = None, threads: int | None = None) -> Image.Image:
    """Write through a temporary file beside the target, so the target is
    either the complete new image or untouched. Returns the image as
    written, in the mode the format stores, with the profile (converted to
    sRGB with `srgb`) and the resolution embedded where the format holds
    them; `note` hears about colour conversions without a profile. `threads`
    as for `encode`."""
    _prepare_directory(path, make_dirs)
    im = prepare(im, fmt, srgb, note or (lambda text: None))
    if in_worker():
        # Under a time limit the encoding is timed and the write is not:
        # encoded first, so that a worker ended meanwhile leaves no file.
        buffer = io.BytesIO()
        encode(im, fmt, buffer, threads)
        _write_atomically(path, force, lambda f: f.write(buffer.getbuffer()))
    else:
        _write_atomically(path, force, lambda f: encode(im, fmt, f, threads))
    return im


def write_bytes(data: bytes, path: str, force: bool, make_dirs: bool = False) -> None:
    """`write_image` for an image encoded already."""
    _prepare_directory(path, make_dirs)
    _write_atomically(path, force, lambda f: f.write(data))


def _prepare_directory(path: str, make_dirs: bool) -> None:
    directory = os.path.dirname(path) or "."
    if make_dirs:
        os.makedirs(directory, exist_ok=True)
    elif not os.path.isdir(directory):
        raise Failure(path, "cannot write: no such directory")


def _write_atomically(path: str, force: bool, fill: Callable[[IO[bytes]], object]) -> None:
    # A worker over its time limit is ended only between writes.
    with untimed():
        _write_through_temporary(path, force, fill)


def _write_through_temporary(path: str, force: bool, fill: Callable[[IO[bytes]], object]) -> None:
    fd, tmp = _create_temporary(os.path.dirname(path) or ".", "." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            fill(f)
        if force:
            os.replace(tmp, path)
        else:
            _link_no_clobber(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def _create_temporary(directory: str, prefix: str) -> tuple[int, str]:
    """A new file of a fresh name in `directory`, open for writing.

    Created with mode 0o666 so the kernel applies the umask, giving the
    permissions of any newly made file; reading the umask would mean setting
    it, which is process-wide and races with other threads creating files.
    """
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) \
        | getattr(os, "O_BINARY", 0)
    for _ in range(100):
        tmp = os.path.join(directory, prefix + secrets.token_hex(4) + ".part")
        try:
            return os.open(tmp, flags, 0o666), tmp
        except FileExistsError:
            continue
    raise FileExistsError(f"no unused temporary name in {directory}")


def _link_no_clobber(tmp: str, path: str) -> None:
    # A hard link fails when the target appeared meanwhile, which a rename
    # would silently overwrite.
    try:
        os.link(tmp, path)
    except FileExistsError:
        raise Failure(path, "output exists (use --force to overwrite)") from None
    except OSError:
        if os.path.lexists(path):
            raise Failure(path, "output exists (use --force to overwrite)") from None
        os.replace(tmp, path)
        return
    os.unlink(tmp)
