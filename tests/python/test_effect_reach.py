"""Layer effects at Photoshop's largest reach: the documents kept in
tests/regressions (one per effect kind) render at once, and where the picture
stops changing past a reach, a document asking for more gives the picture of
that reach; an effect too large for the render's bound on a layer's planes is
noted and left out, the render goes on."""

import re
import struct
import time
from pathlib import Path

import pytest

import psdwriter as w

ROOT = Path(__file__).resolve().parents[2]
REGRESSIONS = ROOT / "tests" / "regressions"
CORPUS = ROOT / ".." / "shared" / "corpus"

LARGEST = ["render_inner_shadow_far_past_small_layer", "render_inner_shadow_largest_reach",
           "render_drop_shadow_largest_reach", "render_outer_glow_largest_reach",
           "render_inner_glow_largest_reach", "render_stroke_largest_reach",
           "render_color_overlay_over_small_layer", "render_gradient_overlay_largest_scale",
           "render_pattern_overlay_largest_scale"]


def rendered(sf, path, skip=0):
    d = sf.open(path)
    start = time.perf_counter()
    im = d.render(skip, skip)
    return im, d.render_notes(), time.perf_counter() - start


@pytest.mark.parametrize("name", LARGEST)
def test_each_effect_at_its_largest_reach_renders_at_once(sf, name):
    # Before effects were bounded by what they can change, the inner shadow
    # moved 30,000 pixels took minutes and 18 GB.
    for skip in (0, 1):
        im, notes, seconds = rendered(sf, REGRESSIONS / name, skip)
        assert im is not None and notes == []
        assert seconds < 10, f"{name}: {seconds:.1f} s"


def with_value(data, old, new, after=b""):
    """`data` with each stored double `old` (the first after `after`, when
    given, in each effect of that key) changed to `new`."""
    if not after:
        assert data.count(struct.pack(">d", old)) == 1
        return data.replace(struct.pack(">d", old), struct.pack(">d", new))
    out, count = bytearray(data), 0
    for m in re.finditer(re.escape(after), data):
        at = data.find(struct.pack(">d", old), m.end(), m.end() + 600)
        if at >= 0 and data.rfind(b"DrSh", m.end(), at) < 0:
            out[at:at + 8] = struct.pack(">d", new)
            count += 1
    assert count
    return bytes(out)


# The documents of Photoshop's largest reach against the same with a reach
# past which nothing changes on their 8 x 8 canvas: an inner shadow moved
# past its 4 x 4 shape (and its blur) covers all of it; a drop shadow moved
# past the canvas (and its blur) leaves it; an outside stroke of 10 pixels
# already covers the whole canvas.
@pytest.mark.parametrize("name, far, near", [
    ("render_inner_shadow_far_past_small_layer", 30000, 100),
    ("render_inner_shadow_largest_reach", 30000, 1000),
    ("render_drop_shadow_largest_reach", 30000, 1000),
    ("render_stroke_largest_reach", 250, 10),
])
def test_past_where_the_picture_stops_changing_it_is_that_reachs(sf, tmp_path, name, far, near):
    data = (REGRESSIONS / name).read_bytes()
    reached = w.write(tmp_path / "near.psd", with_value(data, far, near))
    im, notes, _ = rendered(sf, REGRESSIONS / name)
    at_reach, _, _ = rendered(sf, reached)
    assert notes == [] and im.tobytes() == at_reach.tobytes()
    # The effect is drawn: over the layer (its red is 200; the inner shadow
    # multiplies it by black at 75%) or round it (at 75%).
    inside, outside = im.getpixel((3, 3)), im.getpixel((0, 0))
    if "inner_shadow" in name:
        assert inside[0] < 200 * 0.3
    elif "stroke" in name:
        assert outside[3] == round(255 * 0.75)
    else:
        assert outside[3] == 0  # the shadow has left the canvas


def test_a_real_documents_inner_shadow_moved_far(sf, tmp_path):
    # The corpus's inner shadow (41 pixels, angle 90, on a 48-pixel-high
    # layer) moved 30,000 pixels down gives what 200 gives: the shape is all
    # shadow either way.
    source = CORPUS / "layer_effects.psd"
    if not source.is_file():
        pytest.skip("the shared corpus is not beside the project")
    data = source.read_bytes()
    far = w.write(tmp_path / "far.psd", with_value(data, 18, 30000, after=b"IrSh"))
    near = w.write(tmp_path / "near.psd", with_value(data, 18, 200, after=b"IrSh"))
    im, notes, seconds = rendered(sf, far)
    assert seconds < 10
    assert im.tobytes() == rendered(sf, near)[0].tobytes()
    assert im.tobytes() != rendered(sf, source)[0].tobytes()
    assert [n for n in notes if "shadow" in n["reason"]] == []


def test_an_effect_over_the_plane_bound_is_noted_not_failed(sf, tmp_path):
    # A 2000 x 2000 layer's largest outer glow works over its box grown by
    # its reach: past the render's bound on a layer's planes (64 MB here).
    side = 2000
    chans = {c: w.encode_channel([[255] * side] * side, w.RLE) for c in (w.TRANSPARENCY, 0, 1, 2)}
    glow = {b"enab": w.desc_bool(True), b"present": w.desc_bool(True), b"Md  ": w.desc_enum(b"BlnM", b"norm"),
            b"Opct": w.desc_unit(b"#Prc", 100), b"Clr ": w.desc_rgb(0, 0, 0),
            b"Ckmt": w.desc_unit(b"#Prc", 50), b"blur": w.desc_unit(b"#Pxl", 250)}
    block = w.effects_block({b"masterFXSwitch": w.desc_bool(True), b"OrGl": w.desc_obj(b"OrGl", glow)})
    layers = w.layered([w.layer(chans, bottom=side, right=side, blocks=[block])])
    path = w.write(tmp_path / "big.psd", w.psd(columns=side, rows=side, layers=layers,
                                               image=w.composite([[[0] * side] * side] * 3, w.RLE)))
    im, notes, _ = rendered(sf, path)
    assert [(n["index"], n["kind"]) for n in notes] == [(0, "stored pixels only")]
    assert "outer glow is not drawn" in notes[0]["reason"]
    assert im.getpixel((5, 5)) == (255, 255, 255, 255)
    # Reduced, the render samples rows and columns across all of it: the
    # same work, left out the same way.
    assert rendered(sf, path, 3)[1] == notes
