"""Export a document's channels as greyscale images, at their full depth.

    python examples/export_channels.py DOC OUT_DIR [--channels 4,5]

Writes one PNG per stored channel: every channel by default (the colour
channels, then transparency, spot and alpha channels), or the ones listed.
Each file is named after the channel's index and the name the document gives
it, e.g. `4-Pantone 300.png`. 8- and 16-bit channels keep their depth;
32-bit channels (linear light) are clamped to 0..1 and written at 16 bits;
1-bit channels become 1-bit images, black where the file's bit is set.
"""

from __future__ import annotations

import argparse
import re
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
from PIL import Image

import stratafile


def channel_image(samples: npt.NDArray[Any]) -> Image.Image:
    """A greyscale image of one channel's (rows, columns) samples."""
    if samples.dtype == np.bool_:
        return Image.fromarray(~samples)  # a set bit is ink: black
    if samples.dtype == np.float32:
        samples = np.rint(np.clip(samples, 0.0, 1.0) * 65535.0).astype(np.uint16)
    return Image.fromarray(samples)


def file_name(index: int, name: str | None) -> str:
    label = re.sub(r"[^\w .+-]", "_", name) if name else "channel"
    return f"{index}-{label}.png"


def export(path: Path, out: Path, channels: Sequence[int] | None = None) -> list[Path]:
    """Write the channels of `path` into `out`; returns the files written."""
    doc = stratafile.open(path)
    if doc is None:
        raise RuntimeError(f"{path}: not a readable PSD/PSB document")
    info = doc.get_info()
    if info is None:
        raise RuntimeError(f"{path}: cannot read its header")
    picked = list(range(info["channels"])) if channels is None else list(channels)
    samples = doc.load_array(channels=picked)
    if samples is None:
        code, text = doc.stat()
        raise RuntimeError(f"{path}: code {code}: {text}")
    out.mkdir(parents=True, exist_ok=True)
    written = []
    for k, index in enumerate(picked):
        target = out / file_name(index, info["channel_names"][index])
        channel_image(samples[..., k]).save(target)
        written.append(target)
    return written


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Export the channels of a PSD/PSB document as PNG files.")
    parser.add_argument("document", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--channels", help="comma-separated channel indices (default: every channel)")
    args = parser.parse_args(argv)
    channels = [int(c) for c in args.channels.split(",")] if args.channels else None
    try:
        for written in export(args.document, args.output, channels):
            print(written)
    except (RuntimeError, ValueError) as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
