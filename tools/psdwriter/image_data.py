"""Image data, of the composite and of each layer channel: a compression
field, then the rows raw, PackBits-encoded behind a table of their byte
counts, or deflated (with prediction or without)."""

from __future__ import annotations

import zlib
from typing import Sequence

from .constants import RAW, RLE, ZIP_PREDICTION
from .fields import u16, u32
from .packbits import packbits
from .rows import Plane, predict, row_bytes, sample_bytes


def byte_counts(counts: Sequence[int], psb: bool = False) -> bytes:
    """The table of PackBits rows' byte counts: 2-byte entries, 4 in PSB."""
    entry = u32 if psb else u16
    return b"".join(entry(c) for c in counts)


def raw_data(data: bytes) -> bytes:
    return u16(RAW) + data


def zip_data(data: bytes, compression: int) -> bytes:
    """Deflated rows; with prediction, `data` holds the predicted rows."""
    return u16(compression) + zlib.compress(data)


def rle_image_encoded(rows: Sequence[bytes], *, psb: bool = False,
                      counts: Sequence[int] | None = None, compression: int = RLE) -> bytes:
    """RLE image data from already encoded rows, channel-major. `counts`
    overrides the byte-count table (and may have any number of entries)."""
    if counts is None:
        counts = [len(r) for r in rows]
    return u16(compression) + byte_counts(counts, psb) + b"".join(rows)


def raw_image(planes: Sequence[Plane], depth: int = 8, compression: int = RAW) -> bytes:
    """Raw composite: planes one after the other, samples big-endian."""
    out = bytearray(u16(compression))
    for plane in planes:
        for row in plane:
            out += row_bytes(row, depth)
    return bytes(out)


def rle_image(planes: Sequence[Plane], *, psb: bool = False, compression: int = RLE,
              depth: int = 8) -> bytes:
    """RLE composite: every row of every plane PackBits-encoded (at any depth,
    the row's big-endian bytes)."""
    rows = [packbits(row_bytes(row, depth)) for plane in planes for row in plane]
    return rle_image_encoded(rows, psb=psb, compression=compression)


def composite(planes: Sequence[Plane], compression: int = RAW, depth: int = 8,
              psb: bool = False) -> bytes:
    if compression == RLE:
        return rle_image(planes, psb=psb, depth=depth)
    return raw_image(planes, depth=depth)


def encode_channel(rows: Sequence[Sequence[float] | bytes], compression: int = RAW,
                   depth: int = 8, psb: bool = False) -> bytes:
    """One layer channel's data: its compression field, then its rows (given
    as bytes or as sample values: ints, or floats at 32 bits)."""
    data = [sample_bytes(r, depth) for r in rows]
    if compression == RAW:
        return raw_data(b"".join(data))
    if compression == RLE:
        return rle_image_encoded([packbits(r) for r in data], psb=psb)
    if compression == ZIP_PREDICTION:
        data = [predict(r, depth) for r in data]
    return zip_data(b"".join(data), compression)
