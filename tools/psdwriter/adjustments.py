"""Adjustment layer blocks: the binary settings records ('curv', 'levl',
'expA', 'brit', 'post', 'thrs', 'nvrt', 'mixr', 'hue2', 'blnc', 'phfl'), the descriptor kinds
('vibA', 'blwh') and the 'CgEd' descriptor that newer brightness/contrast layers add."""

from __future__ import annotations

import struct
from typing import Mapping, Sequence

from .blocks import tagged_block
from .descriptors import desc_bool, desc_long, desc_rgb, descriptor
from .fields import u8, u16, u32

Points = Sequence[tuple[int, int]]  # (input, output)


def _curve(points: Points) -> bytes:
    # Stored as (output, input) pairs.
    return u16(len(points)) + b"".join(u16(out) + u16(inp) for inp, out in points)


def curves_block(curves: Mapping[int, Points], *, version: int = 1, extra: bool = True,
                 mapped: int = 0) -> bytes:
    """'curv': curve 0 is the composite's, then one per channel. With `extra`
    the curves are repeated after a 'Crv ' mark, as newer files write them."""
    bitmap = sum(1 << c for c in curves)
    data = u8(mapped) + u16(version) + u32(bitmap)
    data += b"".join(_curve(curves[c]) for c in sorted(curves))
    if extra:
        data += b"Crv " + u16(4) + u32(len(curves))
        data += b"".join(u16(c) + _curve(curves[c]) for c in sorted(curves))
    return tagged_block(b"curv", data)


def levels_block(records: Mapping[int, tuple[int, int, int, int, int]], *, version: int = 2) -> bytes:
    """'levl': 29 records (input low, input high, output low, output high,
    gamma x 100); record 0 the composite's, unlisted ones the identity."""
    identity = (0, 255, 0, 255, 100)
    data = u16(version) + b"".join(b"".join(u16(v) for v in records.get(i, identity)) for i in range(29))
    return tagged_block(b"levl", data + bytes(2))


def exposure_block(exposure: float, offset: float = 0.0, gamma: float = 1.0, *, version: int = 1) -> bytes:
    return tagged_block(b"expA", u16(version) + struct.pack(">fff", exposure, offset, gamma) + bytes(2))


def brightness_block(brightness: int, contrast: int, mean: int = 127, lab: bool = False) -> bytes:
    """'brit': the legacy record."""
    return tagged_block(b"brit", struct.pack(">hhH", brightness, contrast, mean) + u8(lab) + bytes(1))


def brightness_descriptor_block(brightness: int, contrast: int, *, legacy: bool, mean: int = 127) -> bytes:
    """'CgEd': the settings as newer files store them beside 'brit'."""
    return tagged_block(b"CgEd", descriptor(b"null", {
        b"Vrsn": desc_long(1), b"Brgh": desc_long(brightness), b"Cntr": desc_long(contrast),
        b"means": desc_long(mean), b"Lab ": desc_bool(False), b"useLegacy": desc_bool(legacy),
        b"Auto": desc_bool(False)}))


def newer_brightness_blocks(brightness: int, contrast: int, *, mean: int = 127) -> bytes:
    """A brightness/contrast layer of the newer (non-legacy) rule as
    Photoshop writes one: a 'brit' of zeros, the settings in 'CgEd'."""
    return brightness_block(0, 0, mean=0) + brightness_descriptor_block(brightness, contrast, legacy=False, mean=mean)


def posterize_block(levels: int) -> bytes:
    return tagged_block(b"post", u16(levels) + bytes(2))


def threshold_block(level: int) -> bytes:
    return tagged_block(b"thrs", u16(level) + bytes(2))


def invert_block() -> bytes:
    return tagged_block(b"nvrt", b"")


def channel_mixer_block(mix: Sequence[Sequence[int]], *, monochrome: bool = False, version: int = 1) -> bytes:
    """'mixr': for each output channel, four source percentages and a
    constant; missing records are the identity's."""
    identity = [[100 if i == c else 0 for i in range(4)] + [0] for c in range(4)]
    records = [list(mix[c]) if c < len(mix) else identity[c] for c in range(4)]
    data = u16(version) + u16(monochrome) + b"".join(struct.pack(">5h", *r) for r in records)
    return tagged_block(b"mixr", data + bytes(2))


DEFAULT_HUE_RANGES = [(315, 345, 15, 45), (15, 45, 75, 105), (75, 105, 135, 165), (135, 165, 195, 225),
                      (195, 225, 255, 285), (255, 285, 315, 345)]


def hue_saturation_block(*, colorize: tuple[int, int, int] | None = None, master: tuple[int, int, int] = (0, 0, 0),
                         ranges: Sequence[tuple[int, int, int, int, int, int, int]] | None = None,
                         version: int = 2) -> bytes:
    """'hue2': the colorize flag and settings (hue, saturation, lightness),
    the master settings, then six ranges (four hue bounds and their hue,
    saturation and lightness); Photoshop's default ranges unless given."""
    ranges = ranges or [(*r, 0, 0, 0) for r in DEFAULT_HUE_RANGES]
    data = u16(version) + u8(colorize is not None) + u8(0)
    data += struct.pack(">3h", *(colorize or (0, 25, 0))) + struct.pack(">3h", *master)
    data += b"".join(struct.pack(">7h", *r) for r in ranges)
    return tagged_block(b"hue2", data)


def adjustment_block(key: bytes, data: bytes = b"") -> bytes:
    """Any other kind's block, as given."""
    return tagged_block(key, data)


def vibrance_block(vibrance: int, saturation: int = 0) -> bytes:
    """'vibA': a descriptor of the two settings."""
    return tagged_block(b"vibA", descriptor(b"null", {b"vibrance": desc_long(vibrance), b"Strt": desc_long(saturation)}))


def color_balance_block(shadows: tuple[int, int, int] = (0, 0, 0), midtones: tuple[int, int, int] = (0, 0, 0),
                        highlights: tuple[int, int, int] = (0, 0, 0), *, preserve: bool = True) -> bytes:
    """'blnc': per range, the cyan-red, magenta-green and yellow-blue shifts."""
    data = struct.pack(">9h", *shadows, *midtones, *highlights) + u8(preserve) + bytes(1)
    return tagged_block(b"blnc", data)


BLACK_WHITE_KEYS = (b"Rd  ", b"Yllw", b"Grn ", b"Cyn ", b"Bl  ", b"Mgnt")


def black_white_block(weights: Sequence[int] = (40, 60, 40, 60, 20, 80), *,
                      tint: tuple[float, float, float] | None = None) -> bytes:
    """'blwh': the six colours' weights in percent, and the tint when given."""
    items = {k: desc_long(v) for k, v in zip(BLACK_WHITE_KEYS, weights)}
    items[b"useTint"] = desc_bool(tint is not None)
    items[b"tintColor"] = desc_rgb(*(tint or (225, 211, 179)))
    return tagged_block(b"blwh", descriptor(b"null", items))


def photo_filter_block(color: tuple[int, int, int], density: int = 25, *, lab: bool = False,
                       preserve: bool = True, version: int = 2) -> bytes:
    """'phfl' version 2: the colour as RGB (0..65535) or, with `lab`, as L
    (0..10000) and signed a and b (hundredths); the density in percent."""
    space = 7 if lab else 0
    components = struct.pack(">hhh", *color) if lab else struct.pack(">HHH", *color)
    data = u16(version) + u16(space) + components + bytes(2) + u32(density) + u8(preserve) + bytes(3)
    return tagged_block(b"phfl", data)
