"""The file header and the colour mode data section."""

from __future__ import annotations

from typing import Sequence

from .constants import RGB
from .fields import u16, u32


def header(*, columns: int = 1, rows: int = 1, channels: int = 3, depth: int = 8,
           mode: int = RGB, version: int = 1, signature: bytes = b"8BPS",
           reserved: bytes = bytes(6)) -> bytes:
    """26 bytes; version 2 is PSB."""
    return (signature + u16(version) + reserved + u16(channels) + u32(rows)
            + u32(columns) + u16(depth) + u16(mode))


def color_mode_data(data: bytes = b"", length: int | None = None) -> bytes:
    return u32(len(data) if length is None else length) + data


def planar_palette(colors: Sequence[tuple[int, int, int]]) -> bytes:
    """768 bytes of colour mode data for an Indexed document: all reds, then
    all greens, then all blues. Missing entries are black."""
    colors = list(colors) + [(0, 0, 0)] * (256 - len(colors))
    return (bytes(c[0] for c in colors) + bytes(c[1] for c in colors)
            + bytes(c[2] for c in colors))
