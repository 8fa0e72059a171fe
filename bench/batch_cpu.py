"""CPU per document, beside wall time: what bench_batch.py reports for a folder
of copies of the corpus's documents, and for `stratafile convert` of single
small documents of each depth. Every contender is a fresh process, as run
from a shell; its CPU is the user and system time of the process and of the
workers it waited for (getrusage of the children, taken around each run).

    python bench/batch_cpu.py [--corpus DIR] [--least 1500] [--runs 3]

prints the two tables alone; bench_batch.py --cpu adds them to its report.

The folder holds only documents that both the command and Pillow's PSD
reader thumbnail (Pillow reads no PSB and no 16- or 32-bit document), copied
as many times as it takes to reach `--least` documents, so both make the
same thumbnails. Last, the command's start-up: `stratafile info` of one
document against `python -c "import PIL.Image"`.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_CORPUS = HERE.parent / ".." / "shared" / "corpus"
CORES = os.cpu_count() or 1

# One small document of each depth, from the corpus.
DEPTH_DOCUMENTS = [
    ("1-bit", "4x4_1bit_bitmap.psd"),
    ("8-bit", "4x4_8bit_rgb.psd"),
    ("16-bit", "16bit5x5.psd"),
    ("32-bit", "32bit5x5.psd"),
]


def thumbnailed_by_both(corpus: Path, size: int) -> list[Path]:
    """The corpus documents that Pillow opens and the command thumbnails."""
    from PIL import Image

    from stratafile.cli.decoding import decode_fitted

    kept = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for path in sorted(corpus.iterdir()):
            if path.suffix.lower() not in (".psd", ".psb"):
                continue
            try:
                with Image.open(path) as im:
                    im.load()
                decode_fitted(str(path), size)
            except Exception:
                continue
            kept.append(path)
    return kept


def copies_folder(documents: list[Path], folder: Path, least: int) -> int:
    """`folder` filled with copies of `documents`, at least `least` files in
    all; made once and reused. The number of files."""
    copies = -(-least // max(1, len(documents)))
    names = [f"c{c:02d}_{p.name}" for c in range(copies) for p in documents]
    if folder.is_dir() and sorted(os.listdir(folder)) == sorted(names):
        return len(names)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for c in range(copies):
        for p in documents:
            shutil.copyfile(p, folder / f"c{c:02d}_{p.name}")
    return len(names)


def measured(argv: list[str], env: dict[str, str] | None = None) -> tuple[float, float]:
    """(wall seconds, CPU seconds) of one run of `argv` to its end."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def pillow_loop(folder: str, out_dir: str, size: int, ext: str) -> None:
    """The one-process Pillow loop of batch_runs.py, once."""
    sys.path.insert(0, str(HERE))
    from batch_runs import loop

    warnings.filterwarnings("ignore")
    loop("pillow", folder, size, ext, 1, out_dir)


def _fresh(out_dir: Path) -> None:
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)


def batch_table(folder: Path, count: int, size: int, ext: str, runs: int, workers: int) -> dict:
    """Wall and CPU of the command and of the Pillow loop, taking turns;
    medians of `runs` after a warm-up of each."""
    out = Path(tempfile.mkdtemp(prefix="stratafile-bench-cpu-"))
    try:
        command = [sys.executable, "-m", "stratafile", "thumbnail", str(folder), "--size", str(size),
                   "--out", str(out / "ours"), "--format", ext[1:], "--force", "--quiet",
                   "--jobs", str(workers)]
        pillow = [sys.executable, __file__, "--pillow-loop", json.dumps([str(folder), str(out / "pillow"),
                                                                         size, ext])]
        runs_of: dict[str, list[tuple[float, float]]] = {"stratafile": [], "pillow": []}
        for i in range(runs + 1):
            for name, argv in (("stratafile", command), ("pillow", pillow)):
                _fresh(out / ("ours" if name == "stratafile" else "pillow"))
                result = measured(argv)
                if i:
                    runs_of[name].append(result)
        written = (len(os.listdir(out / "ours")), len(os.listdir(out / "pillow")))
    finally:
        shutil.rmtree(out, ignore_errors=True)
    figures = {}
    for name, results in runs_of.items():
        wall = statistics.median(r[0] for r in results)
        cpu = statistics.median(r[1] for r in results)
        figures[name] = {"wall": wall, "cpu": cpu, "cpu_ms_per_doc": cpu * 1000 / count}
    figures["written"] = written
    return figures


def convert_table(corpus: Path, runs: int) -> list[dict]:
    """`stratafile convert` of one small document of each depth to PNG, in a
    fresh process each run: medians of wall and CPU, and the CPU over the
    wall; beside it, `python -c "import PIL.Image"` as the floor of a Python
    command, and Pillow's own open-and-save where it reads the document."""
    out = Path(tempfile.mkdtemp(prefix="stratafile-bench-convert-"))
    rows = []
    try:
        floor = [sys.executable, "-c", "import PIL.Image"]
        for label, name in DEPTH_DOCUMENTS:
            doc = corpus / name
            target = out / (name + ".png")
            ours = [sys.executable, "-m", "stratafile", "convert", str(doc), str(target), "--force", "--quiet"]
            theirs = [sys.executable, "-c", "import sys, warnings; warnings.simplefilter('ignore'); "
                      "from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                      str(doc), str(out / (name + ".pillow.png"))]
            got: dict[str, list[tuple[float, float]]] = {"ours": [], "floor": [], "pillow": []}
            pillow_reads = subprocess.run(theirs, capture_output=True).returncode == 0
            for i in range(runs + 1):
                for key, argv in (("ours", ours), ("floor", floor), ("pillow", theirs)):
                    if key == "pillow" and not pillow_reads:
                        continue
                    result = measured(argv)
                    if i:
                        got[key].append(result)
            row: dict = {"depth": label, "document": name}
            for key, results in got.items():
                if results:
                    row[key] = (statistics.median(r[0] for r in results),
                                statistics.median(r[1] for r in results))
            rows.append(row)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return rows


# `info` on a document without a colour profile and on one with a profile,
# whose description needs Pillow's ImageCms.
INFO_DOCUMENTS = [("no profile", "1layer.psd"), ("a profile", "300dpi.psd")]


def startup_table(corpus: Path, runs: int) -> list[tuple[str, str, float, float]]:
    """Median wall seconds of `stratafile info DOC` and of `python -c
    "import PIL.Image"`, the two alternated, for each of INFO_DOCUMENTS."""
    floor = [sys.executable, "-c", "import PIL.Image"]
    rows = []
    for label, name in INFO_DOCUMENTS:
        ours = [sys.executable, "-c", "import sys; from stratafile.cli import main; sys.exit(main())",
                "info", str(corpus / name)]
        times: dict[str, list[float]] = {"ours": [], "floor": []}
        for i in range(runs + 1):
            for key, argv in (("floor", floor), ("ours", ours)):
                wall, _ = measured(argv)
                if i:
                    times[key].append(wall)
        rows.append((label, name, statistics.median(times["ours"]), statistics.median(times["floor"])))
    return rows


def print_startup(rows: list[tuple[str, str, float, float]], runs: int) -> None:
    print(f"`stratafile info DOC` against `python -c \"import PIL.Image\"`, {runs} runs each, "
          "alternated; medians (ms):\n")
    print("| Document | info | import PIL.Image | ratio |")
    print("|---|---|---|---|")
    for label, name, ours, floor in rows:
        print(f"| {name} ({label}) | {ours * 1000:.0f} | {floor * 1000:.0f} | {ours / floor:.2f}x |")
    print()


def print_batch(figures: dict, count: int, size: int, ext: str, workers: int) -> None:
    ours, theirs = figures["stratafile"], figures["pillow"]
    print(f"Thumbnails of {size} pixels as {ext[1:].upper()}, {count} documents; "
          f"files written: {figures['written'][0]} by stratafile, {figures['written'][1]} by Pillow\n")
    print("| Run | Wall (s) | CPU (s) | CPU per document (ms) | CPU over wall |")
    print("|---|---|---|---|---|")
    print(f"| stratafile thumbnail --jobs {workers}, fresh process | {ours['wall']:.3f} | {ours['cpu']:.2f} "
          f"| {ours['cpu_ms_per_doc']:.2f} | {ours['cpu'] / ours['wall']:.1f} |")
    print(f"| Pillow loop in one process | {theirs['wall']:.3f} | {theirs['cpu']:.2f} "
          f"| {theirs['cpu_ms_per_doc']:.2f} | {theirs['cpu'] / theirs['wall']:.1f} |")
    print(f"\nstratafile's CPU over Pillow's: {ours['cpu'] / theirs['cpu']:.2f}x; "
          f"Pillow's wall time over stratafile's: {theirs['wall'] / ours['wall']:.1f}x\n")


def print_convert(rows: list[dict]) -> None:
    print("`stratafile convert DOC out.png` of one small document, a fresh process each run "
          "(ms; CPU includes the interpreter's start):\n")
    print("| Depth | Document | stratafile wall | CPU | CPU over wall | `import PIL.Image` wall / CPU "
          "| Pillow open + save wall / CPU |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        wall, cpu = row["ours"]
        floor = row["floor"]
        pillow = (f"{row['pillow'][0] * 1000:.0f} / {row['pillow'][1] * 1000:.0f}" if "pillow" in row
                  else "cannot read")
        print(f"| {row['depth']} | {row['document']} | {wall * 1000:.0f} | {cpu * 1000:.0f} "
              f"| {cpu / wall:.2f} | {floor[0] * 1000:.0f} / {floor[1] * 1000:.0f} | {pillow} |")
    print()


def report(corpus: Path, folder: Path, least: int, size: int, ext: str, runs: int, workers: int) -> None:
    documents = thumbnailed_by_both(corpus, size)
    count = copies_folder(documents, folder, least)
    print(f"## CPU per document\n\nA folder of {count} documents in {folder}: copies of the "
          f"{len(documents)} corpus documents that both stratafile and Pillow thumbnail. Medians of "
          f"{runs} runs after a warm-up, the two taking turns; load average at the start "
          f"{' / '.join(f'{x:.1f}' for x in os.getloadavg())}.\n")
    print_batch(batch_table(folder, count, size, ext, runs, workers), count, size, ext, workers)
    print_convert(convert_table(corpus, max(runs, 5)))
    print_startup(startup_table(corpus, 21), 21)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS, help="the corpus's folder")
    ap.add_argument("--dir", type=Path, default=Path(tempfile.gettempdir()) / "stratafile-bench-cpu",
                    help="where the copies are made once and reused")
    ap.add_argument("--least", type=int, default=1500, help="documents in the folder, at least")
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--format", default="png")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--workers", type=int, default=CORES)
    ap.add_argument("--pillow-loop", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.pillow_loop:
        folder, out_dir, size, ext = json.loads(args.pillow_loop)
        pillow_loop(folder, out_dir, size, ext)
        return 0
    if not (args.corpus / "manifest.json").is_file():
        raise SystemExit(f"no corpus at {args.corpus} (manifest.json missing)")
    report(args.corpus, args.dir, args.least, args.size, "." + args.format.lower().lstrip("."),
           args.runs, args.workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
