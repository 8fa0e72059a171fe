"""Decoding the composite image: modes, depths, compression, decimation and
every load failure with the status it leaves."""

import random

import pytest
from PIL import Image

import psdwriter as w
from conftest import direct_write_hook


def build(planes, *, mode=w.RGB, depth=8, compression=w.RAW, channels=None, **kw):
    rows, columns = len(planes[0]), len(planes[0][0])
    psb = kw.get("version") == 2
    return w.psd(columns=columns, rows=rows, channels=len(planes) if channels is None else channels,
                 depth=depth, mode=mode, image=w.composite(planes, compression, depth, psb), **kw)


def plane(columns, rows, f):
    return [bytes(f(x, y) & 0xFF for x in range(columns)) for y in range(rows)]


def interleave(planes):
    flat = [b"".join(p) for p in planes]
    return bytes(v for px in zip(*flat) for v in px)


# 3 x 2, every channel different; 0 and 255 present for the CMYK inversion
P0 = [b"\x00\x10\x20", b"\x30\x40\xff"]
P1 = [b"\x01\x11\x21", b"\x31\x41\x51"]
P2 = [b"\x02\x12\x22", b"\x32\x42\x52"]
P3 = [b"\xff\x13\x23", b"\x33\x00\x53"]
P4 = [b"\x99" * 3, b"\x98" * 3]


def inverted(p):
    return [bytes(255 - v for v in row) for row in p]


MODE_CASES = [
    # psd mode, planes in the file, Pillow mode, expected tobytes()
    pytest.param(w.GRAYSCALE, [P0], "L", b"".join(P0), id="gray"),
    pytest.param(w.GRAYSCALE, [P0, P1], "L", b"".join(P0), id="gray+alpha"),
    pytest.param(w.BITMAP, [P0], "L", b"".join(P0), id="bitmap-8bit"),
    pytest.param(w.MULTICHANNEL, [P0, P1, P2], "L", b"".join(P0), id="multichannel"),
    pytest.param(w.DUOTONE, [P0], "L", b"".join(P0), id="duotone"),
    pytest.param(w.INDEXED, [P0], "P", b"".join(P0), id="indexed"),
    pytest.param(w.RGB, [P0, P1, P2], "RGB", interleave([P0, P1, P2]), id="rgb"),
    pytest.param(w.RGB, [P0, P1, P2, P3, P4], "RGB", interleave([P0, P1, P2]), id="rgb+extra"),
    pytest.param(w.CMYK, [P0, P1, P2, P3], "CMYK",
                 interleave([inverted(p) for p in (P0, P1, P2, P3)]), id="cmyk"),
    pytest.param(w.CMYK, [P0, P1, P2, P3, P4], "CMYK",
                 interleave([inverted(p) for p in (P0, P1, P2, P3)]), id="cmyk+spot"),
]


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
@pytest.mark.parametrize("psd_mode,planes,pil_mode,expected", MODE_CASES)
def test_modes(loaded, write_path, psd_mode, planes, pil_mode, expected, compression):
    im = loaded(build(planes, mode=psd_mode, compression=compression, color_data=b"\x01\x02"
                      if psd_mode == w.DUOTONE else b""))
    assert isinstance(im, Image.Image)
    assert (im.mode, im.size) == (pil_mode, (3, 2))
    assert im.tobytes() == expected


@pytest.mark.parametrize("psd_mode,planes,pil_mode,expected", MODE_CASES)
def test_sixteen_bit_keeps_high_byte(loaded, write_path, psd_mode, planes, pil_mode, expected):
    # low bytes chosen so that rounding instead of truncating would show
    wide = [[[v << 8 | (0xFF if v < 0xFF else 0x80) for v in row] for row in p] for p in planes]
    im = loaded(build(wide, mode=psd_mode, depth=16))
    assert (im.mode, im.size) == (pil_mode, (3, 2))
    assert im.tobytes() == expected


@pytest.mark.parametrize("sample,stored", [(0x1234, 0x12), (0xFF01, 0xFF), (0x00FF, 0x00),
                                           (0x80FF, 0x80)])
def test_sixteen_bit_sample(loaded, sample, stored):
    assert loaded(build([[[sample]]], mode=w.GRAYSCALE, depth=16)).tobytes() == bytes([stored])
    cmyk = loaded(build([[[sample]]] * 4, mode=w.CMYK, depth=16))
    assert cmyk.tobytes() == bytes([255 - stored]) * 4


def test_zero_sized_document_loads_empty(loaded):
    im = loaded(w.psd(columns=0, rows=3, image=w.raw_image([])))
    assert (im.mode, im.size) == ("RGB", (0, 3))


# ---------------------------------------------------------------- decimation

def gradient(columns, rows):
    # a literal row, a run row and a mix, so RLE rows differ in length
    return [plane(columns, rows, lambda x, y: x * 5 + y),
            plane(columns, rows, lambda x, y: y * 3),
            plane(columns, rows, lambda x, y: (x // 3) * 40 + y)]


@pytest.mark.parametrize("encoding", ["raw8", "rle8", "raw16"])
@pytest.mark.parametrize("columns,rows,skips,size", [
    (5, 7, (1, 2), (3, 3)),
    (5, 7, (), (5, 7)),
    (5, 7, (4,), (1, 7)),
    (5, 7, (4, 6), (1, 1)),
    (5, 7, (5, 7), (1, 1)),
    (5, 7, (6, 8), (5, 7)),
    (5, 7, (-1, -3), (5, 7)),
    (101, 51, (1, 1), (51, 26)),
    (100, 50, (2,), (34, 50)),
    (100, 50, (-1, 0), (100, 50)),
    (100, 50, (200, 0), (100, 50)),
    (100, 50, (100, 0), (1, 50)),
    (100, 50, (0, 48), (100, 2)),
    (9, 12, (2, 3), (3, 3)),
])
def test_decimation(loaded, write_path, encoding, columns, rows, skips, size):
    planes = gradient(columns, rows)
    if encoding == "raw16":
        data = build([[[v << 8 | 0x7F for v in row] for row in p] for p in planes], depth=16)
    else:
        data = build(planes, compression=w.RLE if encoding == "rle8" else w.RAW)
    im = loaded(data, *skips)
    assert im.size == size
    s = (skips[0] + 1) if skips and 0 <= skips[0] <= columns else 1
    t = (skips[1] + 1) if len(skips) > 1 and 0 <= skips[1] <= rows else 1
    expected = bytes(planes[c][y * t][x * s] for y in range(size[1]) for x in range(size[0])
                     for c in range(3))
    assert im.tobytes() == expected


def test_decimation_places_source_pixels(loaded):
    # 5 x 7 with columnSkip 1, rowSkip 2: target (x, y) is source (2x, 3y)
    src = plane(5, 7, lambda x, y: 16 * y + x)
    im = loaded(build([src], mode=w.GRAYSCALE), 1, 2)
    assert im.size == (3, 3)
    for y in range(3):
        for x in range(3):
            assert im.getpixel((x, y)) == 16 * (3 * y) + 2 * x


# ---------------------------------------------------------------- errors

GOOD_RGB = gradient(4, 3)


def rle_rows(planes):
    return [w.packbits(r) for p in planes for r in p]


def cut(data, n):
    return data[:len(data) - n]


BUFFER = (6, "Error during buffer extraction")
DATA = (6, "Error during data extraction")

ERROR_CASES = [
    pytest.param(build(GOOD_RGB, mode=5), (3, "Unsupported psd mode, can not create image"),
                 id="mode-5"),
    pytest.param(build(GOOD_RGB, mode=6), (3, "Unsupported psd mode, can not create image"),
                 id="mode-6"),
    pytest.param(build(GOOD_RGB, mode=10), (3, "Unsupported psd mode, can not create image"),
                 id="mode-10"),
    pytest.param(build(GOOD_RGB, mode=6, depth=16, compression=w.RLE),
                 (3, "Unsupported psd mode, can not create image"), id="mode-before-depth"),
    pytest.param(build(GOOD_RGB[:1], mode=w.INDEXED, color_data=bytes(769)),
                 (4, "Invalid palette size"), id="palette-769"),
    pytest.param(build(GOOD_RGB[:1], mode=w.INDEXED, color_data=bytes(256)),
                 (4, "Invalid palette size"), id="palette-256"),
    pytest.param(build(GOOD_RGB[:1], mode=w.INDEXED, color_data=bytes(1024), compression=w.RLE),
                 (4, "Invalid palette size"), id="palette-1024"),
    pytest.param(w.psd(columns=4, rows=3, image=w.u16(2) + bytes(36)),
                 (5, "Compression mode unknown"), id="compression-2"),
    pytest.param(w.psd(columns=4, rows=3, image=w.u16(3) + bytes(36)),
                 (5, "Compression mode unknown"), id="compression-3"),
    pytest.param(w.psd(columns=4, rows=3, image=w.u16(0xFFFF)),
                 (5, "Compression mode unknown"), id="compression-ffff"),
    pytest.param(w.psd(columns=4, rows=3, depth=16, image=w.u16(2) + bytes(72)),
                 (11, "Color depth 16 is not supported"), id="depth-before-compression"),
    pytest.param(build(GOOD_RGB, depth=16, compression=w.RLE),
                 (11, "Color depth 16 is not supported"), id="rle-16"),
    pytest.param(w.psd(columns=8, rows=2, channels=1, depth=1, mode=w.BITMAP,
                       image=w.raw_image([[b"\xaa", b"\x55"]])),
                 (11, "Color depth 1 is not supported"), id="bitmap-1"),
    pytest.param(w.psd(columns=1, rows=1, depth=32, image=w.raw_image([[[1]]] * 3, depth=32)),
                 (11, "Color depth 32 is not supported"), id="depth-32"),
    pytest.param(w.psd(columns=1, rows=1, depth=0, image=w.u16(0) + bytes(3)),
                 (11, "Color depth 0 is not supported"), id="depth-0"),
    pytest.param(w.psd(columns=1, rows=1, depth=65535, image=w.u16(0) + bytes(3)),
                 (11, "Color depth 65535 is not supported"), id="depth-65535"),
    pytest.param(w.psd(columns=4, rows=3), DATA, id="no-compression-field"),
    pytest.param(w.psd(columns=4, rows=3, image=b"\0"), DATA, id="half-compression-field"),
    pytest.param(cut(build(GOOD_RGB), 1), BUFFER, id="raw-last-byte-missing"),
    pytest.param(cut(build(GOOD_RGB), 13), BUFFER, id="raw-plane-missing"),
    pytest.param(w.psd(columns=4, rows=3, image=w.u16(0) + bytes(5)), BUFFER, id="raw-first-row"),
    pytest.param(cut(build(GOOD_RGB, depth=16), 1), BUFFER, id="raw16-half-sample"),
    pytest.param(build(GOOD_RGB[:1], channels=1), BUFFER, id="raw-fewer-channels-than-mode"),
    pytest.param(cut(build(GOOD_RGB, compression=w.RLE), 1), BUFFER, id="rle-last-byte-missing"),
    pytest.param(w.psd(columns=4, rows=3, image=w.rle_image_encoded(rle_rows(GOOD_RGB))[:15]),
                 DATA, id="rle-table-cut"),
    pytest.param(w.psd(columns=4, rows=3, image=w.rle_image_encoded(
        rle_rows(GOOD_RGB), counts=[0xFFFF] * 9)), BUFFER, id="rle-counts-past-end"),
    pytest.param(w.psd(columns=4, rows=3, channels=1,
                       image=w.rle_image_encoded(rle_rows(GOOD_RGB), counts=[2] * 3)),
                 DATA, id="rle-table-fewer-channels-than-mode"),
    pytest.param(w.psd(columns=4, rows=3, channels=2, mode=w.CMYK,
                       image=w.rle_image_encoded([b"\xfd\x00"] * 12, counts=[2] * 6)
                       + b"\xfd\x00" * 12),
                 DATA, id="rle-cmyk-two-channels"),
    pytest.param(cut(build(GOOD_RGB, version=2, compression=w.RLE), 1), BUFFER,
                 id="psb-rle-cut"),
    pytest.param(w.psd(columns=4, rows=3, version=2,
                       image=w.rle_image_encoded(rle_rows(GOOD_RGB), psb=True)[:30]),
                 DATA, id="psb-rle-table-cut"),
]


@pytest.mark.parametrize("data,status", ERROR_CASES)
def test_load_errors(load_error, write_path, data, status):
    assert load_error(data) == status


@pytest.mark.parametrize("skips", [(1, 1), (3, 2), (0, 2), (2, 0)])
def test_cut_inside_kept_samples_fails_with_decimation(load_error, skips):
    # cut the file just before the last sample that decimation keeps
    columns, rows = 4, 3
    s, t = skips[0] + 1, skips[1] + 1
    last_row, last_col = (rows - 1) // t * t, (columns - 1) // s * s
    raw = build(GOOD_RGB)
    assert load_error(cut(raw, columns * rows - (last_row * columns + last_col)), *skips) == BUFFER
    encoded = rle_rows(GOOD_RGB)
    rle = build(GOOD_RGB, compression=w.RLE)
    assert load_error(cut(rle, sum(map(len, encoded[2 * rows + last_row:]))), *skips) == BUFFER


def test_bitmap_opens_with_its_size(opened):
    d = opened(w.psd(columns=8, rows=2, channels=1, depth=1, mode=w.BITMAP,
                     image=w.raw_image([[b"\xaa", b"\x55"]])))
    assert d.get_size() == (8, 2)
    assert d.load() is None
    assert d.stat() == (11, "Color depth 1 is not supported")


@pytest.mark.parametrize("columns,rows", [(0xFFFFFFFF, 0xFFFFFFFF), (1 << 20, 1 << 20),
                                          (0x7FFFFFFF, 1), (1, 0x7FFFFFFF)])
def test_huge_header_with_short_data_fails_before_allocating(load_error, monkeypatch,
                                                             columns, rows):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    assert load_error(w.psd(columns=columns, rows=rows, image=w.u16(0) + bytes(30))) == BUFFER
    for version in (1, 2):
        entries = 3 * rows * (4 if version == 2 else 2)
        # byte-count table longer than the file
        if entries > 30:
            assert load_error(w.psd(columns=columns, rows=rows, version=version,
                                    image=w.u16(1) + bytes(30))) == DATA
        # complete table whose rows the file cannot hold
        elif rows == 1:
            image = w.rle_image_encoded([b"\0\1"] * 3, counts=[0xFFFF] * 3, psb=version == 2)
            assert load_error(w.psd(columns=columns, rows=rows, version=version,
                                    image=image)) == BUFFER


def test_status_persists_until_next_error(opened, monkeypatch):
    d = opened(build(GOOD_RGB[:1], mode=w.INDEXED, color_data=bytes(769)))
    assert d.load() is None
    assert d.stat() == (4, "Invalid palette size")
    assert d.get_size() == (4, 3)
    assert d.get_exif_data() == {}
    assert d.stat() == (4, "Invalid palette size")
    assert d.load(1, 1) is None
    assert d.stat() == (4, "Invalid palette size")


def test_success_does_not_clear_status(opened, monkeypatch):
    d = opened(build(gradient(8, 8)))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 10)
    assert d.load() is None
    code, message = d.stat()
    assert code == -1 and "pixel limit" in message
    assert d.load(3, 3) is not None  # 2 x 2 is within twice the limit
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    assert d.load() is not None
    assert d.stat() == (code, message)


@pytest.mark.parametrize("args", [("1",), (1.5,), (None,), (1, 2, 3), ([1],)])
def test_load_bad_arguments_raise(opened, args):
    d = opened(build(GOOD_RGB))
    with pytest.raises(TypeError):
        d.load(*args)
    assert d.stat() == (0, "No error")


@pytest.mark.parametrize("threads", [None, 0, 1, 3])
def test_threads_keyword_gives_the_same_image(opened, threads):
    d = opened(build(GOOD_RGB, compression=w.RLE))
    assert d.load(threads=threads).tobytes() == interleave(GOOD_RGB)
    assert d.load(1, 1, threads=threads).tobytes() == d.load(1, 1).tobytes()


@pytest.mark.parametrize("kwargs, error", [
    ({"threads": -1}, ValueError),
    ({"threads": 1.0}, TypeError),
    ({"threads": "2"}, TypeError),
    ({"columnSkip": 1}, TypeError),  # the skips stay positional-only
    ({"bogus": 1}, TypeError),
])
def test_load_bad_keywords_raise(opened, kwargs, error):
    d = opened(build(GOOD_RGB))
    with pytest.raises(error):
        d.load(**kwargs)
    assert d.stat() == (0, "No error")


def test_repeated_loads_are_equal_and_independent(opened):
    d = opened(build(GOOD_RGB, compression=w.RLE, resources=[w.iptc_block([(2, 5, b"n")])]))
    first = d.load()
    small = d.load(1, 1)
    second = d.load()
    assert first is not second
    assert first.tobytes() == second.tobytes() == interleave(GOOD_RGB)
    first.putpixel((0, 0), (9, 9, 9))
    assert second.getpixel((0, 0)) != (9, 9, 9)
    assert d.load().tobytes() == interleave(GOOD_RGB)
    assert small.size == (2, 2)
    assert d.get_exif_data() == {"ObjectName": b"n"}
    assert d.stat() == (0, "No error")


def test_images_outlive_their_document(sf, make):
    d = sf.open(str(make(build(GOOD_RGB))))
    im = d.load()
    del d
    assert im.tobytes() == interleave(GOOD_RGB)


# ---------------------------------------------------------------- RLE rows

def rle_gray(rows, width, counts=None):
    return w.psd(columns=width, rows=len(rows), channels=1, mode=w.GRAYSCALE,
                 image=w.rle_image_encoded(rows, counts=counts))


SENTINEL = bytes([0x03, 0xA1, 0xA2, 0xA3, 0xA4, 0xFD, 0xA5])  # A1 A2 A3 A4 A5 A5 A5 A5


@pytest.mark.parametrize("row,expected", [
    pytest.param("FE AA 02 01 02 03 80", "AA AA AA 01 02 03 00 00", id="repeat-literal-no-op"),
    pytest.param("F5 11", "11 " * 8, id="repeat-longer-than-width"),
    pytest.param("0B" + " 42" * 12, "42 " * 8, id="literal-longer-than-width"),
    pytest.param("05 61 62 63 64 65 66 FD 09", "61 62 63 64 65 66 09 09", id="run-crosses-end"),
    pytest.param("05 01 02", "01 02 00 00 00 00 00 00", id="truncated-literal"),
    pytest.param("01 AA BB FE", "AA BB 00 00 00 00 00 00", id="repeat-control-last"),
    pytest.param("80 00 07 80 FF 09 80", "07 09 09 00 00 00 00 00", id="0x80-no-op"),
    pytest.param("", "00 " * 8, id="zero-count"),
    pytest.param("81 33", "33 " * 8, id="128-repeat"),
    pytest.param("7F" + " 5A" * 128, "5A " * 8, id="128-literal"),
    pytest.param("FF 01 FF 02 FF 03 FF 04", "01 01 02 02 03 03 04 04", id="pairs"),
])
def test_packbits_rows(loaded, write_path, row, expected):
    im = loaded(rle_gray([bytes.fromhex(row), SENTINEL, bytes.fromhex(row)], 8))
    want = bytes.fromhex(expected)
    assert im.tobytes() == want + bytes.fromhex("A1 A2 A3 A4 A5 A5 A5 A5") + want


@pytest.mark.parametrize("width", [1, 2, 5, 7, 8, 9])
def test_packbits_at_narrow_widths(loaded, width):
    rows = [w.packbits(b"\x07" * width), w.packbits(bytes(range(1, width + 1))),
            bytes([257 - max(width, 2), 0x33])]
    im = loaded(rle_gray(rows, width))
    assert im.tobytes() == b"\x07" * width + bytes(range(1, width + 1)) + b"\x33" * width


def test_one_pixel_wide_rgb_packbits_is_red(loaded):
    # each channel is the two-byte row "00 value": a literal of one byte
    data = w.psd(columns=1, rows=1, channels=3,
                 image=w.rle_image_encoded([b"\x00\xff", b"\x00\x00", b"\x00\x00"]))
    assert loaded(data).tobytes() == b"\xff\x00\x00"


@pytest.mark.parametrize("alpha_present", [True, False])
def test_rle_extra_channel_rows_are_not_read(loaded, alpha_present):
    planes = gradient(9, 4) + [plane(9, 4, lambda x, y: 200)]
    rows = rle_rows(planes)
    image = w.rle_image_encoded(rows if alpha_present else rows[:12],
                                counts=[len(r) for r in rows])
    data = w.psd(columns=9, rows=4, channels=4, image=image)
    assert loaded(data).tobytes() == interleave(planes[:3])


def test_rle_rows_of_very_different_lengths(loaded):
    rnd = random.Random(3)
    width = 300
    planes = [[bytes(rnd.randrange(256) for _ in range(width)) if y % 2 else bytes([y]) * width
               for y in range(6)] for _ in range(3)]
    data = build(planes, compression=w.RLE)
    assert loaded(data).tobytes() == interleave(planes)
    assert loaded(data, 0, 1).tobytes() == interleave([p[::2] for p in planes])


# ---------------------------------------------------------------- Lab

def lab_image(loaded, triples, depth=8):
    planes = [[[t[c] for t in triples]] for c in range(3)]
    if depth == 16:
        planes = [[[v << 8 | 0xC3 for v in row] for row in p] for p in planes]
    else:
        planes = [[bytes(row) for row in p] for p in planes]
    im = loaded(build(planes, mode=w.LAB, depth=depth))
    assert im.mode == "RGB"
    return [im.getpixel((x, 0)) for x in range(len(triples))]


LAB_TABLE = [((0, 128, 128), (0, 0, 0)), ((10, 128, 128), (13, 13, 13)),
             ((128, 128, 128), (119, 119, 119)), ((255, 128, 128), (254, 254, 254)),
             ((136, 208, 195), (255, 0, 0)), ((0, 0, 0), (0, 64, 194))]


@pytest.mark.parametrize("depth", [8, 16])
def test_lab_edge_cases(loaded, write_path, depth):
    got = lab_image(loaded, [lab for lab, _ in LAB_TABLE], depth)
    assert got == [rgb for _, rgb in LAB_TABLE]


def _lab_reference(L, a, b):
    L, a, b = L * 100 / 256, a - 128, b - 128
    fy = (L + 16) / 116
    fx, fz = a / 500 + fy, fy - b / 200

    def ratio(f):
        return f ** 3 if f ** 3 > 0.008856 else (f - 16 / 116) / 7.787
    x, y, z = 0.95047 * ratio(fx), 1.0 * ratio(fy), 1.08883 * ratio(fz)
    out = []
    for c in (3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
              0.0557 * x - 0.204 * y + 1.057 * z):
        c = 1.055 * c ** (1 / 2.4) - 0.055 if c > 0.0031308 else 12.92 * c
        wv = c * 256
        out.append(0 if wv < 0 else 255 if wv > 255 else int(wv))
    return tuple(out)


def test_lab_grid_against_reference(loaded):
    triples = [(L, a, b) for L in range(0, 256, 17) for a in range(0, 256, 51)
               for b in range(3, 256, 63)]
    got = lab_image(loaded, triples)
    for lab, rgb in zip(triples, got):
        ref = _lab_reference(*lab)
        # the last digit may differ with the order of floating point operations
        assert all(abs(g - r) <= 1 for g, r in zip(rgb, ref)), (lab, rgb, ref)


def test_lab_decimated_and_rle(loaded):
    planes = [[bytes(t[c] for t, _ in LAB_TABLE) * 2 for _ in range(3)] for c in range(3)]
    im = loaded(build(planes, mode=w.LAB, compression=w.RLE), 1, 1)
    assert im.size == (6, 2)
    assert [im.getpixel((x, 1)) for x in range(6)] == [rgb for _, rgb in LAB_TABLE][::2] * 2


# ---------------------------------------------------------------- Indexed

def test_indexed_palette(loaded, write_path):
    palette = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes(256)
    idx = [bytes([0, 16, 255, 7])]
    im = loaded(w.psd(columns=4, rows=1, channels=1, mode=w.INDEXED, color_data=palette,
                      image=w.raw_image([idx])))
    assert im.mode == "P"
    assert im.tobytes() == bytes([0, 16, 255, 7])
    pal = im.getpalette()
    assert len(pal) == 768
    assert pal[0:3] == [0, 255, 0]
    assert pal[16 * 3:16 * 3 + 3] == [16, 239, 0]
    assert pal[255 * 3:] == [255, 0, 0]
    assert im.convert("RGB").tobytes() == bytes([0, 255, 0, 16, 239, 0, 255, 0, 0, 7, 248, 0])


def test_indexed_without_palette_keeps_pillow_default(loaded):
    im = loaded(w.psd(columns=2, rows=1, channels=1, mode=w.INDEXED,
                      image=w.raw_image([[b"\x03\x04"]])))
    assert im.mode == "P"
    assert im.tobytes() == b"\x03\x04"
    assert im.getpalette() == Image.new("P", (2, 1)).getpalette()


def test_palette_not_applied_to_other_modes(loaded):
    im = loaded(build([P0], mode=w.GRAYSCALE, color_data=bytes(range(256)) * 3))
    assert im.mode == "L" and im.tobytes() == b"".join(P0)


# ---------------------------------------------------------------- write paths

def _docs_for_paths():
    rnd = random.Random(11)
    big = [[bytes(rnd.choice((0, 1, rnd.randrange(256))) for _ in range(37)) for _ in range(23)]
           for _ in range(5)]
    pal = bytes(rnd.randrange(256) for _ in range(768))
    return [
        build(big[:3]), build(big[:3], compression=w.RLE), build(big[:4], mode=w.CMYK),
        build(big, mode=w.CMYK, compression=w.RLE), build(big[:1], mode=w.GRAYSCALE),
        build(big[:1], mode=w.INDEXED, color_data=pal, compression=w.RLE),
        build(big[:3], mode=w.LAB), build(big[:3], mode=w.LAB, compression=w.RLE, version=2),
        build([[[v * 257 for v in row] for row in p] for p in big[:3]], depth=16),
    ]


def test_direct_write_and_fallback_are_identical(sf, opened):
    hook = direct_write_hook(sf)
    if hook is None:
        pytest.skip("module has no _set_direct_write hook")
    for data in _docs_for_paths():
        d = opened(data)
        for skips in [(), (1, 2), (3, 0), (0, 5)]:
            results = []
            for flag in (True, False):
                hook(flag)
                try:
                    im = d.load(*skips)
                finally:
                    hook(True)
                assert im is not None, d.stat()
                results.append((im.mode, im.size, im.tobytes(), im.getpalette()))
            assert results[0] == results[1]


def test_thread_counts_give_identical_pixels(sf, opened):
    if not hasattr(sf, "set_threads"):
        pytest.skip("module has no set_threads")
    rnd = random.Random(5)
    planes = [[bytes(rnd.choice((0, 0, 9, rnd.randrange(256))) for _ in range(300))
               for _ in range(257)] for _ in range(4)]
    docs = [opened(build(planes, mode=w.CMYK, compression=c)) for c in (w.RAW, w.RLE)]
    before = sf.get_threads()
    try:
        results = []
        for n in (1, 0, 2, 7):
            sf.set_threads(n)
            if n:
                assert sf.get_threads() == n
            for d in docs:
                for skips in [(), (2, 3)]:
                    im = d.load(*skips)
                    assert im is not None, d.stat()
                    results.append((n, skips, im.tobytes()))
        expected = interleave([inverted(p) for p in planes])
        for n, skips, data in results:
            if not skips:
                assert data == expected, n
        by_skips = {}
        for n, skips, data in results:
            by_skips.setdefault(skips, set()).add(data)
        assert all(len(v) == 1 for v in by_skips.values())
    finally:
        sf.set_threads(before)


def test_pixel_limit(opened, monkeypatch):
    d = opened(build(gradient(20, 10)))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 99)
    assert d.load() is None
    code, message = d.stat()
    assert code == -1 and "pixel limit" in message
    assert d.load(1, 0).size == (10, 10)  # 100 pixels, within twice the limit


@pytest.mark.parametrize("failing", [False, True])
def test_block_size_setting_is_restored(opened, monkeypatch, failing):
    # A large image is asked for in one memory block; the setting goes back.
    d = opened(w.psd(columns=3000, rows=2000, channels=1, mode=w.GRAYSCALE,
                     image=w.raw_image([[bytes(3000 * 2000)]])))
    before = Image.core.get_block_size()
    if failing:
        def boom(*args, **kwargs):
            raise RuntimeError("no image")
        monkeypatch.setattr(Image, "new", boom)
        assert d.load() is None
    else:
        assert d.load().getextrema() == (0, 0)
    assert Image.core.get_block_size() == before
