"""Convert every Photoshop document below a folder to PNG.

    python examples/convert_folder.py SRC DST [--skip N]

The folder structure below SRC is kept under DST; a.psd becomes a.png (and
a.psb beside it a.psb.png, so neither overwrites the other). Transparency is
kept; modes PNG cannot store (CMYK) are converted to RGB. The colour profile
and resolution come along in the image's info. Documents saved without a real
composite fail. Exits 1 when any file failed.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from pathlib import Path

from PIL import Image

import stratafile

SUFFIXES = {".psd", ".psb"}
PNG_MODES = {"1", "L", "LA", "P", "RGB", "RGBA", "I", "I;16"}


def find_documents(folder: Path) -> list[Path]:
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix.lower() in SUFFIXES)


def load_composite(path: Path, skip: int = 0) -> Image.Image:
    """The document's composite image; raises with the reader's code."""
    doc = stratafile.open(path)
    if doc is None:
        raise ValueError("cannot open: not a readable PSD/PSB document")
    info = doc.get_info()
    if info is not None and info["has_composite"] is False:
        raise ValueError("no composite image saved in the document")
    im = doc.load(skip, skip, alpha=True)
    if im is None:
        code, message = doc.stat()
        raise ValueError(f"code {code}: {message}")
    return im


def png_name(path: Path, taken: set[Path]) -> Path:
    out = path.with_suffix(".png")
    if out in taken:
        out = path.with_name(path.name + ".png")
    taken.add(out)
    return out


def convert_folder(src: Path, dst: Path, skip: int = 0) -> dict[Path, str]:
    """Write one PNG per document; returns the failures, file -> reason."""
    failures: dict[Path, str] = {}
    taken: set[Path] = set()
    for path in find_documents(src):
        out = dst / png_name(path.relative_to(src), taken)
        try:
            im = load_composite(path, skip)
        except ValueError as e:
            failures[path] = str(e)
            continue
        if im.mode not in PNG_MODES:
            cmyk = im.mode == "CMYK"
            im = im.convert("RGBA" if im.mode == "PA" else "RGB")
            if cmyk:
                im.info.pop("icc_profile", None)  # it does not describe RGB pixels
        out.parent.mkdir(parents=True, exist_ok=True)
        dpi = im.info.get("dpi")
        im.save(out, format="PNG", **({"dpi": dpi} if dpi and min(dpi) >= 1 else {}))
    return failures


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Convert a folder of PSD/PSB files to PNG.")
    parser.add_argument("src", type=Path)
    parser.add_argument("dst", type=Path)
    parser.add_argument("--skip", type=int, default=0,
                        help="keep one column and row in N+1")
    args = parser.parse_args(argv)
    failures = convert_folder(args.src, args.dst, args.skip)
    for path, reason in failures.items():
        print(f"{path}: {reason}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
