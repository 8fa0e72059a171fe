"""A whole document from its sections, where they begin, and writing one."""

from __future__ import annotations

import os
import struct
from pathlib import Path
from typing import Iterable

from .constants import RGB
from .header import color_mode_data, header
from .layers import empty_layers
from .resources import image_resources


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
    """Write beside the path, then rename: a document cut short by a stopped
    run never stands under its name (the benches reuse what they find)."""
    path = Path(path)
    part = path.with_name(path.name + ".part")
    part.write_bytes(data)
    os.replace(part, path)
    return path
