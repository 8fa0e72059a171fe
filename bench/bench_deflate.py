"""Which deflate library, and which chunking, for the PNG writer.

Takes the filtered row stream of a photo-like RGB picture (Pillow's own PNG
of it, inflated back: the exact bytes a PNG encoder hands to deflate) and
compresses it at PNG's default level with zlib, zlib-ng and libdeflate, whole
and in chunks, on one thread. Chunks are what the writer compresses in
parallel: either independent (each starts with an empty window, cut off with
a full flush) or primed with the last 32 KiB of the chunk before it.

    pip install zlib-ng deflate numpy
    python bench/bench_deflate.py [--width W] [--height H] [--level L]
    python bench/bench_deflate.py --dump FILE   # the rows only, for deflate_settings.cpp

Prints the time and size of each against zlib on the whole stream.
"""

from __future__ import annotations

import argparse
import io
import os
import sys
import time
import zlib

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import picture  # noqa: E402

WINDOW = 32768


def filtered_stream(width: int, height: int) -> bytes:
    rgb = (picture(width, height) * 255.0 + 0.5).astype(np.uint8).transpose(1, 2, 0)
    out = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(rgb), "RGB").save(out, "PNG")
    png = out.getvalue()
    pos, idat = 8, []
    while pos < len(png):
        length = int.from_bytes(png[pos : pos + 4], "big")
        if png[pos + 4 : pos + 8] == b"IDAT":
            idat.append(png[pos + 8 : pos + 8 + length])
        pos += 12 + length
    return zlib.decompress(b"".join(idat))


def chunks(data: bytes, size: int) -> list[tuple[bytes, bytes]]:
    """(dictionary, chunk) pairs: the dictionary is the window before the chunk."""
    return [(data[max(0, i - WINDOW) : i], data[i : i + size]) for i in range(0, len(data), size)]


def zlib_like(module, level: int, primed: bool):
    def run(pieces):
        total = 0
        for dictionary, piece in pieces:
            # Raw deflate: the zlib header and adler32 are written once around the chunks.
            if primed and dictionary:
                c = module.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY, dictionary)
            else:
                c = module.compressobj(level, zlib.DEFLATED, -15)
            total += len(c.compress(piece)) + len(c.flush(zlib.Z_FULL_FLUSH))
        return total

    return run


def libdeflate(level: int):
    import deflate

    def run(pieces):
        # Whole-buffer only: every output ends in a final block and no window
        # can be primed, so its chunks cannot be joined into one stream. Shown
        # for its speed and size on one stream.
        return sum(len(deflate.deflate_compress(piece, level)) for _, piece in pieces)

    return run


def best_time(fn, arg, runs: int) -> tuple[float, int]:
    best, size = float("inf"), 0
    for _ in range(runs):
        start = time.perf_counter()
        size = fn(arg)
        best = min(best, time.perf_counter() - start)
    return best, size


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--width", type=int, default=6000)
    parser.add_argument("--height", type=int, default=4000)
    parser.add_argument("--level", type=int, default=6)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--dump", metavar="FILE", help="write the filtered rows to FILE and stop")
    args = parser.parse_args()
    if args.dump:
        with open(args.dump, "wb") as out:
            out.write(filtered_stream(args.width, args.height))
        return

    from zlib_ng import zlib_ng

    data = filtered_stream(args.width, args.height)
    print(f"filtered stream of a {args.width}x{args.height} RGB picture: {len(data) / 1e6:.1f} MB, "
          f"level {args.level}, one thread, best of {args.runs}")
    print(f"zlib {zlib.ZLIB_RUNTIME_VERSION}, zlib-ng {zlib_ng.ZLIBNG_VERSION}, libdeflate (python 'deflate')")
    whole = [(b"", data)]
    cases = [("zlib", "whole", zlib_like(zlib, args.level, False), whole)]
    for name, module in (("zlib", zlib), ("zlib-ng", zlib_ng)):
        if name != "zlib":
            cases.append((name, "whole", zlib_like(module, args.level, False), whole))
        for size in (256 << 10, 1 << 20, 4 << 20):
            pieces = chunks(data, size)
            cases.append((name, f"{size >> 10} KiB independent", zlib_like(module, args.level, False), pieces))
            cases.append((name, f"{size >> 10} KiB primed", zlib_like(module, args.level, True), pieces))
    cases.append(("libdeflate", "whole", libdeflate(args.level), whole))
    cases.append(("libdeflate", "1024 KiB independent", libdeflate(args.level), chunks(data, 1 << 20)))

    base_time = base_size = None
    print(f"{'library':<11} {'chunks':<22} {'time s':>7} {'MB/s':>7} {'size MB':>8} {'speed':>6} {'size':>8}")
    for library, label, fn, pieces in cases:
        seconds, size = best_time(fn, pieces, args.runs)
        if base_time is None:
            base_time, base_size = seconds, size
        print(f"{library:<11} {label:<22} {seconds:7.2f} {len(data) / seconds / 1e6:7.1f} {size / 1e6:8.2f} "
              f"{base_time / seconds:5.2f}x {100.0 * (size / base_size - 1):+7.2f}%")


if __name__ == "__main__":
    main()
