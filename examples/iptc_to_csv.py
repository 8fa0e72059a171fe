"""Collect the IPTC captions (and other IPTC fields) of documents into CSV.

    python examples/iptc_to_csv.py FOLDER out.csv [--fields Caption,Keywords]

One row per document: its path, then one column per field. Values are UTF-8
when they decode as such, otherwise Latin-1 (older Photoshop files are often
in a legacy 8-bit encoding). Documents that do not open are reported on
stderr and left out.
"""

from __future__ import annotations

import argparse
import csv
import sys
from collections.abc import Iterable, Sequence
from pathlib import Path

import stratafile

SUFFIXES = {".psd", ".psb"}
DEFAULT_FIELDS = ("Caption", "Headline", "Keywords", "Byline", "CopyrightNotice")


def decode(value: bytes) -> str:
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return value.decode("latin-1")


def read_iptc(path: Path) -> dict[str, str] | None:
    doc = stratafile.open(path)
    if doc is None:
        return None
    fields = doc.get_exif_data()
    if fields is None:
        return None
    return {name: decode(value) for name, value in fields.items()}


def write_csv(paths: Iterable[Path], out: Path, fields: Sequence[str]) -> list[Path]:
    """Write the CSV; returns the documents that could not be read."""
    failed: list[Path] = []
    with out.open("w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["file", *fields])
        for path in paths:
            iptc = read_iptc(path)
            if iptc is None:
                failed.append(path)
                continue
            writer.writerow([str(path), *(iptc.get(name, "") for name in fields)])
    return failed


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Export IPTC captions of PSD/PSB files as CSV.")
    parser.add_argument("folder", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--fields", default=",".join(DEFAULT_FIELDS),
                        help="comma-separated IPTC field names (default: %(default)s)")
    args = parser.parse_args(argv)
    paths = sorted(p for p in args.folder.rglob("*") if p.suffix.lower() in SUFFIXES)
    fields = [name.strip() for name in args.fields.split(",") if name.strip()]
    failed = write_csv(paths, args.output, fields)
    for path in failed:
        print(f"{path}: cannot read", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
