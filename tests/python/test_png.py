"""stratafile.save_png: every mode read back by Pillow to the same pixels, the
metadata Pillow keeps, files checked by an independent reader (chunk CRCs and
Python's own zlib; pngcheck where installed), thread-count and pixel-path
independence, size against Pillow's writer, errors, and the interpreter lock."""

import importlib
import io
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

import pytest
from PIL import Image

np = pytest.importorskip("numpy")

BENCH = Path(__file__).resolve().parents[2] / "bench"


def png_module(sf):
    # Imported on first use of save_png, so a test run alone may not have it yet.
    return importlib.import_module(f"{sf.__name__}._png")


@pytest.fixture(params=["direct", "tobytes"])
def pixel_path(request, sf, monkeypatch):
    """Run with rows read from Pillow's memory and through tobytes()."""
    monkeypatch.setattr(png_module(sf), "_direct", request.param == "direct")
    return request.param


def encode(sf, image, **options) -> bytes:
    out = io.BytesIO()
    sf.save_png(image, out, **options)
    return out.getvalue()


def read_back(data: bytes) -> Image.Image:
    image = Image.open(io.BytesIO(data))
    image.load()
    return image


def chunks(data: bytes) -> list[tuple[bytes, bytes]]:
    """The chunks of a PNG, each CRC checked with Python's zlib."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, found = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length : pos + 12 + length])
        assert crc == zlib.crc32(kind + body), f"bad CRC on {kind!r}"
        found.append((kind, body))
        pos += 12 + length
    assert pos == len(data)
    return found


def check_file(data: bytes) -> list[tuple[bytes, bytes]]:
    """Chunk order, CRCs and one zlib stream of exactly the filtered size."""
    found = chunks(data)
    kinds = [k for k, _ in found]
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND"
    idat = [i for i, k in enumerate(kinds) if k == b"IDAT"]
    assert idat == list(range(idat[0], idat[-1] + 1)), "IDAT chunks must be consecutive"
    width, height, depth, color = struct.unpack(">IIBB", found[0][1][:10])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    row = (width * channels * depth + 7) // 8
    stream = zlib.decompressobj()
    raw = stream.decompress(b"".join(b for k, b in found if k == b"IDAT"))
    assert stream.eof and not stream.unused_data
    assert len(raw) == height * (row + 1)
    assert all(raw[y * (row + 1)] <= 4 for y in range(height))
    if shutil.which("pngcheck"):
        with_name = Path(os.environ.get("TMPDIR", "/tmp")) / f"stratafile-check-{os.getpid()}.png"
        with_name.write_bytes(data)
        try:
            run = subprocess.run(["pngcheck", "-q", str(with_name)], capture_output=True, text=True)
        finally:
            with_name.unlink()
        assert run.returncode == 0, run.stdout + run.stderr
    return found


def photo(width: int, height: int) -> Image.Image:
    sys.path.insert(0, str(BENCH))
    try:
        from make_documents import picture
    finally:
        sys.path.remove(str(BENCH))
    rgb = (picture(width, height) * 255.0 + 0.5).astype(np.uint8).transpose(1, 2, 0)
    return Image.fromarray(np.ascontiguousarray(rgb), "RGB")


def content(mode: str, width: int, height: int, seed: int = 1) -> Image.Image:
    """Gradients, flat areas and noise in every band, in the mode's range."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = (x * 3 + y * 2) % 256
    base[: height // 3] = rng.integers(0, 256, (height // 3, width))
    base[:, : width // 4] = 77
    if mode == "1":
        return Image.fromarray((base > 127).astype(np.uint8) * 255, "L").convert("1", dither=Image.Dither.NONE)
    if mode in ("I;16", "I"):
        wide = (base.astype(np.int64) * 257 + rng.integers(0, 256, base.shape)).astype(np.int32)
        if mode == "I":
            corner = wide.reshape(-1)
            corner[:4] = [-5, 0, 65535, 70000][: corner.size]  # clamped to 0..65535
            return Image.frombytes("I", (width, height), wide.astype("=i4").tobytes())
        return Image.frombytes("I;16", (width, height), wide.astype("<u2").tobytes())
    bands = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4, "P": 1, "PA": 2}[mode]
    planes = np.stack([(base + 40 * b) % 256 for b in range(bands)], axis=-1).astype(np.uint8)
    if mode in ("L", "P"):
        image = Image.fromarray(planes[..., 0], "L")
        return image if mode == "L" else image.quantize(200)
    if mode == "PA":
        image = Image.fromarray(planes[..., 0], "L").quantize(50).convert("PA")
        image.putalpha(Image.fromarray(planes[..., 1], "L"))
        return image
    return Image.fromarray(planes, mode)


def expected_pixels(image: Image.Image) -> tuple[str, bytes]:
    if image.mode in ("I", "I;16"):
        return "I;16", image.tobytes("raw", "I;16B")
    if image.mode == "PA":
        return "RGBA", image.convert("RGBA").tobytes()
    return image.mode, image.tobytes()


def pixels(image: Image.Image) -> tuple[str, bytes]:
    if image.mode == "I;16":
        return "I;16", image.tobytes("raw", "I;16B")
    return image.mode, image.tobytes()


@pytest.mark.parametrize("mode", ["1", "L", "LA", "P", "PA", "RGB", "RGBA", "I;16", "I"])
@pytest.mark.parametrize("size", [(1, 1), (37, 23), (300, 200)])
def test_every_mode_reads_back_to_the_same_pixels(sf, pixel_path, mode, size):
    image = content(mode, *size)
    expected = expected_pixels(image)
    if pixel_path == "direct" and mode != "PA":  # PA goes through a converted copy
        image.tobytes = no_copy  # the rows must come from the image's memory
    data = encode(sf, image, threads=3)
    check_file(data)
    assert pixels(read_back(data)) == expected
    if mode == "P":
        assert read_back(data).getpalette() == image.getpalette()


def no_copy(*args, **kwargs):
    raise AssertionError("tobytes() called although the image's memory is readable")


def test_a_record_that_does_not_fit_is_not_read(sf):
    """getim() handing out another image's record: the checks refuse it and
    the pixels come through tobytes() instead."""
    image = content("RGB", 30, 20)
    decoy = Image.new("RGB", (5, 5), "red")
    image.getim = decoy.getim
    assert read_back(encode(sf, image)).tobytes() == image.tobytes()


@pytest.mark.parametrize("colors, depth", [(1, 1), (2, 1), (3, 2), (4, 2), (16, 4), (17, 8), (256, 8)])
def test_palette_depth_follows_the_palette_size_as_pillow_does(sf, pixel_path, colors, depth):
    image = Image.fromarray((np.arange(9 * 7).reshape(7, 9) % colors).astype(np.uint8), "L").convert("P")
    image.putpalette(bytes(range(3 * colors)) if colors < 86 else bytes(i % 256 for i in range(3 * colors)))
    data = encode(sf, image)
    ours = check_file(data)
    theirs = io.BytesIO()
    image.save(theirs, "PNG")
    assert ours[0][1][8] == depth == chunks(theirs.getvalue())[0][1][8]
    back = read_back(data)
    assert back.tobytes() == image.tobytes() and back.getpalette() == image.getpalette()


def _rgba_palette() -> Image.Image:
    image = Image.new("P", (4, 4))
    image.putpalette(bytes([10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255]), "RGBA")
    image.putdata([0, 1, 2, 1] * 4)
    return image


def _with(image: Image.Image, **info) -> Image.Image:
    image.info.update(info)
    return image


METADATA = {
    "P index": lambda: _with(content("P", 20, 10), transparency=3),
    "P alphas": lambda: _with(content("P", 20, 10), transparency=bytes([0, 50, 100])),
    "P RGBA palette": _rgba_palette,
    "L": lambda: _with(content("L", 20, 10), transparency=77),
    "1": lambda: _with(content("1", 20, 10), transparency=255),
    "I;16": lambda: _with(content("I;16", 20, 10), transparency=300),
    "RGB": lambda: _with(content("RGB", 20, 10), transparency=(1, 2, 3)),
    "icc": lambda: _with(content("RGB", 20, 10), icc_profile=bytes(range(256)) * 20),
    "icc on RGBA": lambda: _with(content("RGBA", 20, 10), icc_profile=b"profile"),
}


@pytest.mark.parametrize("case", METADATA)
def test_metadata_is_kept_as_pillow_keeps_it(sf, case):
    """Read back, ours carries the same info and palette as Pillow's own file."""
    image = METADATA[case]()
    ours = read_back(encode(sf, image))
    reference = io.BytesIO()
    image.save(reference, "PNG")
    theirs = read_back(reference.getvalue())
    assert ours.info == theirs.info
    if image.mode == "P":
        assert ours.getpalette() == theirs.getpalette()
    assert ours.tobytes() == theirs.tobytes()
    assert ours.convert("RGBA").tobytes() == theirs.convert("RGBA").tobytes()


@pytest.mark.parametrize("dpi", [(300, 300), (72.5, 96), (1, 4000)])
def test_dpi_becomes_phys(sf, dpi):
    image = _with(content("RGB", 8, 8), dpi=dpi)
    reference = io.BytesIO()
    image.save(reference, "PNG", dpi=dpi)  # Pillow writes it only when asked
    assert read_back(encode(sf, image)).info["dpi"] == read_back(reference.getvalue()).info["dpi"]


@pytest.mark.parametrize("info", [{"transparency": 300}, {"transparency": "x"}, {"dpi": "high"}, {"dpi": (0, 72)},
                                  {"icc_profile": None}])
def test_metadata_png_cannot_hold_is_left_out(sf, info):
    image = _with(content("L", 8, 8), **info)
    found = {kind for kind, _ in check_file(encode(sf, image))}
    assert not found & {b"tRNS", b"pHYs", b"iCCP"}


def test_same_file_on_any_thread_count_and_pixel_path(sf, monkeypatch):
    image = photo(1200, 900)  # about 3 MB filtered: several bands
    files = set()
    for direct in (True, False):
        monkeypatch.setattr(png_module(sf), "_direct", direct)
        for threads in (1, 2, 5, 0):
            files.add(encode(sf, image, threads=threads))
    assert len(files) == 1
    data = files.pop()
    assert sum(kind == b"IDAT" for kind, _ in check_file(data)) > 1
    assert read_back(data).tobytes() == image.tobytes()


def test_size_against_pillow_at_the_default_level(sf):
    image = photo(1500, 1000)
    reference = io.BytesIO()
    image.save(reference, "PNG")
    ours = encode(sf, image)
    assert len(ours) <= 1.02 * len(reference.getvalue()), (len(ours), len(reference.getvalue()))


@pytest.mark.parametrize("level", range(10))
def test_every_level_is_valid_and_higher_is_not_larger(sf, level):
    image = photo(400, 300)
    data = encode(sf, image, compress_level=level)
    check_file(data)
    assert read_back(data).tobytes() == image.tobytes()
    if level == 0:
        assert len(data) > len(image.tobytes())  # stored, not compressed
    elif level in (1, 6, 9):
        assert len(data) <= len(encode(sf, image, compress_level=level - 1)) * 1.01


def test_paths_of_every_kind(sf, tmp_path):
    image = content("RGB", 30, 20)
    expected = encode(sf, image)
    for fp in (str(tmp_path / "a.png"), os.fsencode(tmp_path / "b.png"), tmp_path / "c.png"):
        sf.save_png(image, fp)
        assert Path(os.fsdecode(fp)).read_bytes() == expected
    with open(tmp_path / "d.png", "wb") as out:
        sf.save_png(image, out)
    assert (tmp_path / "d.png").read_bytes() == expected


class Broken(io.RawIOBase):
    def writable(self):
        return True

    def write(self, data):
        raise OSError(28, "No space left on device")


ERRORS = [
    ("not an image", lambda im: ("image.png", io.BytesIO()), {}, TypeError),
    ("array", lambda im: (np.zeros((2, 2), np.uint8), io.BytesIO()), {}, TypeError),
    ("CMYK", lambda im: (im.convert("CMYK"), io.BytesIO()), {}, ValueError),
    ("F", lambda im: (im.convert("F"), io.BytesIO()), {}, ValueError),
    ("empty", lambda im: (Image.new("RGB", (0, 5)), io.BytesIO()), {}, ValueError),
    ("level -1", lambda im: (im, io.BytesIO()), {"compress_level": -1}, ValueError),
    ("level 10", lambda im: (im, io.BytesIO()), {"compress_level": 10}, ValueError),
    ("level str", lambda im: (im, io.BytesIO()), {"compress_level": "6"}, TypeError),
    ("level bool", lambda im: (im, io.BytesIO()), {"compress_level": True}, TypeError),
    ("threads -1", lambda im: (im, io.BytesIO()), {"threads": -1}, ValueError),
    ("threads float", lambda im: (im, io.BytesIO()), {"threads": 1.5}, TypeError),
    ("no write", lambda im: (im, 42), {}, TypeError),
    ("write fails", lambda im: (im, Broken()), {}, OSError),
    ("no folder", lambda im: (im, "/nonexistent-folder/x.png"), {}, OSError),
    ("unknown keyword", lambda im: (im, io.BytesIO()), {"optimize": True}, TypeError),
]


@pytest.mark.parametrize("name, arguments, options, error", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise(sf, name, arguments, options, error):
    with pytest.raises(error):
        sf.save_png(*arguments(content("RGB", 4, 4)), **options)


def test_failures_leave_files_as_they_were(sf, tmp_path):
    existing = tmp_path / "kept.png"
    existing.write_bytes(b"old")
    with pytest.raises(ValueError):
        sf.save_png(Image.new("CMYK", (4, 4)), existing)
    assert existing.read_bytes() == b"old"
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError):
            sf.save_png(content("RGB", 64, 64), "/dev/full")
        assert os.path.exists("/dev/full"), "a device is never removed"


def test_other_threads_run_while_a_png_compresses(sf):
    """A counter thread stamps the time every few thousand steps; stamps in the
    middle of a save can only come from the lock being released."""
    image = photo(1600, 1000)
    stamps = []
    stop = threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 2000 == 0:
                stamps.append(time.perf_counter())

    switch = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        t0 = time.perf_counter()
        encode(sf, image, threads=1)
        t1 = time.perf_counter()
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(switch)
    lo, hi = t0 + (t1 - t0) / 4, t1 - (t1 - t0) / 4
    if hi - lo < 0.002:
        pytest.skip("the save is too quick here to tell")
    assert [s for s in stamps if lo <= s <= hi], f"no progress in {hi - lo:.3f} s of compressing"


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError])
def test_getim_failures_take_the_copy_but_interrupts_propagate(sf, tmp_path, monkeypatch, error):
    im = Image.linear_gradient("L").resize((40, 30))
    expected = tmp_path / "expected.png"
    sf.save_png(im, expected)

    def boom(self):
        raise error("no capsule")

    monkeypatch.setattr(Image.Image, "getim", boom)
    out = tmp_path / "out.png"
    if error is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt):
            sf.save_png(im, out)
    else:
        sf.save_png(im, out)
        assert out.read_bytes() == expected.read_bytes()
