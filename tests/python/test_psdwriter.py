"""The crafted files are only as good as the writer: check it against other
PSD readers, used purely as oracles."""

import io
import random

import pytest
from PIL import Image

import psdwriter as w


def _unpackbits(data: bytes) -> bytes:
    out, i = bytearray(), 0
    while i < len(data):
        n = data[i]
        if n < 128:
            out += data[i + 1:i + 2 + n]
            i += n + 2
        elif n > 128:
            out += data[i + 1:i + 2] * (257 - n)
            i += 2
        else:
            i += 1
    return bytes(out)


@pytest.mark.parametrize("row", [
    b"", b"\x05", b"\x05\x05", b"abc", b"aab", b"abb", b"\x00" * 128, b"\x00" * 129,
    b"\x07" * 300, bytes(range(200)), bytes(range(130)) + b"\x09" * 3 + b"xy",
])
def test_packbits_round_trip_and_limits(row):
    enc = w.packbits(row)
    assert _unpackbits(enc) == row
    # no literal or repeat longer than 128 bytes
    i = 0
    while i < len(enc):
        n = enc[i]
        assert n != 0x80
        i += n + 2 if n < 128 else 2


def test_packbits_known_encoding():
    assert w.packbits(b"\xAA\xAA\xAA\x01\x02\x03") == b"\xFE\xAA\x02\x01\x02\x03"


def test_resource_block_padding():
    # name length byte + name + pad is even; odd data is padded
    assert len(w.resource_block(1000, b"", name=b"")) == 12
    assert len(w.resource_block(1000, b"", name=b"a")) == 12
    assert len(w.resource_block(1000, b"", name=b"ab")) == 14
    assert len(w.resource_block(1000, b"abcde")) == 12 + 6
    assert len(w.resource_block(1000, b"abcd")) == 12 + 4


def _planes(im):
    return [w.split_rows(band.tobytes(), im.width) for band in im.split()]


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
@pytest.mark.parametrize("mode,psd_mode", [("RGB", w.RGB), ("L", w.GRAYSCALE), ("CMYK", w.CMYK)])
def test_composite_matches_pillow(mode, psd_mode, compression):
    rnd = random.Random(7)
    width, height = 13, 5
    bands = len(mode)
    im = Image.frombytes(mode, (width, height),
                         bytes(rnd.choice((0, 9, 200, rnd.randrange(256)))
                               for _ in range(width * height * bands)))
    planes = _planes(im)
    if mode == "CMYK":
        planes = [[bytes(255 - v for v in row) for row in p] for p in planes]
    data = w.psd(columns=width, rows=height, channels=bands, mode=psd_mode,
                 resources=[w.resolution_block(), w.resource_block(1000, b"abc", name=b"nm")],
                 image=w.composite(planes, compression))
    got = Image.open(io.BytesIO(data))
    assert (got.mode, got.size) == (mode, (width, height))
    assert got.tobytes() == im.tobytes()


def test_indexed_palette_matches_pillow():
    colors = [(i, 255 - i, i // 2) for i in range(256)]
    idx = bytes(range(0, 240, 12))
    data = w.psd(columns=5, rows=4, channels=1, mode=w.INDEXED,
                 color_data=w.planar_palette(colors),
                 image=w.composite([w.split_rows(idx, 5)], w.RLE))
    got = Image.open(io.BytesIO(data))
    assert got.mode == "P"
    assert got.tobytes() == idx
    assert got.getpalette()[:768] == [c for rgb in colors for c in rgb]


def test_layers_are_read_by_pillow():
    recs = [w.layer_record(bottom=1, right=1, channels=[(0, 3), (1, 3), (2, 3)],
                           extra=w.layer_extra(name=b"abc")),
            w.layer_record(bottom=1, right=1, channels=[(-1, 3), (0, 3), (1, 3), (2, 3)],
                           extra=w.layer_extra(name=b"x"))]
    data = w.psd(layers=w.layer_and_mask(recs, count=-2, channel_data=b"\0\0\x80" * 7),
                 image=w.raw_image([[b"\x10"], [b"\x20"], [b"\x30"]]))
    got = Image.open(io.BytesIO(data))
    assert got.tobytes() == b"\x10\x20\x30"
    assert len(got.layers) == 2


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
@pytest.mark.parametrize("psb", [False, True])
def test_layers_and_psb_match_psd_tools(tmp_path, psb, compression):
    psd_tools = pytest.importorskip("psd_tools")
    rec = w.layer_record(bottom=2, right=3, channels=[(0, 8), (1, 8), (2, 8)],
                         extra=w.layer_extra(name=b"layer"), psb=psb)
    planes = [[b"\x01\x02\x03", b"\x04\x05\x06"], [b"\x11\x12\x13", b"\x14\x15\x16"],
              [b"\x21\x22\x23", b"\x24\x25\x26"]]
    data = w.psd(columns=3, rows=2, version=2 if psb else 1,
                 resources=[w.iptc_block([(2, 25, b"k")])],
                 layers=w.layer_and_mask([rec], channel_data=(b"\0\0" + b"\x40" * 6) * 3, psb=psb),
                 image=w.composite(planes, compression, psb=psb))
    path = w.write(tmp_path / "t.psd", data)
    doc = psd_tools.PSDImage.open(path)
    assert doc.version == (2 if psb else 1)
    assert [layer.name for layer in doc] == ["layer"]
    assert doc.topil().tobytes() == bytes.fromhex("011121021222031323041424051525061626")


def test_sixteen_bit_matches_psd_tools(tmp_path):
    psd_tools = pytest.importorskip("psd_tools")
    data = w.psd(columns=2, rows=1, channels=1, depth=16, mode=w.GRAYSCALE,
                 image=w.raw_image([[[0x1234, 0xFF01]]], depth=16))
    doc = psd_tools.PSDImage.open(w.write(tmp_path / "g.psd", data))
    assert doc.depth == 16
    assert [round(v * 65535) for v in doc.numpy().ravel()] == [0x1234, 0xFF01]


def test_section_offsets():
    data = w.psd(columns=2, rows=2, resources=[w.resource_block(1000, b"abc")],
                 color_data=b"xy", image=b"\0\0")
    off = w.section_offsets(data)
    assert off == {"color": 26, "resources": 32, "layers": 32 + 4 + 12 + 4,
                   "image": 32 + 4 + 16 + 4}
    assert data[off["image"]:] == b"\0\0"
