"""`stratafile merge`: image files stacked into one layered document, one
layer each, bottom first."""

from __future__ import annotations

import argparse
import os
import sys

from PIL import Image, UnidentifiedImageError

import stratafile

from ..errors import EXIT_FAILED, EXIT_OK, UsageError


def _layer_image(path: str) -> Image.Image:
    """The file's first frame as RGBA (what an RGB document's layer holds)."""
    with Image.open(path) as image:
        image.load()
        if image.mode == "RGBA":
            return image.copy()
        frame: Image.Image = image
        if frame.mode in ("I;16", "I;16B", "I;16L", "I"):
            # 16-bit grey: its high byte, as a layer of an RGB document.
            frame = frame.point(lambda v: v / 256).convert("L")
        return frame.convert("RGBA")


def cmd_merge(args: argparse.Namespace) -> int:
    if args.names is not None and len(args.names) != len(args.images):
        raise UsageError(f"--names gives {len(args.names)} names for {len(args.images)} images")
    if os.path.lexists(args.out) and not args.force:
        print(f"{args.out}: output exists (use --force to overwrite)", file=sys.stderr)
        return EXIT_FAILED
    layers = []
    for index, path in enumerate(args.images):
        try:
            image = _layer_image(path)
        except (OSError, UnidentifiedImageError, ValueError) as error:
            print(f"{path}: cannot be read as an image: {error}", file=sys.stderr)
            return EXIT_FAILED
        name = args.names[index] if args.names is not None else os.path.splitext(os.path.basename(path))[0]
        layers.append(stratafile.Layer(image, name=name))
    try:
        stratafile.save(args.out, layers, depth=args.depth, compression=args.compression)
    except (OSError, ValueError, MemoryError) as error:
        print(f"{args.out}: {error}", file=sys.stderr)
        return EXIT_FAILED
    if args.verbose:
        print(f"{', '.join(args.images)} -> {args.out}")
    return EXIT_OK
