"""A small PSD/PSB writer for building test documents byte by byte.

Every field can be overridden, so the same helpers build both well-formed
files and the damaged ones the reader must survive. Nothing here checks
its input: a test that wants an inconsistent file simply asks for one.
"""

from __future__ import annotations

import struct
import zlib
from pathlib import Path
from typing import Iterable, Mapping, Sequence

BITMAP, GRAYSCALE, INDEXED, RGB, CMYK = 0, 1, 2, 3, 4
MULTICHANNEL, DUOTONE, LAB = 7, 8, 9

RAW, RLE, ZIP, ZIP_PREDICTION = 0, 1, 2, 3

# Channel ids besides the colour channels 0, 1, 2 ...
TRANSPARENCY, USER_MASK, REAL_USER_MASK = -1, -2, -3

RESOLUTION_INFO = 1005
ALPHA_NAMES = 1006
IPTC_NAA = 1028
UNICODE_ALPHA_NAMES = 1045

IPTC_NAMES = {
    5: "ObjectName",
    10: "CopyrightFlag",
    15: "Category",
    20: "SuplementalCategories",
    25: "Keywords",
    40: "SpecialInstructions",
    55: "DateCreated",
    80: "Byline",
    85: "BylineTitle",
    90: "City",
    95: "ProvinceState",
    101: "CountryName",
    103: "OriginalTransmissionReference",
    105: "Headline",
    110: "Credit",
    115: "Source",
    116: "CopyrightNotice",
    120: "Caption",
    122: "CaptionWriter",
}


def u8(v: int) -> bytes:
    return struct.pack(">B", v)


def u16(v: int) -> bytes:
    return struct.pack(">H", v & 0xFFFF)


def u32(v: int) -> bytes:
    return struct.pack(">I", v & 0xFFFFFFFF)


def u64(v: int) -> bytes:
    return struct.pack(">Q", v & 0xFFFFFFFFFFFFFFFF)


# ---------------------------------------------------------------- PackBits

def packbits(data: bytes) -> bytes:
    """Encode one row with PackBits: runs of 2..128 equal bytes become a
    repeat pair, everything else literal runs of at most 128 bytes."""
    data = bytes(data)
    out = bytearray()
    literal = bytearray()
    i, n = 0, len(data)

    def flush() -> None:
        while literal:
            chunk = literal[:128]
            del literal[:128]
            out.append(len(chunk) - 1)
            out.extend(chunk)

    while i < n:
        run = 1
        while i + run < n and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            flush()
            out.append(257 - run)
            out.append(data[i])
            i += run
        else:
            literal.append(data[i])
            i += 1
    flush()
    return bytes(out)


# ---------------------------------------------------------------- sections

def header(*, columns: int = 1, rows: int = 1, channels: int = 3, depth: int = 8,
           mode: int = RGB, version: int = 1, signature: bytes = b"8BPS",
           reserved: bytes = bytes(6)) -> bytes:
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


def resource_block(res_id: int, data: bytes = b"", *, name: bytes = b"",
                   signature: bytes = b"8BIM", size: int | None = None) -> bytes:
    """One image resource block. The name's length byte, name and pad add up to
    an even size; odd data gets one pad byte."""
    name_part = u8(len(name)) + name
    if len(name_part) % 2:
        name_part += b"\0"
    declared = len(data) if size is None else size
    body = data + (b"\0" if declared % 2 else b"")
    return signature + u16(res_id) + name_part + u32(declared) + body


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
    return resource_block(ALPHA_NAMES, b"".join(u8(len(n)) + n for n in names))


def unicode_alpha_names_block(names: Iterable[str], *, terminate: bool = True) -> bytes:
    """Resource 1045: each name as a count of UTF-16 units and the big-endian
    units, with a terminating NUL as Photoshop writes them."""
    data = bytearray()
    for name in names:
        units = name.encode("utf-16-be") + (b"\0\0" if terminate else b"")
        data += u32(len(units) // 2) + units
    return resource_block(UNICODE_ALPHA_NAMES, bytes(data))


def image_resources(blocks: Iterable[bytes] = (), length: int | None = None) -> bytes:
    body = b"".join(blocks)
    return u32(len(body) if length is None else length) + body


def layer_extra(name: bytes = b"", mask: bytes = b"", ranges: bytes = b"",
                blocks: Iterable[bytes] = ()) -> bytes:
    """Extra data of a layer record as real files hold it: mask data, blending
    ranges, the Pascal name padded to a multiple of 4, then additional layer
    information blocks."""
    pascal = u8(len(name)) + name
    pascal += bytes(-len(pascal) % 4)
    return u32(len(mask)) + mask + u32(len(ranges)) + ranges + pascal + b"".join(blocks)


# Keys whose blocks have 8-byte lengths in PSB.
LONG_KEYS = {b"LMsk", b"Lr16", b"Lr32", b"Layr", b"Mt16", b"Mt32", b"Mtrn", b"Alph", b"FMsk",
             b"lnk2", b"FEid", b"FXid", b"PxSD"}


def tagged_block(key: bytes, data: bytes, *, signature: bytes = b"8BIM", psb: bool = False,
                 length: int | None = None, pad: int = 2) -> bytes:
    """One additional layer information block, its data padded to `pad` bytes."""
    body = data + bytes(-len(data) % pad)
    size = len(data) if length is None else length
    return signature + key + (u64(size) if psb and key in LONG_KEYS else u32(size)) + body


# --- Action descriptors, as fill and effects blocks store them --------------

def desc_id(name: bytes) -> bytes:
    """A key or class id: 0 and four letters, else the length and the bytes."""
    return u32(0 if len(name) == 4 else len(name)) + name


def desc_text(text: str) -> bytes:
    units = text.encode("utf-16-be")
    return u32(len(units) // 2) + units


def desc_body(class_id: bytes, items: Mapping[bytes, bytes]) -> bytes:
    """Name, class id, count, then each key and its value (from the desc_* value helpers)."""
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


def effects_block(items: Mapping[bytes, bytes]) -> bytes:
    """An 'lfx2' block: the object effects version 0, then the descriptor."""
    return tagged_block(b"lfx2", u32(0) + descriptor(b"null", items))


def unicode_name(name: str) -> bytes:
    """A 'luni' block: the count of UTF-16 code units, then the units."""
    units = name.encode("utf-16-be")
    return tagged_block(b"luni", u32(len(units) // 2) + units)


def section_divider(kind: int, blend_key: bytes | None = None, key: bytes = b"lsct") -> bytes:
    """A section divider: 1 open group, 2 closed group, 3 the end of a group."""
    data = u32(kind) + (b"8BIM" + blend_key if blend_key is not None else b"")
    return tagged_block(key, data)


def mask_data(*, top: int = 0, left: int = 0, bottom: int = 0, right: int = 0,
              default_color: int = 0, flags: int = 0,
              real: tuple[int, int, int, int] | None = None) -> bytes:
    """Layer mask data: 20 bytes, or 36 with the real user mask's box (top,
    left, bottom, right) when a vector mask is present too."""
    out = struct.pack(">iiiiBB", top, left, bottom, right, default_color, flags)
    if real is None:
        return out + bytes(2)
    return out + u8(flags) + u8(default_color) + struct.pack(">iiii", *real)


def _sample_bytes(row: Sequence[float] | bytes, depth: int) -> bytes:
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


def encode_channel(rows: Sequence[Sequence[float] | bytes], compression: int = RAW,
                   depth: int = 8, psb: bool = False) -> bytes:
    """One layer channel's data: its compression field, then its rows (given
    as bytes or as sample values: ints, or floats at 32 bits)."""
    data = [_sample_bytes(r, depth) for r in rows]
    if compression == RAW:
        return u16(RAW) + b"".join(data)
    if compression == RLE:
        packed = [packbits(r) for r in data]
        entry = u32 if psb else u16
        return u16(RLE) + b"".join(entry(len(r)) for r in packed) + b"".join(packed)
    if compression == ZIP_PREDICTION:
        data = [predict(r, depth) for r in data]
    return u16(compression) + zlib.compress(b"".join(data))


def layer(channels: Mapping[int, bytes], *, top: int = 0, left: int = 0, bottom: int = 1,
          right: int = 1, name: bytes = b"", blocks: Iterable[bytes] = (), mask: bytes = b"",
          psb: bool = False, **record) -> tuple[bytes, bytes]:
    """A layer record and its channels' data, from channel id to the channel's
    encoded data (see encode_channel)."""
    rec = layer_record(top=top, left=left, bottom=bottom, right=right,
                       channels=[(cid, len(data)) for cid, data in channels.items()],
                       extra=layer_extra(name=name, mask=mask, blocks=blocks), psb=psb, **record)
    return rec, b"".join(channels.values())


def layered(layers: Sequence[tuple[bytes, bytes]], *, depth: int = 8, psb: bool = False,
            merged_alpha: bool = False, blocks: bytes = b"") -> bytes:
    """The layer and mask section holding these layers (records and data from
    `layer`), bottom first: in the layer info at 8 bits, in an 'Lr16' or
    'Lr32' block after an empty layer info at 16 and 32 bits, as Photoshop
    writes them. `blocks` (tagged blocks, such as patterns) follow."""
    count = -len(layers) if merged_alpha else len(layers)
    records = b"".join(r for r, _ in layers)
    data = b"".join(d for _, d in layers)
    if depth == 8:
        return layer_and_mask([records], count=count, channel_data=data, psb=psb, global_info=bytes(4) + blocks)
    info = struct.pack(">h", count) + records + data
    key = b"Lr16" if depth == 16 else b"Lr32"
    wide = u64 if psb else u32
    return layer_and_mask(raw_body=wide(0) + u32(0) + tagged_block(key, info, psb=psb, pad=4) + blocks, psb=psb)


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
            data = b"".join(u16(len(r)) for r in packed) + b"".join(packed)
        else:
            data = b"".join(rows)
        body = u32(depth) + rect + u16(depth) + u8(compression) + data
        arrays += u32(1) + u32(len(body)) + body
    arrays += u32(0) * 2  # the user and sheet masks, not written
    vmal = u32(3) + u32(len(rect) + 4 + len(arrays)) + rect + u32(len(planes)) + arrays
    text = name.encode("utf-16-be")
    body = (u32(1) + u32(mode) + u16(height) + u16(width) + u32(len(text) // 2) + text
            + u8(len(ident)) + ident + palette + vmal)
    return u32(len(body)) + body + bytes((4 - len(body) % 4) % 4)


def layer_record(*, top: int = 0, left: int = 0, bottom: int = 1, right: int = 1,
                 channels: Sequence[tuple[int, int]] = ((0, 0),),
                 blend_signature: bytes = b"8BIM", blend_key: bytes = b"norm",
                 opacity: int = 255, clipping: int = 0, flags: int = 0,
                 extra: bytes | None = None, extra_length: int | None = None,
                 psb: bool = False) -> bytes:
    """A layer record; `channels` holds (channel id, data length) pairs, ids
    given as signed or unsigned 16-bit values."""
    out = bytearray(struct.pack(">iiii", top, left, bottom, right))
    out += u16(len(channels))
    for cid, length in channels:
        out += u16(cid) + (u64(length) if psb else u32(length))
    if extra is None:
        extra = layer_extra()
    out += blend_signature + blend_key + u8(opacity) + u8(clipping) + u8(flags) + b"\0"
    out += u32(len(extra) if extra_length is None else extra_length) + extra
    return bytes(out)


def layer_and_mask(records: Sequence[bytes] = (), *, count: int | None = None,
                   channel_data: bytes = b"", global_info: bytes = bytes(4),
                   psb: bool = False, length: int | None = None,
                   info_length: int | None = None, raw_body: bytes | None = None) -> bytes:
    """The layer and mask information section. PSB uses 8-byte lengths for the
    section and for the layer info. `raw_body` replaces everything after the
    section length field. `global_info` follows the layer info; by default an
    empty global layer mask info, as real files carry it."""
    wide = u64 if psb else u32
    if raw_body is None:
        if records or count is not None:
            n = len(records) if count is None else count
            info = struct.pack(">h", n) + b"".join(records) + channel_data
            body = wide(len(info) if info_length is None else info_length) + info
        else:
            body = wide(0 if info_length is None else info_length)
        body += global_info
    else:
        body = raw_body
    return wide(len(body) if length is None else length) + body


def empty_layers(psb: bool = False) -> bytes:
    return bytes(8 if psb else 4)


# ---------------------------------------------------------------- composite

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


def raw_image(planes: Sequence[Plane], depth: int = 8, compression: int = RAW) -> bytes:
    """Raw composite: planes one after the other, samples big-endian."""
    out = bytearray(u16(compression))
    for plane in planes:
        for row in plane:
            out += row_bytes(row, depth)
    return bytes(out)


def rle_image_encoded(rows: Sequence[bytes], *, psb: bool = False,
                      counts: Sequence[int] | None = None, compression: int = RLE) -> bytes:
    """RLE composite from already encoded rows, channel-major. `counts`
    overrides the byte-count table (and may have any number of entries)."""
    if counts is None:
        counts = [len(r) for r in rows]
    entry = u32 if psb else u16
    return u16(compression) + b"".join(entry(c) for c in counts) + b"".join(rows)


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


# ---------------------------------------------------------------- whole file

def psd(*, columns: int = 1, rows: int = 1, channels: int = 3, depth: int = 8,
        mode: int = RGB, version: int = 1, signature: bytes = b"8BPS",
        reserved: bytes = bytes(6), color_data: bytes = b"",
        color_section: bytes | None = None, resources: Iterable[bytes] = (),
        resources_section: bytes | None = None, layers: bytes | None = None,
        image: bytes = b"", truncate: int | None = None) -> bytes:
    """A whole document. Sections given as `*_section` or `layers` are used as
    they are; `truncate` cuts the output at that length."""
    data = (header(columns=columns, rows=rows, channels=channels, depth=depth, mode=mode,
                   version=version, signature=signature, reserved=reserved)
            + (color_mode_data(color_data) if color_section is None else color_section)
            + (image_resources(resources) if resources_section is None else resources_section)
            + (empty_layers(version == 2) if layers is None else layers)
            + image)
    return data if truncate is None else data[:truncate]


def section_offsets(data: bytes) -> dict[str, int]:
    """Where each section of a PSD-layout file written by `psd` begins (PSB when
    the version is 2)."""
    psb = struct.unpack_from(">H", data, 4)[0] == 2
    pos = 26
    offsets = {"color": pos}
    pos += 4 + struct.unpack_from(">I", data, pos)[0]
    offsets["resources"] = pos
    pos += 4 + struct.unpack_from(">I", data, pos)[0]
    offsets["layers"] = pos
    if psb:
        pos += 8 + struct.unpack_from(">Q", data, pos)[0]
    else:
        pos += 4 + struct.unpack_from(">I", data, pos)[0]
    offsets["image"] = pos
    return offsets


def write(path: str | Path, data: bytes) -> Path:
    path = Path(path)
    path.write_bytes(data)
    return path
