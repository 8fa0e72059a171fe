"""Faults an outside probe found: zero-area documents, interrupts during a
load, the pixel limit read as the imaging library reads it, FIFOs, and files
that shrink after open. load() and load_array() share the limit and
interrupt rules, so those tests run over both."""

from __future__ import annotations

import os
import subprocess
import sys
import time
import warnings

import pytest
from PIL import Image

import psdwriter as w

DATA = (6, "Error during data extraction")


def gray(columns: int, rows: int, image: bytes = b"", compression: int = w.RAW) -> bytes:
    return w.psd(columns=columns, rows=rows, channels=1, mode=w.GRAYSCALE,
                 image=w.u16(compression) + image)


LOADS = ["load", "load_array"]


def load_by(doc, method: str):
    if method == "load_array":
        pytest.importorskip("numpy")
    return getattr(doc, method)()


def size_of(result, method: str) -> tuple[int, int]:
    return result.size if method == "load" else (result.shape[1], result.shape[0])


# ---------------------------------------------------------------- zero area

@pytest.mark.parametrize("method", LOADS)
@pytest.mark.parametrize("columns, rows, refused", [
    (0, 100_000_000, True),      # a 40-byte file claiming 100 million rows
    (0, 2**31 - 1, True),
    (100_000_000, 0, True),
    (0, 300_000, False),         # as many rows as any document may have
    (0, 100, False),
    (7, 0, False),
])
def test_zero_area_documents_claim_no_memory(opened, columns, rows, refused, method):
    d = opened(gray(columns, rows))
    start = time.perf_counter()
    im = load_by(d, method)
    assert time.perf_counter() - start < 2
    if refused:
        assert im is None
        code, message = d.stat()
        assert code == -1 and "has no pixels" in message and str(rows) in message
    else:
        assert im is not None and size_of(im, method) == (columns, rows) and im.tobytes() == b""


@pytest.mark.parametrize("method", LOADS)
def test_zero_area_limit_follows_the_pixel_limit(opened, monkeypatch, method):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)  # every limit off, as in Pillow
    d = opened(gray(0, 1_000_000))
    im = load_by(d, method)
    assert im is not None and size_of(im, method) == (0, 1_000_000)


# ---------------------------------------------------------------- interrupts

def indexed_doc() -> bytes:
    palette = w.planar_palette([(i, 255 - i, i // 2) for i in range(256)])
    return w.psd(columns=4, rows=2, channels=1, mode=w.INDEXED, color_data=palette,
                 image=w.raw_image([[bytes(range(4)), bytes(range(4, 8))]]))


@pytest.mark.parametrize("where", ["new", "putpalette", "frombytes"])
@pytest.mark.parametrize("error, propagates", [
    (KeyboardInterrupt, True), (SystemExit, True), (RuntimeError, False), (MemoryError, False)])
def test_interrupts_in_the_imaging_library_propagate(opened, monkeypatch, sf, where, error, propagates):
    d = opened(indexed_doc())

    def boom(*args, **kwargs):
        raise error("from the imaging library")

    if where in ("new", "frombytes"):
        monkeypatch.setattr(Image, where, boom)
        if where == "frombytes":
            monkeypatch.setattr(sf._stratafile, "_set_direct_write", sf._stratafile._set_direct_write)
            sf._stratafile._set_direct_write(False)
    else:
        monkeypatch.setattr(Image.Image, where, boom)
    try:
        if propagates:
            with pytest.raises(error):
                d.load()
            assert d.stat() == (0, "No error")
        else:
            assert d.load() is None
            assert d.stat() == (-1, "Unknown error during load operation")
    finally:
        sf._stratafile._set_direct_write(True)


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError])
def test_getim_failures_take_the_slow_path_but_interrupts_propagate(opened, monkeypatch, error):
    d = opened(indexed_doc())
    expected = d.load().tobytes()

    def boom(self):
        raise error("no capsule")

    monkeypatch.setattr(Image.Image, "getim", boom)
    if error is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt):
            d.load()
    else:
        assert d.load().tobytes() == expected
    assert d.stat() == (0, "No error")


@pytest.mark.parametrize("error, propagates", [
    (KeyboardInterrupt, True), (SystemExit, True), (RuntimeError, False), (MemoryError, False)])
def test_interrupts_making_the_array_propagate(opened, monkeypatch, error, propagates):
    np = pytest.importorskip("numpy")
    d = opened(indexed_doc())

    def boom(*args, **kwargs):
        raise error("from numpy")

    monkeypatch.setattr(np, "empty", boom)
    if propagates:
        with pytest.raises(error):
            d.load_array()
        assert d.stat() == (0, "No error")
    else:
        assert d.load_array() is None
        assert d.stat() == (-1, "Unknown error during load_array operation")


@pytest.mark.parametrize("method", LOADS)
@pytest.mark.parametrize("where", ["__rmul__", "__str__"])
def test_interrupt_reading_the_pixel_limit_propagates(opened, monkeypatch, method, where):
    d = opened(indexed_doc())

    class Twice(int):
        def __str__(self):
            raise KeyboardInterrupt

    class Limit(int):
        def __rmul__(self, other):
            if where == "__rmul__":
                raise KeyboardInterrupt
            return Twice(other * int(self))

    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", Limit(1))  # 8 pixels are over twice 1
    with pytest.raises(KeyboardInterrupt):
        load_by(d, method)


# ---------------------------------------------------------------- pixel limit

@pytest.mark.parametrize("method", LOADS)
@pytest.mark.parametrize("limit", [
    None, 0, 1, 3, 4, 5, 1e6, 2.5, 3.9, 4.0, -1, -1.5, 2**63, 2**64 + 1, 10**30,
    float("inf"), float("-inf"), float("nan")])
@pytest.mark.parametrize("size", [(3, 3), (1, 8), (1000, 1000), (1001, 999)])
def test_pixel_limit_refuses_what_the_imaging_library_refuses(opened, monkeypatch, limit, size, method):
    columns, rows = size
    d = opened(gray(columns, rows, bytes(columns * rows)))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", Image.DecompressionBombWarning)
        try:
            Image._decompression_bomb_check(size)
            pillow_refuses = False
        except Image.DecompressionBombError:
            pillow_refuses = True
        im = load_by(d, method)
    assert (im is None) == pillow_refuses, d.stat()
    if pillow_refuses:
        code, message = d.stat()
        assert code == -1 and f"Image size ({columns * rows} pixels) is over the pixel limit" in message


# ---------------------------------------------------------------- FIFOs

def test_open_of_a_fifo_does_not_wait_for_a_writer(tmp_path):
    fifo = tmp_path / "pipe.psd"
    os.mkfifo(fifo)
    code = "import stratafile, sys; print(stratafile.open(sys.argv[1]))"
    out = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "None"


# ---------------------------------------------------------------- shrinking files

def rle_rgb() -> tuple[bytes, int]:
    planes = [bytes((x * 7 + c) % 256 for x in range(40 * 30)) for c in range(3)]
    data = w.psd(columns=40, rows=30, channels=3, image=w.rle_image(planes))
    return data, w.section_offsets(data)["image"]


@pytest.mark.parametrize("method", LOADS)
@pytest.mark.parametrize("cut", [
    0,              # the compression field is gone
    1,              # half of it
    2 + 1,          # inside the first byte-count entry
    2 + 2 * 45,     # inside the table, half way
])
def test_a_file_that_shrinks_after_open_fails_as_a_fresh_one(make, sf, cut, method):
    data, image = rle_rgb()
    path = make(data)
    doc = sf.open(str(path))
    assert doc is not None
    os.truncate(path, image + cut)
    assert load_by(doc, method) is None
    fresh = sf.open(str(path))
    assert fresh is not None and load_by(fresh, method) is None
    assert doc.stat() == fresh.stat() == DATA
