"""Additional layer information blocks: the framing, and the blocks the
tests and benches write ('luni', 'lsct', 'lfx2', 'Patt')."""

from __future__ import annotations

import struct
from typing import Mapping, Sequence

from .constants import RLE
from .descriptors import descriptor
from .fields import pascal, u8, u16, u32, u64, unicode_string
from .image_data import byte_counts
from .packbits import packbits
from .rows import Plane, row_bytes

# Keys whose blocks have 8-byte lengths in PSB.
LONG_KEYS = {b"LMsk", b"Lr16", b"Lr32", b"Layr", b"Mt16", b"Mt32", b"Mtrn", b"Alph", b"FMsk",
             b"lnk2", b"FEid", b"FXid", b"PxSD"}


def tagged_block(key: bytes, data: bytes, *, signature: bytes = b"8BIM", psb: bool = False,
                 length: int | None = None, pad: int = 2) -> bytes:
    """One additional layer information block, its data padded to `pad` bytes."""
    body = data + bytes(-len(data) % pad)
    size = len(data) if length is None else length
    return signature + key + (u64(size) if psb and key in LONG_KEYS else u32(size)) + body


def unicode_name(name: str) -> bytes:
    """A 'luni' block: the layer's name as a Unicode string."""
    return tagged_block(b"luni", unicode_string(name))


def section_divider(kind: int, blend_key: bytes | None = None, key: bytes = b"lsct") -> bytes:
    """A section divider: 1 open group, 2 closed group, 3 the end of a group."""
    data = u32(kind) + (b"8BIM" + blend_key if blend_key is not None else b"")
    return tagged_block(key, data)


def effects_block(items: Mapping[bytes, bytes]) -> bytes:
    """An 'lfx2' block: the object effects version 0, then the descriptor."""
    return tagged_block(b"lfx2", u32(0) + descriptor(b"null", items))


def pattern(ident: bytes, planes: Sequence[Plane], *, mode: int = 3, compression: int = RLE,
            name: str = "p", palette: bytes = b"", depth: int = 8) -> bytes:
    """One pattern as a 'Patt' block holds it: `planes` (rows of values) are
    its colour channels and, after them, its transparency."""
    height, width = len(planes[0]), len(planes[0][0])
    rect = struct.pack(">iiii", 0, 0, height, width)
    arrays = b""
    for plane in planes:
        rows = [row_bytes(r, depth) for r in plane]
        if compression == RLE:
            packed = [packbits(r) for r in rows]
            data = byte_counts([len(r) for r in packed]) + b"".join(packed)
        else:
            data = b"".join(rows)
        body = u32(depth) + rect + u16(depth) + u8(compression) + data
        arrays += u32(1) + u32(len(body)) + body
    arrays += u32(0) * 2  # the user and sheet masks, not written
    vmal = u32(3) + u32(len(rect) + 4 + len(arrays)) + rect + u32(len(planes)) + arrays
    body = (u32(1) + u32(mode) + u16(height) + u16(width) + unicode_string(name)
            + pascal(ident) + palette + vmal)
    return u32(len(body)) + body + bytes((4 - len(body) % 4) % 4)
