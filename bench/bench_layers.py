"""Layer export benchmark: every layer of a large layered document, stratafile
on every core against psd-tools' `layer.topil()` loop.

    python bench/bench_layers.py [--quick] [--runs N] [--dir DIR]

Writes a layered RGB document (photo-like layers of many sizes with soft
transparency, PackBits as Photoshop writes 8-bit layers, and a 16-bit one
whose layers are ZIP with prediction as Photoshop writes deeper ones), checks
that both readers give the same pixels for every layer (16-bit within one
level: psd-tools keeps the high byte, stratafile rounds), then times

- every layer into a Pillow image: stratafile (open, then `load_layers()`)
  against psd-tools (open, then `topil()` for every layer, as its users
  write it); and `load_layers()` against the same layers loaded by
  `load_layer` calls on a thread pool as export-layers schedules them, and
  by a plain loop of `load_layer` calls;
- every layer written as PNG: `stratafile export-layers` against psd-tools'
  `topil()` and Pillow's `save()` for every layer;
- the facts of a document of 2,000 small layers: stratafile's `open` and
  `get_layers()` against OpenImageIO opening it and reading every layer's
  name, place and size, when OpenImageIO is installed
  (`pip install openimageio`, in the bench extra).

Times are medians of the runs after a warm-up, files in the page cache;
stratafile's own ways and the two readers of the layer facts run in turn, a
run of each at a time. Ratios are the other's time over stratafile's (over
load_layers()'s among stratafile's own): above 1, that one is faster.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import shutil
import statistics
import sys
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import stratafile
from stratafile import cli
from stratafile.cli.commands import export_layers

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402
from psdwriter import arrays as warrays  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import picture  # noqa: E402

warnings.filterwarnings("ignore")
CORES = os.cpu_count() or 1


# ---------------------------------------------------------------- document


def layer_boxes(width: int, height: int) -> list[tuple[int, int, int, int]]:
    """(top, left, bottom, right) of the layers, bottom first: the canvas,
    then halves, eighths and small pieces, some reaching past the canvas."""
    rng = np.random.default_rng(7)
    boxes = [(0, 0, height, width)]
    for fraction, count in ((0.7, 4), (0.35, 8), (0.08, 12)):
        for _ in range(count):
            h, w = int(height * fraction), int(width * fraction)
            top = int(rng.integers(-h // 8, height - h + h // 8))
            left = int(rng.integers(-w // 8, width - w + w // 8))
            boxes.append((top, left, top + h, left + w))
    return boxes


def soft_alpha(h: int, w: int) -> np.ndarray:
    """Opaque in the middle, fading out to the edges."""
    y = np.abs(np.linspace(-1, 1, h, dtype=np.float32))[:, None]
    x = np.abs(np.linspace(-1, 1, w, dtype=np.float32))[None, :]
    return np.clip((1.2 - np.maximum(x, y)) * 4.0, 0.0, 1.0)


def channel_data(plane: np.ndarray, depth: int) -> bytes:
    """One channel as Photoshop writes it: PackBits at 8 bits, ZIP with
    prediction at 16."""
    return warrays.image_data(plane, w.RLE if depth == 8 else w.ZIP_PREDICTION)


def write_layered(path: str, width: int, height: int, depth: int) -> int:
    """A layered RGB document; returns its layer count."""
    full = picture(width, height, seed=3)
    scale = 65535.0 if depth == 16 else 255.0
    dtype = np.uint16 if depth == 16 else np.uint8
    layers = []
    for i, (top, left, bottom, right) in enumerate(layer_boxes(width, height)):
        rows, cols = bottom - top, right - left
        # A different part of the picture for every layer, tinted.
        src = picture(cols, rows, seed=11 + i, noise=0.3) if (rows, cols) != (height, width) else full
        alpha = soft_alpha(rows, cols)
        planes = [(np.clip(src[c] * (0.6 + 0.1 * ((i + c) % 5)), 0, 1) * scale + 0.5).astype(dtype) for c in range(3)]
        planes.insert(0, (alpha * scale + 0.5).astype(dtype))
        channels = {cid: channel_data(p, depth) for cid, p in zip((w.TRANSPARENCY, 0, 1, 2), planes)}
        name = f"Layer {i}"
        layers.append(w.layer(channels, top=top, left=left, bottom=bottom, right=right, name=name.encode(),
                              blocks=[w.unicode_name(name)]))
    composite = (full * scale + 0.5).astype(dtype)
    opaque = np.full((1, height, width), dtype(scale), dtype=dtype)
    w.write(path, w.psd(columns=width, rows=height, channels=4, depth=depth,
                        layers=w.layered(layers, depth=depth, merged_alpha=True, padded=True),
                        image=warrays.image_data(np.concatenate([composite, opaque]))))
    return len(layers)


# ---------------------------------------------------------------- jobs


def sf_images(path: str) -> list:
    """Every layer's image, in the document's order, in one call."""
    return stratafile.open(path).load_layers()


def sf_scheduled(path: str) -> list:
    """Every layer's image, in the document's order, by load_layer calls:
    the layers side by side, largest first, each on its share of the cores
    (as export-layers schedules them)."""
    doc = stratafile.open(path)
    layers = doc.get_layers()
    with ThreadPoolExecutor(CORES) as pool:
        futures = {layer["index"]: pool.submit(doc.load_layer, layer["index"], threads=threads)
                   for layer, threads in export_layers.schedule(layers, CORES, CORES)}
        return [futures[i].result() for i in range(len(layers))]


def sf_loop(path: str) -> list:
    """Every layer's image by a plain loop of load_layer calls."""
    doc = stratafile.open(path)
    return [doc.load_layer(i) for i in range(len(doc.get_layers()))]


def pt_images(path: str) -> list:
    from psd_tools import PSDImage

    return [layer.topil() for layer in PSDImage.open(path).descendants()]


def sf_export(path: str, out: str) -> None:
    shutil.rmtree(out, ignore_errors=True)
    with contextlib.redirect_stderr(io.StringIO()):
        status = cli.main(["export-layers", path, "--out", out, "--quiet"])
    if status != 0:
        raise RuntimeError("export-layers failed")


def pt_export(path: str, out: str) -> None:
    from psd_tools import PSDImage

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for i, layer in enumerate(PSDImage.open(path).descendants()):
        layer.topil().save(os.path.join(out, f"{i:04d}.png"))


def median_time(job, runs: int) -> float:
    job()  # warm-up: page cache, imports, thread pool
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        job()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def write_many(path: str, count: int = 2000, side: int = 16) -> None:
    """A 512 x 512 RGB document of `count` small PackBits layers, each with
    a Unicode name."""
    rng = np.random.default_rng(5)
    layers = []
    for i in range(count):
        top, left = (int(v) for v in rng.integers(0, 512 - side, size=2))
        planes = rng.integers(0, 256, size=(4, side, side), dtype=np.uint8)
        channels = {cid: channel_data(p, 8) for cid, p in zip((w.TRANSPARENCY, 0, 1, 2), planes)}
        name = f"Layer {i}"
        layers.append(w.layer(channels, top=top, left=left, bottom=top + side, right=left + side,
                              name=name.encode(), blocks=[w.unicode_name(name)]))
    w.write(path, w.psd(columns=512, rows=512, channels=3, layers=w.layered(layers),
                        image=warrays.image_data(np.zeros((3, 512, 512), np.uint8))))


def sf_tree(path: str) -> list:
    return stratafile.open(path).get_layers()


def oiio_tree(path: str) -> list:
    """Every layer's name, place and size, as OpenImageIO reads them: the
    layers are the subimages after the composite."""
    import OpenImageIO as oiio

    reader = oiio.ImageInput.open(path)
    tree = []
    n = 1
    while reader.seek_subimage(n, 0):
        facts = reader.spec()
        tree.append((facts.getattribute("oiio:subimagename"), facts.x, facts.y, facts.width, facts.height))
        n += 1
    reader.close()
    return tree


def bench_tree(workdir: str, runs: int) -> None:
    path = os.path.join(workdir, "layers2000.psd")
    if not os.path.exists(path):
        write_many(path)
    ours = median_time(lambda: sf_tree(path), runs * 10)
    opened = median_time(lambda: stratafile.open(path), runs * 10)
    label = "2000 small layers, their facts"
    try:
        theirs_tree = oiio_tree(path)
    except ImportError:
        print(f"{label}: stratafile open + get_layers() {ours * 1e3:.1f} ms (open {opened * 1e3:.1f} ms);"
              " OpenImageIO not installed (pip install openimageio)")
        return
    mine = [(r["name"], *r["bbox"][:2], r["bbox"][2] - r["bbox"][0], r["bbox"][3] - r["bbox"][1])
            for r in sf_tree(path)]
    if mine != theirs_tree:
        raise SystemExit("the readers give different layer trees")
    t = alternated_medians({"ours": lambda: sf_tree(path), "theirs": lambda: oiio_tree(path)}, runs * 10)
    ours, theirs = t["ours"], t["theirs"]
    print(f"{label}: stratafile open + get_layers() {ours * 1e3:.1f} ms (open {opened * 1e3:.1f} ms),"
          f" OpenImageIO open + every layer's name, place and size {theirs * 1e3:.1f} ms: {theirs / ours:.1f}x")


def alternated_medians(jobs: dict, runs: int) -> dict:
    """Median times of jobs run in turn, one run of each at a time, so that
    a change in the machine's load falls on all of them alike."""
    for job in jobs.values():
        job()  # warm-up
    times: dict = {name: [] for name in jobs}
    for _ in range(runs):
        for name, job in jobs.items():
            t = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - t)
    return {name: statistics.median(values) for name, values in times.items()}


def check_same(path: str) -> None:
    ours, theirs = sf_images(path), pt_images(path)
    assert len(ours) == len(theirs)
    # psd-tools keeps the high byte of 16-bit samples, stratafile rounds them: one level.
    slack = 0 if stratafile.open(path).get_info()["depth"] == 8 else 1
    for i, (a, b) in enumerate(zip(ours, theirs)):
        diff = np.abs(np.asarray(a, dtype=int) - np.asarray(b.convert("RGBA"), dtype=int))
        if diff.max(initial=0) > slack:
            raise SystemExit(f"layer {i} differs between the readers")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a smaller document and fewer runs")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--dir", default=None, help="where the documents go (default: a temporary folder)")
    args = ap.parse_args(argv)
    width, height = (2000, 1500) if args.quick else (4000, 3000)
    runs = args.runs or (2 if args.quick else 5)
    workdir = args.dir or tempfile.mkdtemp(prefix="stratafile-layers-")
    os.makedirs(workdir, exist_ok=True)
    print(f"{CORES} cores, {runs} runs each; documents in {workdir}")
    for depth in (8, 16):
        path = os.path.join(workdir, f"layers{depth}_{width}x{height}.psd")
        if not os.path.exists(path):
            t = time.perf_counter()
            count = write_layered(path, width, height, depth)
            print(f"wrote {os.path.basename(path)}: {count} layers, {os.path.getsize(path) / 1e6:.0f} MB"
                  f" in {time.perf_counter() - t:.1f} s")
        check_same(path)
        pixels = sum(im.width * im.height for im in sf_images(path)) / 1e6
        label = f"RGB {depth}-bit, {'PackBits' if depth == 8 else 'ZIP with prediction'}, {pixels:.0f} MP of layers"
        out = os.path.join(workdir, "out")
        ours = median_time(lambda: sf_images(path), runs)
        theirs = median_time(lambda: pt_images(path), max(1, runs // 2))
        print(f"{label}\n  every layer to an image: stratafile load_layers() {ours * 1e3:.0f} ms, psd-tools "
              f"topil() loop {theirs * 1e3:.0f} ms: {theirs / ours:.1f}x")
        # The three ways of stratafile's own, alternated: their differences
        # are smaller than the drift of a shared machine's load.
        t = alternated_medians({"one call": lambda: sf_images(path), "scheduled": lambda: sf_scheduled(path),
                                "loop": lambda: sf_loop(path)}, max(runs, 9))
        print(f"  load_layers() {t['one call'] * 1e3:.0f} ms against load_layer calls scheduled as export-layers"
              f" does ({t['scheduled'] * 1e3:.0f} ms): {t['scheduled'] / t['one call']:.2f}x; against a load_layer"
              f" loop ({t['loop'] * 1e3:.0f} ms): {t['loop'] / t['one call']:.1f}x (alternated runs)")
        ours = median_time(lambda: sf_export(path, out), runs)
        theirs = median_time(lambda: pt_export(path, out), max(1, runs // 2))
        print(f"  every layer to PNG: stratafile export-layers {ours * 1e3:.0f} ms, psd-tools topil() + "
              f"Pillow save {theirs * 1e3:.0f} ms: {theirs / ours:.1f}x")
        shutil.rmtree(out, ignore_errors=True)
    bench_tree(workdir, runs)
    if args.dir is None:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
