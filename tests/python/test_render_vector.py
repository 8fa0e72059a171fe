"""Vector masks and shape layers in render(): paths rasterised by exact area,
their operations, flags and density, combined with the user mask, shapes
without pixels drawn from their fill inside the path, on full and reduced
grids."""

import numpy as np
import pytest

import psdwriter as w
from test_render import T, UM, doc, solid

COLS, ROWS = 8, 4
FULL = (0, 0, ROWS, COLS)
SOCO = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(0, 0, 255)}))


def vmsk(*subpaths, **kw):
    return w.vector_mask(list(subpaths), columns=COLS, rows=ROWS, **kw)


def shape(*blocks, **kw):
    """A shape layer without pixels: a blue fill and its path."""
    return w.layer({}, bottom=0, right=0, blocks=[SOCO, *blocks], **kw)


def render(opened, layers, *args):
    d = opened(doc(layers, columns=COLS, rows=ROWS))
    im = d.render(*args)
    assert im is not None, d.stat()
    return d, np.asarray(im)


def test_a_shape_without_pixels_is_its_fill_inside_its_path(opened):
    # Edges on half pixels cover half of each edge pixel, corners a quarter.
    d, im = render(opened, [shape(vmsk((w.COMBINE, w.rectangle(1.5, 0.5, 5.5, 2.5))))])
    assert im[..., 3].tolist() == [
        [0, 64, 128, 128, 128, 64, 0, 0],
        [0, 128, 255, 255, 255, 128, 0, 0],
        [0, 64, 128, 128, 128, 64, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
    ]
    assert (im[1, 2, :3] == (0, 0, 255)).all()
    assert d.render_notes() == []


LEFT, RIGHT = w.rectangle(0, 0, 5, 4), w.rectangle(3, 0, 8, 4)


@pytest.mark.parametrize("second, expected", [
    (w.COMBINE, [1, 1, 1, 1, 1, 1, 1, 1]),
    (w.SUBTRACT, [1, 1, 1, 0, 0, 0, 0, 0]),
    (w.INTERSECT, [0, 0, 0, 1, 1, 0, 0, 0]),
    (w.EXCLUDE, [1, 1, 1, 0, 0, 1, 1, 1]),
])
def test_path_operations_combine_shapes_in_order(opened, second, expected):
    _, im = render(opened, [shape(vmsk((w.COMBINE, LEFT), (second, RIGHT)))])
    assert (im[..., 3] == np.array(expected) * 255).all()


@pytest.mark.parametrize("subpaths, kw, expected", [
    # The first shape of a path that starts empty is drawn whatever its operation.
    ([(w.SUBTRACT, LEFT)], {}, [1, 1, 1, 1, 1, 0, 0, 0]),
    # Subpaths of one component fill together: a hole running the other way.
    ([(w.COMBINE, w.rectangle(0, 0, 8, 4)), (w.CONTINUE, w.rectangle(2, 0, 6, 4)[::-1])], {},
     [1, 1, 0, 0, 0, 0, 1, 1]),
    # Starting filled, the shapes cut into the whole canvas.
    ([(w.SUBTRACT, LEFT)], {"starts_filled": True}, [0, 0, 0, 0, 0, 1, 1, 1]),
    ([], {"starts_filled": True}, [1] * 8),
    ([(w.COMBINE, LEFT)], {"flags": w.INVERTED}, [0, 0, 0, 0, 0, 1, 1, 1]),
    # Switched off, by the block's flags: the fill everywhere.
    ([(w.COMBINE, LEFT)], {"flags": w.DISABLED}, [1] * 8),
])
def test_path_flags_and_initial_fill(opened, subpaths, kw, expected):
    _, im = render(opened, [shape(vmsk(*subpaths, **kw))])
    assert (im[..., 3] == np.array(expected) * 255).all()


def masked_pixels(*blocks, **kw):
    """A grey pixel layer over the whole canvas."""
    return solid(FULL, (100, 100, 100), blocks=list(blocks), **kw)


def test_a_vector_mask_on_pixels_with_its_density_and_the_user_mask(opened):
    # The user mask (channel -3 beside the vector mask) hides rows 2 and 3;
    # the vector mask the right half, at density 128; the stored channel -2
    # is the vector mask's rendering, which the path replaces.
    user = w.encode_channel([[255] * COLS] * 2 + [[0] * COLS] * 2)
    stale = w.encode_channel([[0] * COLS] * ROWS)
    mask = w.mask_data(top=0, left=0, bottom=ROWS, right=COLS, flags=0x08, real=FULL, real_flags=0,
                       real_default_color=0, parameters=w.mask_parameters(vector_density=128))
    top, left, bottom, right = FULL
    chans = {T: w.encode_channel([[255] * COLS] * ROWS), UM: stale, w.REAL_USER_MASK: user}
    for c in range(3):
        chans[c] = w.encode_channel([[100] * COLS] * ROWS)
    layer = w.layer(chans, top=top, left=left, bottom=bottom, right=right, mask=mask,
                    blocks=[vmsk((w.COMBINE, w.rectangle(0, 0, 4, 4)))])
    d, im = render(opened, [layer])
    # Outside the path: 255 - 128 of the way to hidden.
    assert im[..., 3].tolist() == [[255] * 4 + [127] * 4] * 2 + [[0] * COLS] * 2
    assert d.render_notes() == []


def test_a_shape_with_pixels_draws_them_uncut_by_its_path(opened):
    # Its stored pixels are its fill already cut by the path.
    layer = solid(FULL, (10, 20, 30), blocks=[SOCO, vmsk((w.COMBINE, w.rectangle(0, 0, 1, 1)))])
    _, im = render(opened, [layer])
    assert (im[..., 3] == 255).all() and (im[..., :3] == (10, 20, 30)).all()


def test_vector_masks_on_groups_and_pixel_layers(opened):
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, name=b"g",
                   blocks=[w.section_divider(1, b"norm"), vmsk((w.COMBINE, w.rectangle(2, 1, 6, 3)))])
    layers = [end, masked_pixels(), head]
    _, im = render(opened, layers)
    expected = np.zeros((ROWS, COLS), np.uint8)
    expected[1:3, 2:6] = 255
    assert (im[..., 3] == expected).all()
    _, im = render(opened, [masked_pixels(vmsk((w.COMBINE, w.rectangle(2, 1, 6, 3))))])
    assert (im[..., 3] == expected).all()


def test_a_reduced_render_samples_the_full_one(opened):
    # A circle-like octagon with slanted edges: every other pixel of each
    # row and column of the full render, exactly.
    octagon = [(2.3, 0.2), (5.7, 0.2), (7.6, 1.4), (7.6, 2.6), (5.7, 3.8), (2.3, 3.8), (0.4, 2.6), (0.4, 1.4)]
    layers = [shape(vmsk((w.COMBINE, octagon))), masked_pixels(vmsk((w.EXCLUDE, w.rectangle(1.5, 0.5, 6.5, 3.5))),
                                                               opacity=128)]
    d = opened(doc(layers, columns=COLS, rows=ROWS))
    full = np.asarray(d.render())
    reduced = np.asarray(d.render(1, 1))
    assert (reduced == full[::2, ::2]).all()


def test_a_feathered_vector_mask_spreads_its_edge_evenly(opened):
    # The left half (and on past the canvas), feathered by 1 pixel: the edge
    # between columns 3 and 4 blurs into a ramp symmetric about it.
    mask = w.mask_data(flags=0x08, parameters=w.mask_parameters(vector_feather=1.0))
    _, im = render(opened, [shape(vmsk((w.COMBINE, w.rectangle(-10, -10, 4, 14))), mask=mask)])
    row = im[1, :, 3].astype(int)
    assert row[0] == 255 and row[-1] == 0
    assert list(row) == sorted(row, reverse=True) and 100 < row[3] < 255 and 0 < row[4] < 155
    assert all(abs(row[3 - k] + row[4 + k] - 255) <= 1 for k in range(4))


def test_a_feathered_user_mask_spreads_its_edge_evenly(opened):
    # A user mask showing columns 0-3 (its box from far left of the canvas
    # to column 4, hidden beyond), feathered by 1 pixel: the same ramp as a
    # feathered path's, reaching past the mask's box.
    mask = w.mask_data(top=-10, left=-10, bottom=ROWS + 10, right=4, default_color=0,
                       parameters=w.mask_parameters(user_feather=1.0))
    channels = {T: w.encode_channel([[255] * COLS] * ROWS), UM: w.encode_channel([[255] * 14] * (ROWS + 20))}
    for c in range(3):
        channels[c] = w.encode_channel([[100] * COLS] * ROWS)
    layer = w.layer(channels, top=0, left=0, bottom=ROWS, right=COLS, mask=mask)
    d, im = render(opened, [layer])
    row = im[1, :, 3].astype(int)
    assert list(row) == sorted(row, reverse=True) and row[0] == 255 and row[-1] == 0 and 0 < row[4] < 155
    assert all(abs(row[3 - k] + row[4 + k] - 255) <= 1 for k in range(4))
    assert d.render_notes() == []


def test_a_shapes_effects_follow_its_path_not_its_fading_fill(opened):
    # A gradient fill fading out inside its path: the stroke keeps to the
    # path's outline, it does not close in where the fill has faded.
    from test_render import effects, gradient_items, stroke_effect
    clear = w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 0), b"Lctn": w.desc_long(4096),
                                 b"Mdpn": w.desc_long(50)})
    opaque = w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 100), b"Lctn": w.desc_long(0),
                                  b"Mdpn": w.desc_long(50)})
    items = gradient_items()
    items[b"Grad"] = w.desc_obj(b"Grdn", {b"GrdF": w.desc_enum(b"GrdF", b"CstS"), b"Intr": w.desc_doub(4096),
                                          b"Clrs": w.desc_list([w.desc_obj(b"Clrt", {
                                              b"Clr ": w.desc_rgb(255, 0, 0), b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                              b"Lctn": w.desc_long(0), b"Mdpn": w.desc_long(50)})]),
                                          b"Trns": w.desc_list([opaque, clear])})
    fill = w.tagged_block(b"GdFl", w.descriptor(b"null", items))
    stroke = effects((b"FrFX", stroke_effect(b"OutF", 1)))
    # The stored pixels: the fill inside the path, faded out over its right half.
    layer = solid((0, 2, 4, 6), (255, 0, 0), alpha=[[255, 128, 0, 0]] * 4,
                  blocks=[fill, vmsk((w.COMBINE, w.rectangle(2, 0, 6, 4))), stroke])
    d, im = render(opened, [layer])
    assert d.get_layers()[0]["kind"] == "shape"
    assert im[1, 1].tolist() == [0, 255, 0, 255] and im[1, 6].tolist() == [0, 255, 0, 255]
    assert (im[:, 4:6, 3] == 0).all(), im[..., 3]
    assert im[1, 2].tolist() == [255, 0, 0, 255]
    # Translucent where the fill has not faded, its path's left side through
    # the middle of column 2: the stroke beside it shows only where the path
    # leaves the pixel (half of it), under the fill's own faint alpha there,
    # not as if the fill covered it whole.
    layer = solid((0, 2, 4, 6), (255, 0, 0), alpha=[[44, 88, 88, 88]] * 4,
                  blocks=[fill, vmsk((w.COMBINE, w.rectangle(2.5, 0, 6, 4))), stroke])
    d, im = render(opened, [layer])
    assert abs(int(im[1, 2, 3]) - (44 + 255 * 0.5)) <= 1, im[1, :, 3]
    assert im[1, 3, 3] == 88


def test_fills_without_an_align_key_follow_their_layer_and_patterns_the_canvas(opened):
    # Older writers leave "Algn" out: a gradient then spans its shape's box
    # (two shapes at different places draw the same), a pattern keeps to the
    # canvas's origin.
    from test_render import gradient_items
    items = gradient_items()
    del items[b"Algn"]
    items[b"Angl"] = w.desc_unit(b"#Ang", 0)
    gdfl = w.tagged_block(b"GdFl", w.descriptor(b"null", items))
    ptfl = w.tagged_block(b"PtFl", w.descriptor(b"null", {b"Ptrn": w.desc_obj(b"Ptrn", {
        b"Nm  ": b"TEXT" + w.desc_text("tile"), b"Idnt": b"TEXT" + w.desc_text("id")})}))
    left = w.layer({}, bottom=0, right=0, blocks=[gdfl, vmsk((w.COMBINE, w.rectangle(0, 0, 4, 4)))])
    right = w.layer({}, bottom=0, right=0, blocks=[gdfl, vmsk((w.COMBINE, w.rectangle(4, 0, 8, 4)))])
    d, im = render(opened, [left, right])
    assert (im[:, :4] == im[:, 4:]).all()
    assert im[0, 0, 0] < 40 and im[0, 3, 0] > 200, im[0, :, 0]
    pattern = opened(doc([w.layer({}, bottom=0, right=0, blocks=[ptfl])], columns=COLS, rows=ROWS))
    assert [layer["fill"]["align_with_layer"] for layer in d.get_layers()] == [True, True]
    assert pattern.get_layers()[0]["fill"]["align_with_layer"] is False
