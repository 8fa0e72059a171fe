"""PNG writing: stratafile.save_png against Pillow's own PNG writer.

Saves a photo-like 24 MP RGB image (the picture the load benchmark's
documents hold) at the default level with Pillow (`im.save(f, "PNG")`) and
with save_png on one thread and on every core, reading the pixels straight
from the image and through `tobytes()`. Checks that the files read back to
the same pixels and prints times, ratios to Pillow and file sizes.

    python bench/bench_png.py [--width W] [--height H] [--runs N] [--level L]
    python bench/bench_png.py --levels    # every level, one thread, 3000x2000

`--levels` compares each compression level with Pillow's at the same level
(one run each, one thread): how the levels map onto zlib-ng's settings.
"""

from __future__ import annotations

import argparse
import io
import os
import statistics
import sys
import tempfile
import time

import numpy as np
from PIL import Image

import stratafile
from stratafile import _png

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import picture  # noqa: E402


def timed(fn, runs: int) -> float:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def compare_levels(width: int, height: int) -> None:
    rgb = (picture(width, height) * 255.0 + 0.5).astype(np.uint8).transpose(1, 2, 0)
    image = Image.fromarray(np.ascontiguousarray(rgb), "RGB")
    print(f"{width}x{height} RGB, one run per level, save_png on one thread")
    print(f"{'level':>5} {'Pillow ms':>10} {'bytes':>11} {'save_png ms':>12} {'bytes':>11} {'speed':>7} {'size':>8}")
    for level in range(10):
        out = io.BytesIO()
        start = time.perf_counter()
        image.save(out, "PNG", compress_level=level)
        pillow, pillow_size = time.perf_counter() - start, len(out.getvalue())
        out = io.BytesIO()
        start = time.perf_counter()
        stratafile.save_png(image, out, compress_level=level, threads=1)
        ours, size = time.perf_counter() - start, len(out.getvalue())
        print(f"{level:5d} {pillow * 1e3:10.0f} {pillow_size:11d} {ours * 1e3:12.0f} {size:11d} "
              f"{pillow / ours:6.2f}x {100.0 * (size / pillow_size - 1):+7.2f}%")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--width", type=int, default=6000)
    parser.add_argument("--height", type=int, default=4000)
    parser.add_argument("--runs", type=int, default=5, help="runs of each stratafile case (Pillow: fewer)")
    parser.add_argument("--level", type=int, default=6)
    parser.add_argument("--levels", action="store_true", help="compare every level instead")
    args = parser.parse_args()
    if args.levels:
        compare_levels(args.width if args.width != 6000 else 3000, args.height if args.height != 4000 else 2000)
        return

    rgb = (picture(args.width, args.height) * 255.0 + 0.5).astype(np.uint8).transpose(1, 2, 0)
    image = Image.fromarray(np.ascontiguousarray(rgb), "RGB")
    cores = len(os.sched_getaffinity(0))
    print(f"{args.width}x{args.height} RGB, level {args.level}, {cores} cores, medians "
          f"(Pillow {max(1, args.runs // 2)} runs, stratafile {args.runs})")

    with tempfile.TemporaryDirectory() as folder:
        def path(name: str) -> str:
            return os.path.join(folder, name + ".png")

        pillow = timed(lambda: image.save(path("pillow"), "PNG", compress_level=args.level),
                       max(1, args.runs // 2))
        pillow_size = os.path.getsize(path("pillow"))
        copy = timed(lambda: image.tobytes(), args.runs)
        print(f"image.tobytes() alone: {copy * 1e3:.1f} ms")
        print(f"{'writer':<34} {'ms':>9} {'vs Pillow':>10} {'bytes':>12} {'size vs Pillow':>15}")
        print(f"{'Pillow im.save':<34} {pillow * 1e3:9.1f} {'1.00x':>10} {pillow_size:12d} {'':>15}")
        files = {}
        for label, threads, direct in (("save_png 1 thread", 1, True), ("save_png 1 thread, tobytes", 1, False),
                                       (f"save_png {cores} threads", 0, True),
                                       (f"save_png {cores} threads, tobytes", 0, False)):
            name = f"sf{threads}{int(direct)}"
            _png._direct = direct
            try:
                seconds = timed(lambda: stratafile.save_png(image, path(name), compress_level=args.level,
                                                            threads=threads), args.runs)
            finally:
                _png._direct = True
            size = os.path.getsize(path(name))
            files[label] = path(name)
            print(f"{label:<34} {seconds * 1e3:9.1f} {pillow / seconds:9.2f}x {size:12d} "
                  f"{100.0 * (size / pillow_size - 1):+14.2f}%")

        expected = image.tobytes()
        for label, name in files.items():
            with Image.open(name) as back:
                if back.tobytes() != expected:
                    sys.exit(f"{label}: pixels differ from the image")
        contents = {open(name, "rb").read() for name in files.values()}
        print("every file reads back to the image's pixels; "
              + ("all stratafile files are identical" if len(contents) == 1 else "FILES DIFFER"))


if __name__ == "__main__":
    main()
