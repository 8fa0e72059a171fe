"""Load-speed and memory benchmark: stratafile against Pillow and psd-tools.

    python bench/bench_load.py [--quick] [--no-psd-tools] [--dir DIR]

Makes large synthetic documents (see make_documents.py), checks that every
reader gives the same pixels, then times full loads at several thread counts,
reduced (thumbnail) loads and peak memory, each against the rivals measured in
the same run. Times are medians of repeated in-process runs after one warm-up
run, so the files are read from the page cache. Ratios are rival time divided
by stratafile time: above 1 means stratafile is faster.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import gc
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from PIL import Image

import stratafile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_documents import DOCUMENTS, MODE_LAB, make_documents  # noqa: E402

warnings.filterwarnings("ignore")  # psd-tools warns about documents without layers

try:
    from psd_tools import PSDImage as PsdToolsImage
except ImportError:  # the rival is optional
    PsdToolsImage = None

CORES = os.cpu_count() or 1
BYTES_PER_PIXEL = {"1": 1, "L": 1, "P": 1, "I;16": 2, "RGB": 4, "RGBA": 4, "CMYK": 4, "LAB": 4}
LABELS = {
    "rgb8_raw": "RGB 8-bit raw",
    "rgb8_rle": "RGB 8-bit PackBits",
    "rgb16_raw": "RGB 16-bit raw",
    "lab8_rle": "Lab 8-bit PackBits",
}


# ---------------------------------------------------------------- readers


def sf_load(path, skip=0):
    doc = stratafile.open(path)
    if doc is None:
        raise RuntimeError(f"stratafile.open failed on {path}")
    im = doc.load(skip, skip)
    if im is None:
        raise RuntimeError(f"stratafile load failed: {doc.stat()}")
    return im


def pil_load(path):
    im = Image.open(path)
    im.load()
    return im


def pil_lab_to_srgb(path):
    """Pillow's PSD plugin keeps Lab as Lab; this adds the sRGB conversion stratafile does."""
    from PIL import ImageCms

    im = pil_load(path)
    transform = _lab_transform()
    return ImageCms.applyTransform(im, transform)


_LAB_TRANSFORM = None


def _lab_transform():
    global _LAB_TRANSFORM
    if _LAB_TRANSFORM is None:
        from PIL import ImageCms

        _LAB_TRANSFORM = ImageCms.buildTransform(
            ImageCms.createProfile("LAB", 6500), ImageCms.createProfile("sRGB"), "LAB", "RGB"
        )
    return _LAB_TRANSFORM


def psdtools_load(path):
    return PsdToolsImage.open(path).topil()


def pil_thumbnail(path, size):
    im = Image.open(path)
    im.thumbnail(size)
    return im


# ---------------------------------------------------------------- timing


def median_time(fn, runs):
    fn()  # warm-up: page cache, allocator, lazy imports
    times = []
    for _ in range(runs):
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        del result
    return statistics.median(times)


def sf_timed(path, threads, runs, skip=0):
    stratafile.set_threads(threads)
    try:
        return median_time(lambda: sf_load(path, skip), runs)
    finally:
        stratafile.set_threads(0)


def copy_limits(width, height, runs):
    """What merely writing an RGB result of this size costs on this machine.

    A fresh numpy buffer gets transparent huge pages; a fresh Pillow image does
    not, so its first write pays a page fault every 4 KiB. Both are floors that
    a loader writing into a new Pillow image cannot beat on one thread.
    """
    nbytes = width * height * 4
    src = np.ones(nbytes, dtype=np.uint8)
    dst = np.empty_like(src)
    bounds = [i * nbytes // CORES for i in range(CORES + 1)]
    pool = concurrent.futures.ThreadPoolExecutor(CORES)

    def hot():
        np.copyto(dst, src)

    def hot_parallel():
        list(pool.map(lambda ab: np.copyto(dst[ab[0] : ab[1]], src[ab[0] : ab[1]]), zip(bounds, bounds[1:])))

    def fresh():
        out = np.empty_like(src)
        np.copyto(out, src)
        return out

    def pillow_fill():
        im = Image.new("RGB", (width, height), None)  # no fill: the paste is the first touch
        im.paste((1, 2, 3), (0, 0, width, height))
        return im

    result = {
        "bytes": nbytes,
        "hot": median_time(hot, runs * 2),
        "hot_parallel": median_time(hot_parallel, runs * 2),
        "fresh": median_time(fresh, runs * 2),
        "pillow_fill": median_time(pillow_fill, runs * 2),
    }
    pool.shutdown()
    return result


# ---------------------------------------------------------------- memory

_CHILD = r"""
import json, sys, warnings
warnings.filterwarnings("ignore")
which, path, skip = sys.argv[1], sys.argv[2], int(sys.argv[3])

def status(field):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])

from PIL import Image
if which.startswith("stratafile"):
    import stratafile
    stratafile.set_threads(1 if which == "stratafile-1t" else 0)
elif which == "psd-tools":
    from psd_tools import PSDImage
# Start the high-water mark afresh so that it measures the load alone.
try:
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")
    reset = True
except OSError:
    reset = False
base = status("VmRSS") if reset else status("VmHWM")
if which.startswith("stratafile"):
    im = stratafile.open(path).load(skip, skip)
elif which == "pillow":
    im = Image.open(path)
    if skip:
        im.thumbnail(((im.width + skip) // (skip + 1), (im.height + skip) // (skip + 1)))
    else:
        im.load()
elif which == "psd-tools":
    im = PSDImage.open(path).topil()
peak = status("VmHWM")
print(json.dumps({"base_kb": base, "peak_kb": peak, "mode": im.mode, "size": im.size}))
"""


def peak_memory(which, path, skip=0):
    """Peak RSS of a fresh process while it loads one document, and its RSS before the load.

    Read from /proc (VmHWM) rather than getrusage: a child's ru_maxrss starts from the
    parent's high-water mark at exec, which would hide the load entirely.
    """
    out = subprocess.run(
        [sys.executable, "-c", _CHILD, which, path, str(skip)], capture_output=True, text=True, check=True
    )
    info = json.loads(out.stdout.strip().splitlines()[-1])
    w, h = info["size"]
    info["image_bytes"] = w * h * BYTES_PER_PIXEL[info["mode"]]
    info["row_bytes"] = w * BYTES_PER_PIXEL[info["mode"]]
    return info


# ---------------------------------------------------------------- checks


def read_header(path):
    with open(path, "rb") as fh:
        head = fh.read(26)
    _, _, channels, rows, columns, depth, mode = struct.unpack(">4sH6xHIIHH", head)
    return channels, rows, columns, depth, mode


def raw16_high_bytes(path):
    """The high byte of each 16-bit sample of a raw document, read directly with numpy."""
    channels, rows, columns, _, _ = read_header(path)
    offset = 26 + 12 + 2
    planes = np.fromfile(path, dtype=">u2", offset=offset).reshape(channels, rows, columns)
    return (planes >> 8).astype(np.uint8).transpose(1, 2, 0)


def lab_bytes_to_srgb(lab):
    """Lab file bytes -> sRGB bytes, in double precision, quantised by 256 and truncated."""
    if lab.shape[0] > 512:  # in bands: the float64 temporaries of a whole image are large
        return np.concatenate([lab_bytes_to_srgb(lab[i : i + 512]) for i in range(0, lab.shape[0], 512)])
    L = lab[..., 0].astype(np.float64) * 100.0 / 256.0
    a = lab[..., 1].astype(np.float64) - 128.0
    b = lab[..., 2].astype(np.float64) - 128.0
    fy = (L + 16.0) / 116.0
    fx = a / 500.0 + fy
    fz = fy - b / 200.0

    def ratio(f):
        f3 = f * f * f
        return np.where(f3 > 0.008856, f3, (f - 16.0 / 116.0) / 7.787)

    x, y, z = 0.95047 * ratio(fx), 1.0 * ratio(fy), 1.08883 * ratio(fz)
    rgb = np.stack(
        [
            3.2406 * x - 1.5372 * y - 0.4986 * z,
            -0.9689 * x + 1.8758 * y + 0.0415 * z,
            0.0557 * x - 0.204 * y + 1.057 * z,
        ],
        axis=-1,
    )
    with np.errstate(invalid="ignore"):
        rgb = np.where(rgb > 0.0031308, 1.055 * np.power(np.maximum(rgb, 0), 1 / 2.4) - 0.055, 12.92 * rgb)
    w = rgb * 256.0
    return np.where(w < 0, 0, np.where(w > 255, 255, np.trunc(w))).astype(np.uint8)


def lab_image_to_srgb(lab):
    """lab_bytes_to_srgb over an image, computing each distinct colour once."""
    key = (lab[..., 0].astype(np.int32) << 16) | (lab[..., 1].astype(np.int32) << 8) | lab[..., 2]
    present = np.zeros(1 << 24, dtype=bool)
    present[key] = True
    colors = np.flatnonzero(present)
    index = np.zeros(1 << 24, dtype=np.int32)
    index[colors] = np.arange(colors.size, dtype=np.int32)
    triples = np.stack([colors >> 16, (colors >> 8) & 0xFF, colors & 0xFF], axis=-1).astype(np.uint8)
    return lab_bytes_to_srgb(triples)[index[key]]


def sanity_checks(paths, use_psd_tools):
    print("## Sanity check: same pixels from every reader\n")
    for name, path in paths.items():
        mode, depth, _ = DOCUMENTS[name]
        ours = np.asarray(sf_load(path))
        lines = []
        if depth == 8 and mode != MODE_LAB:
            theirs = np.asarray(pil_load(path))
            lines.append(("Pillow", theirs))
        elif depth == 16:
            lines.append(("numpy high bytes of the file", raw16_high_bytes(path)))
        else:
            # Pillow keeps Lab; its a and b bytes are the file's bytes with the top bit flipped.
            lab = np.asarray(pil_load(path)).copy()
            lab[..., 1:] ^= 0x80
            lines.append(("Pillow Lab bytes -> sRGB in numpy", lab_image_to_srgb(lab[..., :3])))
        if use_psd_tools and depth == 8 and mode != MODE_LAB:
            lines.append(("psd-tools", np.asarray(psdtools_load(path))))
        for who, ref in lines:
            if ref.shape != ours.shape:
                verdict = f"SHAPE DIFFERS {ref.shape} vs {ours.shape}"
            else:
                diff = np.count_nonzero(np.any(ref != ours, axis=-1))
                verdict = "identical" if diff == 0 else f"{diff} pixels differ (max {np.abs(ref.astype(int) - ours).max()})"
            print(f"- {LABELS[name]}: stratafile vs {who}: {verdict}")
        del ours, lines
    print("- Pillow does not open 16-bit RGB PSD files, so that document is checked against the file itself\n")


# ---------------------------------------------------------------- report


def fmt_ms(t):
    return "n/a" if t is None else f"{t * 1000:.1f}"


def fmt_ratio(rival, ours):
    return "n/a" if rival is None or ours is None else f"{rival / ours:.2f}x"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="fewer runs (under a minute)")
    ap.add_argument("--no-psd-tools", action="store_true", help="skip the psd-tools rival")
    ap.add_argument("--dir", help="keep and reuse the documents here (default: a temporary directory)")
    ap.add_argument("--width", type=int, default=6000)
    ap.add_argument("--height", type=int, default=4000)
    args = ap.parse_args(argv)

    use_psd_tools = PsdToolsImage is not None and not args.no_psd_tools
    runs = 3 if args.quick else 7
    psd_runs = 1 if args.quick else 3
    pil_thumb_runs = 1 if args.quick else 5  # Pillow decodes the whole image for every thumbnail
    threads = sorted({1, 2, CORES})
    skips = (7, 15, 31)

    started = time.perf_counter()
    directory = args.dir or tempfile.mkdtemp(prefix="psd-bench-")
    try:
        print(f"# stratafile load benchmark\n")
        print(f"Machine: {platform.machine()}, {CORES} cores, {platform.system()} {platform.release()}, "
              f"Python {platform.python_version()}, Pillow {Image.__version__}"
              + (f", psd-tools {__import__('psd_tools').__version__}" if use_psd_tools else ""))
        print(f"Load average at start: {' / '.join(f'{x:.1f}' for x in os.getloadavg())} "
              "(other work on the machine makes the multi-thread figures noisy)")
        print(f"Runs: median of {runs} (psd-tools {psd_runs}) after one warm-up, files in the page cache\n")
        print(f"Documents ({args.width}x{args.height}, {args.width * args.height / 1e6:.0f} MP) in {directory}:")
        paths = make_documents(directory, args.width, args.height, log=print)
        print()
        section = time.perf_counter()
        sanity_checks(paths, use_psd_tools)
        print(f"(checks took {time.perf_counter() - section:.0f} s)\n")

        # -- full loads
        copy = copy_limits(args.width, args.height, runs)
        out_bytes = copy["bytes"]
        print("## Memory bandwidth\n")
        print(f"Writing {out_bytes / 1e6:.0f} MB (an RGB result, 4 bytes a pixel) once:\n")
        print(f"- copy between two reused numpy buffers: {fmt_ms(copy['hot'])} ms on 1 thread, "
              f"{fmt_ms(copy['hot_parallel'])} ms on {CORES} threads")
        print(f"- copy into a fresh numpy buffer (huge pages): {fmt_ms(copy['fresh'])} ms")
        print(f"- first fill of a fresh Pillow image (4 KiB page faults): {fmt_ms(copy['pillow_fill'])} ms\n")
        section = time.perf_counter()

        full = {}
        print("## Full loads (ms)\n")
        for name, path in paths.items():
            mode, depth, _ = DOCUMENTS[name]
            row = {"file_mb": os.path.getsize(path) / 1e6}
            for n in threads:
                row[f"sf{n}"] = sf_timed(path, n, runs)
            row["pillow"] = median_time(lambda: pil_load(path), runs) if depth == 8 else None
            row["pillow_cms"] = median_time(lambda: pil_lab_to_srgb(path), runs) if mode == MODE_LAB else None
            row["psdtools"] = median_time(lambda: psdtools_load(path), psd_runs) if use_psd_tools else None
            full[name] = row
            print(f"- {LABELS[name]}: " + ", ".join(f"stratafile {n}t {fmt_ms(row[f'sf{n}'])}" for n in threads)
                  + f", Pillow {fmt_ms(row['pillow'])}"
                  + (f", Pillow+ImageCms to sRGB {fmt_ms(row['pillow_cms'])}" if row["pillow_cms"] else "")
                  + (f", psd-tools {fmt_ms(row['psdtools'])}" if use_psd_tools else ""))
        print()

        print(f"(full loads took {time.perf_counter() - section:.0f} s)\n")
        section = time.perf_counter()

        # -- thumbnails
        thumbs = {}
        print("## Reduced loads (ms)\n")
        for name in ("rgb8_raw", "rgb8_rle"):
            path = paths[name]
            for k in skips:
                size = sf_load(path, k).size
                pil_size = pil_thumbnail(path, size).size
                t1 = sf_timed(path, 1, runs, k)
                tn = sf_timed(path, 0, runs, k)
                tp = median_time(lambda: pil_thumbnail(path, size), pil_thumb_runs)
                thumbs[(name, k)] = (size, pil_size, t1, tn, tp)
                print(f"- {LABELS[name]}, load({k}, {k}) -> {size[0]}x{size[1]}: stratafile 1t {fmt_ms(t1)}, "
                      f"{CORES}t {fmt_ms(tn)}; Pillow thumbnail -> {pil_size[0]}x{pil_size[1]} {fmt_ms(tp)}")
        print()

        print(f"(reduced loads took {time.perf_counter() - section:.0f} s)\n")
        section = time.perf_counter()

        # -- memory
        memory = {}
        print(f"## Peak memory (fresh process each; stratafile on {CORES} threads unless marked 1t; "
              "MB = 10^6 bytes)\n")
        contenders = ["stratafile", "pillow"] + (["psd-tools"] if use_psd_tools else [])
        for name, path in paths.items():
            for who in contenders:
                if who == "pillow" and DOCUMENTS[name][1] != 8:
                    continue
                memory[(name, who, 0)] = peak_memory(who, path)
        memory[("rgb8_rle", "stratafile-1t", 0)] = peak_memory("stratafile-1t", paths["rgb8_rle"])
        for who in ("stratafile", "pillow"):
            memory[("rgb8_rle", who, 7)] = peak_memory(who, paths["rgb8_rle"], 7)
        for (name, who, k), m in memory.items():
            grown = (m["peak_kb"] - m["base_kb"]) * 1024
            print(f"- {LABELS[name]}{f' load({k}, {k})' if k else ''}, {who}: peak {m['peak_kb'] / 1e3 * 1.024:.0f} MB, "
                  f"{grown / 1e6:.1f} MB above the {m['base_kb'] / 1e3 * 1.024:.0f} MB before the load; "
                  f"finished image {m['image_bytes'] / 1e6:.1f} MB ({m['image_bytes']} bytes), "
                  f"growth - image = {(grown - m['image_bytes']) / 1e6:+.1f} MB "
                  f"= {(grown - m['image_bytes']) / m['row_bytes']:+.0f} rows")
        print()

        print(f"(memory took {time.perf_counter() - section:.0f} s)\n")

        # -- table
        print("## Summary\n")
        print(f"{CORES} cores; times in ms, median of {runs}; ratio = rival time / stratafile time, "
              f"first against stratafile on 1 thread, then on {CORES}. Floors for writing the "
              f"{out_bytes / 1e6:.0f} MB result: first fill of a fresh Pillow image on 1 thread "
              f"{fmt_ms(copy['pillow_fill'])} ms, copy between reused buffers on {CORES} threads "
              f"{fmt_ms(copy['hot_parallel'])} ms; \"x floor\" divides stratafile's time by these.\n")
        head = ["Document", "File MB"] + [f"stratafile {n}t" for n in threads] + [f"x floor (1t / {CORES}t)",
                                                                                   "Pillow", "Pillow ratio"]
        if use_psd_tools:
            head += ["psd-tools", "psd-tools ratio"]
        head += ["Peak - image (MB)"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        top = f"sf{CORES}"
        for name, row in full.items():
            pil = row["pillow_cms"] if row["pillow_cms"] else row["pillow"]
            m = memory[(name, "stratafile", 0)]
            cells = [LABELS[name], f"{row['file_mb']:.0f}"] + [fmt_ms(row[f"sf{n}"]) for n in threads]
            cells.append(f"{row['sf1'] / copy['pillow_fill']:.1f} / {row[top] / copy['hot_parallel']:.1f}")
            cells.append(fmt_ms(pil) + (" (+ImageCms)" if row["pillow_cms"] else ""))
            cells.append(f"{fmt_ratio(pil, row['sf1'])} / {fmt_ratio(pil, row[top])}")
            if use_psd_tools:
                cells += [fmt_ms(row["psdtools"]), f"{fmt_ratio(row['psdtools'], row['sf1'])} / "
                                                   f"{fmt_ratio(row['psdtools'], row[top])}"]
            cells.append(f"{((m['peak_kb'] - m['base_kb']) * 1024 - m['image_bytes']) / 1e6:+.1f}")
            print("| " + " | ".join(cells) + " |")
        print()
        print("| Reduced load | Size | stratafile 1t | stratafile {}t | Pillow thumbnail | Ratio (1t / {}t) |".format(
            CORES, CORES))
        print("|---|---|---|---|---|---|")
        for (name, k), (size, _, t1, tn, tp) in thumbs.items():
            print(f"| {LABELS[name]}, load({k}, {k}) | {size[0]}x{size[1]} | {fmt_ms(t1)} | {fmt_ms(tn)} | "
                  f"{fmt_ms(tp)} | {fmt_ratio(tp, t1)} / {fmt_ratio(tp, tn)} |")
        print()
        columns = contenders[:1] + ["stratafile-1t"] + contenders[1:]
        print("| Peak memory | Finished image MB | " + " | ".join(f"{w} peak - image MB" for w in columns) + " |")
        print("|---|---|" + "---|" * len(columns))
        for name in list(paths) + ["rgb8_rle@7"]:
            doc, k = (name.split("@")[0], int(name.split("@")[1])) if "@" in name else (name, 0)
            ref = memory[(doc, "stratafile", k)]
            cells = [LABELS[doc] + (f" load({k}, {k})" if k else ""), f"{ref['image_bytes'] / 1e6:.1f}"]
            for who in columns:
                m = memory.get((doc, who, k))
                cells.append("n/a" if m is None else
                             f"{((m['peak_kb'] - m['base_kb']) * 1024 - m['image_bytes']) / 1e6:+.1f}")
            print("| " + " | ".join(cells) + " |")
        print(f"\nTotal benchmark time {time.perf_counter() - started:.0f} s; load average at the end "
              f"{' / '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        if not args.dir:
            shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
