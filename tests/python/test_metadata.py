"""The colour profile and resolution on every loaded image, and the metadata
methods: the data of image resources, the preview, and the facts get_info()
gains. None of them raises on a document's problems."""

import io

import pytest
from PIL import Image

import psdwriter as w

ICC, THUMBNAIL_BGR, THUMBNAIL, VERSION_INFO, XMP = 1039, 1033, 1036, 1057, 1060
NO_RESOURCE = 12


def jpeg(color, size=(6, 4)):
    out = io.BytesIO()
    Image.new("RGB", size, color).save(out, "JPEG", quality=100)
    return out.getvalue()


def thumbnail(data, size=(6, 4), fmt=1):
    return w.thumbnail_data(data, *size, fmt=fmt)


def doc_with(*blocks, **kw):
    return w.psd(resources=blocks, image=w.raw_image([[b"\x10"], [b"\x20"], [b"\x30"]]), **kw)


PROFILE = b"\x00\x00\x01\x00fake profile bytes"


@pytest.mark.parametrize("blocks,icc,dpi", [
    pytest.param([w.resource_block(ICC, PROFILE), w.resolution_block(300, 150)], PROFILE, (300.0, 150.0),
                 id="both"),
    # Photoshop keeps pixels per inch and shows them per centimetre.
    pytest.param([w.resolution_block(72, 72, hres_unit=2, vres_unit=2)], None, (72.0, 72.0), id="cm-display"),
    pytest.param([], None, None, id="neither"),
])
@pytest.mark.parametrize("kwargs", [{}, {"alpha": True}])
def test_images_carry_profile_and_resolution(opened, write_path, blocks, icc, dpi, kwargs):
    doc = opened(doc_with(*blocks))
    for im in (doc.load(**kwargs), doc.load(1, 1, **kwargs)):
        assert im.info.get("icc_profile") == icc
        assert im.info.get("dpi") == dpi
    if dpi:
        resolution = doc.get_info()["resolution"]
        assert dpi == (resolution["h_res"], resolution["v_res"])


def test_resource_methods(opened):
    xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
    doc = opened(doc_with(w.resource_block(XMP, xmp), w.resource_block(ICC, PROFILE),
                          w.resource_block(4000, b"first", name=b"n"), w.resource_block(4000, b"second")))
    assert doc.get_xmp() == xmp
    assert doc.get_icc_profile() == PROFILE
    assert doc.get_resource(4000) == b"first"
    assert doc.get_resource(XMP) == xmp
    assert doc.stat() == (0, "No error")
    for call, text in [(doc.get_thumbnail, "The document has no thumbnail image resource (1036 or 1033)"),
                       (lambda: doc.get_resource(7), "The document has no image resource 7")]:
        assert call() is None
        assert doc.stat() == (NO_RESOURCE, text)


def test_missing_profile_and_xmp_say_so(opened):
    doc = opened(doc_with())
    assert doc.get_icc_profile() is None
    assert doc.stat() == (NO_RESOURCE, "The document has no image resource 1039")
    assert doc.get_xmp() is None
    assert doc.stat() == (NO_RESOURCE, "The document has no image resource 1060")


@pytest.mark.parametrize("arg,error", [(-1, ValueError), (65536, ValueError), ("1039", TypeError)])
def test_get_resource_bad_ids_raise(opened, arg, error):
    with pytest.raises(error):
        opened(doc_with()).get_resource(arg)


@pytest.mark.parametrize("resource,stored,shown", [
    (THUMBNAIL, (200, 40, 10), (200, 40, 10)),
    (THUMBNAIL_BGR, (200, 40, 10), (10, 40, 200)),  # stored blue-green-red
])
def test_thumbnail_jfif(opened, resource, stored, shown):
    doc = opened(doc_with(w.resource_block(resource, thumbnail(jpeg(stored)))))
    im = doc.get_thumbnail()
    assert (im.mode, im.size) == ("RGB", (6, 4))
    assert all(abs(a - b) <= 3 for a, b in zip(im.getpixel((3, 2)), shown))
    assert doc.get_info()["thumbnail_size"] == (6, 4)


def test_thumbnail_raw_rows(opened):
    rows = bytes([1, 2, 3, 4, 5, 6, 0, 0]) * 2  # 2 x 2, rows padded to 8 bytes
    data = w.thumbnail_data(rows, 2, 2, fmt=0, row_bytes=8)
    im = opened(doc_with(w.resource_block(THUMBNAIL, data))).get_thumbnail()
    assert im.tobytes() == bytes([1, 2, 3, 4, 5, 6]) * 2


@pytest.mark.parametrize("data,code", [
    (b"\x00" * 27, 6),                                # shorter than its header
    (thumbnail(b"not a jpeg"), -1),                   # Pillow cannot decode it
    (w.thumbnail_data(b"", 9, 9, fmt=0), -1),         # raw rows missing
])
def test_damaged_thumbnail_returns_none(opened, data, code):
    doc = opened(doc_with(w.resource_block(THUMBNAIL, data)))
    assert doc.get_thumbnail() is None
    assert doc.stat()[0] == code


@pytest.mark.parametrize("blocks,facts", [
    pytest.param([], {"has_composite": None, "has_icc_profile": False, "has_xmp": False,
                      "thumbnail_size": None}, id="none"),
    pytest.param([w.resource_block(VERSION_INFO, b"\x00\x00\x00\x01\x00" + bytes(8)),
                  w.resource_block(ICC, PROFILE), w.resource_block(XMP, b"<x/>"),
                  w.resource_block(THUMBNAIL, thumbnail(jpeg((1, 2, 3)), size=(160, 90)))],
                 {"has_composite": False, "has_icc_profile": True, "has_xmp": True,
                  "thumbnail_size": (160, 90)}, id="all"),
    pytest.param([w.resource_block(VERSION_INFO, b"\x00\x00\x00\x01\x01")], {"has_composite": True},
                 id="real-composite"),
])
def test_info_facts(opened, blocks, facts):
    info = opened(doc_with(*blocks)).get_info()
    assert {k: info[k] for k in facts} == facts


def test_sixteen_bit_layer_count_from_its_layer_block(opened):
    record = w.layer_record()
    block = w.tagged_block(b"Lr16", w.u16(-1) + record, pad=4)
    layers = w.layer_and_mask(global_info=bytes(4) + block)
    doc = opened(w.psd(channels=4, depth=16, layers=layers,
                       image=w.raw_image([[[0xFFFF]], [[0x8000]], [[0x0000]], [[0xFFFF]]], depth=16)))
    info = doc.get_info()
    assert (info["layer_count"], info["has_merged_alpha"]) == (1, True)
    assert doc.load(alpha=True).tobytes() == bytes([0xFF, 0x80, 0x00, 0xFF])
