"""The composite of every depth as an 8-bit Pillow image, by `load_array` and
numpy: how the command brought 1-, 16- and 32-bit documents to 8 bits before
`load(depth=8)` did it in the core. The tests and the bench hold the core to
it (Lab excepted: this route's Lab went through Pillow's "LAB" mode, which
reads a and b as signed, so its colours were wrong; the core converts Lab as
`load()` does)."""

from __future__ import annotations

from typing import Any

import numpy as np
from PIL import Image

# Colour channels a mode's image is made of.
COLOR_CHANNELS = {0: 1, 1: 1, 2: 1, 3: 3, 4: 4, 7: 1, 8: 1, 9: 3}


def to_8_bits(samples: Any, depth: int) -> Any:
    if depth == 16:
        # Rounded, not the high byte: 65535 is 255 and 32768 is 128.
        return ((samples.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if depth == 32:
        # 32-bit documents hold linear light: encode with the sRGB curve.
        v = np.clip(samples, 0.0, 1.0)
        encoded = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
        return np.rint(encoded * 255).astype(np.uint8)
    return samples


def load_with_numpy(doc: Any, skip: int = 0, threads: int | None = None) -> Image.Image | None:
    """The composite's colour (no transparency) as the command made it;
    None when `load_array` fails. Lab documents are left as their 8-bit L, a
    and b in an "RGB" image."""
    info = doc.get_info()
    if info is None:
        return None
    mode, depth = info["color_mode"], info["depth"]
    count = min(COLOR_CHANNELS.get(mode, 1), info["channels"])
    samples = doc.load_array(skip, skip, channels=range(count), threads=threads)
    if samples is None:
        return None
    if depth == 1:
        # A set bit is black; mode "1" keeps 0 for black.
        return Image.fromarray(np.logical_not(samples[..., 0]))
    v = to_8_bits(samples, depth)
    if mode in (3, 9) and count == 3:
        return Image.fromarray(v, "RGB")
    if mode == 4 and count == 4:
        return Image.fromarray(255 - v, "CMYK")  # 0 is full ink in the file
    return Image.fromarray(v[..., 0], "L")
