"""Every layer of every real file that psd-tools reads: names, boxes,
opacity, blend keys, visibility, kinds, the tree, masks, pixels and samples
equal psd-tools' (its channels as stored, without colour management)."""

import json

import numpy as np
import pytest

import psdwriter as w
from conftest import CORPUS

# psd-tools' kinds in ours; an artboard is a group folder with an 'artb' block.
KINDS = {"pixel": "pixel", "group": "group", "artboard": "group", "type": "type", "shape": "shape",
         "smartobject": "smart object", "solidcolorfill": "fill", "gradientfill": "fill", "patternfill": "fill"}


# Corpus files whose layers the module reads wrongly today: each is a strict
# expected failure, so its mark has to go when the fault is fixed.
KNOWN_FAULTS = {}


def _files():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [pytest.param(e["file"], id=e["file"],
                         marks=[pytest.mark.xfail(strict=True, reason=KNOWN_FAULTS[e["file"]])]
                         if e["file"] in KNOWN_FAULTS else [])
            for e in json.loads(path.read_text())["files"] if e["opens"]]


def in_tree_order(records):
    """Our records (bottom first, a group after its contents) in psd-tools'
    order: each group before its contents, group ends left out."""
    children = {}
    for r in records:
        if r["kind"] != "group end":
            children.setdefault(r["parent"], []).append(r)

    def walk(parent):
        for r in children.get(parent, []):
            yield r
            if r["kind"] == "group":
                yield from walk(r["index"])

    return list(walk(None))


def eight_bits(samples, color):
    """Stored samples as a Pillow layer shows them, by the composite's rule:
    16-bit rounded; 32-bit clamped, colour (linear light) sRGB-encoded."""
    if samples.dtype == np.uint8:
        return samples
    if samples.dtype == np.uint16:
        return ((samples.astype(np.int64) * 255 + 32767) // 65535).astype(np.uint8)
    v = np.clip(np.nan_to_num(samples.astype(np.float64), nan=0.0), 0.0, 1.0)
    if color:
        v = np.where(v <= 0.0031308, 12.92 * v, 1.055 * v ** (1 / 2.4) - 0.055)
    return np.floor(v * 255 + 0.5).astype(np.uint8)


def near(ours, theirs):
    """psd-tools brings 16- and 32-bit samples to 8 bits by truncating (the
    high byte, the linear value times 255); a layer rounds them: one level."""
    return np.abs(ours.astype(int) - theirs.astype(int)).max(initial=0) <= 1


def lab_as_srgb(sf, make, channels):
    """Lab bytes as the module converts them: through a composite of them."""
    height, width = channels[0].shape
    data = w.psd(columns=width, rows=height, mode=w.LAB, image=w.raw_image([c.tolist() for c in channels]))
    return np.asarray(sf.open(str(make(data))).load())


@pytest.mark.parametrize("name", _files())
def test_layers_equal_psd_tools(sf, make, name):
    psd_tools = pytest.importorskip("psd_tools")
    path = CORPUS / name
    try:
        oracle = psd_tools.PSDImage.open(path)
        theirs = list(oracle.descendants())
    except Exception:
        pytest.skip("psd-tools does not read it")
    doc = sf.open(str(path))
    records = doc.get_layers()
    assert doc.get_info()["layer_count"] == len(records)
    ours = in_tree_order(records)
    assert len(ours) == len(theirs)
    position = {id(t): k for k, t in enumerate(theirs)}
    for o, t in zip(ours, theirs):
        where = f"{name}: layer {o['index']} {o['name']!r}"
        assert o["name"] == t.name, where
        assert o["kind"] == KINDS.get(t.kind, "adjustment"), where
        # The record's clipping flag: psd-tools' own clipping leaves groups
        # out, though Photoshop clips a group to the layer below too.
        clipped = t.low_level.clipping != 0
        assert (o["opacity"], o["visible"], o["clipping"]) == (t.opacity, t.visible, clipped), where
        assert o["blend_mode"].encode("latin-1") == t.blend_mode.value, where
        parent = None if t.parent is oracle else ours[position[id(t.parent)]]["index"]
        assert o["parent"] == parent, where
        assert (o["mask"] is not None) == t.has_mask(), where
        if o["mask"] is not None and t.has_mask():
            assert o["mask"]["bbox"] == tuple(t.mask.bbox), where
            mask = doc.load_layer(o["index"], mask=True)
            theirs_mask = t.mask.topil()
            if theirs_mask is None:
                assert mask.width * mask.height == 0, where
            else:
                assert np.array_equal(np.asarray(mask), np.asarray(theirs_mask)), where
        left, top, right, bottom = o["bbox"]
        if o["kind"] in ("group", "fill", "shape") and (right <= left or bottom <= top):
            # Photoshop stores no pixels here; psd-tools makes a box up (the
            # visible contents', the canvas, the artboard's, the vector
            # path's): the record's own box is what we report, and load_layer
            # gives no pixels.
            record = t.low_level
            assert o["bbox"] == (record.left, record.top, record.right, record.bottom), where
            assert doc.load_layer(o["index"]).size in ((0, 0), (right - left, 0), (0, bottom - top))
            continue
        assert o["bbox"] == tuple(t.bbox), where

        image = doc.load_layer(o["index"])
        assert image is not None, (where, doc.stat())
        if image.width * image.height == 0:
            assert t.topil() is None, where
            continue
        # The samples as stored, against psd-tools' numpy() (fractions of the
        # stored range; it leaves out a transparency the layer does not store).
        every = doc.load_layer_array(o["index"])
        fractions = t.numpy()
        samples = every[..., :fractions.shape[-1]]
        if samples.dtype == np.float32:
            assert np.array_equal(samples, fractions), where
        else:
            assert np.array_equal(samples, np.rint(fractions * np.iinfo(samples.dtype).max)), where
        deep = every.dtype != np.uint8

        pixels = np.asarray(image).reshape(image.height, image.width, -1)
        stored = [c["id"] for c in o["channels"]]
        color = {"RGBA": [0, 1, 2], "LA": [0], "CMYK": [0, 1, 2, 3]}[image.mode]
        bands = [(band, cid) for band, cid in enumerate(color) if cid in stored]
        if image.mode != "CMYK" and -1 in stored:
            bands.append((pixels.shape[-1] - 1, -1))
        channel = {cid: np.asarray(t.topil(channel=cid, apply_icc=False)) for _, cid in bands}
        if doc.get_info()["color_mode_name"] == "Lab" and len(channel) >= 3:
            want = lab_as_srgb(sf, make, [channel[0], channel[1], channel[2]])
            assert np.array_equal(pixels[..., :3], want), where
            bands = [(b, c) for b, c in bands if c == -1]
        for band, cid in bands:
            got = pixels[..., band]
            if image.mode == "CMYK":
                got = 255 - got  # the file stores 0 for full ink
            if not deep:
                assert np.array_equal(got, channel[cid]), (where, cid)
                continue
            # The layer's samples (equal to psd-tools' above) by the rule;
            # psd-tools' own 8 bits are linear at 32 bits, so only its
            # transparency is compared there.
            stored = every[..., len(color) if cid == -1 else cid]
            assert np.array_equal(got, eight_bits(stored, cid != -1)), (where, cid)
            if every.dtype == np.uint16 or cid == -1:
                assert near(got, channel[cid]), (where, cid)
