"""render(): layers composed by opacity, blend mode, mask, clipping and
groups on crafted documents; reduced renders, the colour modes, notes, and
errors."""

import numpy as np
import pytest

import psdwriter as w

T, UM = w.TRANSPARENCY, w.USER_MASK


def solid(box, color, *, alpha=255, mode=w.RGB, **kw):
    """A layer of one colour (one value per colour channel) over `box`
    (top, left, bottom, right), with `alpha` as its transparency: an int,
    or rows of values."""
    top, left, bottom, right = box
    wd, ht = right - left, bottom - top
    chans = {}
    if alpha is not None:
        rows = alpha if isinstance(alpha, list) else [[alpha] * wd] * ht
        chans[T] = w.encode_channel(rows)
    for c, v in enumerate(color):
        chans[c] = w.encode_channel([[v] * wd] * ht)
    return w.layer(chans, top=top, left=left, bottom=bottom, right=right, **kw)


def group_layers(children, *, blend=b"norm", opacity=255, name=b"g", channels=None, **kw):
    """A group's records as stored: its end marker, its contents, its own
    record (with `channels`, such as a mask's)."""
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer(channels or {}, bottom=0, right=0, name=name, opacity=opacity,
                   blocks=[w.section_divider(1, blend)], **kw)
    return [end, *children, head]


def doc(layers, *, columns=4, rows=3, mode=w.RGB, channels=3):
    image = w.raw_image([[[0] * columns] * rows] * channels)
    return w.psd(columns=columns, rows=rows, channels=channels, mode=mode,
                 layers=w.layered(layers), image=image)


def rendered(opened, layers, *args, **kwargs):
    d = opened(doc(layers, **{k: kwargs.pop(k) for k in ("columns", "rows", "mode", "channels") if k in kwargs}))
    im = d.render(*args, **kwargs)
    assert im is not None, d.stat()
    return d, im


def pixels(im):
    return np.asarray(im).astype(int)


FULL = (0, 0, 3, 4)


def over(top, bottom, a):
    return round(a * top + (1 - a) * bottom)


def test_opacity_and_transparency_mix_with_what_is_below(opened):
    back = solid(FULL, (10, 20, 30))
    half = solid((1, 1, 3, 3), (200, 100, 50), opacity=128)
    faint = solid((0, 3, 1, 4), (250, 250, 250), alpha=64)
    _, im = rendered(opened, [back, half, faint])
    p = pixels(im)
    assert im.mode == "RGBA" and im.size == (4, 3)
    assert p[0, 0].tolist() == [10, 20, 30, 255]
    a = 128 / 255
    assert p[2, 2].tolist() == [over(200, 10, a), over(100, 20, a), over(50, 30, a), 255]
    assert p[0, 3, :3].tolist() == [over(250, v, 64 / 255) for v in (10, 20, 30)]


def test_transparent_places_stay_transparent_or_white(opened):
    layers = [solid((0, 0, 1, 2), (40, 50, 60))]
    _, im = rendered(opened, layers)
    assert pixels(im)[2, 3].tolist() == [0, 0, 0, 0]
    _, flat = rendered(opened, layers, alpha=False)
    assert flat.mode == "RGB"
    assert pixels(flat)[2, 3].tolist() == [255, 255, 255]
    assert pixels(flat)[0, 0].tolist() == [40, 50, 60]


@pytest.mark.parametrize("key, formula", [
    (b"mul ", lambda b, s: round(b * s / 255)),
    (b"scrn", lambda b, s: round(255 - (255 - b) * (255 - s) / 255)),
    (b"diff", lambda b, s: abs(b - s)),
    (b"dark", min),
    (b"lite", max),
    (b"fsub", lambda b, s: max(0, b - s)),
    (b"lddg", lambda b, s: min(255, b + s)),
])
def test_blend_modes_reach_the_composite(opened, key, formula):
    below, above = (100, 200, 50), (128, 64, 255)
    _, im = rendered(opened, [solid(FULL, below), solid(FULL, above, blend_key=key)])
    got = pixels(im)[1, 1, :3].tolist()
    want = [formula(b, s) for b, s in zip(below, above)]
    assert max(abs(g - e) for g, e in zip(got, want)) <= 1, (got, want)


def test_masks_limit_a_layer_by_their_box_values_and_default(opened):
    back = solid(FULL, (0, 0, 0))
    mask_rows = [[255, 0]]
    top, left = 1, 1
    mask_chan = w.encode_channel(mask_rows)
    chans = {T: w.encode_channel([[255] * 4] * 3), 0: w.encode_channel([[255] * 4] * 3),
             1: w.encode_channel([[255] * 4] * 3), 2: w.encode_channel([[255] * 4] * 3), UM: mask_chan}
    masked = w.layer(chans, top=0, left=0, bottom=3, right=4,
                     mask=w.mask_data(top=top, left=left, bottom=2, right=3, default_color=0))
    _, im = rendered(opened, [back, masked])
    p = pixels(im)[..., 0]
    assert p.tolist() == [[0, 0, 0, 0], [0, 255, 0, 0], [0, 0, 0, 0]]
    # White outside the mask's box; a disabled mask is no mask.
    outside = w.layer(chans, top=0, left=0, bottom=3, right=4,
                      mask=w.mask_data(top=top, left=left, bottom=2, right=3, default_color=255))
    assert pixels(rendered(opened, [back, outside])[1])[..., 0].tolist() == [
        [255] * 4, [255, 255, 0, 255], [255] * 4]
    disabled = w.layer(chans, top=0, left=0, bottom=3, right=4,
                       mask=w.mask_data(top=top, left=left, bottom=2, right=3, default_color=0, flags=2))
    assert (pixels(rendered(opened, [back, disabled])[1])[..., 0] == 255).all()


def _with_density(value, density):
    return 255 - round(density * (255 - value) / 255)


@pytest.mark.parametrize("flags, parameters, density", [
    (0, None, 255),
    (0, w.mask_parameters(user_density=128), 128),
    (0, w.mask_parameters(user_density=0), 0),
    # A mask made from a vector mask takes the vector mask's density.
    (0x08, w.mask_parameters(user_density=10, vector_density=191), 191),
])
def test_mask_density_scales_what_the_mask_hides(opened, flags, parameters, density):
    chans = {T: w.encode_channel([[255] * 4] * 3), 0: w.encode_channel([[255] * 4] * 3),
             1: w.encode_channel([[0] * 4] * 3), 2: w.encode_channel([[0] * 4] * 3),
             UM: w.encode_channel([[51, 51]])}
    layer = w.layer(chans, top=0, left=0, bottom=3, right=4,
                    mask=w.mask_data(top=1, left=1, bottom=2, right=3, default_color=0, flags=flags,
                                     parameters=parameters))
    d, im = rendered(opened, [layer])
    alpha = pixels(im)[..., 3]
    assert alpha[1, 1] == _with_density(51, density)
    assert alpha[0, 0] == _with_density(0, density), "the default colour outside the box too"
    assert pixels(im)[1, 1, :3].tolist() == [255, 0, 0]
    assert d.render_notes() == []


def test_mask_feather_is_applied_and_both_masks_densities_noted(opened):
    chans = {0: w.encode_channel([[255] * 4] * 3), 1: w.encode_channel([[0] * 4] * 3),
             2: w.encode_channel([[0] * 4] * 3), UM: w.encode_channel([[51, 51]])}
    feathered = w.layer(chans, top=0, left=0, bottom=3, right=4, mask=w.mask_data(
        top=1, left=1, bottom=2, right=3, parameters=w.mask_parameters(user_density=128, user_feather=0.5)))
    # A vector mask's stored rendering (flag bit 3) without a path that reads.
    both = w.layer({**chans, -3: w.encode_channel([[51]])}, top=0, left=0, bottom=3, right=4, mask=w.mask_data(
        top=1, left=1, bottom=2, right=3, flags=0x08, real=(1, 1, 2, 2), real_default_color=255,
        parameters=w.mask_parameters(user_density=128)))
    d, im = rendered(opened, [feathered, both])
    reasons = {n["index"]: n["reason"] for n in d.render_notes()}
    assert 0 not in reasons
    assert "densities" in reasons[1]
    # Feathered, the mask's two samples of 51 spread over the canvas (beyond
    # them it hides the layer), evenly about their centre; then the density.
    d, im = rendered(opened, [feathered])
    alpha = pixels(im)[..., 3].astype(int)
    assert alpha[1, 1] == alpha[1, 2] and alpha[0, 0] == alpha[2, 3]
    assert _with_density(0, 128) <= alpha[0, 0] < alpha[1, 1] < _with_density(51, 128)


def test_masked_pass_through_group_over_transparency_keeps_its_colour(opened):
    mask = w.mask_data(top=0, left=0, bottom=3, right=4, default_color=255)
    red = solid(FULL, (255, 0, 0))
    layers = group_layers([red], blend=b"pass", mask=mask, channels={UM: w.encode_channel([[71] * 4] * 3)})
    _, im = rendered(opened, layers)
    assert pixels(im)[1, 1].tolist() == [255, 0, 0, 71]
    # Faded by opacity too, over a half-transparent colour below.
    below = solid(FULL, (0, 0, 255), alpha=128)
    layers = group_layers([red], blend=b"pass", opacity=128, mask=mask,
                          channels={UM: w.encode_channel([[255] * 4] * 3)})
    got = pixels(rendered(opened, [below, *layers])[1])[1, 1].tolist()
    fade = 128 / 255
    alpha = 128 + (255 - 128) * fade
    want = [round(255 * 255 * fade / alpha), 0, round(255 * 128 * (1 - fade) / alpha), round(alpha)]
    assert max(abs(g - e) for g, e in zip(got, want)) <= 1, (got, want)


def test_clipped_layers_show_only_where_their_base_has_pixels(opened):
    back = solid(FULL, (0, 0, 255))
    base = solid((0, 0, 3, 2), (0, 255, 0))
    clipped = solid(FULL, (255, 0, 0), clipping=1)
    _, im = rendered(opened, [back, base, clipped])
    p = pixels(im)
    assert p[1, 0, :3].tolist() == [255, 0, 0]
    assert p[1, 3, :3].tolist() == [0, 0, 255]
    # The base's opacity carries the whole clipping group.
    faded = solid((0, 0, 3, 2), (0, 255, 0), opacity=51)
    p = pixels(rendered(opened, [back, faded, clipped])[1])
    assert p[1, 0, :3].tolist() == [over(255, 0, 0.2), 0, over(0, 255, 0.2)]


@pytest.mark.parametrize("blend, opacity, want", [
    (b"pass", 255, round(200 * 100 / 255)),   # the multiply reaches the backdrop
    (b"norm", 255, 100),                     # isolated: nothing below it inside the group
    (b"pass", 102, over(round(200 * 100 / 255), 200, 0.4)),
    (b"norm", 102, over(100, 200, 0.4)),
])
def test_groups_pass_through_or_isolate_their_contents(opened, blend, opacity, want):
    back = solid(FULL, (200, 200, 200))
    child = solid(FULL, (100, 100, 100), blend_key=b"mul ")
    _, im = rendered(opened, [back, *group_layers([child], blend=blend, opacity=opacity)])
    assert abs(pixels(im)[1, 1, 0] - want) <= 1


def test_hidden_layers_and_groups_are_left_out(opened):
    back = solid(FULL, (10, 10, 10))
    top = solid(FULL, (90, 90, 90))
    layers = [back, *group_layers([top]), solid((0, 0, 1, 1), (250, 0, 0))]
    d = opened(doc(layers))
    assert pixels(d.render())[1, 1, 0] == 90
    assert pixels(d.render(hidden=[2]))[1, 1, 0] == 10        # the layer itself
    assert pixels(d.render(hidden={3}))[1, 1, 0] == 10        # its group
    assert pixels(d.render(hidden=(4,)))[0, 0, 0] == 90
    invisible = solid(FULL, (90, 90, 90), flags=2)
    assert pixels(rendered(opened, [back, invisible])[1])[1, 1, 0] == 10


def test_reduced_renders_take_the_pixels_a_full_render_has(opened):
    rng = np.random.default_rng(5)
    layers = []
    # The last starts on the grid of skip 4 but is narrower than it.
    for box in [(0, 0, 7, 9), (1, 2, 6, 7), (2, 1, 7, 8), (3, 3, 5, 6), (0, 0, 2, 3)]:
        t, l, b, r = box
        chans = {c: w.encode_channel(rng.integers(0, 256, (b - t, r - l)).tolist(), w.RLE) for c in (T, 0, 1, 2)}
        layers.append(w.layer(chans, top=t, left=l, bottom=b, right=r, blend_key=b"scrn" if t == 2 else b"norm"))
    d = opened(doc(layers, columns=9, rows=7))
    full = pixels(d.render())
    for skips in [(1, 1), (2, 1), (0, 3), (4, 4)]:
        part = pixels(d.render(*skips))
        assert (part == full[::skips[1] + 1, ::skips[0] + 1]).all(), skips
    assert (pixels(d.render(threads=1)) == pixels(d.render(threads=4))).all()


def test_wide_layers_compose_in_bands_as_whole(opened):
    # 3000 pixels by 90 rows: a layer's rows are composed some at a time.
    rng = np.random.default_rng(9)
    columns, rows = 3000, 90
    box = (3, 5, 88, 2990)
    t, l, b, r = box
    chans = {c: w.encode_channel(rng.integers(0, 256, (b - t, r - l)).tolist(), w.RLE) for c in (T, 0, 1, 2)}
    alone = opened(doc([w.layer(chans, top=t, left=l, bottom=b, right=r)], columns=columns, rows=rows))
    expected = np.zeros((rows, columns, 4), dtype=int)
    expected[t:b, l:r] = pixels(alone.load_layer(0))
    expected[expected[..., 3] == 0] = 0  # no colour where nothing is drawn
    assert (pixels(alone.render()) == expected).all()

    mask = w.mask_data(top=10, left=100, bottom=80, right=2000, default_color=255)
    maskrows = rng.integers(0, 256, (70, 1900)).tolist()
    top = w.layer({**chans, UM: w.encode_channel(maskrows, w.RLE)}, top=t, left=l, bottom=b, right=r,
                  mask=mask, blend_key=b"scrn")
    d = opened(doc([w.layer(chans, top=t, left=l, bottom=b, right=r), top], columns=columns, rows=rows))
    full = pixels(d.render())
    assert (pixels(d.render(threads=1)) == full).all()
    assert (pixels(d.render(2, 1)) == full[::2, ::3]).all()


@pytest.mark.parametrize("mode, channels, color, alpha_mode, flat_mode, flat", [
    (w.RGB, 3, (10, 20, 30), "RGBA", "RGB", (10, 20, 30)),
    (w.GRAYSCALE, 1, (77,), "LA", "L", 77),
    # One-channel modes render as grey, Lab as RGB.
    (w.DUOTONE, 1, (77,), "LA", "L", 77),
    (w.MULTICHANNEL, 1, (77,), "LA", "L", 77),
    (w.LAB, 3, (0, 128, 128), "RGBA", "RGB", (0, 0, 0)),
    (w.CMYK, 4, (255, 0, 255, 255), "CMYK", "CMYK", (0, 255, 0, 0)),
])
def test_each_mode_renders_in_its_own_colors(opened, mode, channels, color, alpha_mode, flat_mode, flat):
    layers = [solid((0, 0, 2, 4), color)]
    d = opened(doc(layers, mode=mode, channels=channels))
    im = d.render()
    assert im.mode == alpha_mode
    flat_im = d.render(alpha=False)
    assert flat_im.mode == flat_mode
    assert flat_im.getpixel((0, 0)) == flat
    # Where no layer is: white (no ink), or transparent where the image keeps alpha.
    nothing = {"L": 255, "RGB": (255, 255, 255), "CMYK": (0, 0, 0, 0)}[flat_mode]
    assert flat_im.getpixel((0, 2)) == nothing
    if alpha_mode == "LA":
        assert im.getpixel((0, 2)) == (0, 0) and im.getpixel((0, 0)) == (77, 255)


def test_notes_name_what_is_not_drawn(opened):
    adjustment = w.layer({}, top=0, left=0, bottom=0, right=0, name=b"Levels",
                         blocks=[w.tagged_block(b"levl", bytes(4))])
    odd = solid(FULL, (1, 2, 3), blend_key=b"zzzz", name=b"odd")
    d, _ = rendered(opened, [solid(FULL, (0, 0, 0)), adjustment, odd])
    notes = d.render_notes()
    assert {(n["index"], n["kind"]) for n in notes} == {(1, "skipped"), (2, "stored pixels only")}
    assert next(n for n in notes if n["index"] == 2)["name"] == "odd"
    d.render(hidden=[1, 2])
    assert d.render_notes() == []


def test_render_errors(opened, sf):
    d = opened(doc([solid(FULL, (0, 0, 0))]))
    with pytest.raises(IndexError):
        d.render(hidden=[1])
    with pytest.raises(TypeError):
        d.render(hidden="0")
    with pytest.raises(TypeError):
        d.render(hidden=[0.5])
    indexed = opened(w.psd(columns=2, rows=2, channels=1, mode=w.INDEXED,
                           color_data=bytes(768), image=w.raw_image([[[0, 0]] * 2])))
    assert indexed.render() is None
    assert indexed.stat()[0] == 3


def test_render_keeps_the_pixel_limit(opened):
    from PIL import Image
    d = opened(doc([solid(FULL, (0, 0, 0))]))
    old = Image.MAX_IMAGE_PIXELS
    Image.MAX_IMAGE_PIXELS = 8
    try:
        assert d.render() is not None  # refused only above twice the limit
        Image.MAX_IMAGE_PIXELS = 5
        assert d.render() is None
        assert d.stat() == (-1, "Image size (12 pixels) is over the pixel limit of 10 pixels")
    finally:
        Image.MAX_IMAGE_PIXELS = old


def keyed(items):
    return {k.encode(): v for k, v in items.items()}


def effect(key, **items):
    base = {"enab": w.desc_bool(True), "present": w.desc_bool(True), "Md  ": w.desc_enum(b"BlnM", b"Nrml"),
            "Opct": w.desc_unit(b"#Prc", 100)}
    return w.desc_obj(key, keyed({**base, **items}))


def effects(*objects):
    """An 'lfx2' block of these (key, effect) pairs, its master switch on."""
    return w.effects_block({b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
                            **dict(objects)})


def test_solid_fill_without_pixels_is_drawn_within_its_mask(opened):
    soco = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(30, 60, 90)}))
    mask = w.mask_data(top=1, left=1, bottom=3, right=3, default_color=0)
    fill = w.layer({UM: w.encode_channel([[255, 0], [255, 255]])}, bottom=0, right=0, mask=mask,
                   blocks=[soco], name=b"Color Fill 1")
    d, im = rendered(opened, [solid(FULL, (200, 200, 200)), fill])
    assert d.get_layers()[1]["kind"] == "fill"
    p = pixels(im)[..., :3].tolist()
    assert p[1][1] == [30, 60, 90] and p[2][1] == [30, 60, 90] and p[2][2] == [30, 60, 90]
    assert p[1][2] == [200, 200, 200] and p[0][0] == [200, 200, 200]
    assert d.render_notes() == []
    # At density 0 the mask hides nothing: the fill reaches past its box.
    faint = w.layer({UM: w.encode_channel([[255, 0], [255, 255]])}, bottom=0, right=0, blocks=[soco],
                    mask=w.mask_data(top=1, left=1, bottom=3, right=3, parameters=w.mask_parameters(user_density=0)))
    p = pixels(rendered(opened, [solid(FULL, (200, 200, 200)), faint])[1])[..., :3]
    assert (p == [30, 60, 90]).all()


def test_color_overlay_stroke_and_shadow(opened):
    square = (2, 2, 4, 4)  # a 2 x 2 square in an 8 x 6 canvas
    overlay = effect(b"SoFi", **{"Clr ": w.desc_rgb(0, 0, 255), "Opct": w.desc_unit(b"#Prc", 50)})
    layer = solid(square, (255, 0, 0), blocks=[effects((b"SoFi", overlay))])
    d, im = rendered(opened, [solid((0, 0, 6, 8), (255, 255, 255)), layer], columns=8, rows=6)
    assert pixels(im)[2, 2, :3].tolist() == [over(0, 255, 0.5), 0, over(255, 0, 0.5)]

    stroke = effect(b"FrFX", **{"Styl": w.desc_enum(b"FStl", b"OutF"), "PntT": w.desc_enum(b"FrFl", b"SClr"),
                                "Sz  ": w.desc_unit(b"#Pxl", 1), "Clr ": w.desc_rgb(0, 255, 0)})
    layer = solid(square, (255, 0, 0), blocks=[effects((b"FrFX", stroke))])
    _, im = rendered(opened, [solid((0, 0, 6, 8), (255, 255, 255)), layer], columns=8, rows=6)
    p = pixels(im)[..., :3]
    assert p[2, 1].tolist() == [0, 255, 0] and p[2, 2].tolist() == [255, 0, 0]  # beside it, and itself
    assert p[2, 0].tolist() == [255, 255, 255] and p[0, 0].tolist() == [255, 255, 255]

    shadow = effect(b"DrSh", **{"Clr ": w.desc_rgb(0, 0, 0), "uglg": w.desc_bool(False),
                                "lagl": w.desc_unit(b"#Ang", 90), "Dstn": w.desc_unit(b"#Pxl", 2),
                                "Ckmt": w.desc_unit(b"#Prc", 0), "blur": w.desc_unit(b"#Pxl", 0)})
    layer = solid(square, (255, 0, 0), blocks=[effects((b"DrSh", shadow))])
    d, im = rendered(opened, [solid((0, 0, 6, 8), (255, 255, 255)), layer], columns=8, rows=6)
    p = pixels(im)[..., :3]
    # Light from above: the shadow falls two pixels below the square.
    assert p[5, 2].tolist() == [0, 0, 0] and p[4, 3].tolist() == [0, 0, 0]
    assert p[3, 2].tolist() == [255, 0, 0] and p[1, 2].tolist() == [255, 255, 255]
    assert d.render_notes() == []
    # Rows 0 and 4 only: the square is not on them, its shadow is.
    assert (pixels(d.render(0, 3)) == pixels(im)[::4]).all()


def fill_opacity(value):
    return w.tagged_block(b"iOpa", bytes([value, 0, 0, 0]))


def stroke_effect(position, size, color=(0, 255, 0), paint=b"SClr", **items):
    return effect(b"FrFX", **{"Styl": w.desc_enum(b"FStl", position), "PntT": w.desc_enum(b"FrFl", paint),
                              "Sz  ": w.desc_unit(b"#Pxl", size), "Clr ": w.desc_rgb(*color), **items})


def test_several_strokes_and_shadows_stack_the_first_on_top(opened):
    square = (3, 3, 5, 5)  # 2 x 2 in a 9 x 9 canvas over white
    white = solid((0, 0, 9, 9), (255, 255, 255))
    thin, wide = stroke_effect(b"OutF", 1, (255, 0, 0)), stroke_effect(b"OutF", 3, (0, 0, 255))
    off = effect(b"FrFX", **{"enab": w.desc_bool(False), "Sz  ": w.desc_unit(b"#Pxl", 4),
                             "Clr ": w.desc_rgb(0, 0, 0)})
    layer = solid(square, (0, 255, 0), blocks=[effects((b"frameFXMulti", w.desc_list([thin, wide, off])))])
    d, im = rendered(opened, [white, layer], columns=9, rows=9)
    assert d.render_notes() == []
    p = pixels(im)[..., :3]
    assert p[3, 2].tolist() == [255, 0, 0]  # the thin one, first in the file, over the wide one
    assert p[3, 1].tolist() == [0, 0, 255] and p[3, 0].tolist() == [0, 0, 255]
    assert p[3, 3].tolist() == [0, 255, 0]
    strokes = d.get_layers()[1]["effects"]["strokes"]
    assert [(s["size"], s["enabled"]) for s in strokes] == [(1, True), (3, True), (4, False)]
    assert d.get_layers()[1]["effects"]["stroke"]["size"] == 1

    # Two unblurred shadows two pixels apart: the first drawn over the second.
    shadow = lambda color, angle: effect(b"DrSh", **{
        "Clr ": w.desc_rgb(*color), "uglg": w.desc_bool(False), "lagl": w.desc_unit(b"#Ang", angle),
        "Dstn": w.desc_unit(b"#Pxl", 1), "Ckmt": w.desc_unit(b"#Prc", 0), "blur": w.desc_unit(b"#Pxl", 0)})
    both = w.desc_list([shadow((0, 0, 0), 90), shadow((0, 0, 255), 135)])
    layer = solid(square, (0, 255, 0), blocks=[effects((b"dropShadowMulti", both))])
    d, im = rendered(opened, [white, layer], columns=9, rows=9)
    p = pixels(im)[..., :3]
    assert p[5, 3].tolist() == [0, 0, 0]  # under both: the first on top
    assert p[5, 5].tolist() == [0, 0, 255] and p[4, 5].tolist() == [0, 0, 255]  # the second's alone
    assert p[5, 2].tolist() == [255, 255, 255]


def test_a_clipping_bases_effects_go_round_its_whole_group(opened):
    # A red square wearing a blue overlay and a green outside stroke, a
    # yellow layer clipped to it: the overlay covers the clipped layer, which
    # shows only within the square, not on the stroke.
    overlay = effect(b"SoFi", **{"Clr ": w.desc_rgb(0, 0, 255)})
    base = solid((1, 1, 5, 5), (255, 0, 0), blocks=[effects((b"SoFi", overlay), (b"FrFX", stroke_effect(b"OutF", 1)))])
    clipped = solid((0, 0, 6, 8), (255, 255, 0), clipping=1)
    d, im = rendered(opened, [solid((0, 0, 6, 8), (255, 255, 255)), base, clipped], columns=8, rows=6)
    p = pixels(im)[..., :3]
    assert p[2, 2].tolist() == [0, 0, 255] and p[4, 4].tolist() == [0, 0, 255]
    assert p[2, 0].tolist() == [0, 255, 0] and p[0, 2].tolist() == [0, 255, 0]
    assert p[2, 6].tolist() == [255, 255, 255]
    assert d.render_notes() == []
    # At half opacity the overlay lets the clipped layer, not the base, show through.
    half = effect(b"SoFi", **{"Clr ": w.desc_rgb(0, 0, 255), "Opct": w.desc_unit(b"#Prc", 50)})
    base = solid((1, 1, 5, 5), (255, 0, 0), blocks=[effects((b"SoFi", half))])
    p = pixels(rendered(opened, [solid((0, 0, 6, 8), (255, 255, 255)), base, clipped], columns=8, rows=6)[1])
    assert p[2, 2, :3].tolist() == [over(0, 255, 0.5), over(0, 255, 0.5), over(255, 0, 0.5)]


def test_past_photoshops_ten_of_a_kind_the_rest_are_noted(opened):
    # Twelve one-pixel strokes, the first red: the ten drawn end with it on top.
    strokes = [stroke_effect(b"OutF", 1, (255, 0, 0))] + [stroke_effect(b"OutF", 1, (0, 0, 255))] * 11
    layer = solid((1, 1, 2, 2), (0, 255, 0), blocks=[effects((b"frameFXMulti", w.desc_list(strokes)))])
    d, im = rendered(opened, [layer])
    assert pixels(im)[1, 0].tolist() == [255, 0, 0, 255]
    assert [n["reason"] for n in d.render_notes()] == ["more than 10 strokes: only the first 10 are drawn"]
    assert len(d.get_layers()[0]["effects"]["strokes"]) == 12


def test_gradient_and_pattern_strokes(opened):
    square = (3, 3, 7, 8)  # 4 x 5 in a 11 x 10 canvas
    white = solid((0, 0, 10, 11), (255, 255, 255))
    # A black-to-white gradient left to right, across the layer's box and its stroke.
    items = {k.decode(): v for k, v in gradient_items().items()} | {"Angl": w.desc_unit(b"#Ang", 0)}
    layer = solid(square, (255, 0, 0), blocks=[effects((b"FrFX", stroke_effect(b"OutF", 2, paint=b"GrFl", **items)))])
    d, im = rendered(opened, [white, layer], columns=11, rows=10)
    assert d.render_notes() == []
    p = pixels(im)[..., :3]
    # It spans the box the stroke reaches: darkest at its left, lightest at its right.
    assert p[4, 1, 0] < 40 and p[4, 9, 0] > 215, p[4]
    row = p[1, 3:8, 0].tolist()  # the stroke above the layer, left to right
    assert row == sorted(set(row)), row
    assert (p[1, 3:8] == p[8, 3:8]).all()  # a horizontal gradient: the same below
    assert (p[1, 3:8, 0] == p[1, 3:8, 2]).all()  # grey
    assert p[4, 4].tolist() == [255, 0, 0]
    assert d.get_layers()[1]["effects"]["stroke"]["paint"]["type"] == "gradient"

    # A pattern stroke, not linked with the layer: the tiles from the canvas's corner.
    patt = w.tagged_block(b"Patt", w.pattern(b"tile-1", TILE))
    ptrn = {"Ptrn": w.desc_obj(b"Ptrn", {b"Idnt": b"TEXT" + w.desc_text("tile-1")}), "Lnkd": w.desc_bool(False)}
    layer = solid(square, (255, 0, 0), blocks=[effects((b"FrFX", stroke_effect(b"OutF", 2, paint=b"Ptrn", **ptrn)))])
    data = w.psd(columns=11, rows=10, channels=3, layers=w.layered([layer], blocks=patt),
                 image=w.raw_image([[[0] * 11] * 10] * 3))
    d = opened(data)
    got = pixels(d.render())
    assert d.render_notes() == []
    tile = np.array(TILE).transpose(1, 2, 0)
    for y, x in [(1, 3), (2, 5), (8, 7), (4, 1), (5, 2), (6, 9)]:
        expected = tile[y % 2, x % 3]
        assert got[y, x, 3] == expected[3], (y, x)
        if expected[3]:
            assert got[y, x, :3].tolist() == expected[:3].tolist(), (y, x)
    assert got[4, 4].tolist() == [255, 0, 0, 255]
    # Without its pattern it is noted, and the layer drawn.
    d = opened(w.psd(columns=11, rows=10, channels=3, layers=w.layered([layer]),
                     image=w.raw_image([[[0] * 11] * 10] * 3)))
    assert pixels(d.render())[4, 4].tolist() == [255, 0, 0, 255]
    [note] = d.render_notes()
    assert "pattern stroke is not drawn" in note["reason"], note


def test_outside_stroke_and_a_soft_edge_add_up(opened):
    # A half-covered pixel beside the square: the outside stroke lies under
    # it, and the two cover the pixel whole between them.
    alpha = [[255, 255, 128], [255, 255, 128]]
    layer = solid((2, 2, 4, 5), (255, 0, 0), alpha=alpha, blocks=[effects((b"FrFX", stroke_effect(b"OutF", 1)))])
    d, im = rendered(opened, [layer], columns=8, rows=6)
    p = pixels(im)
    assert p[2, 4, 3] == 255 and abs(p[2, 4, 0] - 128) <= 1 and abs(p[2, 4, 1] - 127) <= 1
    assert p[2, 3].tolist() == [255, 0, 0, 255] and p[2, 5, :3].tolist() == [0, 255, 0]
    # With the fill at 0 the shape still hides the stroke: only its edge shows.
    layer = solid((2, 2, 4, 5), (255, 0, 0), alpha=alpha,
                  blocks=[fill_opacity(0), effects((b"FrFX", stroke_effect(b"OutF", 1)))])
    p = pixels(rendered(opened, [layer], columns=8, rows=6)[1])
    assert p[2, 3, 3] == 0 and p[2, 4, 3] in (127, 128) and p[2, 4, :3].tolist() == [0, 255, 0]


def test_an_inside_stroke_keeps_within_the_layers_own_transparency(opened):
    # A square whose right column is half covered, wearing a 1-pixel inside
    # stroke: the edge stays half covered, in the stroke's colour, and the
    # stroke does not cover what it does not reach.
    alpha = [[255, 255, 255, 128]] * 4
    layer = solid((1, 1, 5, 5), (255, 0, 0), alpha=alpha, blocks=[effects((b"FrFX", stroke_effect(b"InsF", 1)))])
    p = pixels(rendered(opened, [layer], columns=8, rows=6)[1])
    assert p[2, 4].tolist() == [0, 255, 0, 128] and p[2, 1].tolist() == [0, 255, 0, 255]
    assert p[2, 2].tolist() == [255, 0, 0, 255]
    # A layer of faint pixels: a 3-pixel stroke in from every side covers it
    # all in its colour, at the pixels' own alpha (and half, with the stroke
    # at half opacity).
    faint = [[90] * 4] * 4
    for opacity, want in ((100, [0, 255, 0, 90]), (50, [over(0, 255, 0.5), over(255, 0, 0.5), 0, 90])):
        stroke = stroke_effect(b"InsF", 3, Opct=w.desc_unit(b"#Prc", opacity))
        layer = solid((1, 1, 5, 5), (255, 0, 0), alpha=faint, blocks=[effects((b"FrFX", stroke))])
        p = pixels(rendered(opened, [layer], columns=8, rows=6)[1])
        assert (np.abs(p[1:5, 1:5] - want) <= 1).all(), p[1:5, 1:5]
    # With the fill at 0 only the stroke shows, at the shape's alpha.
    layer = solid((1, 1, 5, 5), (255, 0, 0), alpha=alpha,
                  blocks=[fill_opacity(0), effects((b"FrFX", stroke_effect(b"InsF", 1)))])
    p = pixels(rendered(opened, [layer], columns=8, rows=6)[1])
    assert p[2, 4].tolist() == [0, 255, 0, 128] and p[2, 2, 3] == 0


@pytest.mark.parametrize("conceals", [True, False])
def test_layer_knocks_out_drop_shadow(opened, conceals):
    # A shadow right under a half-filled layer: knocked out, none of it shows
    # through the layer's shape; otherwise it does.
    shadow = effect(b"DrSh", **{"Clr ": w.desc_rgb(0, 0, 0), "Dstn": w.desc_unit(b"#Pxl", 0),
                                "Ckmt": w.desc_unit(b"#Prc", 0), "blur": w.desc_unit(b"#Pxl", 0),
                                "layerConceals": w.desc_bool(conceals)})
    layer = solid((1, 1, 3, 3), (255, 255, 255), blocks=[fill_opacity(128), effects((b"DrSh", shadow))])
    d, im = rendered(opened, [solid(FULL, (255, 0, 0)), layer])
    p = pixels(im)[1, 1, :3].tolist()
    if conceals:
        assert p == [255, over(255, 0, 128 / 255), over(255, 0, 128 / 255)]
    else:
        assert p == [over(255, 0, 128 / 255)] * 3
    assert d.get_layers()[1]["effects"]["drop_shadow"]["knocked_out"] is conceals


def test_effects_on_a_fill_without_pixels_follow_its_shape(opened):
    # A colour fill masked to a square, with an outside stroke: drawn around
    # what the fill draws.
    soco = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(30, 60, 90)}))
    mask = w.mask_data(top=2, left=2, bottom=4, right=4, default_color=0)
    fill = w.layer({UM: w.encode_channel([[255, 255], [255, 255]])}, bottom=0, right=0, mask=mask,
                   blocks=[soco, effects((b"FrFX", stroke_effect(b"OutF", 1)))], name=b"Color Fill 1")
    d, im = rendered(opened, [solid((0, 0, 6, 6), (255, 255, 255)), fill], columns=6, rows=6)
    assert d.render_notes() == []
    p = pixels(im)[..., :3]
    assert p[2, 2].tolist() == [30, 60, 90] and p[3, 3].tolist() == [30, 60, 90]
    assert p[2, 1].tolist() == [0, 255, 0] and p[4, 3].tolist() == [0, 255, 0]
    assert p[0, 0].tolist() == [255, 255, 255] and p[2, 0].tolist() == [255, 255, 255]
    # A reduced render draws the stroke from the same shape.
    assert (pixels(d.render(1, 1))[..., :3] == p[::2, ::2]).all()


def pattern_fill(ident, *, phase=(0, 0), scale=100, linked=True, name=b"Pattern Fill 1"):
    ptfl = w.descriptor(b"null", {
        b"phase": w.desc_obj(b"Pnt ", {b"Hrzn": w.desc_doub(phase[0]), b"Vrtc": w.desc_doub(phase[1])}),
        b"Scl ": w.desc_unit(b"#Prc", scale), b"Algn": w.desc_bool(linked),
        b"Ptrn": w.desc_obj(b"Ptrn", {b"Nm  ": b"TEXT" + w.desc_text("p"),
                                     b"Idnt": b"TEXT" + w.desc_text(ident.decode())})})
    return w.layer({}, bottom=0, right=0, blocks=[w.tagged_block(b"PtFl", ptfl)], name=name)


# A 3 x 2 pattern: red, green and blue channels, then its transparency.
TILE = [[[10, 20, 30], [40, 50, 60]], [[1, 2, 3], [4, 5, 6]], [[7, 8, 9], [70, 80, 90]],
        [[255, 255, 128], [255, 0, 255]]]


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
def test_pattern_fills_tile_the_documents_pattern(opened, compression):
    blocks = w.tagged_block(b"Patt", w.pattern(b"tile-1", TILE, compression=compression)
                            + w.pattern(b"other", [[[0]], [[0]], [[0]]]))
    data = w.psd(columns=7, rows=5, channels=3, layers=w.layered([pattern_fill(b"tile-1", phase=(1, 0))],
                                                                  blocks=blocks),
                 image=w.raw_image([[[0] * 7] * 5] * 3))
    d = opened(data)
    im = d.render()
    assert im is not None, d.stat()
    assert d.render_notes() == []
    tile = np.array(TILE).transpose(1, 2, 0)  # rows, columns, RGBA
    got = pixels(im)
    for y in range(5):
        for x in range(7):
            expected = tile[y % 2, (x - 1) % 3]
            assert got[y, x, 3] == expected[3], (x, y)
            if expected[3]:
                assert got[y, x, :3].tolist() == expected[:3].tolist(), (x, y)
    assert (pixels(d.render(1, 2)) == got[::3, ::2]).all()


@pytest.mark.parametrize("blocks, reason", [
    (b"", "its pattern is not in the document"),
    (w.tagged_block(b"Patt", w.pattern(b"tile-1", [[[0]]], mode=w.GRAYSCALE)), "another colour mode"),
    (w.tagged_block(b"Patt", w.pattern(b"tile-1", TILE)[:-40]), "patterns are damaged"),
    (w.tagged_block(b"Patt", w.pattern(b"tile-1", TILE, compression=5)), "compression 5"),
])
def test_pattern_fills_without_their_pattern_are_noted(opened, blocks, reason):
    data = w.psd(columns=4, rows=3, channels=3, layers=w.layered([pattern_fill(b"tile-1")], blocks=blocks),
                 image=w.raw_image([[[0] * 4] * 3] * 3))
    d = opened(data)
    assert d.render() is not None
    [note] = d.render_notes()
    assert note["kind"] == "skipped" and reason in note["reason"], note


def gradient_items():
    """A black-to-grey-to-white linear gradient at 20 degrees, as fills and overlays hold it."""
    stop = lambda loc, v: w.desc_obj(b"Clrt", {b"Clr ": w.desc_rgb(v, v, v), b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                             b"Lctn": w.desc_long(loc), b"Mdpn": w.desc_long(50)})
    return {b"Angl": w.desc_unit(b"#Ang", 20), b"Type": w.desc_enum(b"GrdT", b"Lnr "), b"Algn": w.desc_bool(True),
            b"Grad": w.desc_obj(b"Grdn", {
                b"GrdF": w.desc_enum(b"GrdF", b"CstS"), b"Intr": w.desc_doub(4096),
                b"Clrs": w.desc_list([stop(0, 0), stop(1500, 90), stop(4096, 255)]),
                b"Trns": w.desc_list([w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 100),
                                                           b"Lctn": w.desc_long(0), b"Mdpn": w.desc_long(50)})])})}


# Photoshop's own pixels for a red gradient fill from opaque to clear at
# smoothness 100% over a 32 x 32 canvas: a row at 180 degrees and scale 200%,
# and a column at 90 degrees (layers_gradient-fill.psd's stored layer). The
# opacity stops curve as the colour stops do, and each pixel is taken at its
# top-left corner.
PHOTOSHOP_OPACITY_RAMPS = [
    (180, 200, "row", [52, 56, 60, 65, 69, 74, 79, 83, 88, 93, 98, 103, 108, 113, 118, 123, 128, 132, 137, 142,
                       147, 152, 157, 162, 167, 172, 176, 181, 186, 190, 195, 199]),
    (90, 100, "column", [0, 4, 9, 15, 21, 28, 36, 44, 52, 60, 69, 79, 88, 98, 108, 118, 128, 137, 147, 157, 167,
                         176, 186, 195, 203, 211, 219, 227, 234, 240, 246, 251]),
]


@pytest.mark.parametrize("angle, scale, line, expected", PHOTOSHOP_OPACITY_RAMPS)
def test_gradient_fill_opacity_ramp_as_photoshop_draws_it(opened, angle, scale, line, expected):
    red = lambda loc: w.desc_obj(b"Clrt", {b"Clr ": w.desc_rgb(255, 0, 0), b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                           b"Lctn": w.desc_long(loc), b"Mdpn": w.desc_long(50)})
    clear = lambda loc, opacity: w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", opacity),
                                                      b"Lctn": w.desc_long(loc), b"Mdpn": w.desc_long(50)})
    items = {b"Angl": w.desc_unit(b"#Ang", angle), b"Type": w.desc_enum(b"GrdT", b"Lnr "),
             b"Scl ": w.desc_unit(b"#Prc", scale),
             b"Grad": w.desc_obj(b"Grdn", {
                 b"GrdF": w.desc_enum(b"GrdF", b"CstS"), b"Intr": w.desc_doub(4096),
                 b"Clrs": w.desc_list([red(0), red(4096)]),
                 b"Trns": w.desc_list([clear(0, 100), clear(4096, 0)])})}
    fill = w.layer({}, bottom=0, right=0, blocks=[w.tagged_block(b"GdFl", w.descriptor(b"null", items))])
    d = opened(w.psd(columns=32, rows=32, channels=3, layers=w.layered([fill]),
                     image=w.raw_image([[[0] * 32] * 32] * 3)))
    alpha = pixels(d.render())[..., 3]
    assert (alpha == (alpha[:1] if line == "row" else alpha[:, :1])).all()  # straight along the other axis
    drawn = alpha[0] if line == "row" else alpha[:, 0]
    assert np.abs(drawn.astype(int) - expected).max() <= 1, drawn.tolist()


@pytest.mark.parametrize("kind", ["gradient", "pattern"])
def test_overlays_draw_as_their_fill_clipped_to_the_layer(opened, kind):
    # Over a layer covering the canvas, an overlay aligned with the layer is
    # the same fill clipped to it, at the overlay's mode and opacity. A
    # gradient fill layer samples each pixel at its corner where the overlay
    # samples its centre, so there the overlay at its mode and opacity is its
    # own normal, opaque drawing blended over the layer.
    box = (0, 0, 5, 7)
    rng = np.random.default_rng(3)
    base = lambda **kw: w.layer({c: w.encode_channel(rng.integers(0, 256, (5, 7)).tolist(), w.RLE) for c in (0, 1, 2)}
                                | {T: w.encode_channel([[255] * 7] * 5)}, top=0, left=0, bottom=5, right=7, **kw)
    mode = {"Md  ": w.desc_enum(b"BlnM", b"Mltp"), "Opct": w.desc_unit(b"#Prc", 60)}
    blocks = b""
    if kind == "gradient":
        items = gradient_items()
        overlay = effect(b"GrFl", **mode, **{k.decode(): v for k, v in items.items()})
        fill_block = w.tagged_block(b"GdFl", w.descriptor(b"null", items))
    else:
        blocks = w.tagged_block(b"Patt", w.pattern(b"tile-1", TILE))
        ptrn = {"Ptrn": w.desc_obj(b"Ptrn", {b"Nm  ": b"TEXT" + w.desc_text("p"),
                                              b"Idnt": b"TEXT" + w.desc_text("tile-1")}),
                "phase": w.desc_obj(b"Pnt ", {b"Hrzn": w.desc_doub(2), b"Vrtc": w.desc_doub(1)})}
        overlay = effect(b"patternFill", **mode, **ptrn)
        fill_block = w.tagged_block(b"PtFl", w.descriptor(b"null", keyed(ptrn)))
    rng = np.random.default_rng(3)
    with_overlay = [base(blocks=[effects((b"GrFl" if kind == "gradient" else b"patternFill", overlay))])]
    rng = np.random.default_rng(3)
    clipped = [base(), w.layer({}, bottom=0, right=0, clipping=1, blend_key=b"mul ", opacity=153, blocks=[fill_block])]
    images = []
    for layers in (with_overlay, clipped):
        d = opened(w.psd(columns=7, rows=5, channels=3, layers=w.layered(layers, blocks=blocks),
                         image=w.raw_image([[[0] * 7] * 5] * 3)))
        images.append(pixels(d.render()))
        assert d.render_notes() == []
    plain = pixels(opened(w.psd(columns=7, rows=5, channels=3, layers=w.layered(clipped[:1]),
                                image=w.raw_image([[[0] * 7] * 5] * 3))).render())
    if kind == "gradient":
        rng = np.random.default_rng(3)
        normal = effect(b"GrFl", **{k.decode(): v for k, v in items.items()})
        alone = opened(w.psd(columns=7, rows=5, channels=3, image=w.raw_image([[[0] * 7] * 5] * 3),
                             layers=w.layered([base(blocks=[effects((b"GrFl", normal))])])))
        fill = pixels(alone.render()).astype(float)
        multiplied = plain * fill / 255
        images[1] = np.rint(plain + 0.6 * (multiplied - plain)).astype(images[0].dtype)
        images[1][..., 3] = 255
    assert np.abs(images[0] - images[1]).max() <= 1
    assert (images[0] != plain).any()


def test_glows_and_inner_shadow(opened):
    square = (2, 2, 8, 8)  # 6 x 6 in a 10 x 10 canvas over white
    white = solid((0, 0, 10, 10), (255, 255, 255))
    green = {"Clr ": w.desc_rgb(0, 255, 0)}

    def draw(key, **items):
        layer = solid(square, (255, 0, 0), blocks=[effects((key, effect(key, **items)))])
        d, im = rendered(opened, [white, layer], columns=10, rows=10)
        assert d.render_notes() == []
        return pixels(im)[..., :3]

    # Outer glow: below the layer, fading away from it.
    p = draw(b"OrGl", **green, **{"Ckmt": w.desc_unit(b"#Prc", 0), "blur": w.desc_unit(b"#Pxl", 3)})
    assert p[4, 4].tolist() == [255, 0, 0]
    assert p[4, 1][0] < 255 and p[4, 1][1] == 255  # green over white beside the square
    assert p[4, 1][0] < p[4, 0][0]  # stronger nearer
    # Inner glow, choked all the way: a hard ring two pixels wide inside the edge.
    p = draw(b"IrGl", **green, **{"Ckmt": w.desc_unit(b"#Prc", 100), "blur": w.desc_unit(b"#Pxl", 2),
                                  "glwS": w.desc_enum(b"IGSr", b"SrcE")})
    ring = [p[2, 4], p[3, 4], p[4, 2], p[4, 3]]
    assert all(v.tolist() == [0, 255, 0] for v in ring), ring
    assert p[4, 4].tolist() == [255, 0, 0] and p[1, 4].tolist() == [255, 255, 255]
    # Inner shadow with the light from above, two pixels away, not blurred:
    # the top two rows inside the square are in shadow, nothing outside is.
    p = draw(b"IrSh", **{"Clr ": w.desc_rgb(0, 0, 0), "uglg": w.desc_bool(False), "lagl": w.desc_unit(b"#Ang", 90),
                         "Dstn": w.desc_unit(b"#Pxl", 2), "Ckmt": w.desc_unit(b"#Prc", 0),
                         "blur": w.desc_unit(b"#Pxl", 0)})
    assert p[2:4, 2:8].tolist() == [[[0, 0, 0]] * 6] * 2
    assert p[4:8, 2:8].tolist() == [[[255, 0, 0]] * 6] * 4
    assert p[1, 4].tolist() == [255, 255, 255] and p[8, 4].tolist() == [255, 255, 255]


@pytest.mark.parametrize("style, inside, outside", [
    (b"InrB", True, False), (b"OtrB", False, True), (b"Embs", True, True),
])
def test_bevel_lights_the_edge_facing_the_light_and_is_noted(opened, style, inside, outside):
    # A grey square lit from above: white screened over its top edge, black
    # multiplied over its bottom one, inside it or outside by the style.
    square = (6, 6, 18, 18)
    grey = solid((0, 0, 24, 24), (128, 128, 128))
    bevel = effect(b"ebbl", bvlS=w.desc_enum(b"BESl", style), bvlT=w.desc_enum(b"bvlT", b"SfBL"),
                   hglM=w.desc_enum(b"BlnM", b"Scrn"), hglC=w.desc_rgb(255, 255, 255), hglO=w.desc_unit(b"#Prc", 100),
                   sdwM=w.desc_enum(b"BlnM", b"Mltp"), sdwC=w.desc_rgb(0, 0, 0), sdwO=w.desc_unit(b"#Prc", 100),
                   uglg=w.desc_bool(False), lagl=w.desc_unit(b"#Ang", 90), Lald=w.desc_unit(b"#Ang", 30),
                   srgR=w.desc_unit(b"#Prc", 100), blur=w.desc_unit(b"#Pxl", 4))
    layer = solid(square, (128, 128, 128), blocks=[effects((b"ebbl", bevel))])
    d, im = rendered(opened, [grey, layer], columns=24, rows=24)
    p = pixels(im)[..., 0]
    assert (p[6, 12] > 160) == inside and (p[17, 12] < 96) == inside
    assert (p[5, 12] > 160) == outside and (p[18, 12] < 96) == outside
    assert p[12, 12] == 128 and p[0, 0] == 128
    assert [n["reason"] for n in d.render_notes()] == ["its bevel and emboss is approximated"]


def test_satin_darkens_the_shape_along_its_angle_and_is_noted(opened):
    white = solid((0, 0, 20, 20), (255, 255, 255))
    satin = effect(b"ChFX", **{"Md  ": w.desc_enum(b"BlnM", b"Mltp"), "Clr ": w.desc_rgb(0, 0, 0),
                               "Invr": w.desc_bool(False), "lagl": w.desc_unit(b"#Ang", 0),
                               "Dstn": w.desc_unit(b"#Pxl", 6), "blur": w.desc_unit(b"#Pxl", 2)})
    layer = solid((4, 4, 16, 16), (255, 255, 255), blocks=[effects((b"ChFX", satin))])
    d, im = rendered(opened, [white, layer], columns=20, rows=20)
    p = pixels(im)[..., 0]
    assert p[10, 5] < 60 and p[10, 14] < 60  # near the edges across the angle
    assert p[10, 10] > 245 and p[5, 10] > 245 and p[10, 2] == 255
    assert [n["reason"] for n in d.render_notes()] == ["its satin is approximated"]


def test_effects_scale_is_not_applied(opened):
    # Photoshop writes the resolution over 72 ppi as the effects' scale and
    # draws the stored sizes as they are: every kind renders alike at any scale.
    square = (6, 6, 18, 18)
    grey = solid((0, 0, 24, 24), (128, 128, 128))
    light = {"uglg": w.desc_bool(False), "lagl": w.desc_unit(b"#Ang", 60)}
    kinds = [
        (b"DrSh", effect(b"DrSh", **light, **{"Clr ": w.desc_rgb(0, 0, 0), "Dstn": w.desc_unit(b"#Pxl", 3),
                                              "Ckmt": w.desc_unit(b"#Prc", 20), "blur": w.desc_unit(b"#Pxl", 3)})),
        (b"OrGl", effect(b"OrGl", **{"Clr ": w.desc_rgb(255, 255, 0), "blur": w.desc_unit(b"#Pxl", 3)})),
        (b"FrFX", stroke_effect(b"OutF", 2)),
        (b"patternFill", effect(b"patternFill")),  # no such pattern: noted alike
        (b"ChFX", effect(b"ChFX", **{"Md  ": w.desc_enum(b"BlnM", b"Mltp"), "Clr ": w.desc_rgb(0, 0, 0),
                                     "Dstn": w.desc_unit(b"#Pxl", 3), "blur": w.desc_unit(b"#Pxl", 2),
                                     "Opct": w.desc_unit(b"#Prc", 40)})),
        (b"IrGl", effect(b"IrGl", **{"Clr ": w.desc_rgb(0, 0, 255), "blur": w.desc_unit(b"#Pxl", 2),
                                     "glwS": w.desc_enum(b"IGSr", b"SrcE")})),
        (b"IrSh", effect(b"IrSh", **light, **{"Clr ": w.desc_rgb(0, 0, 0), "Dstn": w.desc_unit(b"#Pxl", 2),
                                              "blur": w.desc_unit(b"#Pxl", 1)})),
        (b"ebbl", effect(b"ebbl", hglM=w.desc_enum(b"BlnM", b"Scrn"), hglC=w.desc_rgb(255, 255, 255),
                         hglO=w.desc_unit(b"#Prc", 60), sdwM=w.desc_enum(b"BlnM", b"Mltp"),
                         sdwC=w.desc_rgb(0, 0, 0), sdwO=w.desc_unit(b"#Prc", 60), blur=w.desc_unit(b"#Pxl", 3),
                         **light)),
    ]

    def draw(scale):
        block = w.effects_block({b"Scl ": w.desc_unit(b"#Prc", scale), b"masterFXSwitch": w.desc_bool(True),
                                 **dict(kinds)})
        d, im = rendered(opened, [grey, solid(square, (255, 0, 0), blocks=[block])], columns=24, rows=24)
        assert d.get_layers()[1]["effects"]["scale"] == pytest.approx(scale / 100)
        return pixels(im), d.render_notes()

    image, notes = draw(100)
    # Drawn round the square and within it.
    ring = image[3:21, 3:21, :3].copy()
    ring[3:15, 3:15] = 128
    assert (ring != 128).any(axis=2).sum() > 100
    assert (image[6:18, 6:18, :3] != [255, 0, 0]).any(axis=2).sum() > 50
    for scale in (150 / 72 * 100, 50):
        other, other_notes = draw(scale)
        assert (other == image).all(), scale
        assert other_notes == notes


@pytest.mark.parametrize("key, obj, name", [
    (b"OrGl", effect(b"OrGl"), "outer glow"),  # a gradient glow: no colour of its own
    (b"ebbl", effect(b"ebbl", bvlS=w.desc_enum(b"BESl", b"strokeEmboss")), "stroke emboss"),
    (b"FrFX", stroke_effect(b"OutF", 2, paint=b"GrFl", Type=w.desc_enum(b"GrdT", b"shapeburst"),
                            Grad=gradient_items()[b"Grad"]),
     "shape burst gradient stroke"),
])
def test_effects_not_drawn_are_noted(opened, key, obj, name):
    layer = solid(FULL, (255, 0, 0), blocks=[effects((key, obj))])
    d, _ = rendered(opened, [layer])
    [note] = d.render_notes()
    assert note["kind"] == "stored pixels only" and note["reason"] == f"effects not drawn: {name}"


def test_32_bit_layers_compose_linearly_and_show_encoded(sf):
    # The corpus's 32-bit document, against its stored composite as the
    # command shows it (linear light encoded with the sRGB curve).
    from pathlib import Path

    from stratafile.cli.decoding import decode
    path = Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "32bit5x5.psd"
    if not path.is_file():
        pytest.skip("corpus not present")
    doc = sf.open(str(path))
    shown = np.asarray(decode(str(path), doc, 0, None).convert("RGB"), dtype=int)
    rendered = np.asarray(doc.render(alpha=False), dtype=int)
    assert np.abs(rendered - shown).mean() <= 0.5


def noise_gradient(low, high, *, model=b"RGBC", transparency=False):
    """A noise gradient over these ranges (percent per component; the
    fourth, transparency's, 0..100)."""
    return w.desc_obj(b"Grdn", {
        b"Nm  ": b"TEXT" + w.desc_text("Custom"), b"GrdF": w.desc_enum(b"GrdF", b"ClNs"), b"ShTr": w.desc_bool(transparency),
        b"VctC": w.desc_bool(True), b"ClrS": w.desc_enum(b"ClrS", model), b"RndS": w.desc_long(2126732),
        b"Smth": w.desc_long(2048), b"Mnm ": w.desc_list([w.desc_long(v) for v in (*low, 0)]),
        b"Mxm ": w.desc_list([w.desc_long(v) for v in (*high, 100)])})


def test_noise_gradients_are_drawn_as_the_mean_of_their_range_and_noted(opened):
    # Photoshop's random colours are its own: a fill and a stroke draw the
    # mean colour of the range (40, 60, 80 % here), at half opacity where
    # the gradient adds transparency.
    noise = noise_gradient((20, 40, 60), (60, 80, 100))
    items = {b"Angl": w.desc_unit(b"#Ang", 90), b"Type": w.desc_enum(b"GrdT", b"Lnr "), b"Grad": noise}
    fill = w.layer({}, bottom=0, right=0, name=b"noise", blocks=[w.tagged_block(b"GdFl", w.descriptor(b"null", items))])
    d, im = rendered(opened, [fill])
    assert (pixels(im) == [102, 153, 204, 255]).all()
    assert d.get_layers()[0]["fill"]["noise"] is True
    [note] = d.render_notes()
    assert note["kind"] == "stored pixels only" and note["reason"].startswith("noise gradient (fill) drawn as the mean")

    faint = noise_gradient((20, 40, 60), (60, 80, 100), transparency=True)
    square = solid((3, 3, 5, 5), (255, 0, 0), blocks=[effects((b"FrFX", stroke_effect(b"OutF", 2, paint=b"GrFl",
                                                                                      Grad=faint)))])
    d, im = rendered(opened, [solid((0, 0, 9, 9), (255, 255, 255)), square], columns=9, rows=9)
    p = pixels(im)
    assert p[4, 4].tolist() == [255, 0, 0, 255]
    half = 128 / 255  # the mean opacity, as a byte
    assert p[4, 1].tolist() == [over(102, 255, half), over(153, 255, half), over(204, 255, half), 255], p[4, 1]
    [note] = d.render_notes()
    assert note["reason"].startswith("noise gradient (stroke) drawn as the mean colour of its range")
