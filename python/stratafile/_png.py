"""save_png: a Pillow image written as PNG, filtered and compressed on every core.

This half checks the arguments and works out the PNG layout and metadata of
the image (what Pillow's own PNG writer would store); the compiled half reads
the pixels and writes the file's bytes with the interpreter lock released.
"""

from __future__ import annotations

import os
import stat
from typing import Any

from PIL import Image

from . import _stratafile

# Pillow mode -> (bit depth, PNG colour type, Pillow raw mode of PNG's rows).
_LAYOUTS: dict[str, tuple[int, int, str]] = {
    "1": (1, 0, "1"),
    "L": (8, 0, "L"),
    "LA": (8, 4, "LA"),
    "P": (8, 3, "P"),
    "RGB": (8, 2, "RGB"),
    "RGBA": (8, 6, "RGBA"),
    "I;16": (16, 0, "I;16B"),
    "I": (16, 0, "I;16B"),  # clamped to 0..65535, as Pillow 12 wrote it
}

# The modes save_png takes: those above, and palette images with alpha,
# written as the colours they show.
PNG_MODES = frozenset(_LAYOUTS) | {"PA"}

# Read rows straight from the image's memory; tests turn it off to check the
# tobytes() path gives the same file.
_direct = True


def _int_argument(name: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def _sample(value: Any, limit: int) -> int | None:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < limit:
        return None
    return value


def _transparency(mode: str, value: Any) -> bytes:
    """tRNS for grey and RGB images; a value no pixel can have is dropped."""
    if value is None:
        return b""
    if mode == "1":
        # Pillow reads a 1-bit transparent white back as 255.
        return b"\x00\x01" if value else b"\x00\x00"
    if mode in ("L", "I;16", "I"):
        grey = _sample(value, 256 if mode == "L" else 65536)
        return b"" if grey is None else grey.to_bytes(2, "big")
    if mode == "RGB" and isinstance(value, tuple) and len(value) == 3:
        samples = [_sample(v, 256) for v in value]
        if all(s is not None for s in samples):
            return b"".join(s.to_bytes(2, "big") for s in samples)  # type: ignore[union-attr]
    return b""


def _palette(image: Image.Image) -> tuple[bytes, bytes, int, str]:
    """PLTE, tRNS, bit depth and raw mode of a palette image.

    As Pillow does: the palette's size sets the depth (up to 2 colours 1 bit,
    4 colours 2 bits, 16 colours 4 bits), and the transparency comes from
    info["transparency"] (an index or per-entry alphas) or else from an RGBA
    palette's alphas.
    """
    rgb = image.getpalette("RGB") or [0, 0, 0]
    entries = min(len(rgb) // 3, 256) or 1
    palette = bytes(rgb[: 3 * entries]) if len(rgb) >= 3 else b"\x00\x00\x00"
    depth = 1 if entries <= 2 else 2 if entries <= 4 else 4 if entries <= 16 else 8
    rawmode = "P" if depth == 8 else f"P;{depth}"

    value = image.info.get("transparency")
    alphas = b""
    if isinstance(value, (bytes, bytearray)):
        alphas = bytes(value[:entries])
    elif isinstance(value, int) and not isinstance(value, bool):
        if 0 <= value < entries:
            alphas = b"\xff" * value + b"\x00"
    elif value is None and image.palette is not None and image.palette.mode == "RGBA":
        rgba = image.getpalette("RGBA") or []
        alphas = bytes(rgba[3 : 4 * entries : 4])
    return palette, alphas, depth, rawmode


def _resolution(dpi: Any) -> tuple[int, int, int] | None:
    """pHYs in pixels per metre from info["dpi"], rounded as Pillow does."""
    try:
        x, y = (int(float(v) / 0.0254 + 0.5) for v in dpi)
    except (TypeError, ValueError, OverflowError):
        return None
    if x <= 0 or y <= 0:
        return None
    return x, y, 1


def _encode(image: Image.Image, compress_level: int, threads: int) -> bytes:
    image.load()
    if image.mode == "PA":
        # PNG has no palette with per-pixel alpha: write the colours it shows.
        image = image.convert("RGBA")
    mode = image.mode
    layout = _LAYOUTS.get(mode)
    if layout is None:
        raise ValueError(f"cannot write mode {mode} as PNG")
    width, height = image.size
    if width == 0 or height == 0:
        raise ValueError("cannot write an empty image as PNG")
    depth, color_type, rawmode = layout
    info = image.info
    if mode == "P":
        palette, transparency, depth, rawmode = _palette(image)
    else:
        palette, transparency = b"", _transparency(mode, info.get("transparency"))
    icc = info.get("icc_profile")
    icc = bytes(icc) if isinstance(icc, (bytes, bytearray)) else b""
    return _stratafile._save_png(
        image, mode, rawmode, width, height, depth, color_type, palette, transparency, icc,
        _resolution(info.get("dpi")), compress_level, threads, _direct,
    )


def save_png(image: Image.Image, fp: Any, *, compress_level: int = 6, threads: int = 0) -> None:
    """Write `image` to `fp` (a path or a binary file object) as PNG.

    compress_level: zlib's levels, 0 (no compression) to 9 (smallest).
    threads: 0 uses every core the process may run on, 1 the calling thread only.
    """
    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a PIL.Image.Image, not {type(image).__name__}")
    compress_level = _int_argument("compress_level", compress_level)
    if not 0 <= compress_level <= 9:
        raise ValueError("compress_level must be 0 to 9")
    threads = _int_argument("threads", threads)
    if not 0 <= threads <= 65536:
        raise ValueError("threads must be 0 (every core) or more, at most 65536")
    is_path = isinstance(fp, (str, bytes, os.PathLike))
    if not is_path and not callable(getattr(fp, "write", None)):
        raise TypeError("fp must be a path or a binary file object with write()")

    # Encoded before the file is touched: a failure leaves an existing file as it was.
    data = _encode(image, compress_level, threads)
    if not is_path:
        fp.write(data)
        return
    with open(fp, "wb") as out:
        try:
            out.write(data)
            out.flush()
        except BaseException:
            _remove_partial(fp, out)
            raise


def _remove_partial(path: Any, out: Any) -> None:
    """Removes a file left half written, if it is still the regular file we
    opened (never a device or a file put there since)."""
    try:
        opened = os.fstat(out.fileno())
    except OSError:
        return
    try:
        out.close()  # may fail again on the same buffered bytes
    except OSError:
        pass
    try:
        now = os.stat(path)
        if stat.S_ISREG(opened.st_mode) and (now.st_dev, now.st_ino) == (opened.st_dev, opened.st_ino):
            os.remove(path)
    except OSError:
        pass
