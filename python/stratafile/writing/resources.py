"""The image resources save() writes: resolution (1005), thumbnail (1036),
ICC profile (1039), version info (1057) and XMP (1060)."""

from __future__ import annotations

import io
import struct
from typing import Any

from PIL import Image

THUMBNAIL_SIDE = 160


def _unicode(text: str) -> bytes:
    units = text.encode("utf-16-be")
    return struct.pack(">I", len(units) // 2) + units


def resolution(value: Any) -> bytes | None:
    """ResolutionInfo: pixels per inch, 16.16 fixed point, for each axis."""
    if value is None:
        return None
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        value = (value, value)
    if not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError("resolution must be a number of pixels per inch or an (x, y) pair of them")
    fixed = []
    for axis, number in zip("xy", value):
        if isinstance(number, bool) or not isinstance(number, (int, float)):
            raise TypeError(f"resolution ({axis}) must be a number, not {type(number).__name__}")
        if not 0 < number < 32768:
            raise ValueError(f"resolution ({axis}) must be above 0 and below 32768, not {number}")
        fixed.append(max(1, round(number * 65536)))
    return struct.pack(">IHHIHH", fixed[0], 1, 1, fixed[1], 1, 1)


def version_info() -> bytes:
    """Says that the file holds a real composite, so readers need not
    compose the layers."""
    return struct.pack(">IB", 1, 1) + _unicode("stratafile") + _unicode("stratafile") + struct.pack(">I", 1)


def thumbnail(composite: Image.Image) -> bytes:
    """Resource 1036: a JPEG of at most 160 pixels a side, with the header
    Photoshop writes before it."""
    # Reduced first (a new image: the caller's stays as it is), then matted
    # over white.
    image = composite if composite.mode in ("RGB", "RGBA", "L", "LA", "CMYK") else composite.convert("RGBA")
    scale = min(1.0, THUMBNAIL_SIDE / max(image.size))
    size = (max(1, round(image.width * scale)), max(1, round(image.height * scale)))
    if image.width > 4 * size[0]:
        # Sampled down to four times the size first: a filtered resize of a
        # transparent image premultiplies all of it, which costs more than
        # the rest of the thumbnail.
        image = image.resize((size[0] * 4, size[1] * 4), Image.Resampling.NEAREST)
    image = image.resize(size, Image.Resampling.BOX)
    if image.mode in ("RGBA", "LA"):
        white = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(white, image.convert("RGBA"))
    image = image.convert("RGB")
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    jpeg = out.getvalue()
    width, height = image.size
    row = (width * 24 + 31) // 32 * 4
    return struct.pack(">IIIIIIHH", 1, width, height, row, row * height, len(jpeg), 24, 1) + jpeg


def image_resources(icc_profile: Any, resolution_info: bytes | None, xmp: Any, thumb: bytes | None) -> list[tuple[int, bytes]]:
    resources: list[tuple[int, bytes]] = []
    if resolution_info is not None:
        resources.append((1005, resolution_info))
    if thumb is not None:
        resources.append((1036, thumb))
    if icc_profile is not None:
        resources.append((1039, bytes(icc_profile)))
    resources.append((1057, version_info()))
    if xmp is not None:
        resources.append((1060, xmp.encode("utf-8") if isinstance(xmp, str) else bytes(xmp)))
    return resources


def check_bytes(value: Any, name: str, text: bool = False) -> Any:
    if value is None or isinstance(value, (bytes, bytearray, memoryview)) or (text and isinstance(value, str)):
        return value
    kinds = "bytes or str" if text else "bytes"
    raise TypeError(f"{name} must be {kinds} or None, not {type(value).__name__}")
