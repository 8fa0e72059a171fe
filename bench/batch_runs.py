"""The contenders of the batch benchmark, each timed in an interpreter of its
own that imports only what its contender needs: pools fork their workers, and
forking copies the page tables of the process, which in the benchmark itself
grows large.

    python bench/batch_runs.py '["pillow-pool", FOLDER, SIZE, EXT, WORKERS, OUT_DIR, RUNS]'

prints the median wall time in seconds of RUNS runs after one warm-up, each
writing into an empty OUT_DIR.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import json
import multiprocessing
import os
import shutil
import statistics
import sys
import time

from PIL import Image, ImageCms

_LAB_TO_SRGB = None


# ---------------------------------------------------------------- rivals


def storable(im: Image.Image, fmt: str) -> Image.Image:
    """What the command hands the encoder: Lab as sRGB, then the modes the
    format takes (its own first, else RGB, L, P, 1)."""
    from stratafile.cli.formats import fit_mode

    global _LAB_TO_SRGB
    if im.mode == "LAB":
        if _LAB_TO_SRGB is None:
            _LAB_TO_SRGB = ImageCms.buildTransform(ImageCms.createProfile("LAB", 6500),
                                                   ImageCms.createProfile("sRGB"), "LAB", "RGB")
        im = ImageCms.applyTransform(im, _LAB_TO_SRGB)
    return fit_mode(im, fmt)


def rival_thumbnail(job: tuple[str, str, str, int, str]) -> None:
    """Open, thumbnail and save one document, with Pillow or psd-tools."""
    reader, path, out, size, fmt = job
    if reader == "pillow":
        im = Image.open(path)
    else:
        from psd_tools import PSDImage

        im = PSDImage.open(path).topil()
    if im.mode in ("P", "1"):
        im = im.convert("RGB")  # as the command: palettes resize as RGB
    im.thumbnail((size, size), Image.Resampling.LANCZOS)
    storable(im, fmt).save(out, format=fmt)


def rival_jobs(reader, folder, out_dir, size, ext):
    from stratafile.cli.formats import output_format

    fmt = output_format("x" + ext)
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".psd"))
    return [(reader, p, os.path.join(out_dir, os.path.basename(p) + ext), size, fmt) for p in paths]


def pool(reader, folder, size, ext, workers, out_dir):
    jobs = rival_jobs(reader, folder, out_dir, size, ext)
    # Started inside the timed region, as a script would; fork is the cheapest start.
    context = multiprocessing.get_context("fork")
    chunk = max(1, len(jobs) // (workers * 4))
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as executor:
        list(executor.map(rival_thumbnail, jobs, chunksize=chunk))


def loop(reader, folder, size, ext, workers, out_dir):
    for job in rival_jobs(reader, folder, out_dir, size, ext):
        rival_thumbnail(job)


# ---------------------------------------------------------------- stratafile


def command(folder, size, ext, workers, out_dir):
    from stratafile import cli

    argv = ["thumbnail", folder, "--size", str(size), "--out", out_dir, "--format", ext[1:],
            "--force", "--quiet", "--jobs", str(workers)]
    # Notes (CMYK without a profile) would flood the report; the status says
    # whether every thumbnail was written.
    with open(os.devnull, "w") as devnull, contextlib.redirect_stderr(devnull):
        if cli.main(argv) != 0:
            raise RuntimeError("a thumbnail failed")


def threads(folder, size, ext, workers, out_dir):
    """The command's own jobs on threads of one process, not worker processes."""
    from stratafile.batch.run import run_batch
    from stratafile.batch.threads import ThreadPool
    from stratafile.cli.formats import output_format
    from stratafile.cli.inputs import collect_inputs
    from stratafile.cli.thumbnail_jobs import plan_thumbnails, render_thumbnail, store_thumbnail

    jobs = plan_thumbnails(collect_inputs([folder]), out_dir, ext, output_format("x" + ext),
                           size, True, True)
    status = run_batch(jobs, render_thumbnail, workers, lambda out, progress: None, quiet=True,
                       pool=ThreadPool(workers, len(jobs)), finish=store_thumbnail)
    if status != 0:
        raise RuntimeError("a thumbnail failed")


class ExecutorPool:
    """The command's pool for processes, made of concurrent.futures'
    ProcessPoolExecutor: forked workers, items sent in chunks of the batch's
    chunk size (bench_pools.py races it against the command's own)."""

    def __init__(self, jobs, count):
        from stratafile.batch.items import thread_share

        self.jobs = max(1, min(jobs, count))
        self.threads = thread_share(self.jobs)
        self._executor = None

    def map(self, work, items, finish=None):
        from stratafile.batch.items import chunk_size, run_chunk, start_items

        futures, todo = start_items(items, work)
        size = chunk_size(len(todo), self.jobs)
        self._executor = concurrent.futures.ProcessPoolExecutor(
            self.jobs, mp_context=multiprocessing.get_context("fork"))
        for start in range(0, len(todo), size):
            chunk = todo[start:start + size]

            def settle(remote, chunk=chunk):
                if remote.exception() is not None:
                    for i in chunk:
                        futures[i].set_exception(remote.exception())
                else:
                    for i, out in zip(chunk, remote.result()):
                        futures[i].set_result(out)

            self._executor.submit(run_chunk, [items[i] for i in chunk], work, self.threads,
                                  finish).add_done_callback(settle)
        return futures

    def cancel(self):
        if self._executor is not None:
            self._executor.shutdown(wait=True, cancel_futures=True)

    def close(self):
        if self._executor is not None:
            self._executor.shutdown(wait=True)


def executor(folder, size, ext, workers, out_dir):
    """The command with ProcessPoolExecutor in place of its forked pool."""
    from stratafile.cli.commands import thumbnail

    thumbnail.local_pool = ExecutorPool
    command(folder, size, ext, workers, out_dir)


CONTENDERS = {
    "stratafile": command,
    "executor": executor,
    "threads": threads,
    "pillow-pool": lambda *a: pool("pillow", *a),
    "pillow-loop": lambda *a: loop("pillow", *a),
    "psd-tools-pool": lambda *a: pool("psd-tools", *a),
}


def timed(run, out_dir, runs):
    """Median wall time of `run()` writing into an empty `out_dir`, after a warm-up."""
    times = []
    for i in range(runs + 1):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        t0 = time.perf_counter()
        run()
        if i:
            times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main() -> int:
    name, folder, size, ext, workers, out_dir, runs = json.loads(sys.argv[1])
    contender = CONTENDERS[name]
    print(timed(lambda: contender(folder, size, ext, workers, out_dir), out_dir, runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
