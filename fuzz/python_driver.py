#!/usr/bin/env python3
"""Mutation fuzzing of the Python module.

Seeds are the real documents of the corpus plus documents crafted with the
test writer. Each case is a mutated seed and a random plan of calls (open,
every method, loads with random skips, decoder thread counts and pixel
limits) run in a worker process with a capped address space and
faulthandler on. A worker that dies, hangs past the time budget, raises, or
breaks an invariant of the API is a finding; its input and plan are saved.

    python fuzz/python_driver.py --seconds 600
    python fuzz/python_driver.py --replay fuzz/findings-python/crash-....psd
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

KNOWN_CODES = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, -1}
MODES = {"1", "L", "P", "RGB", "CMYK"}

# ---------------------------------------------------------------- worker


def target_size(size, skips):
    """The image size load(*skips) must give for a document of `size`."""
    out = []
    for extent, skip in zip(size, list(skips) + [0] * (2 - len(skips))):
        skip &= 0xFFFFFFFF
        if skip > extent:
            skip = 0
        out.append(-(-extent // (skip + 1)))
    return tuple(out)


def run_plan(stratafile, Image, path: str, plan: dict) -> list[str]:
    """Runs one plan; returns the invariant breaches it saw."""
    problems = []
    Image.MAX_IMAGE_PIXELS = plan["max_pixels"]
    stratafile.set_threads(plan["threads"])
    doc = stratafile.open(path)
    if doc is None:
        return problems
    status = doc.stat()
    if status != (0, "No error"):
        problems.append(f"fresh document status {status}")
    size = doc.get_size()
    if not (isinstance(size, tuple) and len(size) == 2 and all(0 <= v <= 0xFFFFFFFF for v in size)):
        problems.append(f"get_size gave {size!r}")
    for call in plan["calls"]:
        if call == "exif":
            exif = doc.get_exif_data()
            if exif is not None and not all(isinstance(k, str) and isinstance(v, bytes) for k, v in exif.items()):
                problems.append("get_exif_data gave a bad dictionary")
        elif call == "info":
            info = doc.get_info()
            if info is not None and (info["width"], info["height"]) != size:
                problems.append(f"get_info size {(info['width'], info['height'])} != get_size {size}")
        elif call == "stat":
            code, message = doc.stat()
            if code not in KNOWN_CODES or not isinstance(message, str):
                problems.append(f"stat gave {(code, message)!r}")
        elif call == "layers":
            layers = doc.get_layers()
            info = doc.get_info()
            if not isinstance(layers, list) or any(r["index"] != i for i, r in enumerate(layers)):
                problems.append("get_layers gave a bad list")
            elif info is not None and info["layer_count"] != len(layers):
                problems.append(f"layer_count {info['layer_count']} but {len(layers)} records")
            elif any(r["parent"] is not None and layers[r["parent"]]["kind"] != "group" for r in layers):
                problems.append("a parent that is not a group")
        elif isinstance(call, dict) and "render" in call:
            problems += render(doc, size, {**call, "limit": plan["max_pixels"]})
        elif isinstance(call, dict):
            problems += load_layer(doc, call)
        else:
            skips = call
            im = doc.load(*skips)
            code, message = doc.stat()
            if code not in KNOWN_CODES:
                problems.append(f"unknown status code {code} ({message})")
            if im is None:
                if code == 0:
                    problems.append(f"load{tuple(skips)} gave None with status 0")
            else:
                if im.mode not in MODES:
                    problems.append(f"load{tuple(skips)} gave mode {im.mode}")
                if im.size != target_size(size, skips):
                    problems.append(f"load{tuple(skips)} gave {im.size}, expected {target_size(size, skips)}")
                # Touch every pixel, unless a copy would not fit the worker's budget.
                if im.size[0] * im.size[1] <= 1 << 24:
                    im.tobytes()
                if im.mode == "P" and len(im.getpalette() or []) not in (0, 768):
                    problems.append("palette of a strange length")
            del im
    del doc
    return problems


def worker_main(memory_mb: int) -> None:
    import faulthandler
    import resource

    limit = memory_mb << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    faulthandler.enable()
    from PIL import Image

    import stratafile

    default_pixels = Image.MAX_IMAGE_PIXELS
    out = sys.stdout
    for line in sys.stdin:
        request = json.loads(line)
        plan = request["plan"]
        if plan["max_pixels"] == "default":
            plan["max_pixels"] = default_pixels
        try:
            problems = run_plan(stratafile, Image, request["path"], plan)
        except BaseException as error:  # noqa: BLE001 - any exception is a finding
            problems = [f"exception {type(error).__name__}: {error}"]
        out.write(json.dumps({"problems": problems}) + "\n")
        out.flush()


# ---------------------------------------------------------------- mutation

INTERESTING8 = [0, 1, 0x7F, 0x80, 0xFF]
INTERESTING16 = [0, 1, 2, 3, 4, 8, 9, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 768, 769]
INTERESTING32 = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 30000, 300000, 0x10000]
INTERESTING64 = [0, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFF, 1 << 32]


def mutate(data: bytes, rng: random.Random, others: list[bytes]) -> bytes:
    buf = bytearray(data)
    for _ in range(rng.choice((1, 1, 1, 2, 3, 4, 8))):
        if not buf:
            buf += bytes(rng.randrange(1, 64))
        op = rng.randrange(11)
        # Headers and section lengths live near the start: favour them.
        pos = rng.randrange(min(len(buf), 200)) if rng.random() < 0.5 else rng.randrange(len(buf))
        if op == 0:
            buf[pos] ^= 1 << rng.randrange(8)
        elif op == 1:
            buf[pos] = rng.choice(INTERESTING8)
        elif op == 2:
            buf[pos:pos + 2] = struct.pack(">H", rng.choice(INTERESTING16))
        elif op == 3:
            buf[pos:pos + 4] = struct.pack(">I", rng.choice(INTERESTING32))
        elif op == 4:
            buf[pos:pos + 8] = struct.pack(">Q", rng.choice(INTERESTING64))
        elif op == 5:
            del buf[rng.randrange(len(buf)):]
        elif op == 6:
            end = min(len(buf), pos + rng.randrange(1, 64))
            del buf[pos:end]
        elif op == 7:
            buf[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 32)))
        elif op == 8:
            start = rng.randrange(len(buf))
            chunk = buf[start:start + rng.randrange(1, 256)]
            buf[pos:pos] = chunk
        elif op == 9 and others:
            other = rng.choice(others)
            cut = rng.randrange(len(other) + 1)
            buf = buf[:pos] + bytearray(other[cut:cut + rng.randrange(1, 4096)])
        else:
            buf[pos] = (buf[pos] + rng.choice((-1, 1, -2, 2, 16, -16))) & 0xFF
    return bytes(buf)


def status_problems(doc, result, name: str) -> list[str] | None:
    """What a call's status says is wrong; None when the result is there to
    check further."""
    code, message = doc.stat()
    if code not in KNOWN_CODES:
        return [f"unknown status code {code} ({message})"]
    if result is None:
        return [f"{name} gave None with status 0"] if code == 0 else []
    return None


def load_layer(doc, call: dict) -> list[str]:
    """One layer load of the plan: the layer picked among the records, and
    its mask only where it has one."""
    layers = doc.get_layers()
    if not layers:
        return []
    index = call["pick"] % len(layers)
    layer = layers[index]
    part = call["part"] if call["part"] != "mask" or layer["mask"] is not None else "colour"
    options = {"mask": {"mask": True}, "transparency": {"transparency": True}}.get(part, {})
    if call.get("array"):
        array = doc.load_layer_array(index, *call["skips"], **options)
        code, message = doc.stat()
        if array is None and code == 0:
            return [f"load_layer_array({index}, {call['skips']}, {part}) gave None with status 0"]
        if array is not None and part != "mask":
            left, top, right, bottom = layer["bbox"]
            box = (max(0, right - left), max(0, bottom - top))
            width, height = target_size(box, call["skips"])
            if array.shape[:2] != (height, width):
                return [f"load_layer_array({index}) gave {array.shape}, expected {(height, width)}"]
        return []
    im = doc.load_layer(index, *call["skips"], **options)
    name = f"load_layer({index}, {call['skips']}, {part})"
    if (problems := status_problems(doc, im, name)) is not None:
        return problems
    left, top, right, bottom = layer["bbox"]
    box = (max(0, right - left), max(0, bottom - top))
    # A mask's box may be the real user mask's, which the records do not show.
    if part != "mask" and im.size != target_size(box, call["skips"]):
        return [f"{name} gave {im.size}, expected {target_size(box, call['skips'])}"]
    if im.size[0] * im.size[1] <= 1 << 24:
        im.tobytes()
    return []


def render(doc, size, call: dict) -> list[str]:
    """One render: of the document's size, in a mode with the right bands,
    with notes that name records."""
    count = len(doc.get_layers())
    hidden = [i % count for i in call["hidden"]] if count else []
    # Composing is real work per pixel (and per row: a canvas 4 pixels wide
    # and 33 million tall takes seconds): beyond this, where the pixel limit
    # lets such a size through, a slow answer is the size's, not a hang.
    pixels, limit = size[0] * size[1], call.get("limit")
    if pixels > 1 << 25 and (limit is None or pixels <= 2 * limit):
        return []
    im = doc.render(*call["skips"], hidden=hidden, alpha=call["alpha"])
    name = f"render({call['skips']}, hidden={hidden}, alpha={call['alpha']})"
    if (problems := status_problems(doc, im, name)) is not None:
        return problems
    problems = []
    if im.size != target_size(size, call["skips"]):
        problems.append(f"{name} gave {im.size}, expected {target_size(size, call['skips'])}")
    if im.mode not in ("RGBA", "LA", "CMYK", "RGB", "L"):
        problems.append(f"{name} gave mode {im.mode}")
    for note in doc.render_notes():
        if not (0 <= note["index"] < count and note["kind"] in ("skipped", "stored pixels only") and note["reason"]):
            problems.append(f"{name} gave a bad note {note!r}")
    if im.size[0] * im.size[1] <= 1 << 24:
        im.tobytes()
    return problems


def random_plan(rng: random.Random) -> dict:
    calls = []
    for _ in range(rng.randrange(1, 6)):
        kind = rng.random()
        if kind < 0.55:
            pick = rng.random()
            if pick < 0.4:
                calls.append([])
            elif pick < 0.8:
                calls.append([rng.choice((0, 1, 2, 3, 7, -1, 0x7FFFFFFF, rng.randrange(-2**31, 2**31)))
                              for _ in range(rng.randrange(1, 3))])
            else:
                calls.append([rng.randrange(0, 40), rng.randrange(0, 40)])
        elif kind < 0.65:
            calls.append({"render": True, "skips": [rng.choice((0, 0, 1, 3, 0x7FFFFFFF)) for _ in range(rng.randrange(0, 3))],
                          "hidden": [rng.randrange(0, 64) for _ in range(rng.randrange(0, 3))],
                          "alpha": rng.random() < 0.7})
        elif kind < 0.8:
            calls.append({"pick": rng.randrange(0, 64), "part": rng.choice(("colour", "transparency", "mask")),
                          "skips": [rng.choice((0, 0, 1, 3, 0x7FFFFFFF)) for _ in range(rng.randrange(0, 3))],
                          "array": rng.random() < 0.3})
        else:
            calls.append(rng.choice(("exif", "info", "stat", "layers")))
    return {
        "threads": rng.choice((0, 1, 2, 3)),
        "max_pixels": rng.choice(("default", None, None, 1000)),
        "calls": calls,
    }


def crafted_seeds() -> list[bytes]:
    sys.path.insert(0, str(ROOT / "tools"))
    import psdwriter as w

    rng = random.Random(0)

    def planes(n, columns, rows):
        return [[bytes(rng.choice((0, 0, 9, rng.randrange(256))) for _ in range(columns)) for _ in range(rows)]
                for _ in range(n)]

    p = planes(5, 9, 7)
    pal = w.planar_palette([(i, 255 - i, i) for i in range(256)])
    layers = w.layer_and_mask([w.layer_record(channels=[(0, 2), (0xFFFF, 2)],
                                              extra=w.layer_extra(b"L", mask=bytes(20)))],
                              channel_data=bytes(4))
    resources = [w.resolution_block(), w.iptc_block([(1, 90, b"\x1b%G"), (2, 5, b"name"), (2, 120, b"cap")])]
    seeds = []
    for version in (1, 2):
        psb = version == 2
        lay = w.layer_and_mask([w.layer_record(psb=psb)], psb=psb, channel_data=bytes(2))
        for mode, n in ((w.RGB, 3), (w.CMYK, 4), (w.GRAYSCALE, 1), (w.LAB, 3), (w.MULTICHANNEL, 5),
                        (w.DUOTONE, 1), (w.BITMAP, 1)):
            for image in (w.raw_image(p[:n]), w.rle_image(p[:n], psb=psb)):
                seeds.append(w.psd(columns=9, rows=7, channels=n, mode=mode, version=version,
                                   resources=resources, layers=lay if rng.random() < 0.5 else None,
                                   image=image))
        seeds.append(w.psd(columns=9, rows=7, channels=1, mode=w.INDEXED, version=version, color_data=pal,
                           image=w.rle_image(p[:1], psb=psb)))
    seeds.append(w.psd(columns=9, rows=7, channels=3, depth=16, layers=layers,
                       image=w.raw_image([[[v * 257 for v in r] for r in q] for q in p[:3]], depth=16)))
    # Layers in every channel compression, at every depth.
    for depth in (8, 16, 32):
        records = []
        for compression in (w.RAW, w.RLE, w.ZIP, w.ZIP_PREDICTION):
            rows = [[(x * 37 + y * 11 + compression) % 251 / (250 if depth == 32 else 1) for x in range(6)]
                    for y in range(4)]
            if depth == 16:
                rows = [[int(v) * 257 for v in r] for r in rows]
            elif depth == 8:
                rows = [[int(v) for v in r] for r in rows]
            chans = {c: w.encode_channel(rows, compression, depth) for c in (w.TRANSPARENCY, 0, 1, 2, w.USER_MASK)}
            records.append(w.layer(chans, top=1, left=1, bottom=5, right=7, name=b"L",
                                   mask=w.mask_data(top=1, left=1, bottom=5, right=7)))
        image = w.u16(0) + bytes(9 * 7 * 3 * depth // 8)
        seeds.append(w.psd(columns=9, rows=7, depth=depth, layers=w.layered(records, depth=depth), image=image))
    return seeds


def corpus_seeds(corpus: Path | None) -> list[bytes]:
    if corpus is None or not corpus.is_dir():
        return []
    return [f.read_bytes() for f in sorted(corpus.iterdir()) if f.suffix.lower() in (".psd", ".psb")]


# ---------------------------------------------------------------- driver


class Lane:
    """One worker process and the file it reads its cases from."""

    def __init__(self, index: int, scratch: Path, memory_mb: int):
        self.path = scratch / f"lane{index}.psd"
        self.memory_mb = memory_mb
        self.proc: subprocess.Popen | None = None
        self.stderr_path = scratch / f"lane{index}.stderr"

    def start(self) -> None:
        self.stderr = open(self.stderr_path, "w+b")
        env = dict(os.environ, MALLOC_ARENA_MAX="2", PYTHONFAULTHANDLER="1")
        self.proc = subprocess.Popen([sys.executable, __file__, "--worker", "--memory", str(self.memory_mb)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=env, bufsize=0)

    def stop(self) -> None:
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            self.proc.wait()
        self.proc = None
        self.stderr.close()

    def stderr_text(self) -> str:
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")[-6000:]

    def run(self, data: bytes, plan: dict, budget: float) -> tuple[str, str]:
        """('ok', '') or (kind of finding, details)."""
        if self.proc is None:
            self.start()
        self.path.write_bytes(data)
        request = json.dumps({"path": str(self.path), "plan": plan}) + "\n"
        try:
            self.proc.stdin.write(request.encode())
        except BrokenPipeError:
            pass
        ready, _, _ = select.select([self.proc.stdout], [], [], budget)
        if not ready:
            details = f"no answer within {budget} s\n{self.stderr_text()}"
            self.stop()
            return "hang", details
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait()
            details = f"worker ended with status {self.proc.returncode}\n{self.stderr_text()}"
            self.stop()
            return "crash", details
        problems = json.loads(line)["problems"]
        if problems:
            return "finding", "\n".join(problems)
        return "ok", ""


def save(out: Path, kind: str, data: bytes, plan: dict, details: str) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha1(data + json.dumps(plan).encode()).hexdigest()[:16]
    path = out / f"{kind}-{digest}.psd"
    path.write_bytes(data)
    path.with_suffix(".json").write_text(json.dumps({"kind": kind, "plan": plan, "details": details}, indent=1))
    return path


def signature(kind: str, details: str) -> str:
    """A coarse bucket so one fault is reported once."""
    lines = [l.strip() for l in details.splitlines() if l.strip()]
    if kind == "crash":
        fatal = next((l for l in lines if l.startswith("Fatal Python error")), lines[0] if lines else "")
        frame = next((l for l in lines if l.startswith("File ")), "")
        return f"crash: {fatal} @ {frame}"
    if kind == "finding":
        return "finding: " + " ".join(lines[0].split()[:4]) if lines else kind
    return kind


def fuzz(args) -> int:
    corpus = Path(args.corpus) if args.corpus else ROOT.parent / "shared" / "corpus"
    seeds = corpus_seeds(corpus) + crafted_seeds()
    print(f"{len(seeds)} seeds ({len(corpus_seeds(corpus))} from {corpus}), {args.jobs} workers, "
          f"{args.seconds} s, {args.memory} MB and {args.timeout} s a case", flush=True)
    out = Path(args.out)
    scratch = Path(tempfile.mkdtemp(prefix="psdfuzz-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    deadline = time.monotonic() + args.seconds
    lock = threading.Lock()
    stats = {"execs": 0, "ok": 0, "findings": 0, "buckets": {}}

    def lane_loop(index: int) -> None:
        rng = random.Random(args.seed * 1000 + index)
        lane = Lane(index, scratch, args.memory)
        try:
            while time.monotonic() < deadline:
                data = mutate(rng.choice(seeds), rng, seeds)
                plan = random_plan(rng)
                kind, details = lane.run(data, plan, args.timeout)
                with lock:
                    stats["execs"] += 1
                    if kind == "ok":
                        continue
                    stats["findings"] += 1
                    bucket = signature(kind, details)
                    first = bucket not in stats["buckets"]
                    stats["buckets"].setdefault(bucket, [0, None])[0] += 1
                    if first:
                        path = save(out, kind, data, plan, details)
                        stats["buckets"][bucket][1] = str(path)
                        print(f"[{kind}] {bucket}\n  saved {path}\n  " + details[:1500].replace("\n", "\n  "),
                              flush=True)
        finally:
            if lane.proc:
                lane.stop()

    threads = [threading.Thread(target=lane_loop, args=(i,), daemon=True) for i in range(args.jobs)]
    started = time.monotonic()
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        time.sleep(min(30, max(0.1, deadline - time.monotonic())))
        with lock:
            elapsed = time.monotonic() - started
            print(f"{elapsed:7.0f} s  {stats['execs']} execs  {stats['execs'] / max(elapsed, 1e-9):.0f}/s  "
                  f"{stats['findings']} findings in {len(stats['buckets'])} buckets", flush=True)
    for t in threads:
        t.join()
    for f in scratch.iterdir():
        f.unlink()
    scratch.rmdir()
    print(f"done: {stats['execs']} executions, {stats['findings']} findings")
    for bucket, (count, path) in stats["buckets"].items():
        print(f"  {count:6d}  {bucket}\n          {path}")
    return 1 if stats["findings"] else 0


def replay(path: Path) -> int:
    """Runs a saved reproducer in this process, faulthandler on."""
    import faulthandler

    faulthandler.enable()
    from PIL import Image

    import stratafile

    record = json.loads(path.with_suffix(".json").read_text())
    plan = record["plan"]
    if plan["max_pixels"] == "default":
        plan["max_pixels"] = Image.MAX_IMAGE_PIXELS
    print(f"{record['kind']}: {record['details'][:500]}\nplan: {plan}")
    problems = run_plan(stratafile, Image, str(path), plan)
    print("problems:", problems or "none")
    return 1 if problems else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--corpus", help="folder of real documents (default: ../shared/corpus from the repo)")
    parser.add_argument("--out", default=str(HERE / "findings-python"), help="where reproducers go")
    parser.add_argument("--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--memory", type=int, default=2048, help="address space of a worker, MB")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds a case may take")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--replay", type=Path)
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker_main(args.memory)
        return 0
    if args.replay:
        return replay(args.replay)
    return fuzz(args)


if __name__ == "__main__":
    sys.exit(main())
