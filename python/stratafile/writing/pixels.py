"""Pixel sources: a Pillow image or a numpy array, checked against the
document's mode and depth and lent to the writer as packed interleaved
samples (no copy for a C-contiguous native array)."""

from __future__ import annotations

import sys
from dataclasses import dataclass
from typing import Any

from PIL import Image

# Colour channels of each mode; the Pillow modes each takes (8-bit, and
# "I;16" for grey).
COLOR_CHANNELS = {"RGB": 3, "Grayscale": 1, "CMYK": 4}
_PILLOW_MODES = {
    "RGB": {"RGB": False, "RGBA": True},
    "Grayscale": {"L": False, "LA": True, "I;16": False},
    "CMYK": {"CMYK": False},
}
_DTYPES = {8: ("uint8",), 16: ("uint8", "uint16"), 32: ("uint8", "float32")}
_SAMPLE_BYTES = {"uint8": 1, "uint16": 2, "float32": 4}


@dataclass
class Pixels:
    data: Any  # a buffer-protocol object, rows packed
    width: int
    height: int
    channels: int
    sample_bytes: int
    alpha: bool
    invert: bool  # CMYK ink as Pillow keeps it: stored inverted
    pillow: bool


def is_array(value: Any) -> bool:
    return type(value).__module__ == "numpy" and hasattr(value, "__array_interface__")


def from_image(value: Any, where: str, mode: str, depth: int) -> Pixels:
    """The pixels of a layer's image (or a composite) in a document of `mode` and `depth`."""
    if isinstance(value, Image.Image):
        return _from_pillow(value, where, mode, depth)
    if is_array(value):
        return _from_array(value, where, mode, depth)
    raise TypeError(f"{where} must be a PIL.Image.Image or a numpy array, not {type(value).__name__}")


def _from_pillow(image: Image.Image, where: str, mode: str, depth: int) -> Pixels:
    modes = _PILLOW_MODES[mode]
    if image.mode not in modes:
        raise ValueError(f"{where}: a {mode} document takes Pillow images of mode "
                         f"{', '.join(repr(m) for m in modes)}, not {image.mode!r}")
    width, height = image.size
    image.load()
    if image.mode == "I;16":
        if depth != 16:
            raise ValueError(f"{where}: an 'I;16' image needs depth=16, not {depth}")
        # Read from the image's memory, or else copied in native order.
        data = (image, 1, "I;16" if sys.byteorder == "little" else "I;16B")
        return Pixels(data, width, height, 1, 2, False, False, True)
    bands = len(image.mode)
    return Pixels((image, bands, image.mode), width, height, bands, 1, modes[image.mode], mode == "CMYK", True)


def _from_array(array: Any, where: str, mode: str, depth: int) -> Pixels:
    import numpy as np

    if array.ndim == 2:
        array = array[:, :, None]
    if array.ndim != 3:
        raise ValueError(f"{where}: an array must be (rows, columns) or (rows, columns, channels), not {array.shape}")
    colors = COLOR_CHANNELS[mode]
    if array.shape[2] not in (colors, colors + 1):
        raise ValueError(f"{where}: a {mode} document takes {colors} or {colors + 1} channels, not {array.shape[2]}")
    name = array.dtype.name
    if array.dtype.kind not in "uif" or name not in _DTYPES[depth]:
        allowed = " or ".join(_DTYPES[depth])
        raise ValueError(f"{where}: a {depth}-bit document takes arrays of {allowed}, not {array.dtype}")
    array = np.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))
    height, width = array.shape[0], array.shape[1]
    return Pixels(array, width, height, array.shape[2], _SAMPLE_BYTES[name], array.shape[2] > colors, False, False)


def from_mask(value: Any, where: str) -> Pixels:
    """A mask: an "L" image or a 2-D uint8 array."""
    if isinstance(value, Image.Image):
        if value.mode != "L":
            raise ValueError(f"{where}: a mask is an 'L' image, not {value.mode!r}")
        value.load()
        return Pixels((value, 1, "L"), value.width, value.height, 1, 1, False, False, True)
    if is_array(value):
        import numpy as np

        if value.ndim != 2 or value.dtype != np.uint8:
            raise ValueError(f"{where}: a mask array is 2-D uint8, not {value.ndim}-D {value.dtype}")
        value = np.ascontiguousarray(value)
        return Pixels(value, value.shape[1], value.shape[0], 1, 1, False, False, False)
    raise TypeError(f"{where} must be a PIL.Image.Image or a numpy array, not {type(value).__name__}")
