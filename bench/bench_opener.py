"""`Image.open(psd).thumbnail((256, 256))` through stratafile's Pillow
opener against Pillow's own PSD plugin, on the 24 MP bench document.

    python bench/bench_opener.py [--dir DIR] [--runs N]

Both run in this one process on the same file, read from the page cache
(one warm-up run each); times are medians. The ratio is Pillow's plugin's
time divided by the opener's: above 1 means the opener is faster.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time

from PIL import Image, PsdImagePlugin

import stratafile
from stratafile.pillow_opener import StratafileImageFile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import make_documents  # noqa: E402

SIZE = (256, 256)


def thumbnail_with(opener, path):
    # Image.open hands the file to the plugin registered for "PSD".
    Image.OPEN["PSD"] = opener
    with Image.open(path) as im:
        im.thumbnail(SIZE)
        return im.copy()


def median_time(fn, runs):
    fn()  # warm-up: the file into the page cache, the code paths loaded
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", help="folder for the bench documents (made if missing; default: a temporary one)")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args(argv)
    stratafile.register_pillow()
    theirs = (PsdImagePlugin.PsdImageFile, PsdImagePlugin._accept)
    ours = Image.OPEN["PSD"]
    with tempfile.TemporaryDirectory() as scratch:
        directory = args.dir or scratch
        path = make_documents(directory, 6000, 4000, log=lambda *a: None)["rgb8_rle"]
        a = thumbnail_with(ours, path)
        b = thumbnail_with(theirs, path)
        assert a.size == b.size and isinstance(Image.open(path), (StratafileImageFile, PsdImagePlugin.PsdImageFile))
        t_ours = median_time(lambda: thumbnail_with(ours, path), args.runs)
        t_theirs = median_time(lambda: thumbnail_with(theirs, path), args.runs)
        Image.OPEN["PSD"] = ours
    print(f"24 MP RGB 8-bit PackBits, Image.open(psd).thumbnail({SIZE}) -> {a.size[0]}x{a.size[1]}")
    print(f"  stratafile opener     {t_ours * 1000:8.1f} ms")
    print(f"  Pillow's PSD plugin   {t_theirs * 1000:8.1f} ms")
    print(f"  ratio                 {t_theirs / t_ours:8.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
