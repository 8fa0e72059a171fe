"""stratafile.save: checks the arguments, then hands the pixels to the
compiled writer, which compresses the layers once (on every core, the
interpreter lock released) and writes the file twice over: first with a
blank composite, to render the layers from, then the real one, written to a
temporary file beside the target and renamed over it, so that a failure
never leaves part of a file behind."""

from __future__ import annotations

import os
import tempfile
from typing import Any

from PIL import Image

from .. import _stratafile
from . import resources
from .layers import (
    Group,
    Layer,
    Mask,
    as_item,
    blend_key,
    check_bool,
    check_int,
    check_name,
    check_point,
    color_tag_number,
    lock_flags,
)
from .pixels import COLOR_CHANNELS, Pixels, from_image, from_mask, is_array

_MODE_CODES = {"Grayscale": 1, "RGB": 3, "CMYK": 4}
_COMPRESSIONS = {"raw": 0, "rle": 1, "zip": 3}
_MAX_SIDE = 300_000
_MAX_LAYERS = 32_767
_LIMIT = 2**31 - 1
_OPEN_GROUP, _CLOSED_GROUP, _DIVIDER = 1, 2, 3


def save(
    path: Any,
    layers: Any,
    *,
    size: Any = None,
    mode: str = "RGB",
    depth: int = 8,
    icc_profile: Any = None,
    resolution: Any = None,
    xmp: Any = None,
    composite: Any = None,
    thumbnail: bool = True,
    compression: str = "rle",
    psb: bool | None = None,
    threads: int | None = None,
) -> None:
    """Write `layers` (bottom first) as a layered PSD, or PSB, at `path`."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be a str, bytes or os.PathLike, not {type(path).__name__}")
    target = os.fsdecode(os.fspath(path))
    if mode not in _MODE_CODES:
        raise ValueError(f"mode must be one of {', '.join(map(repr, _MODE_CODES))}, not {mode!r}")
    depth = check_int(depth, "depth", 8, 32)
    if depth not in (8, 16, 32):
        raise ValueError(f"depth must be 8, 16 or 32, not {depth}")
    if mode == "CMYK" and depth == 32:
        raise ValueError("depth: CMYK documents are 8 or 16 bits (Photoshop has no 32-bit CMYK)")
    if compression not in _COMPRESSIONS:
        raise ValueError(f"compression must be 'raw', 'rle' or 'zip', not {compression!r}")
    if psb is not None:
        check_bool(psb, "psb")
    check_bool(thumbnail, "thumbnail")
    threads = _stratafile.get_threads() if threads is None else check_int(threads, "threads", 0, 65536)
    resources.check_bytes(icc_profile, "icc_profile")
    resources.check_bytes(xmp, "xmp", text=True)
    resolution_info = resources.resolution(resolution)
    if isinstance(layers, (str, bytes, dict)) or not hasattr(layers, "__iter__"):
        raise TypeError(f"layers must be a sequence of stratafile.Layer, stratafile.Group or dicts, "
                        f"not {type(layers).__name__}")

    records: list[tuple[Any, ...]] = []
    _flatten(list(layers), "layers", mode, depth, records)
    if len(records) > _MAX_LAYERS:
        raise ValueError(f"layers: {len(records)} records (groups count twice), at most {_MAX_LAYERS}")
    shown = None
    if composite is not None:
        shown = from_image(composite, "composite", mode, depth)
    width, height = _document_size(size, shown, records)
    if shown is not None and (shown.width, shown.height) != (width, height):
        raise ValueError(f"composite: its size {shown.width} x {shown.height} is not the document's "
                         f"{width} x {height}")
    if psb is False and max(width, height) > 30_000:
        raise ValueError(f"psb: a PSD is at most 30,000 pixels a side, and this document is {width} x {height}")

    document = (width, height, _MODE_CODES[mode], depth, _COMPRESSIONS[compression], psb, threads)
    encoded = _stratafile._encode_layers(document, records)
    folder = os.path.dirname(os.path.abspath(target))
    stem = os.path.basename(target)
    preview: Image.Image | None
    if shown is not None:
        composite_args = (shown.data, width, height, shown.channels, shown.sample_bytes, shown.alpha, shown.invert,
                          depth == 32 and shown.sample_bytes == 1)
        preview = _preview(composite, shown, mode) if thumbnail else None
    elif records:
        rendered = _render(folder, stem, document, encoded, threads)
        alpha = rendered.mode in ("RGBA", "LA") and rendered.getchannel("A").getextrema() != (255, 255)
        composite_args = ((rendered, len(rendered.mode), rendered.mode), width, height, len(rendered.mode), 1, alpha,
                          mode == "CMYK", depth == 32)
        preview = rendered if thumbnail else None
    else:
        composite_args = None  # a blank (white) composite
        preview = Image.new("RGB", (width, height), "white") if thumbnail else None
    thumb = resources.thumbnail(preview) if preview is not None else None
    blocks = resources.image_resources(icc_profile, resolution_info, xmp, thumb)
    _write_file(target, folder, stem, document, blocks, encoded, composite_args)


def _flatten(items: list[Any], where: str, mode: str, depth: int, out: list[Any]) -> None:
    """Layer records bottom first; a group is its divider, its contents, then its own record."""
    for index, value in enumerate(items):
        at = f"{where}[{index}]"
        item = as_item(value, at)
        if isinstance(item, Group):
            if isinstance(item.layers, (str, bytes, dict)) or not hasattr(item.layers, "__iter__"):
                raise TypeError(f"{at}.layers must be a sequence of layers and groups")
            visible = check_bool(item.visible, f"{at}.visible")
            out.append(_record(mode, depth, at, "</Layer group>", None, (0, 0), 255, 255, b"norm", True, False, 0, 0,
                               _DIVIDER, None))
            _flatten(list(item.layers), f"{at}.layers", mode, depth, out)
            section = _CLOSED_GROUP if check_bool(item.closed, f"{at}.closed") else _OPEN_GROUP
            out.append(_record(mode, depth, at, item.name, None, (0, 0),
                               check_int(item.opacity, f"{at}.opacity", 0, 255),
                               check_int(item.fill_opacity, f"{at}.fill_opacity", 0, 255),
                               blend_key(item.blend_mode, f"{at}.blend_mode", group=True), visible, False,
                               lock_flags(item.locks, f"{at}.locks"), color_tag_number(item.color_tag, f"{at}.color_tag"),
                               section, item.mask))
        else:
            assert isinstance(item, Layer)
            out.append(_record(mode, depth, at, item.name, item.image, check_point(item.offset, f"{at}.offset"),
                               check_int(item.opacity, f"{at}.opacity", 0, 255),
                               check_int(item.fill_opacity, f"{at}.fill_opacity", 0, 255),
                               blend_key(item.blend_mode, f"{at}.blend_mode", group=False),
                               check_bool(item.visible, f"{at}.visible"), check_bool(item.clipping, f"{at}.clipping"),
                               lock_flags(item.locks, f"{at}.locks"), color_tag_number(item.color_tag, f"{at}.color_tag"),
                               0, item.mask))


def _record(mode: str, depth: int, at: str, name: Any, image: Any, offset: tuple[int, int], opacity: int, fill: int,
            blend: bytes, visible: bool, clipping: bool, locks: int, tag: int, section: int, mask: Any) -> tuple[Any, ...]:
    legacy, unicode = check_name(name, f"{at}.name")
    colors = COLOR_CHANNELS[mode]
    pixels = None if image is None else from_image(image, f"{at}.image", mode, depth)
    if pixels is not None:
        _check_box(offset, pixels.width, pixels.height, f"{at}.image")
    if pixels is None or pixels.width == 0 or pixels.height == 0:
        data, width, height, channels, sample_bytes = None, 0, 0, colors, 1
        specs: tuple[Any, ...] = tuple((c, -1, False) for c in (*range(colors), -1))
    else:
        data, width, height = pixels.data, pixels.width, pixels.height
        channels, sample_bytes = pixels.channels, pixels.sample_bytes
        # Colour first, then the transparency: readers find channels by id,
        # but Pillow takes them in this order.
        alpha = (-1, colors if pixels.alpha else -1, False)
        specs = (*((c, c, pixels.invert) for c in range(colors)), alpha)
    return (legacy, unicode, offset[0], offset[1], data, width, height, channels, sample_bytes, specs, blend,
            opacity, None if fill == 255 else fill, visible, clipping, locks, tag, section,
            _mask(mask, f"{at}.mask", offset))


def _mask(value: Any, where: str, offset: tuple[int, int]) -> tuple[Any, ...] | None:
    if value is None:
        return None
    if isinstance(value, dict):
        try:
            value = Mask(**value)
        except TypeError as error:
            raise TypeError(f"{where}: {error}") from None
    if not isinstance(value, Mask):
        value = Mask(value)
    pixels = from_mask(value.image, f"{where}.image")
    left, top = offset if value.offset is None else check_point(value.offset, f"{where}.offset")
    _check_box((left, top), pixels.width, pixels.height, f"{where}.image")
    default = check_int(value.default_color, f"{where}.default_color", 0, 255)
    disabled = check_bool(value.disabled, f"{where}.disabled")
    data = pixels.data if pixels.width and pixels.height else None
    return (left, top, data, pixels.width, pixels.height, default, disabled)


def _check_box(offset: tuple[int, int], width: int, height: int, where: str) -> None:
    if width > _MAX_SIDE or height > _MAX_SIDE:
        raise ValueError(f"{where}: {width} x {height} pixels, more than {_MAX_SIDE:,} a side")
    if offset[0] + width > _LIMIT or offset[1] + height > _LIMIT:
        raise ValueError(f"{where}: its box ends beyond 2**31 - 1")


def _document_size(size: Any, shown: Pixels | None, records: list[Any]) -> tuple[int, int]:
    if size is not None:
        if not isinstance(size, (tuple, list)) or len(size) != 2:
            raise TypeError("size must be a (width, height) pair of ints")
        return (check_int(size[0], "size[0]", 1, _MAX_SIDE), check_int(size[1], "size[1]", 1, _MAX_SIDE))
    if shown is not None:
        return (check_int(shown.width, "composite width", 1, _MAX_SIDE),
                check_int(shown.height, "composite height", 1, _MAX_SIDE))
    right = max((r[2] + r[5] for r in records if r[5] and r[6]), default=0)
    bottom = max((r[3] + r[6] for r in records if r[5] and r[6]), default=0)
    if right < 1 or bottom < 1:
        raise ValueError("size: no layer has pixels on the canvas to size it by; give size=(width, height)")
    if right > _MAX_SIDE or bottom > _MAX_SIDE:
        raise ValueError(f"size: the layers reach {right} x {bottom}, more than {_MAX_SIDE:,} a side; give size")
    return right, bottom


def _render(folder: str, stem: str, document: tuple[Any, ...], encoded: Any, threads: int) -> Image.Image:
    """Our own render of the layers, from a file written with a blank composite."""
    fd, temporary = tempfile.mkstemp(prefix=f".{stem}.", suffix=".render.psd", dir=folder)
    try:
        try:
            _stratafile._write_psd(fd, document, [], encoded, None)
        finally:
            os.close(fd)
        opened = _stratafile.open(temporary)
        if opened is None:
            raise RuntimeError("composite: the layers written could not be read back to render them")
        image: Image.Image | None = opened.render(alpha=True, threads=threads)
        if image is None:
            raise RuntimeError(f"composite: rendering the layers failed: {opened.stat()[1]}")
        del opened
        return image
    finally:
        _remove(temporary)


def _preview(composite: Any, shown: Pixels, mode: str) -> Image.Image:
    """An 8-bit Pillow image of a composite given, for the thumbnail."""
    if isinstance(composite, Image.Image):
        if composite.mode == "I;16":
            return composite.point(lambda v: v / 257).convert("L")
        return composite
    import numpy as np

    array = np.asarray(shown.data)
    if array.dtype == np.uint16:
        array = (array >> 8).astype(np.uint8)
    elif array.dtype == np.float32:
        linear = np.nan_to_num(np.clip(array, 0.0, 1.0))
        curve = np.where(linear <= 0.0031308, linear * 12.92, 1.055 * np.power(linear, 1 / 2.4) - 0.055)
        array = np.round(curve * 255).astype(np.uint8)
    colors = COLOR_CHANNELS[mode]
    if mode == "CMYK":
        return Image.fromarray(np.ascontiguousarray(255 - array[:, :, :colors]), "CMYK")
    names = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
    return Image.fromarray(np.ascontiguousarray(array), names[array.shape[2]])


def _new_file_mode(target: str) -> int:
    try:
        existing = os.stat(target)
        return existing.st_mode & 0o7777
    except OSError:
        pass
    return 0o666 & ~_umask()


def _umask() -> int:
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


def _write_file(target: str, folder: str, stem: str, document: tuple[Any, ...], blocks: list[Any], encoded: Any,
                composite: tuple[Any, ...] | None) -> None:
    fd, temporary = tempfile.mkstemp(prefix=f".{stem}.", suffix=".tmp", dir=folder)
    try:
        try:
            _stratafile._write_psd(fd, document, blocks, encoded, composite)
            os.fchmod(fd, _new_file_mode(target))
        finally:
            os.close(fd)
        os.replace(temporary, target)
    except BaseException:
        _remove(temporary)
        raise


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


__all__ = ["save", "is_array"]
