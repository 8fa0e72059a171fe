"""`stratafile layers`: a document's layer tree, as text or JSON."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Iterator
from typing import Any

import stratafile

from ..decoding import open_document, reader_failure
from ..errors import EXIT_FAILED, EXIT_OK, Failure
from ..safe_text import printable


def layer_records(path: str) -> list[stratafile.LayerInfo]:
    doc = open_document(path)
    layers = doc.get_layers()
    if layers is None:
        raise reader_failure(path, doc)
    return layers


def top_first(layers: list[stratafile.LayerInfo]) -> Iterator[tuple[int, stratafile.LayerInfo]]:
    """Each record with its depth in the tree, top first as a layers panel
    shows them; group ends are left out."""
    depth: dict[int | None, int] = {None: -1}
    for layer in reversed(layers):
        level = depth.get(layer["parent"], -1) + 1
        if layer["kind"] == "group":
            depth[layer["index"]] = level
        if layer["kind"] != "group end":
            yield level, layer


def format_tree(path: str, layers: list[stratafile.LayerInfo]) -> str:
    rows = []
    for level, layer in top_first(layers):
        left, top, right, bottom = layer["bbox"]
        size = "" if right <= left or bottom <= top else f"{right - left} x {bottom - top} at {left},{top}"
        blend = layer["blend_mode_name"] or repr(layer["blend_mode"])
        flags = [] if layer["visible"] else ["hidden"]
        if layer["clipping"]:
            flags.append("clipped")
        if layer["mask"] is not None:
            flags.append("mask")
        name = printable(layer["name"]) or '""'
        rows.append((f"#{layer['index']}", "  " * level + name, layer["kind"], size,
                     f"{blend} {round(layer['opacity'] * 100 / 255)}%", " ".join(flags)))
    count = sum(1 for layer in layers if layer["kind"] != "group end")
    lines = [f"{path}: {count} layer{'' if count == 1 else 's'}, top first"]
    widths = [max((len(r[i]) for r in rows), default=0) for i in range(5)]
    for row in rows:
        cells = [cell.ljust(width) for cell, width in zip(row, widths)] + [row[5]]
        lines.append("  " + "  ".join(cells).rstrip())
    return "\n".join(lines)


def as_json(layer: stratafile.LayerInfo) -> dict[str, Any]:
    """A record as JSON holds it: boxes as lists, the stored name's bytes in
    hex, and the name valid Unicode."""
    record: dict[str, Any] = dict(layer)
    # A stored name's bytes that no encoding took are in name_bytes.
    record["name"] = "".join("\ufffd" if 0xD800 <= ord(c) < 0xE000 else c for c in layer["name"])
    record["name_bytes"] = layer["name_bytes"].hex()
    record["bbox"] = list(layer["bbox"])
    if layer["mask"] is not None:
        record["mask"] = dict(layer["mask"], bbox=list(layer["mask"]["bbox"]))
    return record


def cmd_layers(args: argparse.Namespace) -> int:
    try:
        layers = layer_records(args.file)
    except Failure as f:
        print(f, file=sys.stderr)
        return EXIT_FAILED
    if args.json:
        json.dump({"file": args.file, "layers": [as_json(layer) for layer in layers]}, sys.stdout, indent=2,
                  ensure_ascii=False)
        sys.stdout.write("\n")
    else:
        print(format_tree(args.file, layers))
    return EXIT_OK
