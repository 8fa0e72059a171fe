"""`stratafile-thumbnailer -s SIZE INPUT OUTPUT`: the desktop thumbnailer a
file manager runs (through its freedesktop thumbnailer entry, `stratafile.thumbnailer`):
a PNG of INPUT, its longer side at most SIZE, written to OUTPUT.

INPUT is a path or a `file://` URI, as `%u` gives it; other schemes are
refused, since the file is read by name. Exit status 0 when the PNG is
written, 1 when the document cannot be read, 2 for a bad command line.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from urllib.parse import unquote, urlsplit

from .decoding import decode_thumbnail
from .errors import EXIT_FAILED, EXIT_OK, EXIT_USAGE, Failure, UsageError
from .thumbnail_jobs import THUMBNAIL_PNG_LEVEL
from .writing import encode_to_bytes, write_bytes


def input_path(name: str) -> str:
    """The local path a path or a `file://` URI names."""
    if "://" not in name and not name.startswith("file:"):
        return name
    parts = urlsplit(name)
    if parts.scheme != "file":
        raise UsageError(f"{name}: only local files (file:// URIs) can be read")
    if parts.netloc not in ("", "localhost"):
        raise UsageError(f"{name}: names a file on another host ({parts.netloc})")
    return unquote(parts.path, errors="surrogateescape")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="stratafile-thumbnailer",
                                     description="Write a PNG thumbnail of a PSD or PSB document.")
    parser.add_argument("-s", "--size", type=int, required=True,
                        help="longest side of the thumbnail in pixels")
    parser.add_argument("input", help="the document: a path or a file:// URI")
    parser.add_argument("output", help="the PNG to write")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if args.size < 1:
            raise UsageError("--size must be at least 1")
        path = input_path(args.input)
        im, _ = decode_thumbnail(path, args.size)
        encoded = encode_to_bytes(im, "PNG", png_level=THUMBNAIL_PNG_LEVEL)
        # The file manager names the output; it may exist already (a stale copy).
        write_bytes(encoded.data, args.output, force=True)
    except UsageError as e:
        print(f"stratafile-thumbnailer: {e}", file=sys.stderr)
        return EXIT_USAGE
    except Failure as f:
        print(f"stratafile-thumbnailer: {f.path}: {f.message}", file=sys.stderr)
        return EXIT_FAILED
    except OSError as e:
        print(f"stratafile-thumbnailer: cannot write {args.output}: {e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
