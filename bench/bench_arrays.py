"""Array benchmark: PSDImage.load_array against psd-tools' array route.

    python bench/bench_arrays.py [--quick] [--no-psd-tools] [--dir DIR]

Makes 24 MP RGB documents at 16 and 32 bits, raw and PackBits (see
make_documents.py), checks that load_array gives the samples the file
stores (and what psd-tools gives, rescaled), then times load_array on 1
thread and on every core against psd-tools' `PSDImage.open(f).numpy()`, and
against `load()` of the 16-bit raw document (the high bytes as a Pillow
image). Also the peak memory of each in a fresh process. Then the 8-bit
Pillow images of all four, `load(depth=8)` against the numpy route the
command took before (load_array, then numpy's rounding and sRGB curve:
tools/numpy_depths.py), on 1 thread and on every core (`--depth8-only` runs
just that). Times are medians after one warm-up run, files in the page
cache; a ratio is the rival's time over ours.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

import stratafile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from make_documents import MODE_RGB, picture, write_psd  # noqa: E402
from numpy_depths import load_with_numpy  # noqa: E402

warnings.filterwarnings("ignore")  # psd-tools warns about documents without layers

try:
    from psd_tools import PSDImage as PsdToolsImage
except ImportError:  # the rival is optional
    PsdToolsImage = None

CORES = os.cpu_count() or 1
# name -> (depth, compression)
DOCUMENTS = {
    "rgb16_raw": (16, 0),
    "rgb16_rle": (16, 1),
    "rgb32_raw": (32, 0),
    "rgb32_rle": (32, 1),
}
LABELS = {
    "rgb16_raw": "RGB 16-bit raw",
    "rgb16_rle": "RGB 16-bit PackBits",
    "rgb32_raw": "RGB 32-bit raw",
    "rgb32_rle": "RGB 32-bit PackBits",
}


def make(directory: str, width: int, height: int, log=print) -> dict[str, str]:
    os.makedirs(directory, exist_ok=True)
    paths = {name: os.path.join(directory, f"{name}_{width}x{height}.psd") for name in DOCUMENTS}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    t0 = time.perf_counter()
    pic = picture(width, height)
    for name, (depth, compression) in DOCUMENTS.items():
        if os.path.exists(paths[name]):
            continue
        if depth == 16:
            planes = (pic * 65535.0 + 0.5).astype(np.uint16)
        else:
            planes = np.power(pic, 2.2, dtype=np.float32)  # 32-bit documents hold linear light
        info = write_psd(paths[name], planes, MODE_RGB, compression)
        log(f"  wrote {os.path.basename(paths[name])}: {os.path.getsize(paths[name]) / 1e6:.1f} MB"
            f" (image data {info['data_bytes'] / info['raw_bytes']:.0%} of raw)")
    log(f"  documents made in {time.perf_counter() - t0:.1f} s")
    return paths


# ---------------------------------------------------------------- readers


def sf_array(path, threads):
    doc = stratafile.open(path)
    array = doc.load_array(threads=threads)
    if array is None:
        raise RuntimeError(f"load_array failed: {doc.stat()}")
    return array


def sf_load(path, threads):
    doc = stratafile.open(path)
    image = doc.load(threads=threads)
    if image is None:
        raise RuntimeError(f"load failed: {doc.stat()}")
    return image


def sf_eight_bits(path, threads):
    doc = stratafile.open(path)
    image = doc.load(depth=8, threads=threads)
    if image is None:
        raise RuntimeError(f"load(depth=8) failed: {doc.stat()}")
    return image


def numpy_eight_bits(path, threads):
    image = load_with_numpy(stratafile.open(path), 0, threads)
    if image is None:
        raise RuntimeError("load_array failed")
    return image


def eight_bit_images(paths, runs):
    """load(depth=8) against the numpy route, alternating so both see the
    same machine; checks first that they agree."""
    print("## 8-bit images: load(depth=8) against load_array + numpy\n")
    for name, path in paths.items():
        ours = np.asarray(sf_eight_bits(path, 0), int)
        theirs = np.asarray(numpy_eight_bits(path, 0), int)
        print(f"- {LABELS[name]}: largest difference {np.abs(ours - theirs).max()} level(s)")
        del ours, theirs
    print()
    print(f"ratio = numpy route time / load(depth=8) time; {CORES} cores\n")
    print(f"| Document (to 8-bit RGB) | depth=8 1t | numpy 1t | ratio 1t | depth=8 {CORES}t | numpy {CORES}t |"
          f" ratio {CORES}t |")
    print("|---|---|---|---|---|---|---|")
    for name, path in paths.items():
        times = {"o1": [], "n1": [], "on": [], "nn": []}
        for _ in range(runs):
            for key, fn in (("o1", lambda: sf_eight_bits(path, 1)), ("n1", lambda: numpy_eight_bits(path, 1)),
                            ("on", lambda: sf_eight_bits(path, 0)), ("nn", lambda: numpy_eight_bits(path, 0))):
                times[key].append(median_time(fn, 1))
        t = {k: statistics.median(v) for k, v in times.items()}
        print(f"| {LABELS[name]} | {ms(t['o1'])} | {ms(t['n1'])} | {ratio(t['n1'], t['o1'])} | {ms(t['on'])} |"
              f" {ms(t['nn'])} | {ratio(t['nn'], t['on'])} |")
    print()


def psdtools_array(path):
    return PsdToolsImage.open(path).numpy()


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


# ---------------------------------------------------------------- checks


def stored_samples(raw_path):
    """The samples of a raw document, read straight from the file."""
    with open(raw_path, "rb") as fh:
        head = fh.read(26)
    channels, rows, columns, depth = (int.from_bytes(head[12:14], "big"), int.from_bytes(head[14:18], "big"),
                                      int.from_bytes(head[18:22], "big"), int.from_bytes(head[22:24], "big"))
    big = ">u2" if depth == 16 else ">f4"
    planes = np.fromfile(raw_path, dtype=big, offset=26 + 12 + 2).reshape(channels, rows, columns)
    return planes.astype(big[1:]).transpose(1, 2, 0)


def same(a, b):
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    if a.dtype == np.float32:
        return np.array_equal(a.view(np.uint32), b.view(np.uint32))
    return np.array_equal(a, b)


def sanity_checks(paths, use_psd_tools):
    print("## Sanity check: the samples the file stores\n")
    for depth in (16, 32):
        expected = stored_samples(paths[f"rgb{depth}_raw"])
        for compression in ("raw", "rle"):
            name = f"rgb{depth}_{compression}"
            ours = sf_array(paths[name], 0)
            verdict = "identical" if same(ours, expected) else "DIFFERENT"
            print(f"- {LABELS[name]}: load_array vs the raw file read with numpy: {verdict} ({ours.dtype})")
            if use_psd_tools:
                theirs = psdtools_array(paths[name])
                if depth == 16:
                    theirs = np.rint(theirs.astype(np.float64) * 65535).astype(np.uint16)
                verdict = "identical" if same(ours, theirs) else f"{np.count_nonzero(ours != theirs)} samples differ"
                print(f"- {LABELS[name]}: load_array vs psd-tools numpy()"
                      f"{' x 65535' if depth == 16 else ''}: {verdict}")
                del theirs
            del ours
        del expected
    print()


# ---------------------------------------------------------------- memory

_CHILD = r"""
import json, sys, warnings
warnings.filterwarnings("ignore")
which, path = sys.argv[1], sys.argv[2]

def status(field):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])

import numpy
if which.startswith("stratafile"):
    import stratafile
else:
    from psd_tools import PSDImage
try:
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")
    reset = True
except OSError:
    reset = False
base = status("VmRSS") if reset else status("VmHWM")
if which == "stratafile":
    a = stratafile.open(path).load_array(threads=0)
else:
    a = PSDImage.open(path).numpy()
peak = status("VmHWM")
print(json.dumps({"base_kb": base, "peak_kb": peak, "nbytes": a.nbytes, "row_bytes": a.nbytes // a.shape[0]}))
"""


def peak_memory(which, path):
    out = subprocess.run([sys.executable, "-c", _CHILD, which, path], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


# ---------------------------------------------------------------- report


def ms(t):
    return "n/a" if t is None else f"{t * 1000:.1f}"


def ratio(rival, ours):
    return "n/a" if rival is None or ours is None else f"{rival / ours:.1f}x"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="fewer runs")
    ap.add_argument("--no-psd-tools", action="store_true", help="skip the psd-tools rival")
    ap.add_argument("--dir", help="keep and reuse the documents here (default: a temporary directory)")
    ap.add_argument("--width", type=int, default=6000)
    ap.add_argument("--height", type=int, default=4000)
    ap.add_argument("--depth8-only", action="store_true", help="only the 8-bit images of every depth")
    args = ap.parse_args(argv)

    use_psd_tools = PsdToolsImage is not None and not args.no_psd_tools
    runs = 3 if args.quick else 9
    psd_runs = 1 if args.quick else 3
    started = time.perf_counter()
    directory = args.dir or tempfile.mkdtemp(prefix="psd-bench-arrays-")
    try:
        print("# stratafile load_array benchmark\n")
        print(f"Machine: {platform.machine()}, {CORES} cores, {platform.system()} {platform.release()}, "
              f"Python {platform.python_version()}, numpy {np.__version__}"
              + (f", psd-tools {__import__('psd_tools').__version__}" if use_psd_tools else ""))
        print(f"Load average at start: {' / '.join(f'{x:.1f}' for x in os.getloadavg())}")
        print(f"Runs: median of {runs} (psd-tools {psd_runs}) after one warm-up, files in the page cache\n")
        print(f"Documents ({args.width}x{args.height}, {args.width * args.height / 1e6:.0f} MP) in {directory}:")
        paths = make(directory, args.width, args.height)
        print()
        if args.depth8_only:
            eight_bit_images(paths, runs)
            return 0
        sanity_checks(paths, use_psd_tools)

        rows = {}
        print("## Times (ms)\n")
        for name, path in paths.items():
            row = {
                "mb": os.path.getsize(path) / 1e6,
                "a1": median_time(lambda: sf_array(path, 1), runs),
                "an": median_time(lambda: sf_array(path, 0), runs),
                "psdtools": median_time(lambda: psdtools_array(path), psd_runs) if use_psd_tools else None,
            }
            if name == "rgb16_raw":
                # load() and load_array alternate, so that both see the same machine.
                pairs = {"l1": [], "a1": [], "ln": [], "an": []}
                for _ in range(runs):
                    for key, fn in (("l1", lambda: sf_load(path, 1)), ("a1", lambda: sf_array(path, 1)),
                                    ("ln", lambda: sf_load(path, 0)), ("an", lambda: sf_array(path, 0))):
                        pairs[key].append(median_time(fn, 1))
                row.update({k: statistics.median(v) for k, v in pairs.items()})
            rows[name] = row
            print(f"- {LABELS[name]}: load_array 1t {ms(row['a1'])}, {CORES}t {ms(row['an'])}"
                  + (f"; load() 1t {ms(row['l1'])}, {CORES}t {ms(row['ln'])}" if "l1" in row else "")
                  + (f"; psd-tools numpy() {ms(row['psdtools'])}" if use_psd_tools else ""))
        print()

        memory = {}
        for name, path in paths.items():
            memory[(name, "stratafile")] = peak_memory("stratafile", path)
            if use_psd_tools:
                memory[(name, "psd-tools")] = peak_memory("psd-tools", path)

        print("## Summary\n")
        print(f"{CORES} cores; times in ms; ratio = rival time / load_array time, first against load_array "
              f"on 1 thread, then on {CORES}. Memory: peak resident growth during the call, less the "
              "array it returns (load_array's uint16/float32 array; psd-tools' float32 one).\n")
        head = ["Document (24 MP)", "File MB", "load_array 1t", f"load_array {CORES}t"]
        if use_psd_tools:
            head += ["psd-tools numpy()", "psd-tools ratio"]
        head += ["load_array peak - array (MB)"] + (["psd-tools peak - array (MB)"] if use_psd_tools else [])
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for name, row in rows.items():
            cells = [LABELS[name], f"{row['mb']:.0f}", ms(row["a1"]), ms(row["an"])]
            if use_psd_tools:
                cells += [ms(row["psdtools"]), f"{ratio(row['psdtools'], row['a1'])} / "
                                               f"{ratio(row['psdtools'], row['an'])}"]
            for who in ["stratafile"] + (["psd-tools"] if use_psd_tools else []):
                m = memory[(name, who)]
                grown = (m["peak_kb"] - m["base_kb"]) * 1024 - m["nbytes"]
                cells.append(f"{grown / 1e6:+.1f}" + (f" ({grown / m['row_bytes']:+.0f} rows)"
                                                      if who == "stratafile" else ""))
            print("| " + " | ".join(cells) + " |")
        raw = rows["rgb16_raw"]
        print(f"\nRGB 16-bit raw, load() (high bytes into a Pillow image) against load_array (every "
              f"sample), alternating: 1 thread {ms(raw['l1'])} / {ms(raw['a1'])} ms "
              f"(load_array {raw['l1'] / raw['a1']:.2f}x the speed), {CORES} threads {ms(raw['ln'])} / "
              f"{ms(raw['an'])} ms ({raw['ln'] / raw['an']:.2f}x)")
        print()
        eight_bit_images(paths, runs)
        print(f"Total benchmark time {time.perf_counter() - started:.0f} s; load average at the end "
              f"{' / '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        if not args.dir:
            shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
