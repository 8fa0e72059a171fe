"""render(): Photoshop's advanced blending on crafted documents: hard mix
under opacity, a group's fill opacity, layers clipped to a pass-through
group, knockout, blend-if ranges, dissolve's coverage and blending restricted
to some channels."""

import math

import numpy as np
import pytest

import psdwriter as w
from test_render import FULL, UM, T, doc, group_layers, over, pixels, rendered, solid

FULL_RANGE = bytes([0, 0, 255, 255])


def flag(key, value):
    return w.tagged_block(key, bytes([value, 0, 0, 0]))


def fill_opacity(value):
    return w.tagged_block(b"iOpa", bytes([value, 0, 0, 0]))


def close(got, want, tolerance=1):
    assert max(abs(g - e) for g, e in zip(got, want)) <= tolerance, (got, want)


@pytest.mark.parametrize("opacity, fill, below, above, want", [
    # Cb + a * Cs >= 1 with a the whole alpha, then faded by a: red over
    # blue at half opacity does not reach 1 in red.
    (128, 255, (0, 0, 255), (255, 0, 0), (0, 0, 255)),
    (255, 128, (0, 0, 255), (255, 0, 0), (0, 0, 255)),
    (255, 255, (0, 0, 255), (255, 0, 0), (255, 0, 255)),
    # 200 + 0.5 * 128 reaches 255.
    (128, 255, (200, 100, 0), (128, 128, 128), (over(255, 200, 128 / 255), over(0, 100, 128 / 255), 0)),
])
def test_hard_mix_thresholds_the_source_at_its_alpha(opened, opacity, fill, below, above, want):
    top = solid(FULL, above, blend_key=b"hMix", opacity=opacity, blocks=[fill_opacity(fill)])
    _, im = rendered(opened, [solid(FULL, below), top])
    close(pixels(im)[1, 1, :3].tolist(), want)


@pytest.mark.parametrize("key, below, above, want", [
    # Fill inside the blend: the source moves toward the mode's neutral
    # value; layer opacity would fade the full blend (227, 100, 50).
    (b"lddg", 200, 100, 250),                      # 200 + f * 100
    (b"diff", 100, 200, 0),                         # |100 - f * 200|
    (b"lbrn", 100, 50, 0),                          # 100 + f * (50 - 255)
    (b"lLit", 100, 255, round(100 + 0.502 * 255)),  # Cb + f * (2 Cs - 1)
])
def test_special_modes_take_fill_opacity_inside_the_blend(opened, key, below, above, want):
    top = solid(FULL, (above,) * 3, blend_key=key, blocks=[fill_opacity(128)])
    _, im = rendered(opened, [solid(FULL, (below,) * 3), top])
    assert abs(pixels(im)[1, 1, 0] - want) <= 1
    # Over transparency the layer's own colour shows at its fill.
    _, alone = rendered(opened, [top])
    assert pixels(alone)[1, 1].tolist() == [above] * 3 + [128]


@pytest.mark.parametrize("blend", [b"pass", b"norm"])
def test_a_groups_fill_opacity_fades_its_contents(opened, blend):
    # Below full fill a pass-through group composes as an isolated one: the
    # multiply finds nothing below it inside the group.
    back = solid(FULL, (200, 200, 200))
    child = solid(FULL, (100, 100, 100), blend_key=b"mul ")
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, name=b"g", blocks=[w.section_divider(1, blend), fill_opacity(102)])
    _, im = rendered(opened, [back, end, child, head])
    assert abs(pixels(im)[1, 1, 0] - over(100, 200, 0.4)) <= 1


def test_layers_clipped_to_a_pass_through_group_blend_with_its_result_within_its_shape(opened):
    # White on the left half; the group's exclusion turns it cyan there and
    # red over transparency; the clipped green shows by lighter colour only
    # within the group's red square (columns 1 and 2).
    white = solid((0, 0, 3, 2), (255, 255, 255))
    red = solid((0, 1, 3, 3), (255, 0, 0), blend_key=b"smud")
    green = solid(FULL, (0, 255, 0), blend_key=b"lgCl", clipping=1)
    _, im = rendered(opened, [white, *group_layers([red], blend=b"pass"), green])
    p = pixels(im)
    assert p[1, 0].tolist() == [255, 255, 255, 255]  # outside the group: not drawn
    assert p[1, 1].tolist() == [0, 255, 255, 255]   # cyan is lighter than green
    assert p[1, 2].tolist() == [0, 255, 0, 255]     # green is lighter than red
    assert p[1, 3].tolist() == [0, 0, 0, 0]


@pytest.mark.parametrize("knockout, blend, want", [
    # Shallow in an isolated group: to transparency, so what is below the group shows.
    (1, b"norm", (0, 0, 255)),
    # Shallow in a pass-through group: to what lies below the group.
    (1, b"pass", (0, 0, 255)),
    # Deep: to the background layer.
    (2, b"pass", (200, 200, 200)),
    (0, b"norm", (0, 255, 0)),
])
def test_knockout_shows_its_backdrop_through_its_fill(opened, knockout, blend, want):
    background = solid(FULL, (200, 200, 200), flags=1)  # transparency locked: a background layer
    blue = solid(FULL, (0, 0, 255))
    green = solid(FULL, (0, 255, 0))
    # Fill opacity 0: the layer draws nothing, its knockout still does.
    hole = solid((1, 1, 2, 2), (255, 0, 0), blocks=[flag(b"knko", knockout), fill_opacity(0)])
    d, im = rendered(opened, [background, blue, *group_layers([green, hole], blend=blend)])
    p = pixels(im)
    assert p[1, 1, :3].tolist() == list(want)
    assert p[0, 0, :3].tolist() == [0, 255, 0]
    assert d.render_notes() == []


def ranges(*pairs):
    """Blend-if ranges: (source, destination) pairs for grey, then each channel."""
    out = b"".join(bytes(s) + bytes(d) for s, d in pairs)
    return out + FULL_RANGE * (8 - len(pairs) * 2)


@pytest.mark.parametrize("value, layer_ranges, want", [
    # This layer's red below 40 hides, from 60 shows, between them a ramp.
    (30, ranges((FULL_RANGE, FULL_RANGE), ((40, 60, 255, 255), FULL_RANGE)), 0.0),
    (50, ranges((FULL_RANGE, FULL_RANGE), ((40, 60, 255, 255), FULL_RANGE)), 0.5),
    (70, ranges((FULL_RANGE, FULL_RANGE), ((40, 60, 255, 255), FULL_RANGE)), 1.0),
    # White split: from 100 fading out to 0 at 120.
    (105, ranges((FULL_RANGE, FULL_RANGE), ((0, 0, 100, 120), FULL_RANGE)), 0.75),
    # The underlying layer's grey (that of 10, 20, 30 is 18.2) below 20 keeps the layer out.
    (70, ranges((FULL_RANGE, (20, 20, 255, 255))), 0.0),
    (70, ranges((FULL_RANGE, (10, 10, 255, 255))), 1.0),
])
def test_blend_if_ranges_fade_the_layer_by_its_values_and_those_below(opened, value, layer_ranges, want):
    back = solid(FULL, (10, 20, 30))
    top = solid(FULL, (value, 200, 200), ranges=layer_ranges)
    d, im = rendered(opened, [back, top])
    got = pixels(im)[1, 1, :3].tolist()
    close(got, [over(s, b, want) for s, b in zip((value, 200, 200), (10, 20, 30))])
    assert d.render_notes() == []


@pytest.mark.parametrize("mode, channels", [(w.CMYK, 4), (w.LAB, 3)])
def test_blend_if_where_its_values_are_not_drawn_is_noted(opened, mode, channels):
    top = solid(FULL, (10, 20, 30, 40)[:channels], ranges=FULL_RANGE * 2 + bytes([30, 40, 255, 255]) * 2 + FULL_RANGE * 6)
    d = opened(doc([top], mode=mode, channels=channels))
    assert d.render() is not None, d.stat()
    assert [n["reason"] for n in d.render_notes()] == ["its blend-if ranges are not applied in this colour mode"]


def test_lab_documents_compose_in_lab(opened):
    # Half of a yellow over a blue, and half of the yellow alone: mixed as
    # L, a, b values (over Lab's white where flattened), as the document's
    # composite holding those mixes shows them: load() turns the same
    # values into sRGB.
    below, above, half = (80, 150, 40), (230, 120, 230), 128 / 255
    mixed = [over(s, b, half) for s, b in zip(above, below)]
    on_white = [over(s, b, half) for s, b in zip(above, (255, 128, 128))]
    layers = [solid((0, 0, 1, 1), below), solid((0, 0, 1, 2), above, alpha=128)]
    image = w.raw_image([[[m, b]] for m, b in zip(mixed, on_white)])
    d = opened(w.psd(columns=2, rows=1, channels=3, mode=w.LAB, layers=w.layered(layers), image=image))
    shown = pixels(d.load())[0]
    flat, straight = pixels(d.render(alpha=False))[0], pixels(d.render())[0]
    for x in (0, 1):
        close(flat[x].tolist(), shown[x].tolist())
    # With transparency: the layer's own colour, half covering.
    yellow = pixels(d.load_layer(1))[0, 0]
    assert straight[1].tolist() == yellow[:3].tolist() + [128]
    # Mixing the sRGB colours instead is visibly off.
    blue = pixels(d.load_layer(0))[0, 0]
    assert max(abs(over(s, b, half) - v) for s, b, v in zip(yellow[:3], blue[:3], shown[0])) > 5


def left_out(*channels):
    return w.tagged_block(b"brst", b"".join(w.u32(c) for c in channels))


def restricted_group(children, blend, *channels):
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, name=b"g", blocks=[w.section_divider(1, blend), left_out(*channels)])
    return [end, *children, head]


def test_blending_restricted_to_some_channels_leaves_the_others_as_below(opened):
    back = solid(FULL, (10, 20, 30))
    cases = [
        # A layer, its blue left out.
        ([back, solid(FULL, (200, 150, 100), blocks=[left_out(2)])], [200, 150, 30]),
        # A group's restriction holds for all it contains; its children's own
        # too, here over the group's own transparency, where green has nothing.
        ([back, *restricted_group([solid(FULL, (200, 150, 100), blocks=[left_out(1)])], b"norm", 0)],
         [10, 0, 100]),
        # A pass-through group's multiply leaves green alone; a number past the colour channels is no channel.
        ([back, *restricted_group([solid(FULL, (128, 128, 128), blend_key=b"mul ")], b"pass", 1, 7)],
         [5, 20, 15]),
    ]
    for layers, want in cases:
        d, im = rendered(opened, layers)
        close(pixels(im)[1, 1, :3].tolist(), want)
        assert d.render_notes() == []
    # Over transparency the left-out channel has nothing to keep: the alpha still changes.
    _, im = rendered(opened, [solid(FULL, (200, 150, 100), blocks=[left_out(0)])])
    assert pixels(im)[1, 1].tolist() == [0, 150, 100, 255]


@pytest.mark.parametrize("mode, channels, below, above, out, want", [
    # CMYK as stored (255 no ink) and rendered (as ink): black left out.
    (w.CMYK, 4, (255, 200, 100, 50), (0, 0, 0, 255), 3, (255, 255, 255, 205)),
    # Grey's one channel left out: the layer changes nothing.
    (w.GRAYSCALE, 1, (90,), (200,), 0, 90),
])
def test_restricted_channels_in_cmyk_and_grey(opened, mode, channels, below, above, out, want):
    layers = [solid(FULL, below), solid(FULL, above, blocks=[left_out(out)])]
    d = opened(doc(layers, mode=mode, channels=channels))
    assert d.render(alpha=False).getpixel((1, 1)) == want
    assert d.render_notes() == []


def test_restricted_channels_in_a_lab_document_are_noted(opened):
    layers = [solid(FULL, (50, 128, 128)), solid(FULL, (90, 100, 160), blocks=[left_out(1)])]
    d = opened(doc(layers, mode=w.LAB, channels=3))
    assert d.render() is not None, d.stat()
    assert [n["reason"] for n in d.render_notes()] == [
        "blending restricted to some channels is not applied in a Lab document"]


def test_dissolve_is_drawn_as_its_expected_value_and_noted(opened):
    # Photoshop keeps a share of the pixels by opacity at their coverage, by
    # a pattern of its own: on average the fade by opacity, drawn instead.
    back = solid(FULL, (0, 0, 255))
    top = solid(FULL, (255, 0, 0), alpha=100, blend_key=b"diss", opacity=128)
    d, im = rendered(opened, [back, top])
    a = 100 / 255 * 128 / 255
    assert (pixels(im)[..., :3] == [over(255, 0, a), 0, over(0, 255, a)]).all()
    _, alone = rendered(opened, [top])
    assert (pixels(alone)[..., 3] == round(255 * a)).all()
    assert [n["reason"] for n in d.render_notes()] == [
        "dissolve is drawn as a fade by its opacity, without Photoshop's pattern of kept pixels"]


# Short radii convolve the Gaussian itself, long ones take three box passes.
@pytest.mark.parametrize("radius", [4.0, 12.0])
def test_mask_feather_blurs_the_mask_by_its_radius(opened, radius):
    # A layer, its mask opaque on the left half; feathered, the edge becomes
    # a Gaussian ramp (the radius taken as its standard deviation).
    half = int(5 * radius)
    size = 2 * half
    color = {c: w.encode_channel([[v] * size] * size) for c, v in enumerate((255, 0, 0))}
    chans = {**color, T: w.encode_channel([[255] * size] * size),
             UM: w.encode_channel([[255] * half + [0] * half] * size)}
    layer = w.layer(chans, top=0, left=0, bottom=size, right=size, mask=w.mask_data(
        top=0, left=0, bottom=size, right=size, default_color=0,
        parameters=w.mask_parameters(user_feather=radius)))
    d = opened(doc([layer], columns=size, rows=size))
    row = pixels(d.render())[half, :, 3]
    assert d.render_notes() == []
    # Symmetric about the edge between columns half - 1 and half.
    reach = int(1.5 * radius)
    assert all(abs(int(row[half - 1 - k]) + int(row[half + k]) - 255) <= 1 for k in range(reach))
    edge = [int(v) for v in row[half - reach:half + reach]]
    assert edge == sorted(edge, reverse=True) and edge[0] > 225 and edge[-1] < 30
    # A Gaussian's weight on the mask's side of the edge, within what three
    # boxes approximate of it.
    for x in range(half - reach, half + reach):
        want = 255 * 0.5 * (1 + math.erf((half - (x + 0.5)) / radius / math.sqrt(2)))
        assert abs(int(row[x]) - want) <= 5, (x, row[x], want)
    # The default colour around the box blurs in too.
    assert 0 < row[0] < row[2] < 255
    # Reduced renders sample the same feathered mask.
    assert (pixels(d.render(1, 1))[half // 2, :, 3] == row[::2]).all()


@pytest.mark.parametrize("grouped, want", [
    # As a group: the clipped layer covers the base, the two multiply onto what is below.
    (1, round(200 * 50 / 255)),
    # Apart: the base multiplies, the clipped layer covers that within the base's shape.
    (0, 50),
])
def test_blend_clipped_layers_as_group(opened, grouped, want):
    back = solid(FULL, (200, 200, 200))
    base = solid((0, 0, 3, 2), (100, 100, 100), blend_key=b"mul ", blocks=[flag(b"clbl", grouped)])
    clipped = solid(FULL, (50, 50, 50), clipping=1)
    d, im = rendered(opened, [back, base, clipped])
    p = pixels(im)
    assert abs(p[1, 1, 0] - want) <= 1
    assert p[1, 3, 0] == 200  # outside the base: not drawn
    assert d.render_notes() == []


def test_a_feather_too_wide_for_the_layer_budget_is_noted_and_the_mask_drawn_unblurred(opened):
    # Radius 1000 grows the plane by 3000 pixels on every side: past the budget.
    chans = {T: w.encode_channel([[255] * 4] * 3), 0: w.encode_channel([[255] * 4] * 3),
             1: w.encode_channel([[0] * 4] * 3), 2: w.encode_channel([[0] * 4] * 3),
             UM: w.encode_channel([[51, 51]])}
    layer = w.layer(chans, top=0, left=0, bottom=3, right=4, mask=w.mask_data(
        top=1, left=1, bottom=2, right=3, default_color=0, parameters=w.mask_parameters(user_feather=1000.0)))
    d, im = rendered(opened, [layer])
    assert [n["reason"] for n in d.render_notes()] == ["its mask's feather is too large to draw: not applied"]
    assert pixels(im)[1, 1, 3] == 51 and pixels(im)[0, 0, 3] == 0
