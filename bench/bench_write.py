"""Writing layered documents: stratafile.save against psd-tools and
photoshopapi 0.9.1 (the bench extra: pip install ".[bench]"),
each measured in this run on the same layers.

  python bench/bench_write.py [--repeat N] [--skip-psd-tools]

1. Ten 2000 x 3000 RGBA noise layers on a 6000 x 4000 canvas (24 MP, 8-bit),
   RLE: stratafile.save against psd-tools' PSDImage.frompil / Layer writing.
2. Five full-canvas 6000 x 4000 RGBA noise layers, RLE and ZIP:
   stratafile.save against photoshopapi's LayeredFile.write. photoshopapi's
   merged image is written blank; ours is the real render of the layers,
   and its time is in ours.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np
from PIL import Image

import stratafile

WIDTH, HEIGHT = 6000, 4000


def best(function, repeat: int, path: str) -> float:
    """The best of `repeat` runs, each writing `path` afresh: removing a large
    old file costs time that is no part of writing."""
    times = []
    for _ in range(repeat):
        if os.path.exists(path):
            os.remove(path)
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def noise(rng: np.random.Generator, height: int, width: int) -> np.ndarray:
    return rng.integers(0, 256, (height, width, 4), dtype=np.uint8)


def psd_tools_case(folder: str, repeat: int, skip: bool) -> None:
    rng = np.random.default_rng(7)
    arrays = [noise(rng, 3000, 2000) for _ in range(10)]
    offsets = [((i % 3) * 2000, (i % 2) * 1000) for i in range(10)]
    images = [Image.fromarray(a, "RGBA") for a in arrays]
    ours_path = os.path.join(folder, "ours.psd")
    layers = [stratafile.Layer(a, name=f"layer {i}", offset=o) for i, (a, o) in enumerate(zip(arrays, offsets))]
    ours = best(lambda: stratafile.save(ours_path, layers, size=(WIDTH, HEIGHT)), repeat, ours_path)
    print(f"ten 2000 x 3000 noise layers, RLE: stratafile.save {ours:.3f} s")
    if skip:
        return
    from psd_tools import PSDImage
    from psd_tools.api.layers import PixelLayer
    from psd_tools.constants import Compression

    def theirs() -> None:
        document = PSDImage.new("RGB", (WIDTH, HEIGHT))
        for i, (image, (left, top)) in enumerate(zip(images, offsets)):
            layer = PixelLayer.frompil(image, document, f"layer {i}", top, left, Compression.RLE)
            document.append(layer)
        document.save(os.path.join(folder, "psd_tools.psd"))

    rival = best(theirs, 1, os.path.join(folder, "psd_tools.psd"))
    print(f"  psd-tools {rival:.3f} s; stratafile is {rival / ours:.1f}x faster")


def photoshopapi_case(folder: str, repeat: int) -> None:
    try:
        import photoshopapi as psapi
    except ImportError:
        print("photoshopapi is not installed (pip install photoshopapi==0.9.1): skipped")
        return
    rng = np.random.default_rng(8)
    arrays = [noise(rng, HEIGHT, WIDTH) for _ in range(5)]
    planar = [np.ascontiguousarray(a.transpose(2, 0, 1)) for a in arrays]
    layers = [stratafile.Layer(a, name=f"layer {i}") for i, a in enumerate(arrays)]
    for ours_name, theirs_name in (("rle", "rle"), ("zip", "zipprediction")):
        ours_path = os.path.join(folder, f"ours_{ours_name}.psd")
        ours = best(lambda: stratafile.save(ours_path, layers, compression=ours_name), repeat, ours_path)
        theirs_path = os.path.join(folder, f"photoshopapi_{ours_name}.psd")
        compression = getattr(psapi.enum.Compression, theirs_name)

        def theirs() -> None:
            document = psapi.LayeredFile_8bit(psapi.enum.ColorMode.rgb, WIDTH, HEIGHT)
            for i, data in enumerate(planar):
                layer = psapi.ImageLayer_8bit(data, f"layer {i}", width=WIDTH, height=HEIGHT, compression=compression)
                document.add_layer(layer)
            document.write(theirs_path)

        rival = best(theirs, repeat, theirs_path)
        size_ours = os.path.getsize(ours_path) / 1e6
        size_theirs = os.path.getsize(theirs_path) / 1e6
        print(f"five 24 MP noise layers, {ours_name.upper()}: stratafile.save {ours:.3f} s ({size_ours:.0f} MB), "
              f"photoshopapi {rival:.3f} s ({size_theirs:.0f} MB); stratafile is {rival / ours:.1f}x faster")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-psd-tools", action="store_true", help="psd-tools takes about 20 s")
    options = parser.parse_args()
    print(f"{os.cpu_count()} cores, stratafile threads: {stratafile.get_threads() or 'every core'}")
    with tempfile.TemporaryDirectory() as folder:
        psd_tools_case(folder, options.repeat, options.skip_psd_tools)
        photoshopapi_case(folder, options.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
