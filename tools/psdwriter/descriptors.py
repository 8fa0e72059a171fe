"""Action descriptors, as fill, effects and pattern fill blocks store them.

Each desc_* value helper gives a value's type key and its data, for the
items of `descriptor`, `desc_obj` and `desc_list`."""

from __future__ import annotations

import struct
from typing import Mapping, Sequence

from .fields import u32, unicode_string


def desc_id(name: bytes) -> bytes:
    """A key or class id: 0 and four letters, else the length and the bytes."""
    return u32(0 if len(name) == 4 else len(name)) + name


def desc_text(text: str) -> bytes:
    return unicode_string(text)


def desc_body(class_id: bytes, items: Mapping[bytes, bytes]) -> bytes:
    """Name, class id, count, then each key and its value."""
    return (desc_text("") + desc_id(class_id) + u32(len(items))
            + b"".join(desc_id(k) + v for k, v in items.items()))


def descriptor(class_id: bytes, items: Mapping[bytes, bytes]) -> bytes:
    """A versioned descriptor: version 16, then the body."""
    return u32(16) + desc_body(class_id, items)


def desc_obj(class_id: bytes, items: Mapping[bytes, bytes]) -> bytes:
    return b"Objc" + desc_body(class_id, items)


def desc_list(values: Sequence[bytes]) -> bytes:
    return b"VlLs" + u32(len(values)) + b"".join(values)


def desc_doub(v: float) -> bytes:
    return b"doub" + struct.pack(">d", v)


def desc_unit(unit: bytes, v: float) -> bytes:
    return b"UntF" + unit + struct.pack(">d", v)


def desc_long(v: int) -> bytes:
    return b"long" + struct.pack(">i", v)


def desc_bool(v: bool) -> bytes:
    return b"bool" + bytes([1 if v else 0])


def desc_enum(type_id: bytes, value: bytes) -> bytes:
    return b"enum" + desc_id(type_id) + desc_id(value)


def desc_rgb(r: float, g: float, b: float) -> bytes:
    return desc_obj(b"RGBC", {b"Rd  ": desc_doub(r), b"Grn ": desc_doub(g), b"Bl  ": desc_doub(b)})
