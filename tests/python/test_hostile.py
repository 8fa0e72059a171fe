"""Hostile documents: cut short anywhere, lengths at their maximum, absurd
channel counts and sizes. Every case runs in a worker process with a capped
address space; each must finish quickly and either fail cleanly (open gives
None, or load gives None with a status) or give the image the file backs.

Run as a script (`python test_hostile.py --worker CASES`), this file is the
worker: it reads a JSON list of cases and prints one JSON line per case.
"""

from __future__ import annotations

import hashlib
import json
import os
import random
import subprocess
import sys
from pathlib import Path

ADDRESS_LIMIT = 2 << 30     # the worker's whole address space
CASE_SECONDS = 1.0          # a hang check, not a speed measurement
CASE_RSS_GROWTH = 256 << 20  # peak resident memory any one case may add

# Under a sanitizer the shadow memory alone is larger than any address cap,
# and everything runs several times slower.
SANITIZED = os.environ.get("STRATAFILE_SANITIZED")
if SANITIZED:
    CASE_SECONDS *= 10
    CASE_RSS_GROWTH *= 4

DATA = (6, "Error during data extraction")
BUFFER = (6, "Error during buffer extraction")


# ---------------------------------------------------------------- worker side

def _sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def _run_case(stratafile, Image, case: dict) -> dict:
    import resource
    import time

    limit = case.get("max_pixels", "default")
    Image.MAX_IMAGE_PIXELS = _DEFAULT_PIXELS if limit == "default" else limit
    start = time.perf_counter()
    out: dict = {"name": case["name"]}
    doc = stratafile.open(case["path"])
    if doc is None:
        out["open"] = None
    else:
        out["open"] = True
        out["size"] = list(doc.get_size())
        doc.get_exif_data()
        doc.get_info()
        # The other readers of the same bytes: resources, layers, arrays.
        doc.get_thumbnail()
        doc.get_icc_profile()
        layers = doc.get_layers() or []
        out["layers"] = []
        for record in layers[:8]:
            for mask in (False, True) if record["mask"] is not None else (False,):
                layer = doc.load_layer(record["index"], mask=mask)
                out["layers"].append(None if layer is None else [layer.mode, list(layer.size)])
                del layer
        rendered = doc.render(*case.get("skips", [[]])[0])
        out["render"] = None if rendered is None else [rendered.mode, list(rendered.size)]
        del rendered
        try:
            array = doc.load_array(*case.get("skips", [[]])[0])
        except ImportError:
            array = None
        out["array"] = None if array is None else list(array.shape)
        del array
        loads = []
        for skips in case.get("skips", [[]]):
            if case.get("fresh"):
                doc = stratafile.open(case["path"])
            im = doc.load(*skips)
            if im is None:
                loads.append({"status": list(doc.stat())})
            else:
                loads.append({"mode": im.mode, "size": list(im.size), "sha": _sha(im.tobytes())})
            del im
        out["loads"] = loads
        del doc
    out["seconds"] = time.perf_counter() - start
    out["maxrss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return out


def _worker(cases_path: str) -> None:
    import resource

    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))
    import faulthandler

    faulthandler.enable()
    from PIL import Image
    import stratafile

    global _DEFAULT_PIXELS
    _DEFAULT_PIXELS = Image.MAX_IMAGE_PIXELS
    cases = json.loads(Path(cases_path).read_text())
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    for case in cases:
        print(json.dumps({"start": case["name"]}), flush=True)
        result = _run_case(stratafile, Image, case)
        result["rss_growth"] = max(0, result["maxrss"] - before)
        before = max(before, result["maxrss"])
        print(json.dumps(result), flush=True)


_DEFAULT_PIXELS = None

if __name__ == "__main__" and sys.argv[1:2] == ["--worker"]:
    _worker(sys.argv[2])
    sys.exit(0)


# ---------------------------------------------------------------- test side

import pytest  # noqa: E402

import psdwriter as w  # noqa: E402


def run_cases(cases: list[dict], tmp: Path) -> dict[str, dict]:
    """Runs the cases in capped workers. A case that kills its worker or
    hangs is reported as such; a fresh worker carries on with the rest."""
    results: dict[str, dict] = {}
    pending = list(cases)
    env = dict(os.environ, MALLOC_ARENA_MAX="2")
    while pending:
        cases_file = tmp / "cases.json"
        cases_file.write_text(json.dumps(pending))
        budget = 20 + CASE_SECONDS * len(pending)
        try:
            proc = subprocess.run([sys.executable, __file__, "--worker", str(cases_file)],
                                  capture_output=True, text=True, timeout=budget, env=env)
            stdout, stderr, how = proc.stdout, proc.stderr, f"exit status {proc.returncode}"
        except subprocess.TimeoutExpired as stop:
            stdout = stop.stdout.decode() if isinstance(stop.stdout, bytes) else (stop.stdout or "")
            stderr = stop.stderr.decode() if isinstance(stop.stderr, bytes) else (stop.stderr or "")
            how = "timeout"
        started = None
        for line in stdout.splitlines():
            record = json.loads(line)
            if "start" in record:
                started = record["start"]
            else:
                results[record["name"]] = record
                started = None
        done = {c["name"] for c in pending if c["name"] in results}
        if started is None and len(done) < len(pending) and not done:
            raise RuntimeError(f"worker failed before any case ({how}):\n{stderr[-3000:]}")
        rest = []
        for c in pending:
            if c["name"] in results:
                continue
            if c["name"] == started:
                results[c["name"]] = {"name": started, "died": f"{how}\n{stderr[-3000:]}"}
            else:
                rest.append(c)
        if started is None and rest:
            raise RuntimeError(f"worker stopped between cases ({how}):\n{stderr[-3000:]}")
        pending = rest
    return results


def check_bounded(result: dict) -> list[str]:
    problems = []
    if "died" in result:
        return [f"{result['name']}: worker died: {result['died']}"]
    if result["seconds"] > CASE_SECONDS:
        problems.append(f"{result['name']}: took {result['seconds']:.2f} s")
    if result["rss_growth"] > CASE_RSS_GROWTH:
        problems.append(f"{result['name']}: resident memory grew by {result['rss_growth'] >> 20} MB")
    return problems


def image_expectation(mode: str, size: tuple[int, int], data: bytes) -> dict:
    return {"mode": mode, "size": list(size), "sha": hashlib.sha256(data).hexdigest()}


def check_result(result: dict, want) -> list[str]:
    """`want` is "open-none", or what each load must give: a (code, message)
    status, an image dict, "over-limit" (Pillow's pixel limit refused it) or
    "clean" (any image, or None with a non-zero status). A list gives one
    per load; anything else applies to every load."""
    name = result["name"]
    problems = check_bounded(result)
    if "died" in result:
        return problems
    if want == "open-none":
        if result["open"] is not None:
            problems.append(f"{name}: open should give None, loads gave {result['loads']}")
        return problems
    if result["open"] is None:
        return problems + [f"{name}: open gave None"]
    wants = want if isinstance(want, list) else [want] * len(result["loads"])
    for i, (load, one) in enumerate(zip(result["loads"], wants)):
        label = f"{name} load {i}"
        status = load.get("status")
        if one == "over-limit":
            if not status or status[0] != -1 or "over the pixel limit" not in status[1]:
                problems.append(f"{label}: expected the pixel-limit refusal, got {load}")
        elif one == "clean":
            if status and status[0] == 0:
                problems.append(f"{label}: None with status {status}")
        elif isinstance(one, tuple):
            if status != list(one):
                problems.append(f"{label}: expected status {one}, got {load}")
        elif load != one:
            problems.append(f"{label}: expected image {one}, got {load}")
    return problems


# ---------------------------------------------------------------- documents

WIDTH, HEIGHT = 5, 4
rnd = random.Random(1234)
PLANES = [[bytes(rnd.choice((0, 0, 7, rnd.randrange(256))) for _ in range(WIDTH)) for _ in range(HEIGHT)]
          for _ in range(3)]
RGB_BYTES = bytes(v for px in zip(*[b"".join(p) for p in PLANES]) for v in px)
GOOD = image_expectation("RGB", (WIDTH, HEIGHT), RGB_BYTES)


def layer_section(psb: bool, *, record: dict | None = None, **kw) -> bytes:
    record_kw = dict(top=0, left=0, bottom=2, right=2, channels=[(0, 6), (1, 6), (0xFFFF, 6)],
                     extra=w.layer_extra(b"Layer 1", mask=bytes(20), ranges=bytes(8)), psb=psb)
    record_kw.update(record or {})
    records = kw.pop("records", [w.layer_record(**record_kw)])
    channel_data = kw.pop("channel_data", bytes(18))
    return w.layer_and_mask(records, channel_data=channel_data, psb=psb, **kw)


def document(*, psb: bool = False, rle: bool = False, planes=PLANES, channels: int = 3,
             columns: int = WIDTH, rows: int = HEIGHT, mode: int = w.RGB, **kw) -> bytes:
    """An RGB document with every section filled in: colour data, resolution,
    IPTC and an unknown resource, one layer with its channel data."""
    kw.setdefault("color_data", b"\x01\x02\x03\x04\x05\x06")
    kw.setdefault("resources", [
        w.resolution_block(300.0, 300.0),
        w.iptc_block([(1, 90, b"\x1b%G"), (2, 5, b"title"), (2, 120, b"a caption")]),
        w.resource_block(1000, b"odd"),
    ])
    if "layers" not in kw:
        kw["layers"] = layer_section(psb)
    if "image" not in kw:
        kw["image"] = w.rle_image(planes, psb=psb) if rle else w.raw_image(planes)
    return w.psd(columns=columns, rows=rows, channels=channels, mode=mode,
                 version=2 if psb else 1, **kw)


BASES = {f"{'psb' if psb else 'psd'}-{'rle' if rle else 'raw'}": (psb, rle)
         for psb in (False, True) for rle in (False, True)}


def truncation_expectations(psb: bool, rle: bool) -> tuple[bytes, list[tuple[int, object]]]:
    """Every cut of a full document with the outcome it must give."""
    data = document(psb=psb, rle=rle)
    at = w.section_offsets(data)
    length_field = 8 if psb else 4
    table_end = at["image"] + 2 + (3 * HEIGHT * (4 if psb else 2) if rle else 0)
    cases = []
    for cut in range(len(data) + 1):
        if cut < at["layers"] + length_field:
            want = "open-none"
        elif cut < at["image"] + 2:
            # The layer section is read by its length; the missing composite
            # fails the load.
            want = DATA
        elif cut < table_end:
            want = DATA
        elif cut < len(data):
            want = BUFFER
        else:
            want = GOOD
        cases.append((cut, want))
    return data, cases


M32, M64 = 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF
BIG = 300_000  # the largest PSB width and height


def zero_table(channels: int, rows: int, psb: bool) -> bytes:
    return w.u16(w.RLE) + bytes(channels * rows * (4 if psb else 2))


def wide_channels_table(planes, channels: int, psb: bool) -> bytes:
    """An RLE composite whose table lists `channels` channels: the real rows
    of `planes`, every further channel with zero-length rows."""
    encoded = [w.packbits(row) for p in planes for row in p]
    counts = [len(r) for r in encoded] + [0] * ((channels - len(planes)) * len(planes[0]))
    return w.rle_image_encoded(encoded, psb=psb, counts=counts)


def signed32(v: int) -> int:
    return v - (1 << 32) if v > 0x7FFFFFFF else v


def target_pixels(columns: int, rows: int, column_skip: int = 0, row_skip: int = 0) -> int:
    """Pixels of the image load(column_skip, row_skip) asks Pillow for."""
    def one(size, skip):
        skip &= 0xFFFFFFFF
        if skip > size:
            skip = 0
        return -(-size // (skip + 1))
    return one(columns, column_skip) * one(rows, row_skip)


def length_cases() -> list[tuple[str, bytes, object, list, object]]:
    """(name, document, expected outcome, load arguments, pixel limit)."""
    iptc = w.iptc_block([(2, 5, b"t")])
    L = layer_section
    cases = [
        ("colour-data-length", document(color_section=w.color_mode_data(b"\0" * 8, length=M32)), "open-none"),
        ("resources-length", document(resources_section=w.image_resources([iptc], length=M32)), "open-none"),
        ("resolution-size", document(resources=[w.resource_block(1005, bytes(16), size=M32)]), "open-none"),
        ("unknown-resource-size", document(resources=[w.resource_block(1000, b"ab", size=M32)]), "open-none"),
        ("foreign-signature-size", document(resources=[w.resource_block(1000, b"ab", signature=b"MeSa",
                                                                        size=M32)]), "open-none"),
        ("iptc-block-size", document(resources=[w.iptc_block([(2, 5, b"t")], size=M32)]), "open-none"),
        ("iptc-block-size-zero-fill", document(resources=[w.iptc_block([(2, 5, b"t")], tail=bytes(6),
                                                                       size=M32)]), "open-none"),
        ("iptc-dataset-length", document(resources=[w.iptc_block([w.iptc_dataset(2, 5, b"t", length=0xFFFF)])]),
         "open-none"),
        ("layer-section-length", document(layers=L(False, length=M32)), DATA),
        ("layer-info-length", document(layers=L(False, info_length=M32)), GOOD),
        ("layer-extra-length", document(layers=L(False, record={"extra_length": M32})), GOOD),
        ("layer-channel-lengths", document(layers=L(False, record={"channels": [(0, M32), (1, M32)]})), GOOD),
        ("layer-count-max", document(layers=L(False, count=0x7FFF)), GOOD),
        ("layer-count-min", document(layers=L(False, count=-0x8000)), GOOD),
        ("layer-channels-0", document(layers=L(False, record={"channels": []})), GOOD),
        ("layer-channels-65535", document(layers=L(False, record={"channels": [(0, 1)] * 65535})), GOOD),
        ("layer-channels-65535-short", document(layers=w.layer_and_mask(
            [w.layer_record()[:16] + w.u16(65535) + bytes(12)])), DATA),  # reads run off the file
        ("psb-layer-section-length", document(psb=True, layers=L(True, length=M64)), DATA),
        ("psb-layer-section-length-32", document(psb=True, layers=L(True, length=M32)), DATA),
        ("psb-layer-info-length", document(psb=True, layers=L(True, info_length=M64)), GOOD),
        ("psb-layer-channel-lengths", document(psb=True, layers=L(True, record={
            "channels": [(0, M64), (1, M64), (2, M64)], "psb": True})), GOOD),
        ("psb-layer-extra-length", document(psb=True, layers=L(True, record={"extra_length": M32, "psb": True})),
         GOOD),
        ("psb-layer-channels-65535", document(psb=True, layers=L(True, record={
            "channels": [(0, M64)] * 65535, "psb": True})), GOOD),
        ("rle-row-counts-max", document(rle=True, image=w.rle_image_encoded(
            [w.packbits(r) for p in PLANES for r in p], counts=[0xFFFF] * (3 * HEIGHT))), BUFFER),
        ("psb-rle-row-counts-max", document(psb=True, rle=True, image=w.rle_image_encoded(
            [w.packbits(r) for p in PLANES for r in p], psb=True, counts=[M32] * (3 * HEIGHT))), BUFFER),
        ("header-channels-0-raw", document(channels=0), GOOD),
        ("header-channels-0-rle", document(channels=0, rle=True), DATA),
        ("header-channels-65535-raw", document(channels=65535), GOOD),
        ("header-channels-65535-rle-short", document(channels=65535, rle=True), DATA),
        ("header-channels-65535-rle-backed", document(channels=65535, image=wide_channels_table(
            PLANES, 65535, False)), GOOD),
        ("psb-header-channels-65535-rle-backed", document(psb=True, channels=65535, image=wide_channels_table(
            PLANES, 65535, True)), GOOD),
        ("rle-zero-rows", document(image=zero_table(3, HEIGHT, False)),
         image_expectation("RGB", (WIDTH, HEIGHT), bytes(3 * WIDTH * HEIGHT))),
        ("psb-rle-zero-rows", document(psb=True, image=zero_table(3, HEIGHT, True)),
         image_expectation("RGB", (WIDTH, HEIGHT), bytes(3 * WIDTH * HEIGHT))),
        ("rle-some-zero-rows", document(image=w.rle_image_encoded(
            [b"" if i % 2 else w.packbits(r) for i, r in enumerate(r for p in PLANES for r in p)])),
         image_expectation("RGB", (WIDTH, HEIGHT), bytes(
             v if (c * HEIGHT + y) % 2 == 0 else 0
             for y in range(HEIGHT) for x in range(WIDTH) for c in range(3)
             for v in [PLANES[c][y][x]]))),
    ]
    cases = [(name, data, want, [[]], "default") for name, data, want in cases]

    # Sizes the file does not back, with and without Pillow's pixel limit.
    # Each load runs on a freshly opened document: a failed load leaves the
    # stream failed for the document's later loads.
    for label, columns, rows, psb in [("psd-max-u32", M32, M32, False), ("psd-wide", M32, 1, False),
                                      ("psd-tall", 1, M32, False), ("psb-max", BIG, BIG, True),
                                      ("psb-max-u32", M32, M32, True)]:
        # the last: steps of the full size less one, as load's signed ints
        skips = [[], [1, 1], [0x7FFFFFFF, 0x7FFFFFFF], [-1, -1], [signed32(columns - 1), signed32(rows - 1)]]
        for rle in (False, True):
            # Filler 01 01: row counts of 257 where the table fits
            image = w.u16(w.RLE if rle else w.RAW) + b"\x01" * 64
            data = document(psb=psb, columns=columns, rows=rows, image=image)
            table = 3 * rows * (4 if psb else 2)
            short = (DATA if table > 64 else BUFFER) if rle else BUFFER
            name = f"{label}-{'rle' if rle else 'raw'}"
            for limit in (None, "default"):
                wants = []
                for one in skips:
                    pixels = target_pixels(columns, rows, *one)
                    wants.append("over-limit" if limit and pixels > 2 * 89478485 else short)
                cases.append((f"{name}-{'limit' if limit else 'no-limit'}", data, wants, skips, limit))

    # Zero-length rows back no pixels: the huge target must fail cleanly,
    # a decimated one must decode.
    # (The full-size load fails only because the worker's address space is
    # capped, which a sanitizer run cannot do.)
    huge = [] if SANITIZED else [[]]
    cases.append(("psb-max-rle-zero-rows", document(psb=True, columns=BIG, rows=BIG, image=zero_table(3, BIG, True)),
                  [(-1, "Unknown error during load operation")] * len(huge) +
                  [image_expectation("RGB", (2, 2), bytes(12))], huge + [[BIG // 2 - 1, BIG // 2 - 1]], None))
    cases.append(("psd-max-rle-zero-rows", document(columns=30000, rows=30000, image=zero_table(3, 30000, False)),
                  image_expectation("RGB", (3, 3), bytes(27)), [[9999, 9999]], None))

    # A wide RLE document decimated to a few pixels: the file backs every
    # kept pixel (one repeat packet per row), so the load must give them
    # without working through the whole width.
    row = b"\x81\x07"  # 128 samples of 7
    for label, mode, n_planes, pil in [("gray", w.GRAYSCALE, 1, "L"), ("rgb", w.RGB, 3, "RGB")]:
        data = w.psd(columns=M32, rows=1, channels=n_planes, mode=mode,
                     image=w.rle_image_encoded([row] * n_planes))
        cases.append((f"wide-rle-decimated-{label}", data,
                      image_expectation(pil, (2, 1), bytes([7] * n_planes + [0] * n_planes)),
                      [[0x7FFFFFFF]], None))
        zero = w.psd(columns=M32, rows=1, channels=n_planes, mode=mode, image=zero_table(n_planes, 1, False))
        cases.append((f"wide-rle-zero-row-decimated-{label}", zero,
                      image_expectation(pil, (4, 1), bytes(4 * n_planes)), [[0x3FFFFFFF]], None))
    return cases


PIXEL_LIMIT = 1000


def pixel_limit_cases() -> list[tuple[str, bytes, object, list, object]]:
    planes = [[bytes((x * 7 + c) & 0xFF for x in range(2 * PIXEL_LIMIT + 1))] for c in range(3)]
    expected = bytes(v for px in zip(*[p[0] for p in planes]) for v in px)
    full = image_expectation("RGB", (2 * PIXEL_LIMIT + 1, 1), expected)
    # load(1) keeps every other column: 1001 pixels, within twice the limit
    at_limit = image_expectation("RGB", (PIXEL_LIMIT + 1, 1),
                                 b"".join(expected[i:i + 3] for i in range(0, len(expected), 6)))
    cases = []
    for rle in (False, True):
        data = document(columns=2 * PIXEL_LIMIT + 1, rows=1, planes=planes, rle=rle)
        tag = "rle" if rle else "raw"
        cases.append((f"pixel-limit-{tag}", data, ["over-limit", at_limit], [[], [1]], PIXEL_LIMIT))
        cases.append((f"pixel-limit-off-{tag}", data, [full, at_limit], [[], [1]], None))
    return cases


def as_cases(table, tmp: Path) -> list[dict]:
    out = []
    for name, data, _want, skips, limit in table:
        path = w.write(tmp / f"{name}.psd", data)
        out.append({"name": name, "path": str(path), "skips": skips, "max_pixels": limit, "fresh": True})
    return out


@pytest.fixture(scope="module")
def table_results(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("hostile")
    table = length_cases() + pixel_limit_cases()
    return {name: want for name, _d, want, _s, _l in table}, run_cases(as_cases(table, tmp), tmp)


def _table_names():
    return [name for name, *_ in length_cases() + pixel_limit_cases()]


@pytest.mark.parametrize("name", _table_names())
def test_hostile_lengths_counts_and_sizes(table_results, name):
    wants, results = table_results
    assert name in results, "no result"
    problems = check_result(results[name], wants[name])
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("base", list(BASES))
def test_every_truncation(tmp_path, base):
    """The document cut at every byte: the header and the sections before the
    layers fail the open, later cuts fail the load with the short read of the
    field that is cut, the whole file loads. load(1, 2) reads less, so it may
    succeed where load() failed, but it fails only with a short read."""
    psb, rle = BASES[base]
    data, cuts = truncation_expectations(psb, rle)
    decimated = image_expectation("RGB", (3, 2), b"".join(
        RGB_BYTES[3 * (y * WIDTH + x):][:3] for y in range(0, HEIGHT, 3) for x in range(0, WIDTH, 2)))
    cases = [{"name": f"{base}@{cut}", "path": str(w.write(tmp_path / f"cut{cut}.psd", data[:cut])),
              "skips": [[], [1, 2]], "fresh": True} for cut, _ in cuts]
    results = run_cases(cases, tmp_path)
    problems = []
    for cut, want in cuts:
        result = results[f"{base}@{cut}"]
        if want in ("open-none", GOOD):
            problems += check_result(result, want if want == "open-none" else [GOOD, decimated])
            continue
        problems += check_result(result, [want, "clean"])
        second = result.get("loads", [{}, {}])[1]
        if "status" in second and second["status"][0] != 6:
            problems.append(f"{result['name']}: decimated load gave {second}")
        elif "status" not in second and second != decimated:
            problems.append(f"{result['name']}: decimated load gave a wrong image {second}")
    assert not problems, f"{len(problems)} of {len(cuts)} cuts:\n" + "\n".join(problems[:40])
