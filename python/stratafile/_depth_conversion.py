"""The composite of the depths `load()` refuses (1-bit, 32-bit, 16-bit
PackBits), read at full depth with `load_array` and brought to 8 bits: what
the command writes and what the Pillow opener shows."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from PIL import Image

if TYPE_CHECKING:
    from ._stratafile import PSDImage


# Colour channels a mode's image is made of.
_COLOR_CHANNELS = {0: 1, 1: 1, 2: 1, 3: 3, 4: 4, 7: 1, 8: 1, 9: 3}


def _to_8_bits(samples: Any, depth: int) -> Any:
    import numpy as np

    if depth == 16:
        # Rounded, not the high byte: 65535 is 255 and 32768 is 128.
        return ((samples.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if depth == 32:
        # 32-bit documents hold linear light: encode with the sRGB curve.
        v = np.clip(samples, 0.0, 1.0)
        encoded = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
        return np.rint(encoded * 255).astype(np.uint8)
    return samples


def _lab_to_rgb(lab: Any) -> Image.Image:
    from PIL import ImageCms

    image = Image.fromarray(lab, "LAB")
    transform = ImageCms.buildTransform(ImageCms.createProfile("LAB"), ImageCms.createProfile("sRGB"),
                                        "LAB", "RGB")
    converted = ImageCms.applyTransform(image, transform)
    assert converted is not None
    return converted


def load_full_depth(doc: PSDImage, skip: int, threads: int | None) -> Image.Image | None:
    """The composite as an 8-bit image, or None when `load_array` fails too
    (then `doc.stat()` says why). Raises ImportError without numpy."""
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise ImportError("documents at this depth need numpy: pip install 'stratafile[numpy]'") from None
    info = doc.get_info()
    if info is None:
        return None
    mode, depth = info["color_mode"], info["depth"]
    count = min(_COLOR_CHANNELS.get(mode, 1), info["channels"])
    samples = doc.load_array(skip, skip, channels=range(count), threads=threads)
    if samples is None:
        return None
    if depth == 1:
        # A set bit is black; mode "1" keeps 0 for black.
        return Image.fromarray(numpy.logical_not(samples[..., 0]))
    v = _to_8_bits(samples, depth)
    if mode == 3 and count == 3:
        return Image.fromarray(v, "RGB")
    if mode == 4 and count == 4:
        return Image.fromarray(255 - v, "CMYK")  # 0 is full ink in the file
    if mode == 9 and count == 3:
        return _lab_to_rgb(v)
    return Image.fromarray(v[..., 0], "L")
