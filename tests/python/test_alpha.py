"""load(alpha=True): the merged transparency as the last band, in straight
colour whether the file stored it blended over white (Photoshop) or straight
(ImageMagick), through both of Pillow's write paths."""

from pathlib import Path

import pytest
from PIL import Image

import psdwriter as w

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


def over_white(color, alpha):
    return (color * alpha + 255 * (255 - alpha) + 127) // 255


def unblend(stored, alpha):
    if alpha == 0:
        return 0
    return max(0, min(255, round((stored - 255 + alpha) * 255 / alpha)))


def transparent(mode, planes, *, merged=True, compression=w.RAW, color_data=b""):
    """A document whose layer count is negative: the first channel after the
    colours is the merged transparency."""
    rows, columns = len(planes[0]), len(planes[0][0])
    layers = w.layer_and_mask([w.layer_record()], count=-1 if merged else 1)
    return w.psd(columns=columns, rows=rows, channels=len(planes), mode=mode, layers=layers,
                 color_data=color_data, image=w.composite(planes, compression))


ALPHA = [b"\x00\x80\xff", b"\xc8\x28\x01"]
STRAIGHT = [[b"\x10\x20\x30", b"\x40\x50\x60"], [b"\xff\x00\x7f", b"\x01\x02\x03"],
            [b"\x09\x99\xee", b"\x77\x66\x55"]]


def blended(plane):
    return [bytes(255 if a == 0 else over_white(c, a) for c, a in zip(row, arow))
            for row, arow in zip(plane, ALPHA)]


def pixel_list(im):
    return [im.getpixel((x, y)) for y in range(im.height) for x in range(im.width)]


def pixels(planes):
    flat = [b"".join(p) for p in planes]
    return list(zip(*flat))


GRAY_STORED = blended(STRAIGHT[0])
GRAY_LA = bytes(v for s, a in pixels([GRAY_STORED, ALPHA]) for v in (unblend(s, a), a))

MODE_CASES = [
    # psd mode, planes, Pillow mode, tobytes()
    pytest.param(w.GRAYSCALE, [GRAY_STORED, ALPHA], "LA", GRAY_LA, id="gray"),
    pytest.param(w.DUOTONE, [GRAY_STORED, ALPHA], "LA", GRAY_LA, id="duotone"),
    pytest.param(w.INDEXED, [STRAIGHT[0], ALPHA], "PA",
                 bytes(v for p in pixels([STRAIGHT[0], ALPHA]) for v in p), id="indexed-keeps-indices"),
    pytest.param(w.RGB, [blended(p) for p in STRAIGHT] + [ALPHA], "RGBA",
                 bytes(v for p in pixels([blended(q) for q in STRAIGHT] + [ALPHA])
                       for v in [unblend(c, p[3]) for c in p[:3]] + [p[3]]), id="rgb"),
    pytest.param(w.CMYK, [STRAIGHT[0], STRAIGHT[1], STRAIGHT[2], ALPHA, ALPHA], "CMYK", None,
                 id="cmyk-has-no-alpha-mode"),
]


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
@pytest.mark.parametrize("psd_mode,planes,pil_mode,expected", MODE_CASES)
def test_modes_with_alpha(opened, write_path, psd_mode, planes, pil_mode, expected, compression):
    doc = opened(transparent(psd_mode, planes, compression=compression))
    im = doc.load(alpha=True)
    assert im is not None, doc.stat()
    assert im.mode == pil_mode
    assert im.tobytes() == (doc.load().tobytes() if expected is None else expected)
    assert doc.stat() == (0, "No error")


@pytest.mark.parametrize("psd_mode,planes", [
    pytest.param(w.RGB, [blended(p) for p in STRAIGHT] + [ALPHA], id="no-flag"),
    pytest.param(w.RGB, [blended(p) for p in STRAIGHT], id="flag-without-channel"),
])
def test_without_merged_transparency_alpha_is_the_plain_load(opened, write_path, psd_mode, planes):
    doc = opened(transparent(psd_mode, planes, merged=len(planes) == 3))
    plain, alpha = doc.load(), doc.load(alpha=True)
    assert (alpha.mode, alpha.tobytes()) == (plain.mode, plain.tobytes())


@pytest.mark.parametrize("name,source", [
    ("imagemagick_rgba_rle.psd", "straight_rgba.png"),
    ("imagemagick_rgba_raw.psd", "straight_rgba.png"),
    ("imagemagick_la_rle.psd", "straight_la.png"),
])
def test_straight_color_files_keep_their_color(sf, write_path, name, source):
    doc = sf.open(str(FIXTURES / name))
    im = doc.load(alpha=True)
    expected = Image.open(FIXTURES / source)
    assert im.mode == expected.mode
    assert im.tobytes() == expected.tobytes()
    # Stepped loads decide the same way: they pick the same pixels.
    small = doc.load(1, 2, alpha=True)
    assert pixel_list(small) == [expected.getpixel((x, y)) for y in range(0, 5, 3) for x in range(0, 7, 2)]


@pytest.mark.parametrize("skips", [(), (1, 1), (2, 0), (0, 3)])
def test_stepped_and_threaded_alpha_loads_pick_pixels_of_the_full_one(opened, skips):
    columns, rows = 41, 29
    alpha = [bytes((x * 31 + y * 17) % 256 for x in range(columns)) for y in range(rows)]
    colors = [[bytes(over_white((x * 7 + y * c) % 256, alpha[y][x]) for x in range(columns))
                for y in range(rows)] for c in (1, 2, 3)]
    doc = opened(transparent(w.RGB, colors + [alpha], compression=w.RLE))
    full = doc.load(alpha=True, threads=1)
    part = doc.load(*skips, alpha=True, threads=0)
    step_x, step_y = (skips[0] + 1, skips[1] + 1) if skips else (1, 1)
    assert pixel_list(part) == [full.getpixel((x, y)) for y in range(0, rows, step_y)
                                    for x in range(0, columns, step_x)]


def test_alpha_is_keyword_only(opened):
    doc = opened(transparent(w.RGB, [blended(p) for p in STRAIGHT] + [ALPHA]))
    with pytest.raises(TypeError):
        doc.load(0, 0, True)
    with pytest.raises(TypeError):
        doc.load(columnSkip=1, alpha=True)
    assert doc.load(alpha=False).mode == "RGB"


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
def test_load_array_takes_the_stored_channels_whatever_alpha_loads_did(opened, compression):
    """load_array has no alpha: the transparency is one of its stored channels
    and colour stays blended over white; neither load changes the other's result."""
    pytest.importorskip("numpy")
    spot = [b"\x05\x06\x07", b"\x08\x09\x0a"]
    planes = [blended(p) for p in STRAIGHT] + [ALPHA, spot]
    doc = opened(transparent(w.RGB, planes, compression=compression))
    straight = bytes(v for p in pixels(planes[:4]) for v in [unblend(c, p[3]) for c in p[:3]] + [p[3]])
    assert doc.load(alpha=True).tobytes() == straight
    stored = doc.load_array()
    assert stored.shape == (2, 3, 5)
    assert stored.tobytes() == bytes(v for p in pixels(planes) for v in p)
    assert doc.load_array(channels=[3, 0]).tobytes() == bytes(v for p in pixels([ALPHA, planes[0]]) for v in p)
    assert doc.load(alpha=True).tobytes() == straight
    with pytest.raises(TypeError):
        doc.load_array(alpha=True)
