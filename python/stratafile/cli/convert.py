"""`stratafile convert`: one document's composite written in another format."""

from __future__ import annotations

import argparse
import sys

from .decoding import decode_fitted
from .errors import EXIT_FAILED, EXIT_OK, Failure
from .formats import output_format
from .writing import check_output, write_image


def cmd_convert(args: argparse.Namespace) -> int:
    fmt = output_format(args.output)
    try:
        check_output(args.output, args.force)
        im = decode_fitted(args.input, args.max_size, args.skip)
        write_image(im, args.output, fmt, args.force)
    except Failure as f:
        print(f, file=sys.stderr)
        return EXIT_FAILED
    except OSError as e:
        print(f"{args.output}: cannot write: {e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as e:
        print(f"{args.output}: cannot write: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK
