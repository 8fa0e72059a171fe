"""Layer rendering benchmark: stratafile's `render()` on every core against
psd-tools' `composite(force=True)`, on one large layered document.

    python bench/bench_render.py [--quick] [--runs N] [--dir DIR] [--adjustments [--threads N]]

Writes a 4000x3000 layered RGB document (2000x1500 with --quick) from the
layer export benchmark's pieces: 25 photo-like layers of many sizes with soft
transparency, PackBits as Photoshop writes them, here with blend modes
(multiply, screen, overlay, darken, lighten, difference), opacities, a layer
mask and an isolated group at reduced opacity. Then times

- stratafile: open, `render(threads=0)`; median of the runs after a warm-up;
- psd-tools: open, `composite(force=True)`; median of 2 (one warm-up first).

Ratio: psd-tools' time over stratafile's; above 1, stratafile is faster. The
mean difference between the two renders is printed as a rough check, not
asserted: the two may blend some modes differently.

`--adjustments` times instead what one adjustment layer adds: a document of
one opaque photo-like layer under one adjustment layer of each kind applied
(and, for curves, masked, at 50% opacity and in multiply) is rendered with
every adjustment hidden but one, and with all of them hidden; the difference
of the best of the runs, per megapixel, is the kind's cost, on every core
(the best, not the median: the difference is small beside a shared
machine's noise).
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

import stratafile

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402
from psdwriter import arrays as warrays  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_layers import channel_data, layer_boxes, median_time, soft_alpha  # noqa: E402
from make_documents import picture  # noqa: E402

warnings.filterwarnings("ignore")
CORES = os.cpu_count() or 1

# (blend key, opacity) of the layers in turn, the canvas first.
STYLES = [(b"norm", 255), (b"mul ", 255), (b"scrn", 200), (b"over", 255), (b"norm", 128),
          (b"dark", 255), (b"lite", 230), (b"diff", 160)]
MASKED = 5  # this layer gets a layer mask: a ramp across its box
GROUP = range(13, 19)  # these layers sit in a group of normal blending at 80%


# ---------------------------------------------------------------- document


def styled(box, channels: dict[int, bytes], blend: bytes, opacity: int, name: str, mask: bytes = b"",
           blocks: tuple[bytes, ...] = ()) -> tuple[bytes, bytes]:
    """A layer named in both its record and a 'luni' block; `channels` maps
    channel ids to encoded data."""
    top, left, bottom, right = box
    return w.layer(channels, top=top, left=left, bottom=bottom, right=right, name=name.encode(), mask=mask,
                   blocks=[w.unicode_name(name), *blocks], blend_key=blend, opacity=opacity)


def divider(kind: int, name: str, blend: bytes = b"norm", opacity: int = 255) -> tuple[bytes, bytes]:
    """A group's opening (kind 1) or closing (kind 3) record: no pixels, a
    section divider block."""
    empty = {cid: w.raw_data(b"") for cid in (w.TRANSPARENCY, 0, 1, 2)}
    return styled((0, 0, 0, 0), empty, blend, opacity, name,
                  blocks=(w.section_divider(kind, blend if kind != 3 else None),))


def write_styled(path: str, width: int, height: int) -> int:
    """The layered RGB document; returns its record count."""
    full = picture(width, height, seed=3)
    layers = []
    for i, (top, left, bottom, right) in enumerate(layer_boxes(width, height)):
        rows, cols = bottom - top, right - left
        if i == GROUP.start:
            layers.append(divider(3, "</Group>"))
        src = picture(cols, rows, seed=11 + i, noise=0.3) if i else full
        # The canvas is opaque, so the document is; the others fade out.
        alpha = soft_alpha(rows, cols) if i else np.ones((rows, cols), np.float32)
        planes = [(np.clip(src[c] * (0.6 + 0.1 * ((i + c) % 5)), 0, 1) * 255 + 0.5).astype(np.uint8)
                  for c in range(3)]
        planes.insert(0, (alpha * 255 + 0.5).astype(np.uint8))
        channels = {cid: channel_data(p, 8) for cid, p in zip((w.TRANSPARENCY, 0, 1, 2), planes)}
        mask = b""
        if i == MASKED:
            ramp = np.broadcast_to(np.linspace(0, 255, cols).astype(np.uint8), (rows, cols))
            channels[w.USER_MASK] = channel_data(np.ascontiguousarray(ramp), 8)
            mask = w.mask_data(top=top, left=left, bottom=bottom, right=right)
        blend, opacity = STYLES[i % len(STYLES)]
        layers.append(styled((top, left, bottom, right), channels, blend, opacity, f"Layer {i}", mask))
        if i == GROUP.stop - 1:
            layers.append(divider(1, "Group", b"norm", 204))
    # The stored composite plays no part in either render.
    composite = (full * 255 + 0.5).astype(np.uint8)
    w.write(path, w.psd(columns=width, rows=height, layers=w.layered(layers, padded=True),
                        image=warrays.image_data(composite)))
    return len(layers)


# One adjustment layer of each kind the renderer applies, and how it is drawn.
ADJUSTMENTS = [
    ("curves", w.curves_block({0: [(0, 10), (90, 140), (255, 240)], 2: [(0, 0), (255, 200)]}), {}),
    ("curves, masked", w.curves_block({0: [(0, 10), (90, 140), (255, 240)]}), {"masked": True}),
    ("curves, 50% opacity", w.curves_block({0: [(0, 10), (90, 140), (255, 240)]}), {"opacity": 128}),
    ("curves, multiply", w.curves_block({0: [(0, 10), (90, 140), (255, 240)]}), {"blend_key": b"mul "}),
    ("levels", w.levels_block({0: (10, 240, 5, 250, 140)}), {}),
    ("exposure", w.exposure_block(0.7, 0.02, 1.2), {}),
    ("brightness/contrast (legacy)", w.brightness_block(12, 30), {}),
    ("brightness/contrast", w.brightness_block(12, 30) + w.brightness_descriptor_block(12, 30, legacy=False), {}),
    ("invert", w.invert_block(), {}),
    ("posterize", w.posterize_block(6), {}),
    ("threshold", w.threshold_block(128), {}),
    ("channel mixer", w.channel_mixer_block([(60, 40, 0, 0, 0), (0, 80, 20, 0, 0), (10, 0, 90, 0, 5)]), {}),
    ("hue/saturation (colorize)", w.hue_saturation_block(colorize=(200, 40, -10)), {}),
    ("selective colour", w.selective_color_block({"reds": (-20, 10, 30, 5), "neutrals": (5, -5, 10, -10),
                                                  "blues": (30, 0, -20, 0)}), {}),
    ("gradient map", w.gradient_map_block(((0, 0.5, [0, 0, 20000]), (0.6, 0.3, [60000, 30000, 0]),
                                           (1, 0.5, [65535, 65535, 60000]))), {}),
    ("colour lookup (33-point .cube)", w.color_lookup_block(w.cube_lut(33, lambda r, g, b: (
        (r * 0.8 + g * 0.2) ** 1.1, g ** 0.9, b * 0.7 + r * 0.3))), {}),
    ("hue/saturation", w.hue_saturation_block(master=(20, 15, -5), ranges=[
        (315, 345, 15, 45, 0, 30, -20), (15, 45, 75, 105, 0, 0, 0), (75, 105, 135, 165, 0, 0, 0),
        (135, 165, 195, 225, 0, 0, 0), (195, 225, 255, 285, -10, 0, 15), (255, 285, 315, 345, 0, 0, 0)]),
     {}),
    ("vibrance", w.vibrance_block(40, 10), {}),
    ("colour balance", w.color_balance_block((10, -5, 20), (-30, 0, 15), (5, 5, -40), preserve=False), {}),
    ("colour balance, preserve lum.", w.color_balance_block((10, -5, 20), (-30, 0, 15), (5, 5, -40)), {}),
    ("black & white", w.black_white_block(), {}),
    ("black & white, tint", w.black_white_block(tint=(225, 211, 179)), {}),
    ("photo filter", w.photo_filter_block((65535, 35000, 0), 40, preserve=False), {}),
    ("photo filter, preserve lum.", w.photo_filter_block((6706, 3200, 12000), 25, lab=True), {}),
]


def write_adjusted(path: str, width: int, height: int) -> None:
    """One opaque layer, then the adjustment layers of ADJUSTMENTS."""
    full = picture(width, height, seed=5)
    planes = [(np.clip(full[c], 0, 1) * 255 + 0.5).astype(np.uint8) for c in range(3)]
    channels = {cid: channel_data(p, 8) for cid, p in zip((0, 1, 2), planes)}
    channels[w.TRANSPARENCY] = channel_data(np.full((height, width), 255, np.uint8), 8)
    layers = [styled((0, 0, height, width), channels, b"norm", 255, "photo")]
    ramp = np.ascontiguousarray(np.broadcast_to(np.linspace(0, 255, width).astype(np.uint8), (height, width)))
    for name, block, how in ADJUSTMENTS:
        kw = dict(how)
        mask, chans = b"", {}
        if kw.pop("masked", False):
            chans = {w.USER_MASK: channel_data(ramp, 8)}
            mask = w.mask_data(top=0, left=0, bottom=height, right=width)
        layers.append(w.layer(chans, bottom=0, right=0, name=name.encode(), mask=mask, blocks=[block], **kw))
    composite = (full * 255 + 0.5).astype(np.uint8)
    w.write(path, w.psd(columns=width, rows=height, layers=w.layered(layers, padded=True),
                        image=warrays.image_data(composite)))


def best_time(job, runs: int) -> float:
    job()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        job()
        times.append(time.perf_counter() - t)
    return min(times)


def best_cpu_time(job, runs: int) -> float:
    """The least processor time (every thread of the process) of the runs: on
    a shared machine, less swayed by the other processes than the wall clock."""
    job()
    times = []
    for _ in range(runs):
        t = time.process_time()
        job()
        times.append(time.process_time() - t)
    return min(times)


def adjustment_costs(path: str, width: int, height: int, runs: int, threads: int) -> None:
    doc = stratafile.open(path)
    count = len(ADJUSTMENTS)
    every = list(range(1, count + 1))
    base = best_time(lambda: doc.render(threads=threads, hidden=every), runs)
    base_cpu = best_cpu_time(lambda: doc.render(threads=threads, hidden=every), runs)
    mp = width * height / 1e6
    print(f"{threads or CORES} of {CORES} cores, load average {os.getloadavg()[0]:.0f}; {width}x{height} "
          f"({mp:.1f} MP); the layer alone: {base * 1e3:.1f} ms; processor time summed over the threads, "
          f"and spread over {CORES} cores, beside")
    for i, (name, _, _) in enumerate(ADJUSTMENTS, start=1):
        hidden = [j for j in every if j != i]
        t = best_time(lambda: doc.render(threads=threads, hidden=hidden), runs)
        cpu = best_cpu_time(lambda: doc.render(threads=threads, hidden=hidden), runs)
        doc.render(threads=threads, hidden=hidden)
        noted = " (noted: " + doc.render_notes()[0]["reason"] + ")" if doc.render_notes() else ""
        extra = (cpu - base_cpu) * 1e3 / mp
        print(f"  {name:30s} +{(t - base) * 1e3 / mp:6.2f} ms/MP   processor +{extra:6.2f} ms/MP "
              f"(/{CORES}: {extra / CORES:5.2f}){noted}")


# ---------------------------------------------------------------- jobs


def sf_render(path: str):
    image = stratafile.open(path).render(threads=0)
    if image is None:
        raise SystemExit(f"render() failed: {stratafile.open(path).stat()}")
    return image


def pt_render(path: str):
    from psd_tools import PSDImage

    return PSDImage.open(path).composite(force=True)


def mean_difference(ours, theirs) -> tuple[float, float]:
    """Mean absolute difference of the colour flattened over white, and of
    the alpha, in 0..255."""
    a = np.asarray(ours.convert("RGBA"), dtype=np.float32)
    b = np.asarray(theirs.convert("RGBA"), dtype=np.float32)

    def flat(x):
        return x[..., :3] * (x[..., 3:] / 255) + 255 * (1 - x[..., 3:] / 255)

    return float(np.abs(flat(a) - flat(b)).mean()), float(np.abs(a[..., 3] - b[..., 3]).mean())


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a smaller document")
    ap.add_argument("--runs", type=int, default=5, help="stratafile runs (psd-tools: 2)")
    ap.add_argument("--dir", default=None, help="where the document goes (default: a temporary folder)")
    ap.add_argument("--adjustments", action="store_true", help="what each adjustment kind adds, per megapixel")
    ap.add_argument("--threads", type=int, default=0, help="with --adjustments: render threads (0: every core)")
    args = ap.parse_args(argv)
    width, height = (2000, 1500) if args.quick else (4000, 3000)
    workdir = args.dir or tempfile.mkdtemp(prefix="stratafile-render-")
    os.makedirs(workdir, exist_ok=True)
    if args.adjustments:
        path = os.path.join(workdir, f"adjusted_{width}x{height}.psd")
        if not os.path.exists(path):
            write_adjusted(path, width, height)
        adjustment_costs(path, width, height, max(args.runs, 5), args.threads)
        if args.dir is None:
            shutil.rmtree(workdir, ignore_errors=True)
        return 0
    path = os.path.join(workdir, f"styled_{width}x{height}.psd")
    if not os.path.exists(path):
        t = time.perf_counter()
        count = write_styled(path, width, height)
        print(f"wrote {os.path.basename(path)}: {count} records, {os.path.getsize(path) / 1e6:.0f} MB"
              f" in {time.perf_counter() - t:.1f} s")
    if not hasattr(stratafile.open(path), "render"):
        raise SystemExit("this build of stratafile has no render()")
    ours, theirs = sf_render(path), pt_render(path)
    color, alpha = mean_difference(ours, theirs)
    notes = stratafile.open(path)
    notes.render(threads=0)
    print(f"{CORES} cores; render {ours.mode} {ours.size[0]}x{ours.size[1]}, psd-tools {theirs.mode}; "
          f"mean difference: colour {color:.2f}, alpha {alpha:.2f} (0..255); "
          f"{len(notes.render_notes())} render notes")
    sf = median_time(lambda: sf_render(path), args.runs)
    pt = median_time(lambda: pt_render(path), 2)
    print(f"render: stratafile {sf * 1e3:.0f} ms (median of {args.runs}), psd-tools composite(force=True) "
          f"{pt * 1e3:.0f} ms (median of 2): {pt / sf:.1f}x")
    if args.dir is None:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
