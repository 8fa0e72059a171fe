"""The layer and mask information section: layer records, their extra data
and mask data, and the layer info around them, as PSD or PSB lays it out."""

from __future__ import annotations

import struct
from typing import Iterable, Mapping, Sequence

from .blocks import tagged_block
from .fields import pascal, u8, u16, u32, u64


def mask_parameters(*, user_density: int | None = None, user_feather: float | None = None,
                    vector_density: int | None = None, vector_feather: float | None = None) -> bytes:
    """Mask parameters: a byte naming the values present, then them (user
    mask density, user mask feather, vector mask density, vector mask
    feather)."""
    present = ((user_density is not None) | (user_feather is not None) << 1 |
               (vector_density is not None) << 2 | (vector_feather is not None) << 3)
    out = u8(present)
    if user_density is not None:
        out += u8(user_density)
    if user_feather is not None:
        out += struct.pack(">d", user_feather)
    if vector_density is not None:
        out += u8(vector_density)
    if vector_feather is not None:
        out += struct.pack(">d", vector_feather)
    return out


def mask_data(*, top: int = 0, left: int = 0, bottom: int = 0, right: int = 0,
              default_color: int = 0, flags: int = 0,
              real: tuple[int, int, int, int] | None = None, real_flags: int | None = None,
              real_default_color: int | None = None, parameters: bytes | None = None) -> bytes:
    """Layer mask data: 20 bytes, or 36 with the real user mask's box (top,
    left, bottom, right) when a vector mask is present too. `parameters`
    (see mask_parameters) sets flag bit 4 and follows the real fields, as
    Photoshop writes them; the whole is padded to an even length."""
    if parameters is not None:
        flags |= 0x10
    out = struct.pack(">iiiiBB", top, left, bottom, right, default_color, flags)
    if real is None:
        if parameters is None:
            return out + bytes(2)
        out += parameters
    else:
        out += u8(flags if real_flags is None else real_flags)
        out += u8(default_color if real_default_color is None else real_default_color)
        out += struct.pack(">iiii", *real)
        if parameters is not None:
            out += parameters
    return out + bytes(max(20 - len(out), len(out) % 2))


def layer_extra(name: bytes = b"", mask: bytes = b"", ranges: bytes = b"",
                blocks: Iterable[bytes] = ()) -> bytes:
    """Extra data of a layer record as real files hold it: mask data, blending
    ranges, the Pascal name padded to a multiple of 4, then additional layer
    information blocks."""
    return u32(len(mask)) + mask + u32(len(ranges)) + ranges + pascal(name, 4) + b"".join(blocks)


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


def layer(channels: Mapping[int, bytes], *, top: int = 0, left: int = 0, bottom: int = 1,
          right: int = 1, name: bytes = b"", blocks: Iterable[bytes] = (), mask: bytes = b"",
          ranges: bytes = b"", psb: bool = False, **record) -> tuple[bytes, bytes]:
    """A layer record and its channels' data, from channel id to the channel's
    encoded data (see encode_channel); `ranges` its blending ranges."""
    rec = layer_record(top=top, left=left, bottom=bottom, right=right,
                       channels=[(cid, len(data)) for cid, data in channels.items()],
                       extra=layer_extra(name=name, mask=mask, ranges=ranges, blocks=blocks), psb=psb, **record)
    return rec, b"".join(channels.values())


def layer_and_mask(records: Sequence[bytes] = (), *, count: int | None = None,
                   channel_data: bytes = b"", global_info: bytes = bytes(4),
                   psb: bool = False, length: int | None = None,
                   info_length: int | None = None, raw_body: bytes | None = None,
                   info_pad: int = 1) -> bytes:
    """The layer and mask information section. PSB uses 8-byte lengths for the
    section and for the layer info. `raw_body` replaces everything after the
    section length field. `global_info` follows the layer info; by default an
    empty global layer mask info, as real files carry it. The layer info is
    zero-padded to a multiple of `info_pad`, its length counting the pad
    (Photoshop pads it to an even length)."""
    wide = u64 if psb else u32
    if raw_body is None:
        if records or count is not None:
            n = len(records) if count is None else count
            info = struct.pack(">h", n) + b"".join(records) + channel_data
            info += bytes(-len(info) % info_pad)
            body = wide(len(info) if info_length is None else info_length) + info
        else:
            body = wide(0 if info_length is None else info_length)
        body += global_info
    else:
        body = raw_body
    return wide(len(body) if length is None else length) + body


def layered(layers: Sequence[tuple[bytes, bytes]], *, depth: int = 8, psb: bool = False,
            merged_alpha: bool = False, blocks: bytes = b"", padded: bool = False) -> bytes:
    """The layer and mask section holding these layers (records and data from
    `layer`), bottom first: in the layer info at 8 bits, in an 'Lr16' or
    'Lr32' block after an empty layer info at 16 and 32 bits, as Photoshop
    writes them. `blocks` (tagged blocks, such as patterns) follow. With
    `padded`, the layer info is rounded up as Photoshop rounds it, to an even
    length in the section and to a multiple of 4 in a block, and its length
    counts the pad."""
    count = -len(layers) if merged_alpha else len(layers)
    records = b"".join(r for r, _ in layers)
    data = b"".join(d for _, d in layers)
    if depth == 8:
        return layer_and_mask([records], count=count, channel_data=data, psb=psb,
                              global_info=bytes(4) + blocks, info_pad=2 if padded else 1)
    info = struct.pack(">h", count) + records + data
    if padded:
        info += bytes(-len(info) % 4)
    key = b"Lr16" if depth == 16 else b"Lr32"
    wide = u64 if psb else u32
    return layer_and_mask(raw_body=wide(0) + u32(0) + tagged_block(key, info, psb=psb, pad=4) + blocks, psb=psb)


def empty_layers(psb: bool = False) -> bytes:
    return bytes(8 if psb else 4)
