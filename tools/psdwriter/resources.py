"""The image resources section and the blocks in it."""

from __future__ import annotations

import struct
from typing import Iterable

from .constants import ALPHA_NAMES, IPTC_NAA, RESOLUTION_INFO, THUMBNAIL, UNICODE_ALPHA_NAMES
from .fields import pascal, u8, u16, u32, unicode_string


def resource_block(res_id: int, data: bytes = b"", *, name: bytes = b"",
                   signature: bytes = b"8BIM", size: int | None = None) -> bytes:
    """One image resource block. The name's length byte, name and pad add up to
    an even size; odd data gets one pad byte."""
    declared = len(data) if size is None else size
    body = data + (b"\0" if declared % 2 else b"")
    return signature + u16(res_id) + pascal(name, 2) + u32(declared) + body


def resolution_block(hres: float = 72.0, vres: float = 72.0, *, hres_unit: int = 1,
                     width_unit: int = 1, vres_unit: int = 1, height_unit: int = 1,
                     name: bytes = b"") -> bytes:
    data = (u32(int(hres * 65536)) + struct.pack(">hh", hres_unit, width_unit)
            + u32(int(vres * 65536)) + struct.pack(">hh", vres_unit, height_unit))
    return resource_block(RESOLUTION_INFO, data, name=name)


def iptc_dataset(record: int, dataset: int, value: bytes, *, marker: int = 0x1C,
                 length: int | None = None) -> bytes:
    return (u8(marker) + u8(record) + u8(dataset)
            + u16(len(value) if length is None else length) + value)


def iptc_data(datasets: Iterable[tuple[int, int, bytes] | bytes], tail: bytes = b"") -> bytes:
    """IPTC-NAA payload from (record, dataset, value) triples; plain bytes
    items are inserted as they are."""
    out = bytearray()
    for item in datasets:
        out += item if isinstance(item, (bytes, bytearray)) else iptc_dataset(*item)
    return bytes(out) + tail


def iptc_block(datasets: Iterable[tuple[int, int, bytes] | bytes], tail: bytes = b"",
               **kw) -> bytes:
    return resource_block(IPTC_NAA, iptc_data(datasets, tail), **kw)


def alpha_names_block(names: Iterable[bytes]) -> bytes:
    """Resource 1006: the extra channels' names as Pascal strings."""
    return resource_block(ALPHA_NAMES, b"".join(pascal(n) for n in names))


def unicode_alpha_names_block(names: Iterable[str], *, terminate: bool = True) -> bytes:
    """Resource 1045: each name as a count of UTF-16 units and the big-endian
    units, with a terminating NUL as Photoshop writes them."""
    end = "\0" if terminate else ""
    return resource_block(UNICODE_ALPHA_NAMES, b"".join(unicode_string(name + end) for name in names))


def thumbnail_data(image: bytes, width: int, height: int, *, fmt: int = 1,
                   row_bytes: int | None = None, total: int | None = None,
                   size: int | None = None) -> bytes:
    """The data of a thumbnail resource (1036, or 1033 with BGR samples): the
    format (1 JPEG, 0 raw rows), the size, the bytes of a row and of all rows,
    the stored size, 24 bits a pixel in one plane, then the image."""
    row_bytes = width * 3 if row_bytes is None else row_bytes
    return (u32(fmt) + u32(width) + u32(height) + u32(row_bytes)
            + u32(row_bytes * height if total is None else total)
            + u32(len(image) if size is None else size) + u16(24) + u16(1) + image)


def thumbnail_block(image: bytes, width: int, height: int, **kw) -> bytes:
    return resource_block(THUMBNAIL, thumbnail_data(image, width, height, **kw))


def image_resources(blocks: Iterable[bytes] = (), length: int | None = None) -> bytes:
    body = b"".join(blocks)
    return u32(len(body) if length is None else length) + body
