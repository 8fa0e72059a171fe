"""Output formats by file extension, and the image modes each can store."""

from __future__ import annotations

import importlib
import io
import os
import threading
import warnings
from collections.abc import Iterable

from PIL import Image

from .._png import PNG_MODES
from .errors import UsageError

# Tried in this order when the output format cannot store the decoded mode.
FALLBACK_MODES = ("RGB", "L", "P", "1")

# The plugins of the common output formats, each imported alone when asked
# for: initialising all of Pillow's plugins takes longer than a command on a
# small document. PNG is the package's own writer and needs none.
_PLUGINS = {
    ".jpg": "JpegImagePlugin", ".jpeg": "JpegImagePlugin", ".jpe": "JpegImagePlugin",
    ".jfif": "JpegImagePlugin", ".webp": "WebPImagePlugin", ".tif": "TiffImagePlugin",
    ".tiff": "TiffImagePlugin", ".gif": "GifImagePlugin", ".bmp": "BmpImagePlugin",
    ".dib": "BmpImagePlugin",
}


def _format_for(ext: str) -> str | None:
    if ext == ".png":
        return "PNG"
    plugin = _PLUGINS.get(ext)
    if plugin is not None:
        try:
            importlib.import_module("PIL." + plugin)
        except ImportError:
            pass
        fmt = Image.EXTENSION.get(ext)
        if fmt is not None:
            return fmt
    return Image.registered_extensions().get(ext)


def _has_writer(fmt: str) -> bool:
    return fmt == "PNG" or fmt in Image.SAVE


def output_format(path: str) -> str:
    """Pillow's format name for a file name, checked before any decoding."""
    ext = os.path.splitext(path)[1].lower()
    if not ext:
        raise UsageError(f"{path}: no file extension to choose an output format from")
    fmt = _format_for(ext)
    if fmt is None or not _has_writer(fmt) or _writable_mode(fmt, FALLBACK_MODES) is None:
        raise UsageError(f"{path}: unknown output format {ext!r}: Pillow cannot write it "
                         f"(it writes {', '.join(writable_extensions())})")
    return fmt


def writable_extensions() -> list[str]:
    exts = Image.registered_extensions()
    return sorted(e for e, f in exts.items()
                  if f in Image.SAVE and _writable_mode(f, FALLBACK_MODES) is not None)


_probe_cache: dict[tuple[str, str], bool] = {}
_probe_lock = threading.Lock()


def _accepts(fmt: str, mode: str) -> bool:
    """Whether the writer for `fmt` takes an image of `mode`: the package's
    own for PNG, else Pillow's, tried on a tiny image in memory since its
    writers do not declare their modes."""
    if fmt == "PNG":
        return mode in PNG_MODES
    key = (fmt, mode)
    with _probe_lock:
        if key in _probe_cache:
            return _probe_cache[key]
    # A writer Pillow has deprecated counts as absent: files written with it
    # would soon be unreadable, and the probe must not print its warning.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            Image.new(mode, (2, 2)).save(io.BytesIO(), format=fmt)
            ok = True
        except Exception:
            ok = False
    if any(issubclass(w.category, DeprecationWarning) for w in caught):
        ok = False
    with _probe_lock:
        _probe_cache[key] = ok
    return ok


def _writable_mode(fmt: str, modes: Iterable[str]) -> str | None:
    for mode in modes:
        if _accepts(fmt, mode):
            return mode
    return None


def fit_mode(im: Image.Image, fmt: str) -> Image.Image:
    """Convert to a mode the format can store: the image's own if possible,
    else the first of RGB, L, P, 1 that it takes."""
    candidates = [im.mode] + [m for m in FALLBACK_MODES if m != im.mode]
    mode = _writable_mode(fmt, candidates)
    if mode is None:
        raise ValueError(f"{fmt} cannot store any of the modes {', '.join(candidates)}")
    if mode == im.mode:
        return im
    if im.mode == "CMYK" and mode in ("L", "P", "1"):
        im = im.convert("RGB")
    return im.convert(mode)
