"""Batch thumbnail benchmark: `stratafile thumbnail` against Pillow and psd-tools loops.

    python bench/bench_batch.py [--quick] [--count 240] [--formats png,jpg] [--no-psd-tools]
                                [--no-cpu | --cpu-only] [--corpus DIR]

Thumbnails a folder of small, varied documents (see batch_documents.py; made
once and reused from --dir) with the command, and the same outputs (same
names, sizes and format) with a Pillow loop (open, thumbnail, save) on a
process pool of as many workers as the command has, with the same loop in one
process, and with a psd-tools loop on the pool; and the command's own jobs on
threads of one process, which shows what the interpreter lock costs a batch.
Each contender runs in an interpreter of its own (batch_runs.py); times are
medians of repeated runs after a warm-up, files in the page cache, each run
writing into an empty folder. Ratios are rival time divided by the command's
time: above 1 means stratafile is faster. Before the race, a breakdown of
where one thumbnail's time goes, on one thread, for stratafile and for Pillow.
Every contender runs at its defaults: the command writes PNG thumbnails at
zlib level 4, Pillow at level 6; after the PNG race, the command's files are
weighed against their own pixels saved by Pillow.

Then, with the corpus at hand (batch_cpu.py), the CPU per document beside
the wall time: the command in a fresh process against the one-process Pillow
loop, on a folder of at least 1,500 copies of real documents, and
`stratafile convert` of one small document of each depth.
"""

from __future__ import annotations

import argparse
import io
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
from collections import defaultdict

from PIL import Image, ImageChops

import stratafile
from stratafile.cli.decoding import fit_size, open_document, skip_for
from stratafile.cli.formats import output_format
from stratafile.cli.thumbnail_jobs import THUMBNAIL_PNG_LEVEL
from stratafile.cli.writing import encode_to_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch_documents import make_batch_documents  # noqa: E402
from batch_runs import storable  # noqa: E402
import batch_cpu  # noqa: E402

warnings.filterwarnings("ignore")  # psd-tools warns about documents without layers; fork in 3.12+

try:
    import psd_tools
except ImportError:  # the rival is optional
    psd_tools = None

CORES = os.cpu_count() or 1


# ---------------------------------------------------------------- contenders


def command_argv(folder, out_dir, size, ext, workers):
    return ["thumbnail", folder, "--size", str(size), "--out", out_dir, "--format", ext[1:],
            "--force", "--quiet", "--jobs", str(workers)]


def timed_fresh_process(argv, out_dir, runs):
    """Median seconds of the command run as from a shell, interpreter start included."""
    times = []
    for i in range(runs + 1):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        t0 = time.perf_counter()
        subprocess.run([sys.executable, "-m", "stratafile", *argv], check=True,
                       stderr=subprocess.DEVNULL)
        if i:
            times.append(time.perf_counter() - t0)
    return statistics.median(times)


def timed_apart(name, folder, size, ext, workers, out_dir, runs):
    """Median seconds of a contender of batch_runs.py, in an interpreter of its own."""
    arg = json.dumps([name, folder, size, ext, workers, out_dir, runs])
    out = subprocess.run([sys.executable, os.path.join(HERE, "batch_runs.py"), arg], check=True,
                         capture_output=True, text=True)
    return float(out.stdout.strip().splitlines()[-1])


# ---------------------------------------------------------------- checks


def compare_outputs(ours_dir, theirs_dir):
    """(files missing or extra, largest side difference in pixels, mean absolute
    difference of the RGB samples, in levels, their bytes over ours)."""
    ours, theirs = set(os.listdir(ours_dir)), set(os.listdir(theirs_dir))
    side, total, count = 0, 0.0, 0
    both = sorted(ours & theirs)
    size = (sum(os.path.getsize(os.path.join(theirs_dir, n)) for n in both)
            / max(1, sum(os.path.getsize(os.path.join(ours_dir, n)) for n in both)))
    for name in both:
        with Image.open(os.path.join(ours_dir, name)) as a, \
                Image.open(os.path.join(theirs_dir, name)) as b:
            side = max(side, abs(a.width - b.width), abs(a.height - b.height))
            if a.size == b.size:
                diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
                # Three bands of 256 counts each.
                total += sum((i % 256) * n for i, n in enumerate(diff.histogram()))
                count += a.width * a.height * 3
    return len(ours ^ theirs), side, total / max(1, count), size


def resaved_bytes(folder, fmt):
    """(bytes of the files in `folder`, bytes of their pixels and profiles saved
    again by Pillow at its default settings)."""
    ours = theirs = 0
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        ours += os.path.getsize(path)
        with Image.open(path) as im:
            buffer = io.BytesIO()
            im.save(buffer, format=fmt, icc_profile=im.info.get("icc_profile"))
            theirs += len(buffer.getvalue())
    return ours, theirs


def stage_profile(paths, size, ext, repeat=2):
    """Milliseconds a document spends in each step, on one thread, averaged."""
    fmt = output_format("x" + ext)
    ours, theirs = defaultdict(float), defaultdict(float)
    for _ in range(repeat):
        for path in paths:
            t0 = time.perf_counter()
            doc = open_document(path)
            k = skip_for(doc.get_size(), size)
            t1 = time.perf_counter()
            im = doc.load(k, k, threads=1)
            t2 = time.perf_counter()
            want = fit_size(doc.get_size(), size)
            if im.size != want:
                if im.mode in ("P", "1"):
                    im = im.convert("RGB")
                im = im.resize(want, Image.Resampling.LANCZOS)
            t3 = time.perf_counter()
            encode_to_bytes(im, fmt, srgb=True, png_level=THUMBNAIL_PNG_LEVEL)  # the command's defaults
            t4 = time.perf_counter()
            for key, t in zip(("open", "decode", "resize", "encode"), (t1 - t0, t2 - t1, t3 - t2, t4 - t3)):
                ours[key] += t

            t0 = time.perf_counter()
            pim = Image.open(path)
            pim.load()
            t1 = time.perf_counter()
            if pim.mode in ("P", "1"):
                pim = pim.convert("RGB")
            pim.thumbnail((size, size), Image.Resampling.LANCZOS)
            t2 = time.perf_counter()
            pim = storable(pim, fmt)
            t3 = time.perf_counter()
            pim.save(io.BytesIO(), format=fmt)
            t4 = time.perf_counter()
            for key, t in zip(("open + decode", "thumbnail", "convert", "encode"),
                              (t1 - t0, t2 - t1, t3 - t2, t4 - t3)):
                theirs[key] += t
    n = len(paths) * repeat
    return ({k: v * 1000 / n for k, v in ours.items()}, {k: v * 1000 / n for k, v in theirs.items()})


def fmt_stages(stages):
    total = sum(stages.values())
    return ", ".join(f"{k} {v:.2f}" for k, v in stages.items()) + f"; total {total:.2f} ms"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="one timed run each")
    ap.add_argument("--count", type=int, default=240, help="documents in the folder (default 240)")
    ap.add_argument("--size", type=int, default=256, help="thumbnail size (default 256)")
    ap.add_argument("--formats", default="png,jpg", help="output formats to race (default png,jpg)")
    ap.add_argument("--workers", type=int, default=CORES,
                    help=f"command threads and rival processes (default {CORES}, the core count)")
    ap.add_argument("--no-psd-tools", action="store_true", help="skip the psd-tools rival")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "stratafile-bench-batch"),
                    help="where the documents are made once and reused")
    cpu = ap.add_mutually_exclusive_group()
    cpu.add_argument("--no-cpu", action="store_true", help="skip the CPU per document")
    cpu.add_argument("--cpu-only", action="store_true", help="only the CPU per document")
    ap.add_argument("--corpus", type=batch_cpu.Path, default=batch_cpu.DEFAULT_CORPUS,
                    help="the corpus, whose documents the CPU figures copy")
    args = ap.parse_args(argv)
    if args.cpu_only:
        return cpu_section(args, 1 if args.quick else 3)
    runs = 1 if args.quick else 3
    use_psd_tools = psd_tools is not None and not args.no_psd_tools

    started = time.perf_counter()
    print("# stratafile batch thumbnail benchmark\n")
    print(f"Machine: {platform.machine()}, {CORES} cores, {platform.system()} {platform.release()}, "
          f"Python {platform.python_version()}, Pillow {Image.__version__}, stratafile {stratafile.__version__}"
          + (f", psd-tools {psd_tools.__version__}" if use_psd_tools else ""))
    print(f"Load average at start: {' / '.join(f'{x:.1f}' for x in os.getloadavg())} "
          "(other work on the machine slows the all-core figures)")
    paths = make_batch_documents(args.dir, args.count, log=print)
    megapixels = 0
    for p in paths:
        w, h = stratafile.open(p).get_size()
        megapixels += w * h / 1e6
    print(f"Documents: {len(paths)} in {args.dir}, {megapixels:.0f} megapixels, "
          f"{sum(os.path.getsize(p) for p in paths) / 1e6:.0f} MB; thumbnails of {args.size} pixels")
    print(f"Runs: median of {runs} after one warm-up; {args.workers} workers for every pool\n")

    work = tempfile.mkdtemp(prefix="stratafile-bench-batch-out-")
    try:
        summary = []
        for ext in ["." + f.strip().lower().lstrip(".") for f in args.formats.split(",")]:
            print(f"## {ext[1:].upper()} thumbnails\n")
            ours, theirs = stage_profile(paths[:: max(1, len(paths) // 48)], args.size, ext)
            print(f"Per document on one thread (ms): stratafile {fmt_stages(ours)}")
            print(f"Per document on one thread (ms): Pillow {fmt_stages(theirs)}\n")

            out = {name: os.path.join(work, f"{name}{ext}") for name in
                   ("stratafile", "fresh", "threads", "pillow-pool", "pillow-loop", "psd-tools-pool")}
            same = (args.dir, args.size, ext, args.workers)
            times = {"stratafile": timed_apart("stratafile", *same, out["stratafile"], runs)}
            fresh = command_argv(args.dir, out["fresh"], args.size, ext, args.workers)
            times["fresh"] = timed_fresh_process(fresh, out["fresh"], runs)
            times["threads"] = timed_apart("threads", *same, out["threads"], runs)
            times["pillow-pool"] = timed_apart("pillow-pool", *same, out["pillow-pool"], runs)
            times["pillow-loop"] = timed_apart("pillow-loop", *same, out["pillow-loop"], 1)
            if use_psd_tools:
                times["psd-tools-pool"] = timed_apart("psd-tools-pool", *same,
                                                      out["psd-tools-pool"], 1)

            labels = {
                "stratafile": f"stratafile thumbnail --jobs {args.workers}, called in a warm interpreter",
                "fresh": "the same, a fresh process (as run from a shell)",
                "threads": f"the same jobs on {args.workers} threads of one process",
                "pillow-pool": f"Pillow loop on a pool of {args.workers} processes",
                "pillow-loop": "Pillow loop in one process",
                "psd-tools-pool": f"psd-tools loop on a pool of {args.workers} processes",
            }
            print("| Run | Seconds | Documents per second | Ratio to stratafile | Outputs against stratafile's |")
            print("|---|---|---|---|---|")
            base = times["stratafile"]
            for name, t in times.items():
                if name == "stratafile":
                    check = "the reference"
                else:
                    odd, side, mean, size = compare_outputs(out["stratafile"], out[name])
                    check = (f"{odd} files differ in name; sizes within {side} px; "
                             f"mean difference {mean:.2f} levels; {size:.3f}x the bytes")
                print(f"| {labels[name]} | {t:.3f} | {len(paths) / t:.0f} | {t / base:.2f}x | {check} |")
            if ext == ".png":
                mine, pillows = resaved_bytes(out["stratafile"], "PNG")
                print(f"\nstratafile's PNG files (zlib level {THUMBNAIL_PNG_LEVEL}): {mine} bytes; the "
                      f"same pixels saved by Pillow at its defaults (level 6): {pillows} bytes "
                      f"({mine / pillows - 1:+.1%})")
            print()
            summary.append((ext, times))

        print("## Summary\n")
        print("| Format | stratafile docs/s (fresh process) | on threads instead | vs Pillow on a pool "
              "| vs Pillow in one process | vs psd-tools on a pool |")
        print("|---|---|---|---|---|---|")
        for ext, t in summary:
            psd = f"{t['psd-tools-pool'] / t['stratafile']:.1f}x" if "psd-tools-pool" in t else "n/a"
            print(f"| {ext[1:]} | {len(paths) / t['stratafile']:.0f} ({len(paths) / t['fresh']:.0f}) "
                  f"| {len(paths) / t['threads']:.0f} | {t['pillow-pool'] / t['stratafile']:.1f}x "
                  f"| {t['pillow-loop'] / t['stratafile']:.1f}x | {psd} |")
        print()
        if not args.no_cpu:
            cpu_section(args, runs)
        print(f"Total benchmark time {time.perf_counter() - started:.0f} s; load average at the end "
              f"{' / '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def cpu_section(args, runs) -> int:
    if not (args.corpus / "manifest.json").is_file():
        print(f"(CPU per document skipped: no corpus at {args.corpus})\n")
        return 0
    ext = "." + args.formats.split(",")[0].strip().lower().lstrip(".")
    batch_cpu.report(args.corpus, batch_cpu.Path(tempfile.gettempdir()) / "stratafile-bench-cpu",
                     1500, args.size, ext, runs, args.workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
