"""A folder of many small, varied PSD documents for the batch benchmark.

Sizes from 0.3 to 6 megapixels in landscape, portrait and panorama shapes;
RGB, Grayscale, CMYK, Indexed and Lab; raw and PackBits. All 8-bit, since
Pillow's PSD reader, one of the rivals, opens no 16-bit document. Files are
written once and reused from the same directory.

    python bench/batch_documents.py DIR [--count N]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import MODE_LAB, MODE_RGB, picture, to_lab8, write_psd  # noqa: E402

MODE_GRAY, MODE_INDEXED, MODE_CMYK = 1, 2, 4

# name -> (colour mode, compression)
KINDS = {
    "rgb_raw": (MODE_RGB, 0),
    "rgb_rle": (MODE_RGB, 1),
    "gray_raw": (MODE_GRAY, 0),
    "gray_rle": (MODE_GRAY, 1),
    "cmyk_raw": (MODE_CMYK, 0),
    "cmyk_rle": (MODE_CMYK, 1),
    "indexed_rle": (MODE_INDEXED, 1),
    "lab_rle": (MODE_LAB, 1),
}

SIZES = [(640, 480), (1024, 768), (1600, 1200), (2048, 1536), (3000, 2000), (800, 1200),
         (1200, 1800), (2400, 1600), (3600, 1200), (600, 600), (1920, 1080), (1500, 1500)]


def document_plan(count: int) -> list[tuple[str, str, tuple[int, int], int]]:
    """(file name, kind, size, seed) of every document; the same for a count."""
    kinds = list(KINDS)
    plan = []
    for i in range(count):
        kind = kinds[i % len(kinds)]
        # Every kind meets every size within len(KINDS) * len(SIZES) documents.
        size = SIZES[(i // len(kinds)) % len(SIZES)]
        plan.append((f"{i:04d}_{kind}_{size[0]}x{size[1]}.psd", kind, size, i))
    return plan


def _palette_cube() -> bytes:
    """A 6x6x6 colour cube, planar as Photoshop stores it, padded to 256 entries."""
    levels = np.array([0, 51, 102, 153, 204, 255], dtype=np.uint8)
    r, g, b = np.meshgrid(levels, levels, levels, indexing="ij")
    table = np.zeros((3, 256), dtype=np.uint8)
    for c, plane in enumerate((r, g, b)):
        table[c, :216] = plane.reshape(-1)
    return table.tobytes()


def _build(path: str, kind: str, size: tuple[int, int], seed: int) -> None:
    mode, compression = KINDS[kind]
    width, height = size
    pic = picture(width, height, seed=seed)
    color_data = b""
    if mode == MODE_LAB:
        planes = to_lab8(pic)
    elif mode == MODE_GRAY:
        planes = (pic.mean(axis=0, keepdims=True) * 255.0 + 0.5).astype(np.uint8)
    elif mode == MODE_CMYK:
        ink = 1.0 - pic
        k = ink.min(axis=0, keepdims=True)
        # Photoshop stores CMYK inverted: 255 is no ink.
        planes = ((1.0 - np.concatenate([ink - k, k])) * 255.0 + 0.5).astype(np.uint8)
    elif mode == MODE_INDEXED:
        q = (pic * 5.0 + 0.5).astype(np.uint8)
        planes = (q[0] * 36 + q[1] * 6 + q[2])[None].astype(np.uint8)
        color_data = _palette_cube()
    else:
        planes = (pic * 255.0 + 0.5).astype(np.uint8)
    write_psd(path, planes, mode, compression, color_data)


def make_batch_documents(directory: str, count: int, log=print) -> list[str]:
    """The paths of `count` documents in `directory`, writing those missing."""
    os.makedirs(directory, exist_ok=True)
    plan = document_plan(count)
    paths = [os.path.join(directory, name) for name, _, _, _ in plan]
    todo = [(p, kind, size, seed) for p, (_, kind, size, seed) in zip(paths, plan)
            if not os.path.exists(p)]
    if todo:
        t0 = time.perf_counter()
        with concurrent.futures.ProcessPoolExecutor(os.cpu_count() or 1) as pool:
            for fut in [pool.submit(_build, *job) for job in todo]:
                fut.result()
        log(f"  wrote {len(todo)} documents in {time.perf_counter() - t0:.1f} s")
    return paths


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--count", type=int, default=240)
    args = ap.parse_args(argv)
    paths = make_batch_documents(args.dir, args.count)
    total = sum(os.path.getsize(p) for p in paths)
    print(f"{len(paths)} documents, {total / 1e6:.0f} MB in {args.dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
