"""The crafted files are only as good as the writer: check it against other
PSD readers, used purely as oracles."""

import io
import random

import numpy as np
import pytest
from PIL import Image

import psdwriter as w
from psdwriter import arrays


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
@pytest.mark.parametrize("min_run", [2, 3])
def test_packbits_round_trip_and_limits(row, min_run):
    enc = w.packbits(row, min_run)
    assert _unpackbits(enc) == row
    # no literal or repeat longer than 128 bytes, no repeat shorter than asked
    i = 0
    while i < len(enc):
        n = enc[i]
        assert n != 0x80
        if n > 128:
            assert 257 - n >= min_run
        i += n + 2 if n < 128 else 2


@pytest.mark.parametrize("row,min_run,encoded", [
    (b"\xAA\xAA\xAA\x01\x02\x03", 2, b"\xFE\xAA\x02\x01\x02\x03"),
    (b"\x01\x01\x02", 2, b"\xFF\x01\x00\x02"),
    (b"\x01\x01\x02", 3, b"\x02\x01\x01\x02"),
    (b"\x01\x01\x02\x02\x02", 3, b"\x01\x01\x01\xFE\x02"),
])
def test_packbits_known_encoding(row, min_run, encoded):
    assert w.packbits(row, min_run) == encoded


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


@pytest.mark.parametrize("depth,compression", [
    (8, w.RAW), (16, w.RAW), (32, w.RAW), (8, w.RLE), (16, w.RLE), (8, w.ZIP), (16, w.ZIP),
    (8, w.ZIP_PREDICTION), (16, w.ZIP_PREDICTION),
])
def test_array_image_data_matches_row_writer(depth, compression):
    """The benches' vectorised writer and the tests' row writer give the same
    image data; PackBits only splits runs over 128 bytes differently."""
    rng = np.random.default_rng(3)
    dtype = {8: np.uint8, 16: np.uint16, 32: np.float32}[depth]
    plane = rng.choice(np.array([0, 1, 200, 60000 if depth == 16 else 7], dtype=dtype), (5, 300))
    plane[1, :] = plane[1, 0]            # a run longer than 128 bytes
    plane[2, 10:13] = plane[2, 10]       # a run of at least 3: a repeat
    plane[3, 40:42] = plane[3, 40]       # a run of 2, literal unless it meets more
    rows = [r.astype(r.dtype.newbyteorder(">")).tobytes() for r in plane]
    ours = arrays.image_data(plane, compression)
    if compression != w.RLE:
        assert ours == w.encode_channel(rows, compression, depth)
        return
    data = ours[2 + 2 * len(rows):]
    table = [int.from_bytes(ours[2 + 2 * i:4 + 2 * i], "big") for i in range(len(rows))]
    assert ours[:2] == w.u16(w.RLE) and sum(table) == len(data)
    offsets = np.cumsum([0] + table)
    for i, row in enumerate(rows):
        packed = data[offsets[i]:offsets[i + 1]]
        assert _unpackbits(packed) == row
        if i != 1:
            assert packed == w.packbits(row, min_run=3)


# Widths whose layer info needs a pad: an odd length at 8 bits, one not a
# multiple of 4 in the 'Lr16' block.
@pytest.mark.parametrize("depth,width", [(8, 3), (16, 2)])
def test_padded_layer_info_matches_psd_tools(tmp_path, depth, width):
    """Layer info rounded up as Photoshop rounds it, as the benches write it."""
    psd_tools = pytest.importorskip("psd_tools")
    top = 255 if depth == 8 else 65535
    values = [[top * x // (width - 1) for x in range(width)]]
    chans = {c: w.encode_channel(values, w.RAW, depth) for c in (0, 1, 2)}
    layers = [w.layer(chans, bottom=1, right=width, name=b"odd", blocks=[w.unicode_name("\u00e9")])]
    section = w.layered(layers, depth=depth, padded=True)
    assert section != w.layered(layers, depth=depth)
    data = w.psd(columns=width, rows=1, depth=depth, layers=section,
                 image=w.raw_image([values] * 3, depth=depth))
    doc = psd_tools.PSDImage.open(w.write(tmp_path / "p.psd", data))
    assert [layer.name for layer in doc] == ["\u00e9"]
    assert np.array_equal(np.rint(doc[0].numpy() * top), np.array(values)[..., None].repeat(3, axis=2))
