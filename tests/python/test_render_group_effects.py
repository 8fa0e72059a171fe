"""Effects on groups, drawn from what the group's layers compose as a
layer's are from its pixels; and the layer style's switches that change how
effects combine with their layer: blend interior effects as group, layer
and vector masks hiding effects, transparency shapes layer."""

import pytest

import psdwriter as w
from test_render import effect, effects, pixels, rendered, solid, stroke_effect
from test_render_notes import flag, group

WHITE = (255, 255, 255)
CANVAS = (0, 0, 6, 8)


def overlay(color=(0, 0, 255), opacity=100, mode=b"Nrml"):
    return b"SoFi", effect(b"SoFi", **{"Clr ": w.desc_rgb(*color), "Opct": w.desc_unit(b"#Prc", opacity),
                                       "Md  ": w.desc_enum(b"BlnM", mode)})


def outside_stroke():
    return b"FrFX", stroke_effect(b"OutF", 1)


def shadow(distance=2):
    return b"DrSh", effect(b"DrSh", **{"Clr ": w.desc_rgb(0, 0, 0), "uglg": w.desc_bool(False),
                                       "lagl": w.desc_unit(b"#Ang", 90), "Dstn": w.desc_unit(b"#Pxl", distance),
                                       "Ckmt": w.desc_unit(b"#Prc", 0), "blur": w.desc_unit(b"#Pxl", 0)})


# Two layers side by side, rows 2-3, columns 2 and 3.
PAIR = [solid((2, 2, 4, 3), (255, 0, 0)), solid((2, 3, 4, 4), (0, 0, 0))]


@pytest.mark.parametrize("blend", [b"norm", b"pass"])
def test_group_effects_come_from_the_groups_composite(opened, blend):
    fx = effects(overlay(opacity=50), outside_stroke())
    d, im = rendered(opened, [solid(CANVAS, WHITE), *group(PAIR, blend=blend, blocks=[fx])], columns=8, rows=6)
    p = pixels(im)[..., :3]
    # The overlay over each layer's colour; one stroke round both of them.
    assert p[2, 2].tolist() == [128, 0, 128] and p[3, 3].tolist() == [0, 0, 128]
    assert all(p[y, x].tolist() == [0, 255, 0] for y, x in [(1, 2), (1, 3), (2, 1), (3, 4), (4, 3)])
    assert p[2, 5].tolist() == list(WHITE) and p[0, 0].tolist() == list(WHITE)
    assert d.render_notes() == []
    # A reduced render samples the same pixels.
    assert (pixels(d.render(1, 1))[..., :3] == p[::2, ::2]).all()


@pytest.mark.parametrize("fx, want", [
    # Without effects the multiply reaches the grey below; with them the
    # group composes alone, so it multiplies onto transparency.
    (None, round(200 * 100 / 255)),
    (effects(outside_stroke()), 100),
])
def test_a_pass_through_group_with_effects_composes_isolated(opened, fx, want):
    child = solid((2, 2, 4, 4), (100, 100, 100), blend_key=b"mul ")
    blocks = [fx] if fx else []
    _, im = rendered(opened, [solid(CANVAS, (200, 200, 200)), *group([child], blocks=blocks)], columns=8, rows=6)
    assert abs(pixels(im)[2, 2, 0] - want) <= 1


def test_group_effects_reach_past_its_layers_inside_another_group(opened):
    inner = group([solid((1, 2, 3, 4), (255, 0, 0))], blend=b"norm", blocks=[effects(shadow(2))])
    d, im = rendered(opened, [solid(CANVAS, WHITE), *group(inner, blend=b"norm")], columns=8, rows=6)
    p = pixels(im)[..., :3]
    # The shadow falls two rows below the layer, outside anything the
    # groups' layers cover.
    assert p[4, 2].tolist() == [0, 0, 0] and p[4, 3].tolist() == [0, 0, 0]
    assert p[2, 2].tolist() == [255, 0, 0] and p[5, 2].tolist() == list(WHITE)
    assert d.render_notes() == []


def test_group_opacity_fades_its_effects_and_fill_opacity_only_its_contents(opened):
    fx = effects(outside_stroke())
    fill = w.tagged_block(b"iOpa", bytes([0, 0, 0, 0]))
    _, im = rendered(opened, [solid(CANVAS, WHITE), *group(PAIR, blend=b"norm", blocks=[fx, fill])],
                     columns=8, rows=6)
    p = pixels(im)[..., :3]
    # Contents gone, the stroke round them at full strength.
    assert p[2, 2].tolist() == list(WHITE) and p[1, 2].tolist() == [0, 255, 0]
    _, im = rendered(opened, [solid(CANVAS, WHITE), *group(PAIR, blend=b"norm", opacity=128, blocks=[fx])],
                     columns=8, rows=6)
    assert pixels(im)[1, 2, :3].tolist() == [127, 255, 127]


def inside_stroke():
    return b"FrFX", stroke_effect(b"InsF", 1)


@pytest.mark.parametrize("interior, fill, mode, want", [
    # Off: the overlay covers the layer whatever its fill opacity and mode.
    (0, 0, b"norm", [0, 0, 255]),
    (0, 128, b"mul ", [0, 0, 255]),
    # On: the overlay is part of the layer's own pixels, faded by its fill
    # opacity and blended by its mode with them.
    (1, 0, b"norm", [200, 200, 200]),
    (1, 128, b"norm", [100, 100, 228]),
    (1, 255, b"mul ", [0, 0, 200]),
])
def test_blend_interior_effects_as_group(opened, interior, fill, mode, want):
    blocks = [effects(overlay(), inside_stroke()), flag(b"infx", interior),
              w.tagged_block(b"iOpa", bytes([fill, 0, 0, 0]))]
    layer = solid((1, 1, 5, 5), (255, 0, 0), blend_key=mode, blocks=blocks)
    d, im = rendered(opened, [solid(CANVAS, (200, 200, 200)), layer], columns=8, rows=6)
    p = pixels(im)[..., :3]
    assert [abs(a - b) <= 1 for a, b in zip(p[2, 2].tolist(), want)] == [True] * 3, p[2, 2]
    # The inside stroke is no interior effect: drawn over, at full strength.
    assert p[1, 1].tolist() == [0, 255, 0]
    assert d.render_notes() == []


def hides_left_half(kind, hides):
    """A red layer over columns 1-6, rows 1-4, with an outside stroke and
    its right half (columns 4 on) hidden by a user or vector mask."""
    top, left, bottom, right = (1, 1, 5, 7)
    chans = {w.TRANSPARENCY: w.encode_channel([[255] * 6] * 4)}
    for c, v in enumerate((255, 0, 0)):
        chans[c] = w.encode_channel([[v] * 6] * 4)
    blocks = [effects(outside_stroke())]
    kw = {}
    if kind == "user":
        chans[w.USER_MASK] = w.encode_channel([[255] * 4 + [0] * 4] * 6)
        kw["mask"] = w.mask_data(top=0, left=0, bottom=6, right=8, default_color=0)
        blocks.append(flag(b"lmgm", hides))
    else:
        blocks += [w.vector_mask([(w.COMBINE, w.rectangle(0, 0, 4, 6))], columns=8, rows=6), flag(b"vmgm", hides)]
    return w.layer(chans, top=top, left=left, bottom=bottom, right=right, blocks=blocks, **kw)


@pytest.mark.parametrize("kind", ["user", "vector"])
@pytest.mark.parametrize("hides", [0, 1])
def test_a_mask_that_hides_effects_cuts_them_rather_than_shaping_them(opened, kind, hides):
    d, im = rendered(opened, [solid(CANVAS, WHITE), hides_left_half(kind, hides)], columns=8, rows=6)
    p = pixels(im)[..., :3]
    green, red, white = [0, 255, 0], [255, 0, 0], list(WHITE)
    assert p[2, 0].tolist() == green and p[2, 3].tolist() == red
    # Shaping: the stroke follows the mask's edge. Hiding: the stroke is the
    # whole layer's, and the mask cuts it off with the layer.
    assert p[2, 4].tolist() == (white if hides else green)
    assert p[2, 7].tolist() == white and p[0, 5].tolist() == white
    assert d.render_notes() == []


def masked_square(*blocks, fill=255):
    """Red over rows and columns 2-3 of an 8 x 6 canvas, its mask showing
    rows 1-4 and columns 1-4 (hiding the rest)."""
    chans = {w.TRANSPARENCY: w.encode_channel([[255] * 2] * 2), w.USER_MASK: w.encode_channel([[255] * 4] * 4)}
    for c, v in enumerate((255, 0, 0)):
        chans[c] = w.encode_channel([[v] * 2] * 2)
    mask = w.mask_data(top=1, left=1, bottom=5, right=5, default_color=0)
    return w.layer(chans, top=2, left=2, bottom=4, right=4, mask=mask,
                   blocks=[*blocks, w.tagged_block(b"iOpa", bytes([fill, 0, 0, 0]))])


@pytest.mark.parametrize("shapes", [1, 0])
def test_transparency_shapes_layer_off_takes_the_layers_whole_area(opened, shapes):
    layer = masked_square(effects(overlay()), flag(b"tsly", shapes))
    d, im = rendered(opened, [solid(CANVAS, WHITE), layer], columns=8, rows=6)
    p = pixels(im)[..., :3]
    blue, white = [0, 0, 255], list(WHITE)
    assert p[2, 2].tolist() == blue
    # Off: the overlay fills the mask, past the layer's pixels; never past the mask.
    assert p[1, 1].tolist() == (white if shapes else blue) and p[4, 4].tolist() == (white if shapes else blue)
    assert p[0, 0].tolist() == white and p[5, 5].tolist() == white
    assert d.render_notes() == []

    # Its knockout too: shown through to transparency, over the layer's
    # pixels or its whole area within the mask.
    hole = masked_square(flag(b"knko", 1), flag(b"tsly", shapes), fill=0)
    d, im = rendered(opened, [solid(CANVAS, WHITE), hole], columns=8, rows=6)
    a = pixels(im)[..., 3]
    assert a[2, 2] == 0 and a[1, 1] == (255 if shapes else 0) and a[0, 0] == 255
    assert d.render_notes() == []
