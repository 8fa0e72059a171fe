"""Rows of samples as the file stores them, big-endian."""

from __future__ import annotations

import struct
from typing import Sequence

from .fields import u16, u32

Plane = Sequence[Sequence[int] | Sequence[float] | bytes]


def split_rows(flat: bytes, width: int) -> list[bytes]:
    return [bytes(flat[i:i + width]) for i in range(0, len(flat), width)]


def row_bytes(row: Sequence[int] | Sequence[float] | bytes, depth: int = 8) -> bytes:
    """One row's samples as stored, big-endian: 1-bit samples (0 or 1) packed
    eight a byte with the first in the high bit and the last byte padded with
    zeros; 32-bit samples are floats, or ints taken as the bit pattern."""
    if depth == 1:
        bits = list(row) + [0] * (-len(row) % 8)
        return bytes(sum(bit << (7 - i) for i, bit in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))
    if depth == 8:
        return bytes(row)
    if depth == 16:
        return b"".join(u16(int(v)) for v in row)
    if depth == 32:
        return b"".join(struct.pack(">f", v) if isinstance(v, float) else u32(v) for v in row)
    raise ValueError("rows are written at 1, 8, 16 or 32 bits")


def sample_bytes(row: Sequence[float] | bytes, depth: int) -> bytes:
    """A layer channel's row: bytes as they are, else sample values, every
    one a float at 32 bits."""
    if isinstance(row, (bytes, bytearray)):
        return bytes(row)
    if depth == 8:
        return bytes(int(v) for v in row)
    if depth == 16:
        return b"".join(u16(int(v)) for v in row)
    return b"".join(struct.pack(">f", v) for v in row)


def predict(row: bytes, depth: int) -> bytes:
    """A row as ZIP with prediction stores it: differences of 8 and 16-bit
    samples; for 32-bit samples the row's first bytes, then its second
    bytes, and so on, as byte differences."""
    if depth == 16:
        values = [int.from_bytes(row[i:i + 2], "big") for i in range(0, len(row), 2)]
        return b"".join(u16(v - p) for v, p in zip(values, [0] + values[:-1]))
    if depth == 32:
        row = b"".join(row[b::4] for b in range(4))
    return bytes((row[i] - (row[i - 1] if i else 0)) & 0xFF for i in range(len(row)))
