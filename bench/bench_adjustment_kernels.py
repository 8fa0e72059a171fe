"""One adjustment kind's pixels alone, on one thread: the processor time per
megapixel of `bench/adjustment_kernels.cpp` (built with -DSTRATAFILE_BENCH=ON)
over the 4000x3000 photo-like picture of `bench_render.py --adjustments`, for
each kind of that bench shown without mask, opacity or blend mode. Less swayed
by a shared machine than the all-core render: no threads wait for each other,
and only the adjustment's own work is timed.

    python bench/bench_adjustment_kernels.py BINARY [BINARY ...] [--rounds N] [--colours]

With two binaries (say this build's and one built from the same file against
an older commit), they take turns, each kind's least time of the rounds is
kept, and the second's time over the first's is printed. `--colours` first
checks that every binary makes the same bytes of all 2^24 colours, kind by kind.
"""

from __future__ import annotations

import argparse
import filecmp
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_render import ADJUSTMENTS  # noqa: E402
from make_documents import picture  # noqa: E402


def slug(name: str) -> str:
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binaries", nargs="+", help="adjustment_kernels executables")
    ap.add_argument("--rounds", type=int, default=3, help="turns of each binary per kind")
    ap.add_argument("--colours", action="store_true", help="compare every colour's result between the binaries")
    args = ap.parse_args(argv)
    kinds = [(name, block) for name, block, how in ADJUSTMENTS if not how]
    with tempfile.TemporaryDirectory(prefix="stratafile-kernels-") as work:
        for name, block in kinds:
            Path(work, slug(name) + ".blk").write_bytes(block)
        full = picture(4000, 3000, seed=5)
        planes = [(np.clip(full[c], 0, 1) * 255 + 0.5).astype(np.uint8) for c in range(3)]
        image = os.path.join(work, "picture.rgba")
        np.stack(planes + [np.full_like(planes[0], 255)], axis=-1).tofile(image)
        if args.colours and len(args.binaries) > 1:
            for name, _ in kinds:
                blocks = os.path.join(work, slug(name) + ".blk")
                outs = []
                for i, binary in enumerate(args.binaries):
                    outs.append(os.path.join(work, f"all{i}.rgb"))
                    subprocess.run([binary, "all", blocks, outs[-1]], check=True)
                same = all(filecmp.cmp(outs[0], o, shallow=False) for o in outs[1:])
                print(f"  {name:32s} {'the same bytes for all 2^24 colours' if same else 'DIFFERENT'}")
        print(f"one thread, load average {os.getloadavg()[0]:.0f}; processor ms per megapixel, least of "
              f"{args.rounds} turns" + ("; ratio: the last binary over the first" if len(args.binaries) > 1 else ""))
        for name, _ in kinds:
            blocks = os.path.join(work, slug(name) + ".blk")
            best = [float("inf")] * len(args.binaries)
            for _ in range(args.rounds):
                for i, binary in enumerate(args.binaries):
                    out = subprocess.run([binary, "time", blocks, image, "3"], check=True, capture_output=True, text=True)
                    best[i] = min(best[i], float(out.stdout))
            ratio = f"   {best[-1] / best[0]:5.2f}x" if len(best) > 1 else ""
            print(f"  {name:32s} " + " ".join(f"{t:7.2f}" for t in best) + ratio)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
