"""`stratafile thumbnail`: a thumbnail of each document, written below a
folder."""

from __future__ import annotations

import argparse
import os
import sys

from .batch import Outcome, run_batch
from .decoding import decode_fitted
from .errors import Failure, UsageError
from .formats import output_format
from .inputs import Input, collect_inputs
from .progress import Progress
from .writing import check_output, write_image


def cmd_thumbnail(args: argparse.Namespace) -> int:
    ext = "." + args.format.lower().lstrip(".")
    fmt = output_format("thumbnail" + ext)
    if args.size < 1:
        raise UsageError("--size must be at least 1")
    targets: dict[str, str] = {}
    claimed: dict[str, str] = {}
    seen: set[str] = set()
    inputs: list[Input] = []
    clashes: dict[str, str] = {}
    for item in collect_inputs(args.inputs):
        path = item.path
        key = os.path.realpath(path)
        if key in seen:
            continue
        seen.add(key)
        inputs.append(item)
        if item.skipped is not None:
            continue  # no thumbnail: it claims no output name
        out = os.path.join(args.out, item.rel + ext)
        if out in claimed:
            clashes[path] = claimed[out]
        claimed.setdefault(out, path)
        targets[path] = out
    if not inputs:
        raise UsageError("no .psd/.psb files found")

    def work(path: str, threads: int | None) -> tuple[str, list[str]]:
        out = targets[path]
        if path in clashes:
            raise Failure(path, f"cannot write {out}: also the thumbnail of {clashes[path]}")
        try:
            check_output(out, args.force)
        except Failure as f:
            raise Failure(path, f"{out}: {f.message}") from None
        im = decode_fitted(path, args.size, threads=threads)
        notes: list[str] = []
        try:
            write_image(im, out, fmt, args.force, make_dirs=True, srgb=args.srgb, note=notes.append,
                        threads=threads)
        except Failure as f:
            raise Failure(path, f"{out}: {f.message}") from None
        except OSError as e:
            raise Failure(path, f"cannot write {out}: {e.strerror or e}") from None
        return out, notes

    def on_result(out: Outcome, progress: Progress) -> None:
        if out.failure is not None:
            return
        written, notes = out.value
        for text in notes:
            progress.emit(sys.stderr, f"{out.path}: note: {text}")
        if args.verbose:
            progress.emit(sys.stdout, f"{out.path} -> {written}")

    return run_batch(inputs, work, args.jobs, on_result, args.quiet)
