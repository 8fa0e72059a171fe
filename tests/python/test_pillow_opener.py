"""`Image.open` through stratafile after `register_pillow()`: the composite
as `load()` gives it, Pillow's own PSD plugin's layer conventions, draft,
laziness and the file's release."""

import io
import json
import os

import numpy as np
import pytest
from PIL import Image, PsdImagePlugin, UnidentifiedImageError

import psdwriter as w
import stratafile
from conftest import CORPUS
from stratafile.pillow_opener import StratafileImageFile

stratafile.register_pillow()


def _corpus():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [pytest.param(e, id=e["file"]) for e in json.loads(path.read_text())["files"] if e["opens"]]


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def gradient(columns, rows, k):
    return bytes((x * 7 + y * 3 + k) & 0xFF for y in range(rows) for x in range(columns))


def rgb_document(columns, rows, **kw):
    planes = [gradient(columns, rows, k) for k in range(3)]
    return w.psd(columns=columns, rows=rows, image=w.raw_image(planes), **kw)


@pytest.mark.parametrize("entry", _corpus())
def test_composite_as_load_gives_it(entry):
    path = str(CORPUS / entry["file"])
    doc = stratafile.open(path)
    info = doc.get_info()
    im = Image.open(path)
    assert isinstance(im, StratafileImageFile) and im.format == "PSD"
    assert im.size == doc.get_size()
    promised = im.mode
    if entry["load_code"] not in (0, 11):
        # The reader's code and text reach the caller, at load and not before.
        with pytest.raises(OSError, match=f"error {entry['load_code']}: "):
            im.load()
        return
    im.load()
    assert im.mode == promised  # the mode told at open is the mode decoded
    if info["has_composite"] is False and info["layer_count"] > 0:
        expected = doc.render(alpha=False)
    elif info["depth"] == 16 and info["color_mode"] == 1:
        assert im.mode == "I;16"
        high = (np.asarray(doc.load_array(channels=[0]))[..., 0] >> 8).astype(np.uint8)
        assert np.array_equal(high, np.asarray(doc.load()))
        return
    elif entry["load_code"] == 11:
        expected = doc.load(depth=8)
    else:
        expected = doc.load()
    assert (im.mode, im.size) == (expected.mode, expected.size)
    assert im.tobytes() == expected.tobytes()
    if im.mode == "P":
        assert im.getpalette() == expected.getpalette()
    assert im.info.get("icc_profile") == (None if info["color_mode"] == 9 else doc.get_icc_profile())


def _pillow_plugin(path):
    try:
        theirs = PsdImagePlugin.PsdImageFile(path)
        return theirs, theirs.n_frames
    except Exception:  # noqa: BLE001 - their reader fails on some of these files
        return None, None


# Where Pillow's plugin puts the channel stored k-th: band k of its layer
# frames, whatever the channel's id (it stores transparency first).
_BAND_OF_ID = {0: 0, 1: 1, 2: 2, -1: 3}


@pytest.mark.parametrize("entry", _corpus())
def test_layers_as_pillows_plugin_shows_them(entry):
    path = str(CORPUS / entry["file"])
    theirs, count = _pillow_plugin(path)
    ours = Image.open(path)
    records = ours.stratafile.get_layers()
    info = ours.stratafile.get_info()
    assert ours.n_frames == len(ours.layers) == len(records)
    assert ours.is_animated == (len(records) > 1)
    if theirs is None or count != len(records):
        pytest.skip("Pillow's plugin does not read every layer record of this file")
    assert [layer[2] for layer in ours.layers] == [layer[2] for layer in theirs.layers]
    # Pillow's plugin names the Grayscale layers' mode "".
    assert all(b[1] in ("", a[1]) for a, b in zip(ours.layers, theirs.layers))
    for n, record in enumerate(records, start=1):
        ours.seek(n)
        assert ours.tell() == n
        assert (ours.mode, ours.size) == (ours.layers[n - 1][1], ours.size)
        ours.load()
        assert ours.size == ours.stratafile.get_size()  # layers sit on the document's canvas
        ids = [c["id"] for c in record["channels"]]
        left, top, right, bottom = record["bbox"]
        width, height = ours.size
        if (set(ids) - set(_BAND_OF_ID) or right <= left or bottom <= top or left < 0 or top < 0
                or right > width or bottom > height or ours.mode not in ("RGB", "RGBA")
                or len(theirs.layers[n - 1][3]) != len(ids) or info["color_mode"] != 3):
            continue  # where their plugin does not read every channel (or reads Lab as RGB)
        # Pillow's first seek to frame 1 stays on the composite: come from frame 2.
        if n == 1 and count < 2:
            continue
        theirs.seek(2 if n == 1 else 1)
        theirs.seek(n)
        try:
            theirs.load()
        except (OSError, ValueError):  # their plugin fails on some layers
            continue
        got = np.asarray(ours)
        stored = np.asarray(theirs)
        for k, channel in enumerate(ids):
            band = _BAND_OF_ID[channel]
            assert np.array_equal(got[top:bottom, left:right, band], stored[top:bottom, left:right, k]), (n, channel)
        assert not got[:top].any() and not got[bottom:].any()
    ours.seek(0)
    assert ours.tell() == 0 and ours.size == ours.stratafile.get_size()


VERSION_INFO = 1057


@pytest.mark.parametrize("has_composite", [True, False])
def test_gray16_is_i16_unless_composed(make, has_composite):
    values = [0, 255, 256, 65535]
    plane = b"".join(v.to_bytes(2, "big") for v in values)
    layer = w.layer({-1: w.raw_data(b"\xff\xff" * 4), 0: w.raw_data(plane)}, right=4, bottom=1, name=b"L")
    resources = [w.resource_block(VERSION_INFO, b"\x00\x00\x00\x01" + bytes([has_composite]) + bytes(8))]
    data = w.psd(columns=4, rows=1, channels=1, depth=16, mode=w.GRAYSCALE, resources=resources,
                 layers=w.layered([layer], depth=16), image=w.raw_image([[values]], depth=16))
    im = Image.open(make(data))
    promised = im.mode
    im.load()
    assert im.mode == promised
    if has_composite:
        assert im.mode == "I;16" and [im.getpixel((x, 0)) for x in range(4)] == values
    else:
        assert im.mode == "L" and im.tobytes() == stratafile.open(im.filename).render(alpha=False).tobytes()


def test_seek_bounds_and_return_to_the_composite(make):
    planes = [gradient(4, 4, k) for k in range(3)]
    opaque = w.layer({0: w.raw_data(planes[0]), 1: w.raw_data(planes[1]), 2: w.raw_data(planes[2])},
                     right=4, bottom=4, name=b"opaque")
    group_end = w.layer({}, right=0, bottom=0, name=b"</Layer group>")
    data = w.psd(columns=4, rows=4, layers=w.layered([opaque, group_end]), image=w.raw_image(planes))
    im = Image.open(make(data))
    assert im.n_frames == 2 and im.tell() == 0
    assert [layer[:3] for layer in im.layers] == [("opaque", "RGB", (0, 0, 4, 4)), ("</Layer group>", "RGB", (0, 0, 0, 0))]
    im.seek(2)
    assert im.tile == []  # nothing stored: a blank canvas
    assert not np.asarray(im).any()
    im.seek(1)
    assert im.mode == "RGB" and im.getpixel((1, 0)) == (7, 8, 9)
    with pytest.raises(EOFError):
        im.seek(3)
    with pytest.raises(EOFError):
        im.seek(-1)
    im.seek(0)
    composite = stratafile.open(im.filename).load()
    assert im.tobytes() == composite.tobytes()


def test_psb_and_file_objects(make):
    data = rgb_document(9, 5, version=2)
    path = make(data, "doc.psb")
    expected = stratafile.open(str(path)).load().tobytes()
    with Image.open(path) as im:
        assert (im.format, im.size) == ("PSD", (9, 5))
        assert im.tobytes() == expected
    # A file object without a name the reader could open goes through a copy.
    with Image.open(io.BytesIO(data)) as im:
        assert im.tobytes() == expected


def test_info_carries_profile_and_resolution(make):
    profile = bytes(range(256)) * 2
    resources = [w.resolution_block(300.0, 150.0), w.resource_block(1039, profile)]
    im = Image.open(make(rgb_document(3, 2, resources=resources)))
    assert im.info["dpi"] == (300.0, 150.0)
    assert im.info["icc_profile"] == profile
    centimetres = [w.resolution_block(100.0, 100.0, hres_unit=2, vres_unit=2)]
    assert Image.open(make(rgb_document(3, 2, resources=centimetres))).info["dpi"] == pytest.approx((254.0, 254.0))


def test_draft_shrinks_the_decode(make):
    path = make(rgb_document(600, 400))
    doc = stratafile.open(str(path))
    im = Image.open(path)
    assert im.draft(None, (100, 100)) == ("RGB", (0, 0, 150.0, 100.0))
    assert im.size == (150, 100)
    assert im.tobytes() == doc.load(3, 3).tobytes()
    # A step that does not divide the size: the last column and row are partial.
    im = Image.open(path)
    assert im.draft("RGB", (170, 170)) == ("RGB", (0, 0, 600 / 2, 400 / 2))
    im = Image.open(path)
    assert im.draft(None, (250, 150))[1] == (0, 0, 300.0, 200.0)
    im.load()
    assert im.draft(None, (10, 10)) is None  # decoded already
    im = Image.open(path)
    im.thumbnail((64, 64))
    assert im.size == (64, 43)
    full = doc.load()
    full.thumbnail((64, 64))
    # Decimated to at least twice the size first: close to the full decode's thumbnail.
    assert np.abs(np.asarray(im, dtype=int) - np.asarray(full, dtype=int)).mean() < 2


def test_nothing_decoded_before_load_and_close_releases(make):
    damaged = w.psd(columns=8, rows=8, image=b"\x00\x07" + bytes(192))  # compression 7: unknown
    path = make(damaged)
    before = open_fds()
    im = Image.open(path)
    assert im.tile and im.stratafile is not None  # opened, undecoded: no error yet
    with pytest.raises(OSError, match="error 5: Compression mode unknown"):
        im.load()
    im.close()
    assert im.stratafile is None and open_fds() == before
    with Image.open(make(rgb_document(8, 8))) as im:
        im.load()
    assert im.stratafile is None and open_fds() == before
    with Image.open(io.BytesIO(rgb_document(8, 8))) as im:
        pass
    assert open_fds() == before


def test_unreadable_documents_are_unidentified(make):
    with pytest.raises(UnidentifiedImageError, match="stratafile"):
        Image.open(make(w.header(columns=4, rows=4)[:20] + bytes(4)))
    # Not PSD at all: Pillow's usual message, no other plugin disturbed.
    with pytest.raises(UnidentifiedImageError):
        Image.open(make(b"not a document at all", "x.psd"))
    buffer = io.BytesIO()
    Image.new("RGB", (2, 2)).save(buffer, "PNG")
    assert Image.open(io.BytesIO(buffer.getvalue())).format == "PNG"


def test_registration_takes_precedence_and_keeps_the_name(make):
    stratafile.register_pillow()  # again: no second entry
    assert Image.ID.count("PSD") == 1
    assert Image.OPEN["PSD"][0] is StratafileImageFile
    assert Image.EXTENSION[".psb"] == "PSD"
    assert Image.open(make(rgb_document(2, 2))).format == "PSD"
