"""Big-endian integers and Pascal strings, as every section stores them.

Integers are masked to their width, so a test can write -1 for 0xFFFF."""

from __future__ import annotations

import struct


def u8(v: int) -> bytes:
    return struct.pack(">B", v)


def u16(v: int) -> bytes:
    return struct.pack(">H", v & 0xFFFF)


def u32(v: int) -> bytes:
    return struct.pack(">I", v & 0xFFFFFFFF)


def u64(v: int) -> bytes:
    return struct.pack(">Q", v & 0xFFFFFFFFFFFFFFFF)


def unicode_string(text: str) -> bytes:
    """A count of UTF-16 code units, then the big-endian units."""
    units = text.encode("utf-16-be")
    return u32(len(units) // 2) + units


def pascal(text: bytes, align: int = 1) -> bytes:
    """A length byte and the bytes, zero-padded to a multiple of `align`."""
    out = u8(len(text)) + text
    return out + bytes(-len(out) % align)
