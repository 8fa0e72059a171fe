"""The forked pool of batches against concurrent.futures' ProcessPoolExecutor.

    python bench/bench_pools.py [--rounds 12] [--count 240] [--workers N] [--formats png,jpg]

`stratafile thumbnail` over the batch benchmark's documents (see
batch_documents.py; made once and reused from --dir), as bench_batch.py's
"stratafile" contender runs it, once on the command's own forked pool and once
on ProcessPoolExecutor (fork context, the batch's chunk size of items per task)
in its place. The two take turns, each run in an interpreter of its own after
a warm-up, so that a machine getting busier slows both alike. Prints the
minimum and median seconds of each, and the ratios of the executor's time to
the forked pool's: above 1 means the forked pool is faster.
"""

from __future__ import annotations

import argparse
import os
import platform
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch_documents import make_batch_documents  # noqa: E402
from bench_batch import timed_apart  # noqa: E402

SIDES = {"forked pool": "stratafile", "ProcessPoolExecutor": "executor"}


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=12, help="timed runs of each (default 12)")
    ap.add_argument("--count", type=int, default=240, help="documents in the folder (default 240)")
    ap.add_argument("--size", type=int, default=256, help="thumbnail size (default 256)")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                    help="worker processes (default: the core count)")
    ap.add_argument("--formats", default="png,jpg", help="output formats (default png,jpg)")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "stratafile-bench-batch"),
                    help="where the documents are made once and reused")
    args = ap.parse_args(argv)
    print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, Python "
          f"{platform.python_version()}; load average at start "
          f"{' / '.join(f'{x:.1f}' for x in os.getloadavg())}")
    make_batch_documents(args.dir, args.count, log=print)
    print(f"{args.count} documents, thumbnails of {args.size} pixels, {args.workers} workers, "
          f"{args.rounds} runs of each, taking turns\n")
    print("| Format | Pool | Min s | Median s |")
    print("|---|---|---|---|")
    ratios = []
    with tempfile.TemporaryDirectory(prefix="stratafile-bench-pools-") as work:
        for ext in ["." + f.strip().lower().lstrip(".") for f in args.formats.split(",")]:
            times: dict[str, list[float]] = {side: [] for side in SIDES}
            for r in range(args.rounds):
                order = list(SIDES) if r % 2 == 0 else list(SIDES)[::-1]
                for side in order:
                    out = os.path.join(work, SIDES[side] + ext)
                    times[side].append(timed_apart(SIDES[side], args.dir, args.size, ext,
                                                   args.workers, out, 1))
            for side, t in times.items():
                print(f"| {ext[1:]} | {side} | {min(t):.3f} | {statistics.median(t):.3f} |")
            ours, theirs = times["forked pool"], times["ProcessPoolExecutor"]
            ratios.append((ext, min(theirs) / min(ours), statistics.median(theirs) / statistics.median(ours)))
    print("\n| Format | Executor over forked pool, min | median |")
    print("|---|---|---|")
    for ext, low, mid in ratios:
        print(f"| {ext[1:]} | {low:.2f}x | {mid:.2f}x |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
