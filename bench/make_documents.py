"""Synthetic large PSD documents for the load benchmark.

The pictures are photo-like (gradients, soft shapes, texture, mild sensor
noise) so that PackBits compresses them about as much as a real photograph or
design file, rather than collapsing a flat colour or failing on pure noise.

    python bench/make_documents.py DIR [--width W] [--height H]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402
from psdwriter import arrays as warrays  # noqa: E402

MODE_RGB = w.RGB
MODE_LAB = w.LAB

# name -> (colour mode, depth, compression)
DOCUMENTS = {
    "rgb8_raw": (MODE_RGB, 8, 0),
    "rgb8_rle": (MODE_RGB, 8, 1),
    "rgb16_raw": (MODE_RGB, 16, 0),
    "lab8_rle": (MODE_LAB, 8, 1),
}


# ---------------------------------------------------------------- content


def _smoothstep(t: np.ndarray) -> np.ndarray:
    t = np.clip(t, 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def picture(width: int, height: int, seed: int = 1, noise: float = 0.3) -> np.ndarray:
    """A float32 (3, height, width) picture in 0..1."""
    rng = np.random.default_rng(seed)
    y = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
    x = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :]

    # Sky-like background: slow two-axis gradients per channel.
    img = np.empty((3, height, width), dtype=np.float32)
    img[0] = 0.25 + 0.45 * y + 0.15 * x
    img[1] = 0.35 + 0.30 * y - 0.10 * x
    img[2] = 0.80 - 0.45 * y + 0.05 * x

    # Soft-edged discs and boxes, as in a layout or a still life.
    for _ in range(14):
        cx, cy = rng.uniform(0, 1, 2)
        r = rng.uniform(0.04, 0.18)
        color = rng.uniform(0.05, 0.95, 3).astype(np.float32)
        y0, y1 = max(0, int((cy - r * 1.6) * height)), min(height, int((cy + r * 1.6) * height) + 1)
        x0, x1 = max(0, int((cx - r) * width)), min(width, int((cx + r) * width) + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        d = np.sqrt(((x[:, x0:x1] - cx) / r) ** 2 + ((y[y0:y1] - cy) / (r * 1.5)) ** 2)
        alpha = 1.0 - _smoothstep((d - 0.9) / 0.1)
        shade = 1.0 - 0.35 * np.clip(d, 0, 1)  # a little shading across the shape
        for c in range(3):
            reg = img[c, y0:y1, x0:x1]
            reg += alpha * (color[c] * shade - reg)
    for _ in range(8):
        bx0, by0 = rng.uniform(0, 0.85, 2)
        bw, bh = rng.uniform(0.05, 0.25, 2)
        color = rng.uniform(0.0, 1.0, 3)
        ys = slice(int(by0 * height), int(min(1, by0 + bh) * height))
        xs = slice(int(bx0 * width), int(min(1, bx0 + bw) * width))
        for c in range(3):
            img[c, ys, xs] = color[c]

    # A textured "photo" region: fabric/foliage-like ripples and grain.
    ty = slice(int(0.45 * height), int(0.95 * height))
    tx = slice(int(0.05 * width), int(0.55 * width))
    yy, xx = y[ty], x[:, tx]
    ripple = (np.sin(xx * 900.0 + np.sin(yy * 40.0) * 6.0) * np.cos(yy * 700.0 + xx * 30.0)).astype(np.float32)
    grain = rng.normal(0.0, 0.035, (yy.shape[0], xx.shape[1])).astype(np.float32)
    for c, gain in enumerate((0.10, 0.14, 0.07)):
        img[c, ty, tx] = 0.45 + 0.2 * c * (yy - 0.5) + gain * ripple + grain

    # Mild noise over everything: flips about one pixel in ten by a level,
    # which leaves PackBits near 70% of raw, between a design file and a photo.
    grain_all = rng.normal(0.0, noise / 255.0, (height, width)).astype(np.float32)
    img += grain_all[None]
    np.clip(img, 0.0, 1.0, out=img)
    return img


def to_lab8(rgb: np.ndarray) -> np.ndarray:
    """Rough sRGB -> Lab bytes (L*256/100, a+128, b+128); accuracy does not matter here."""
    r, g, b = rgb
    lin = np.where(rgb > 0.04045, ((rgb + 0.055) / 1.055) ** 2.4, rgb / 12.92)
    r, g, b = lin
    X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    Y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 16.0 / 116.0)

    fx, fy, fz = f(X), f(Y), f(Z)
    L = 116.0 * fy - 16.0
    a = 500.0 * (fx - fy)
    bb = 200.0 * (fy - fz)
    out = np.empty(rgb.shape, dtype=np.uint8)
    out[0] = np.clip(L * 2.56, 0, 255)
    out[1] = np.clip(a + 128.0, 0, 255)
    out[2] = np.clip(bb + 128.0, 0, 255)
    return out


# ---------------------------------------------------------------- writer


def write_psd(path: str, planes: np.ndarray, mode: int, compression: int,
              color_data: bytes = b"") -> dict:
    """Write a (channels, rows, columns) uint8, uint16 or float32 composite-only PSD;
    `color_data` is the colour mode data (an Indexed document's palette)."""
    channels, rows, columns = planes.shape
    image = warrays.image_data(planes, compression)
    w.write(path, w.psd(columns=columns, rows=rows, channels=channels, depth=warrays.depth_of(planes),
                        mode=mode, color_data=color_data, image=image))
    # The image data past its compression field and PackBits byte counts.
    encoded = len(image) - 2 - (2 * channels * rows if compression == w.RLE else 0)
    return {"raw_bytes": planes.nbytes, "data_bytes": encoded}


def make_documents(directory: str, width: int, height: int, log=print) -> dict[str, str]:
    """Write every benchmark document into directory; reuse ones already there."""
    os.makedirs(directory, exist_ok=True)
    paths = {name: os.path.join(directory, f"{name}_{width}x{height}.psd") for name in DOCUMENTS}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    t0 = time.perf_counter()
    pic = picture(width, height)

    def build(name):
        mode, depth, compression = DOCUMENTS[name]
        if mode == MODE_LAB:
            band = 256  # float temporaries of a whole picture would be several GB
            planes = np.concatenate([to_lab8(pic[:, i : i + band]) for i in range(0, height, band)], axis=1)
        elif depth == 16:
            planes = (pic * 65535.0 + 0.5).astype(np.uint16)
        else:
            planes = (pic * 255.0 + 0.5).astype(np.uint8)
        info = write_psd(paths[name], planes, mode, compression)
        ratio = info["data_bytes"] / info["raw_bytes"]
        return (f"  wrote {os.path.basename(paths[name])}: {os.path.getsize(paths[name]) / 1e6:.1f} MB"
                f" (image data {ratio:.0%} of raw)")

    # numpy drops the interpreter lock in its loops, so the documents build side by side.
    todo = [name for name in DOCUMENTS if not os.path.exists(paths[name])]
    with concurrent.futures.ThreadPoolExecutor(len(todo)) as pool:
        for line in pool.map(build, todo):
            log(line)
    log(f"  documents made in {time.perf_counter() - t0:.1f} s")
    return paths


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--width", type=int, default=6000)
    ap.add_argument("--height", type=int, default=4000)
    args = ap.parse_args(argv)
    make_documents(args.dir, args.width, args.height)
    return 0


if __name__ == "__main__":
    sys.exit(main())
