"""`stratafile text`: the text of each document's type layers, as text or
JSON."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any

from ...batch.forked import ProcessPool
from ...batch.items import Outcome
from ...batch.progress import Progress
from ...batch.run import run_batch
from ..decoding import open_document, reader_failure
from ..errors import UsageError
from ..inputs import Input, collect_inputs
from ..limit_options import limits_from
from ..safe_text import printable


def document_text(path: str, threads: int | None = None) -> dict[str, Any]:
    """Each type layer of one document with its text facts; `threads` is
    unused, as nothing is decoded."""
    doc = open_document(path)
    layers = doc.get_layers()
    if layers is None:
        raise reader_failure(path, doc)
    found = []
    for layer in layers:
        text = layer["text"]
        if text is None:
            continue
        found.append({"index": layer["index"], "name": layer["name"], "id": layer["id"], **text})
    return {"file": path, "layers": found}


def _text_of(item: Input, threads: int | None) -> dict[str, Any]:
    return document_text(item.path, threads)


def _main_run(text: dict[str, Any]) -> dict[str, Any] | None:
    """The run covering the most characters."""
    return max(text["runs"], key=lambda run: run["length"], default=None)


def format_text(rec: dict[str, Any]) -> str:
    count = len(rec["layers"])
    lines = [f"{rec['file']}: {count} text layer{'' if count == 1 else 's'}"]
    for layer in rec["layers"]:
        run = _main_run(layer)
        style = "" if run is None else f" ({printable(run['font']) or '?'} {run['size_px']:g}px)"
        lines.append(f"  #{layer['index']} {printable(layer['name'])}{style}")
        for line in layer["text"].split("\n"):
            lines.append(f"    {printable(line)}")
    return "\n".join(lines)


def _as_json(rec: dict[str, Any]) -> dict[str, Any]:
    def clean(text: str) -> str:
        return "".join("\ufffd" if 0xD800 <= ord(c) < 0xE000 else c for c in text)

    layers = []
    for layer in rec["layers"]:
        layers.append(dict(layer, name=clean(layer["name"]), text=clean(layer["text"])))
    return {"file": rec["file"], "layers": layers}


def cmd_text(args: argparse.Namespace) -> int:
    inputs = list(collect_inputs(args.files))
    if not inputs:
        raise UsageError("no .psd/.psb files found")
    records: list[dict[str, Any]] = []
    first = [True]

    def on_result(out: Outcome, progress: Progress) -> None:
        if args.json:
            if out.failure is None:
                records.append(_as_json(out.value))
            else:
                records.append({"file": out.path, "error": {
                    "code": out.failure.code, "message": out.failure.message}})
        elif out.failure is None:
            text = format_text(out.value)
            progress.emit(sys.stdout, text if first[0] else "\n" + text)
            first[0] = False

    limits = limits_from(args)
    # Limits are kept by forked workers, however few the documents.
    pool = ProcessPool(args.jobs, len(inputs), limits) if limits.any else None
    status = run_batch(inputs, _text_of, args.jobs, on_result, args.quiet, pool=pool)
    if args.json:
        json.dump(records, sys.stdout, indent=2, ensure_ascii=False)
        sys.stdout.write("\n")
    return status
