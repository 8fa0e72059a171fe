"""`stratafile convert`: one document's composite written in another format."""

from __future__ import annotations

import argparse
import sys

from PIL import Image

from .decoding import decode_fitted
from .errors import EXIT_FAILED, EXIT_OK, Failure
from .formats import output_format
from .writing import check_output, write_image


def stored_shape(path: str, written: Image.Image) -> tuple[int, int, str]:
    """Width, height and mode the file holds, read back from its header: some
    writers convert further (GIF stores RGB as a palette image, ICO shrinks).
    Those handed to the writer when Pillow cannot read the format back, or
    when the image is over Pillow's pixel limit, whose warning would only be
    noise here."""
    handed = (written.width, written.height, written.mode)
    limit = Image.MAX_IMAGE_PIXELS
    if limit is not None and written.width * written.height > limit:
        return handed
    try:
        with Image.open(path) as stored:
            return (stored.width, stored.height, stored.mode)
    except Exception:
        return handed


def cmd_convert(args: argparse.Namespace) -> int:
    fmt = output_format(args.output)
    try:
        check_output(args.output, args.force)
        im = decode_fitted(args.input, args.max_size, args.skip)
        written = write_image(im, args.output, fmt, args.force, srgb=args.srgb,
                              note=lambda text: print(f"{args.input}: note: {text}", file=sys.stderr))
    except Failure as f:
        print(f, file=sys.stderr)
        return EXIT_FAILED
    except OSError as e:
        print(f"{args.output}: cannot write: {e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as e:
        print(f"{args.output}: cannot write: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILED
    # Outside the handlers above: a closed stdout is not a failed write.
    if not args.quiet:
        width, height, mode = stored_shape(args.output, written)
        print(f"{args.output}: {width} x {height} {mode}")
    return EXIT_OK
