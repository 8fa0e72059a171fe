"""Lay out thumbnails of many Photoshop documents on one contact sheet.

    python examples/contact_sheet.py FOLDER sheet.png [--cell 160] [--columns 6]

Each document is decoded at reduced resolution (load(k, k) drops k columns and
rows after each kept one), which is far cheaper than a full decode, and then
resized once to fit its cell. Documents that fail get a grey cell with their
name, so the sheet still shows every file.
"""

from __future__ import annotations

import argparse
import math
import sys
from collections.abc import Sequence
from pathlib import Path

from PIL import Image, ImageDraw

import stratafile

SUFFIXES = {".psd", ".psb"}
LABEL_HEIGHT = 14
PAD = 6


def decimation(size: tuple[int, int], target: int) -> int:
    """The largest skip that keeps the longer side at least `target`."""
    longest = max(size)
    step = 1
    while step < longest and math.ceil(longest / (step + 1)) >= target:
        step += 1
    return step - 1


def thumbnail(path: Path, cell: int) -> Image.Image | None:
    doc = stratafile.open(path)
    if doc is None:
        return None
    im = doc.load(*(2 * [decimation(doc.get_size(), cell)]))
    if im is None:
        return None
    im = im.convert("RGB")
    im.thumbnail((cell, cell), Image.Resampling.LANCZOS)
    return im


def contact_sheet(paths: Sequence[Path], cell: int = 160, columns: int = 6) -> Image.Image:
    columns = max(1, min(columns, len(paths)))
    rows = max(1, math.ceil(len(paths) / columns))
    pitch_x, pitch_y = cell + PAD, cell + LABEL_HEIGHT + PAD
    sheet = Image.new("RGB", (columns * pitch_x + PAD, rows * pitch_y + PAD), "white")
    draw = ImageDraw.Draw(sheet)
    for i, path in enumerate(paths):
        x = PAD + (i % columns) * pitch_x
        y = PAD + (i // columns) * pitch_y
        thumb = thumbnail(path, cell)
        if thumb is None:
            draw.rectangle((x, y, x + cell - 1, y + cell - 1), fill=(200, 200, 200))
        else:
            sheet.paste(thumb, (x + (cell - thumb.width) // 2, y + (cell - thumb.height) // 2))
        draw.text((x, y + cell + 2), path.name[: cell // 6], fill="black")
    return sheet


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Make a contact sheet of PSD/PSB files.")
    parser.add_argument("folder", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--cell", type=int, default=160, help="thumbnail size in pixels")
    parser.add_argument("--columns", type=int, default=6)
    args = parser.parse_args(argv)
    paths = sorted(p for p in args.folder.rglob("*") if p.suffix.lower() in SUFFIXES)
    if not paths:
        print(f"{args.folder}: no .psd/.psb files", file=sys.stderr)
        return 1
    contact_sheet(paths, args.cell, args.columns).save(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
