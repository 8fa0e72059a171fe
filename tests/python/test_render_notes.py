"""render_notes() names what of each shown layer render() leaves out: its
advanced blending, its vector shape and stroke, a group's own fill and
effects. A layer drawn fully has no note; each reason is noted once."""

import pytest

import psdwriter as w
from test_render import FULL, UM, doc, effect, effects, solid, stroke_effect

PARTLY, SKIPPED = "stored pixels only", "skipped"
FULL_RANGE = bytes([0, 0, 255, 255])
DEFAULT_RANGES = FULL_RANGE * 8  # composite grey and three channels, source and destination


def flag(key, value):
    return w.tagged_block(key, bytes([value, 0, 0, 0]))


def overlay():
    return effects((b"SoFi", effect(b"SoFi", **{"Clr ": w.desc_rgb(0, 0, 255)})))


SOCO = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(30, 60, 90)}))
VMSK = w.tagged_block(b"vmsk", w.u32(3) + w.u32(0))
# A path that starts filled: the whole canvas.
VMSK_ALL = w.tagged_block(b"vmsk", w.u32(3) + w.u32(0) + w.u16(8) + w.u16(1) + bytes(22))
VMSK_V2 = w.tagged_block(b"vmsk", w.u32(2) + w.u32(0))
VSCG_BAD = w.tagged_block(b"vscg", b"SoCo" + bytes(4))


def artboard(background):
    return w.tagged_block(b"artb", w.descriptor(b"artboard", {b"artboardBackgroundType": w.desc_long(background)}))


def vstk(on):
    return w.tagged_block(b"vstk", w.descriptor(b"strokeStyle", {b"strokeEnabled": w.desc_bool(on)}))


def masked(*blocks):
    mask = w.mask_data(top=0, left=0, bottom=3, right=4, default_color=0)
    top, left, bottom, right = FULL
    chans = {w.TRANSPARENCY: w.encode_channel([[255] * 4] * 3), UM: w.encode_channel([[255] * 4] * 3)}
    for c in range(3):
        chans[c] = w.encode_channel([[50] * 4] * 3)
    return w.layer(chans, top=top, left=left, bottom=bottom, right=right, mask=mask, blocks=list(blocks))


def masked_fill(*blocks):
    mask = w.mask_data(top=0, left=0, bottom=3, right=4, default_color=0)
    return w.layer({UM: w.encode_channel([[255] * 4] * 3)}, bottom=0, right=0, mask=mask, blocks=list(blocks))


def group(children, *, blocks=(), blend=b"pass", **kw):
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, name=b"g", blocks=[w.section_divider(1, blend), *blocks], **kw)
    return [end, *children, head]


BASE = solid(FULL, (200, 200, 200))


def top(**kw):
    return solid(FULL, (10, 20, 30), **kw)


# (layers bottom first, the layer noted, its notes as (kind, reason))
CASES = {
    # A layer's own knockout is drawn; a group's, or a clipped layer's, is not.
    "shallow knockout of a group": (group([top()], blocks=[flag(b"knko", 1)]), 2,
                                    {(PARTLY, "its shallow knockout is not applied")}),
    "deep knockout of a clipped layer": ([BASE, top(clipping=1, blocks=[flag(b"knko", 2)])], 1,
                                         {(PARTLY, "its deep knockout is not applied")}),
    "dissolve": ([BASE, top(blend_key=b"diss", opacity=128)], 1,
                 {(PARTLY, "dissolve is drawn as a fade by its opacity, without Photoshop's pattern of kept pixels")}),
    "transparency shapes off, inner effects": (
        [BASE, top(blocks=[effects((b"FrFX", stroke_effect(b"InsF", 1))), flag(b"tsly", 0)])], 1,
        {(PARTLY, "'transparency shapes layer' off is not applied to its inner effects")}),
    # Drawn on layers with stored pixels; a fill's is not.
    "layer mask hides effects, on a fill": ([BASE, masked_fill(SOCO, overlay(), flag(b"lmgm", 1))], 1,
                                            {(PARTLY, "'layer mask hides effects' is not applied")}),
    # A shape's stored pixels are cut by its path already.
    "vector mask hides effects, on a shape": ([BASE, top(blocks=[SOCO, overlay(), VMSK, flag(b"vmgm", 1)])], 1,
                                              {(PARTLY, "'vector mask hides effects' is not applied")}),
    "shape without a fill that reads": ([BASE, w.layer({}, bottom=0, right=0, blocks=[VSCG_BAD, VMSK])], 1,
                                        {(SKIPPED, "a shape without stored pixels whose fill does not read")}),
    # The group draws nothing, so nothing of it is drawn: still noted.
    "vector mask that does not read, in a group": ([BASE, *group([top(blocks=[VMSK_V2])], blend=b"norm")], 2,
                                                   {(PARTLY, "its vector mask does not read: not applied")}),
    # Its stroke is drawn from its path (test_shape_strokes); this one names no paint.
    "shape stroke without pixels": ([BASE, w.layer({}, bottom=0, right=0, blocks=[SOCO, VMSK_ALL, vstk(True)])], 1,
                                    {(SKIPPED, "its shape stroke is not drawn: it names no paint")}),
    "older effects only": ([BASE, top(blocks=[w.tagged_block(b"lrFX", bytes(4))])], 1,
                           {(PARTLY, "its effects, stored only in the older 'lrFX' block, are not drawn")}),
    "group effects not drawn": ([BASE, *group([top()], blocks=[effects((b"OrGl", effect(b"OrGl")))])], 3,
                                {(PARTLY, "effects not drawn: outer glow")}),
    "transparency shapes off, group overlays": ([BASE, *group([top()], blocks=[overlay(), flag(b"tsly", 0)])], 3,
                                                {(PARTLY, "'transparency shapes layer' off is not applied to a "
                                                          "group's overlays")}),
    "group vector mask that does not read": ([BASE, *group([top()], blocks=[VMSK_V2])], 3,
                                             {(PARTLY, "its vector mask does not read: not applied")}),
    "artboard background": ([BASE, *group([top()], blocks=[artboard(1)])], 3,
                            {(PARTLY, "an artboard's background is not drawn")}),
    "clipped group": ([BASE, *group([top()], clipping=1)], 3, {(PARTLY, "a clipped group is drawn unclipped")}),
}


@pytest.mark.parametrize("layers, index, expected", CASES.values(), ids=CASES.keys())
def test_what_is_left_out_is_noted_once(opened, layers, index, expected):
    d = opened(doc(layers))
    assert d.render() is not None, d.stat()
    notes = d.render_notes()
    assert {n["index"] for n in notes} == {index}
    got = [(n["kind"], n["reason"]) for n in notes]
    assert len(got) == len(set(got)) and set(got) == expected
    # The same notes on every render, and none for a layer left out.
    d.render()
    assert [(n["kind"], n["reason"]) for n in d.render_notes()] == got
    d.render(hidden=[index])
    assert d.render_notes() == []


@pytest.mark.parametrize("mode, channels, layers", [
    # Settings at Photoshop's defaults, written out.
    (w.RGB, 3, [top(ranges=DEFAULT_RANGES, blocks=[flag(b"knko", 0), flag(b"clbl", 1), flag(b"tsly", 1),
                                                   flag(b"infx", 0), vstk(False)])]),
    # The effect switches mean nothing without effects.
    (w.RGB, 3, [top(blocks=[flag(b"infx", 1), flag(b"tsly", 0), flag(b"lmgm", 1)])]),
    # Shapes drawn from their stored pixels and from their path, vector
    # masks on pixel, type and group layers.
    (w.RGB, 3, [top(blocks=[SOCO, VMSK])]),
    (w.RGB, 3, [w.layer({}, bottom=0, right=0, blocks=[SOCO, VMSK_ALL])]),
    (w.RGB, 3, [top(blocks=[w.tagged_block(b"TySh", bytes(4)), VMSK_ALL])]),
    (w.RGB, 3, group([top()], blocks=[VMSK_ALL])),
    # A shape's stored pixels hold its stroke.
    (w.RGB, 3, [top(blocks=[SOCO, VMSK, vstk(True)])]),
    # A vector mask switched off, a transparent artboard.
    (w.RGB, 3, [top(blocks=[w.tagged_block(b"vmsk", w.u32(3) + w.u32(4)), flag(b"vmgm", 1), overlay()])]),
    (w.RGB, 3, group([top()], blocks=[artboard(3)])),
    # A group's effects are drawn; Photoshop draws none from a group's older 'lrFX' block.
    (w.RGB, 3, group([top()], blocks=[overlay()])),
    (w.RGB, 3, group([top()], blocks=[w.tagged_block(b"lrFX", bytes(4))])),
    (w.RGB, 3, [top(blocks=[overlay(), flag(b"infx", 1)])]),
    (w.RGB, 3, [masked(overlay(), flag(b"lmgm", 1))]),
    (w.RGB, 3, [top(blocks=[overlay(), flag(b"tsly", 0)])]),
    (w.RGB, 3, [top(blocks=[overlay(), VMSK, flag(b"vmgm", 1)])]),
    # Dissolve at full opacity keeps every pixel; channels left out are drawn.
    (w.RGB, 3, [top(blend_key=b"diss", blocks=[w.tagged_block(b"brst", w.u32(1))])]),
    # Grey documents ignore the composite grey pair.
    (w.GRAYSCALE, 1, [solid(FULL, (10,), ranges=bytes([30, 40, 200, 220]) * 2 + FULL_RANGE * 2)]),
])
def test_a_layer_drawn_fully_has_no_note(opened, mode, channels, layers):
    d = opened(doc(layers, mode=mode, channels=channels))
    assert d.render() is not None, d.stat()
    assert d.render_notes() == []


def _shown(layers, i):
    while i is not None:
        if not layers[i]["visible"]:
            return False
        i = layers[i]["parent"]
    return True


def test_every_shown_shape_layer_of_the_corpus_draws_without_a_skip(sf):
    """Shape layers are drawn from their stored pixels, or from their path
    when they have none: no shown shape layer of a real document has its
    fill skipped."""
    from conftest import CORPUS
    files = sorted(CORPUS.glob("*.ps[db]"))
    if not files:
        pytest.skip("corpus not present")
    seen = 0
    for path in files:
        d = sf.open(str(path))
        if d.render() is None:
            continue
        layers = d.get_layers()
        # Strokes are noted on their own.
        skipped = {n["index"] for n in d.render_notes() if n["kind"] == SKIPPED and "stroke" not in n["reason"]}
        for i, layer in enumerate(layers):
            if layer["kind"] != "shape" or not _shown(layers, i):
                continue
            seen += 1
            assert i not in skipped, (path.name, i)
    assert seen > 0
