"""Writing an image so that the target is either complete or untouched."""

from __future__ import annotations

import os
import secrets
from collections.abc import Callable

from PIL import Image

import stratafile

from .colour import prepare, save_options
from .errors import Failure


def check_output(path: str, force: bool) -> None:
    if os.path.lexists(path) and not force:
        raise Failure(path, "output exists (use --force to overwrite)")
    if os.path.isdir(path):
        raise Failure(path, "output is a directory")


def write_image(im: Image.Image, path: str, fmt: str, force: bool,
                make_dirs: bool = False, srgb: bool = False,
                note: Callable[[str], None] | None = None, threads: int | None = None) -> Image.Image:
    """Write through a temporary file beside the target, so the target is
    either the complete new image or untouched. Returns the image as
    written, in the mode the format stores, with the profile (converted to
    sRGB with `srgb`) and the resolution embedded where the format holds
    them; `note` hears about colour conversions without a profile. PNG goes
    through the package's own writer, which compresses on `threads` threads
    (None: every core)."""
    directory = os.path.dirname(path) or "."
    if make_dirs:
        os.makedirs(directory, exist_ok=True)
    elif not os.path.isdir(directory):
        raise Failure(path, "cannot write: no such directory")
    im = prepare(im, fmt, srgb, note or (lambda text: None))
    fd, tmp = _create_temporary(directory, "." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            options = save_options(im)
            if fmt == "PNG":
                # The package's writer takes what it embeds from the image's info.
                im.info = {k: v for k, v in im.info.items() if k not in ("icc_profile", "dpi")}
                im.info.update(options)
                stratafile.save_png(im, f, threads=threads or 0)
            else:
                im.save(f, format=fmt, **options)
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
    return im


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
