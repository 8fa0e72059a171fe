"""Adjustment layers on crafted documents: each kind against its published
formula worked out by hand, then what every kind shares (mask, opacity,
blend mode, clipping, groups, transparency, depth, colour mode) and the
notes for what is not applied."""

import numpy as np
import pytest

import psdwriter as w

T, UM = w.TRANSPARENCY, w.USER_MASK
RAMP = np.arange(256).reshape(16, 16)  # every 8-bit value once


def ramp_layer(channels=3, depth=8, offsets=(0, 0, 0, 0), alpha=None):
    """A 16 x 16 layer holding every value: channel c is (value + offsets[c]) % 256."""
    scale = 257 if depth == 16 else 1
    alpha = np.full((16, 16), 255) if alpha is None else alpha
    chans = {T: w.encode_channel((alpha * scale).tolist(), depth=depth)}
    for c in range(channels):
        chans[c] = w.encode_channel((((RAMP + offsets[c]) % 256) * scale).tolist(), depth=depth)
    return w.layer(chans, top=0, left=0, bottom=16, right=16, name=b"ramp")


def adjustment(*blocks, **kw):
    return w.layer(kw.pop("chans", {}), bottom=0, right=0, name=b"adjust", blocks=list(blocks), **kw)


def render(opened, layers, *, mode=w.RGB, channels=3, depth=8, alpha=True):
    image = w.raw_image([[[0] * 16] * 16] * channels, depth=depth)
    d = opened(w.psd(columns=16, rows=16, channels=channels, mode=mode, depth=depth,
                     layers=w.layered(layers, depth=depth), image=image))
    im = d.render(alpha=alpha)
    assert im is not None, d.stat()
    return d, np.asarray(im).astype(int)


def clip(v):
    return np.clip(np.floor(np.asarray(v, dtype=float) + 0.5), 0, 255).astype(int)


v = RAMP.astype(float)

# Each kind's table over the grey ramp, from its formula.
TABLE_CASES = {
    "invert": (w.invert_block(), 255 - v),
    "posterize 4": (w.posterize_block(4), np.floor(v * 4 / 256) * 85),
    "threshold 128": (w.threshold_block(128), np.where(v >= 128, 255, 0)),
    # Input 20..220 stretched to 10..240 (gamma 1), then through gamma 2.
    "levels": (w.levels_block({0: (20, 220, 10, 240, 100)}), 10 + np.clip((v - 20) / 200, 0, 1) * 230),
    "levels gamma": (w.levels_block({0: (0, 255, 0, 255, 200)}), 255 * (v / 255) ** 0.5),
    # Two points make a straight line, flat past its ends.
    "curves line": (w.curves_block({0: [(30, 50), (230, 200)]}),
                    np.interp(v, [30, 230], [50, 200])),
    # Exposure +1 in gamma 2.2 light: twice the light, 2^(1/2.2) the value.
    "exposure +1": (w.exposure_block(1.0), v * 2 ** (1 / 2.2)),
    "exposure offset": (w.exposure_block(0.0, 0.1), 255 * ((v / 255) ** 2.2 + 0.1) ** (1 / 2.2)),
    "exposure gamma": (w.exposure_block(0.0, 0.0, 2.0), 255 * (v / 255) ** 0.5),
    # Legacy brightness: a shift in levels; contrast below 0 squeezes about
    # the mean first, above 0 stretches after the shift.
    "brightness +10": (w.brightness_block(10, 0), v + 10),
    "contrast -50": (w.brightness_block(-10, -50), (v - 127) * 0.5 + 127 - 10),
    "contrast +50": (w.brightness_block(10, 50), (v + 10 - 127) * 2 + 127),
    "legacy by descriptor": (w.brightness_block(0, 0) + w.brightness_descriptor_block(-20, 0, legacy=True), v - 20),
}


@pytest.mark.parametrize("block, expected", TABLE_CASES.values(), ids=TABLE_CASES.keys())
def test_kind_maps_grey_values_by_its_formula(opened, block, expected):
    d, out = render(opened, [ramp_layer(1), adjustment(block)], mode=w.GRAYSCALE, channels=1)
    assert d.render_notes() == []
    assert np.abs(out[..., 0] - clip(expected)).max() <= 1
    assert (out[..., 1] == 255).all()  # transparency untouched


# Photoshop's own curves for the newer rule, read off a CMYK document's
# composite (values as stored, 255 no ink) against the layers below each
# adjustment: inputs 16, 32, 64, ... 240 to these.
NEWER_POINTS = (16, 32, 64, 96, 128, 160, 192, 224, 240)
NEWER_BRIGHTNESS = {
    (150, -21): (46, 87, 158, 210, 236, 248, 252, 254, 255),
    (23, 70): (10, 23, 57, 103, 157, 200, 229, 247, 252),
    (-31, 47): (9, 19, 42, 68, 99, 134, 171, 209, 230),
    (-95, -50): (12, 23, 45, 65, 82, 100, 119, 144, 170),
}


@pytest.mark.parametrize("settings", NEWER_BRIGHTNESS, ids=[f"{b},{c}" for b, c in NEWER_BRIGHTNESS])
def test_newer_brightness_contrast_keeps_black_and_white_and_comes_near_photoshops(opened, settings):
    block = w.newer_brightness_blocks(*settings)
    d, grey = render(opened, [ramp_layer(1), adjustment(block)], mode=w.GRAYSCALE, channels=1)
    table = grey[..., 0].reshape(-1)
    assert table[0] == 0 and table[255] == 255 and (np.diff(table) >= 0).all()
    photoshop = np.array(NEWER_BRIGHTNESS[settings])
    # The rule is Photoshop's shape, not its exact curve: a few levels off.
    off = np.abs(table[list(NEWER_POINTS)] - photoshop)
    assert off.mean() <= 4 and off.max() <= 12, off
    notes = d.render_notes()
    assert [(n["index"], n["kind"]) for n in notes] == [(1, "stored pixels only")]
    assert "non-legacy rule is approximated" in notes[0]["reason"]
    # One table for every channel and mode: RGB at 16 bits, CMYK as stored.
    _, rgb = render(opened, [ramp_layer(3, depth=16, offsets=(0, 85, 170)), adjustment(block)], depth=16)
    for c in range(3):
        assert np.abs(rgb[..., c] - table[(RAMP + 85 * c) % 256]).max() <= 1
    _, ink = render(opened, [ramp_layer(4), adjustment(block)], mode=w.CMYK, channels=4, alpha=False)
    assert (ink[..., 0] == 255 - table[RAMP]).all()
    # Faded by its opacity like every kind.
    _, faded = render(opened, [ramp_layer(1), adjustment(block, opacity=128)], mode=w.GRAYSCALE, channels=1)
    assert np.abs(faded[..., 0] - clip(v + (table[RAMP] - v) * 128 / 255)).max() <= 1


def test_newer_brightness_contrast_at_zero_changes_nothing(opened):
    d, out = render(opened, [ramp_layer(1), adjustment(w.newer_brightness_blocks(0, 0))], mode=w.GRAYSCALE,
                    channels=1)
    assert (out[..., 0] == v).all() and d.render_notes() == []


def test_curves_per_channel_then_composite(opened):
    # Red through its own curve (inverted), then every channel through the
    # composite's (halved); the 'Crv ' repeat and the first list agree.
    block = w.curves_block({0: [(0, 0), (255, 128)], 1: [(0, 255), (255, 0)]})
    for b in (block, w.curves_block({0: [(0, 0), (255, 128)], 1: [(0, 255), (255, 0)]}, extra=False)):
        _, out = render(opened, [ramp_layer(3, offsets=(0, 10, 20)), adjustment(b)])
        assert np.abs(out[..., 0] - clip((255 - v) * 128 / 255)).max() <= 1
        assert np.abs(out[..., 1] - clip(((v + 10) % 256) * 128 / 255)).max() <= 1
        assert np.abs(out[..., 2] - clip(((v + 20) % 256) * 128 / 255)).max() <= 1


def test_curves_pass_through_their_points_and_stay_within_range(opened):
    points = [(0, 0), (64, 100), (192, 160), (255, 255)]
    _, out = render(opened, [ramp_layer(1), adjustment(w.curves_block({0: points}))], mode=w.GRAYSCALE, channels=1)
    table = out[..., 0].reshape(-1)
    for x, y in points:
        assert table[x] == y
    assert (np.diff(table) >= 0).all()  # this curve rises everywhere


def test_threshold_judges_colour_by_luminosity(opened):
    # Pure blue (luminosity 29) stays under 100, pure green (150) is over it.
    layers = [w.layer({T: w.encode_channel([[255] * 2]), 0: w.encode_channel([[0, 0]]),
                       1: w.encode_channel([[0, 255]]), 2: w.encode_channel([[255, 0]])}, bottom=1, right=2),
              adjustment(w.threshold_block(100))]
    _, out = render(opened, layers)
    assert out[0, 0, :3].tolist() == [0, 0, 0] and out[0, 1, :3].tolist() == [255, 255, 255]


def test_channel_mixer_sums_sources_by_percentages(opened):
    # Red = 50% red + 50% green, green = blue, blue = 20% white + 30% red.
    mix = [(50, 50, 0, 0, 0), (0, 0, 100, 0, 0), (30, 0, 0, 0, 20)]
    _, out = render(opened, [ramp_layer(3, offsets=(0, 100, 200)), adjustment(w.channel_mixer_block(mix))])
    r, g, b = v, (v + 100) % 256, (v + 200) % 256
    assert np.abs(out[..., 0] - clip(0.5 * r + 0.5 * g)).max() <= 1
    assert np.abs(out[..., 1] - clip(b)).max() <= 1
    assert np.abs(out[..., 2] - clip(0.2 * 255 + 0.3 * r)).max() <= 1


@pytest.mark.parametrize("hue, saturation, lightness", [(120, 50, -50), (-106, 25, 46), (31, 100, 0)])
def test_colorize_gives_its_hue_and_saturation_at_each_pixels_lightness(opened, hue, saturation, lightness):
    import colorsys

    _, out = render(opened, [ramp_layer(3, offsets=(0, 60, 30)),
                             adjustment(w.hue_saturation_block(colorize=(hue, saturation, lightness)))])
    r, g, b = v, (v + 60) % 256, (v + 30) % 256
    level = (np.maximum(np.maximum(r, g), b) + np.minimum(np.minimum(r, g), b)) / 510
    level = level * (1 + lightness / 100) if lightness < 0 else level + (1 - level) * lightness / 100
    expected = np.array([[colorsys.hls_to_rgb((hue % 360) / 360, x, saturation / 100) for x in row]
                         for row in level]) * 255
    assert np.abs(out[..., :3] - clip(expected)).max() <= 1


def pixels(opened, colours, *blocks, **kw):
    """Each colour over a 16 x 16 layer's rows, under the adjustment: the
    first pixel of each row."""
    rows = np.array([colours[i % len(colours)] for i in range(16)], dtype=int)
    plane = lambda c: np.repeat(rows[:, c:c + 1], 16, axis=1)
    chans = {T: w.encode_channel(np.full((16, 16), 255).tolist())}
    chans.update({c: w.encode_channel(plane(c).tolist()) for c in range(3)})
    layers = [w.layer(chans, top=0, left=0, bottom=16, right=16), adjustment(*blocks, **kw)]
    d, out = render(opened, layers)
    assert d.render_notes() == [], d.render_notes()
    return out[:len(colours), 0, :3].tolist()


@pytest.mark.parametrize("hue, saturation, lightness", [(120, 0, 0), (-75, 0, 0), (0, -100, 0), (0, -40, 0),
                                                        (0, 0, 50), (0, 0, -30), (33, -20, 10)])
def test_hue_saturation_master_turns_hue_and_moves_from_lightness(opened, hue, saturation, lightness):
    import colorsys

    _, out = render(opened, [ramp_layer(3, offsets=(0, 60, 30)),
                             adjustment(w.hue_saturation_block(master=(hue, saturation, lightness)))])
    rgb = np.stack([v, (v + 60) % 256, (v + 30) % 256], -1)
    # The turn keeps max and min (HLS's hue); saturation moves from (max + min) / 2.
    h, l, s = np.vectorize(colorsys.rgb_to_hls)(*(rgb / 255).transpose(2, 0, 1))
    turned = np.stack(np.vectorize(colorsys.hls_to_rgb)((h + hue / 360) % 1, l, s), -1) * 255
    expected = l[..., None] * 255 + (turned - l[..., None] * 255) * (1 + saturation / 100)
    k = lightness / 100
    expected = expected * (1 + k) if k < 0 else expected + (255 - expected) * k
    assert np.abs(out[..., :3] - clip(expected)).max() <= 1


def test_hue_range_moves_its_hues_by_their_colour_and_fall_off(opened):
    # Reds (full 345..15, falling to 315 and 45): lightness -100 and
    # saturation; the colour part of a pixel goes, its grey stays.
    ranges = [(315, 345, 15, 45, 0, 0, -100)] + [(*r, 0, 0, 0) for r in w.adjustments.DEFAULT_HUE_RANGES[1:]]
    colours = [(255, 0, 0), (200, 100, 100), (128, 128, 128), (0, 255, 0), (255, 0, 128), (255, 191, 0)]
    out = pixels(opened, colours, w.hue_saturation_block(ranges=ranges))
    # (255, 0, 128) is hue 330, halfway down the fall-off; (255, 191, 0) is 45, at its end.
    expected = [[0, 0, 0], [100, 100, 100], [128, 128, 128], [0, 255, 0], [128, 0, 64], [255, 191, 0]]
    assert np.abs(np.array(out) - expected).max() <= 1, out
    ranges[0] = (315, 345, 15, 45, 0, -100, 0)
    out = pixels(opened, colours[:3], w.hue_saturation_block(ranges=ranges))
    assert out == [[128, 128, 128], [150, 150, 150], [128, 128, 128]]


def test_black_white_weighs_primary_and_secondary_spans(opened):
    colours = [(255, 0, 0), (255, 255, 0), (0, 0, 255), (100, 100, 100), (200, 150, 50)]
    out = pixels(opened, colours, w.black_white_block())
    # grey = min + (mid - min) * secondary + (max - mid) * primary (defaults
    # red 40, yellow 60, blue 20).
    assert [o[0] for o in out] == [102, 153, 51, 100, 50 + 100 * 0.6 + 50 * 0.4] and all(len(set(o)) == 1 for o in out)
    tinted = pixels(opened, [(255, 255, 0)], w.black_white_block(tint=(255, 128, 0)))[0]
    assert tinted[0] > tinted[1] > tinted[2]
    assert abs(0.3 * tinted[0] + 0.59 * tinted[1] + 0.11 * tinted[2] - 153) <= 1.5


def test_colour_balance_shifts_by_range_and_can_keep_lightness(opened):
    colours = [(128, 128, 128), (20, 20, 20), (235, 235, 235)]
    # Midtones to red by 20: 0.7 x 20% of the range on a middle value, none
    # on deep shadows or bright highlights.
    out = pixels(opened, colours, w.color_balance_block(midtones=(20, 0, 0), preserve=False))
    assert out[0] == [128 + 36, 128, 128] and out[1] == [20, 20, 20] and out[2] == [235, 235, 235]
    kept = pixels(opened, colours[:1], w.color_balance_block(midtones=(20, 0, 0), preserve=True))[0]
    assert kept[0] > kept[1] == kept[2] and abs((max(kept) + min(kept)) / 2 - 128) <= 1


def test_colour_balance_and_photo_filter_in_cmyk_and_sixteen_bits(opened):
    # CMYK: towards red is less cyan ink; a red filter adds magenta and
    # yellow ink. Black is left alone.
    for block, changed in ((w.color_balance_block(midtones=(20, 0, 0), preserve=False), [0]),
                           (w.photo_filter_block((65535, 0, 0), 50, preserve=False), [1, 2])):
        _, ink = render(opened, [ramp_layer(4), adjustment(block)], mode=w.CMYK, channels=4, alpha=False)
        before = 255 - v  # the ramp, shown as ink
        middle = (v > 100) & (v < 155)
        for c in range(4):
            moved = ink[..., c][middle] - before[middle]
            assert (moved < 0).all() if c == 0 and changed == [0] else (
                (moved > 0).all() if c in changed else (moved == 0).all()), (block[4:8], c)
    _, out = render(opened, [ramp_layer(3, depth=16), adjustment(w.black_white_block())], depth=16)
    assert np.abs(out[..., 0] - v).max() <= 1 and (out[..., 0] == out[..., 2]).all()


@pytest.mark.parametrize("lab", [False, True])
def test_photo_filter_multiplies_by_its_colour_by_density(opened, lab):
    colour = (5323, 8010, 6722) if lab else (65535, 0, 0)  # red, as Lab (hundredths) or RGB
    out = pixels(opened, [(200, 100, 40)], w.photo_filter_block(colour, 50, lab=lab, preserve=False))[0]
    assert abs(out[0] - 200) <= 1 and abs(out[1] - 50) <= 1 and abs(out[2] - 20) <= 1
    kept = pixels(opened, [(200, 100, 40)], w.photo_filter_block(colour, 50, lab=lab))[0]
    assert abs(0.3 * kept[0] + 0.59 * kept[1] + 0.11 * kept[2] - (60 + 59 + 4.4)) <= 1.5


def test_vibrance_moves_muted_colours_most(opened):
    colours = [(140, 120, 120), (255, 0, 0), (90, 90, 90)]
    out = pixels(opened, colours, w.vibrance_block(100))
    assert out[0][0] - out[0][1] > 20 + 10 and out[1] == [255, 0, 0] and out[2] == [90, 90, 90]
    grey = pixels(opened, colours[:1], w.vibrance_block(0, -100))[0]
    assert grey == [130, 130, 130]


def test_levels_per_channel_then_composite(opened):
    block = w.levels_block({0: (0, 255, 0, 128, 100), 2: (0, 255, 255, 0, 100)})
    _, out = render(opened, [ramp_layer(3), adjustment(block)])
    assert np.abs(out[..., 0] - clip(v * 128 / 255)).max() <= 1
    assert np.abs(out[..., 1] - clip((255 - v) * 128 / 255)).max() <= 1


def test_opacity_and_mask_fade_the_adjustment(opened):
    # Opacity 102 (40%) everywhere in the mask's box, nothing outside it.
    mask = {UM: w.encode_channel([[255] * 8] * 16)}
    layers = [ramp_layer(1), adjustment(w.invert_block(), opacity=102, chans=mask,
                                        mask=w.mask_data(top=0, left=0, bottom=16, right=8, default_color=0))]
    _, out = render(opened, layers, mode=w.GRAYSCALE, channels=1)
    a = 102 / 255
    assert np.abs(out[:, :8, 0] - clip(v[:, :8] + ((255 - v[:, :8]) - v[:, :8]) * a)).max() <= 1
    assert (out[:, 8:, 0] == v[:, 8:]).all()


def test_blend_mode_blends_the_adjusted_colour_with_the_original(opened):
    # Invert in multiply: v * (255 - v) / 255.
    _, out = render(opened, [ramp_layer(1), adjustment(w.invert_block(), blend_key=b"mul ")],
                    mode=w.GRAYSCALE, channels=1)
    assert np.abs(out[..., 0] - clip(v * (255 - v) / 255)).max() <= 1


def small(value, box=(0, 0, 4, 4)):
    top, left, bottom, right = box
    rows = [[value] * (right - left)] * (bottom - top)
    return w.layer({T: w.encode_channel([[255] * (right - left)] * (bottom - top)), 0: w.encode_channel(rows)},
                   top=top, left=left, bottom=bottom, right=right)


def test_clipped_adjustment_changes_only_its_base(opened):
    layers = [small(100, (0, 0, 16, 16)), small(40), adjustment(w.invert_block(), clipping=1)]
    _, out = render(opened, layers, mode=w.GRAYSCALE, channels=1)
    assert (out[:4, :4, 0] == 215).all() and (out[4:, :, 0] == 100).all()


def test_layer_clipped_to_an_adjustment_draws_as_if_unclipped(opened):
    clipped = w.layer({T: w.encode_channel([[255] * 2] * 2), 0: w.encode_channel([[40] * 2] * 2)},
                      bottom=2, right=2, clipping=1)
    layers = [small(100, (0, 0, 16, 16)), adjustment(w.invert_block()), clipped]
    d, out = render(opened, layers, mode=w.GRAYSCALE, channels=1)
    assert (out[:2, :2, 0] == 40).all() and (out[2:, :, 0] == 155).all()
    assert d.render_notes() == []


@pytest.mark.parametrize("blend, outside", [(b"norm", 100), (b"pass", 155)])
def test_adjustment_in_a_group_reaches_below_it_only_through_pass_through(opened, blend, outside):
    end = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(1, blend)])
    layers = [small(100, (0, 0, 16, 16)), end, small(40), adjustment(w.invert_block()), head]
    _, out = render(opened, layers, mode=w.GRAYSCALE, channels=1)
    assert (out[:4, :4, 0] == 215).all() and (out[4:, :, 0] == outside).all()


def test_transparency_is_kept(opened):
    alpha = np.where(RAMP % 16 < 8, 0, 128)
    _, out = render(opened, [ramp_layer(1, alpha=alpha), adjustment(w.invert_block())],
                    mode=w.GRAYSCALE, channels=1)
    assert (out[..., 1] == alpha).all()
    shown = alpha > 0
    assert np.abs(out[..., 0][shown] - (255 - v[shown])).max() <= 1


def probes(values, channels, blend=b"norm"):
    """A one-row 16-bit layer: pixel i of colour values[i] (the same in every channel)."""
    chans = {T: w.encode_channel([[65535] * len(values)], depth=16)}
    for c in range(channels):
        chans[c] = w.encode_channel([list(values)], depth=16)
    return w.layer(chans, bottom=1, right=len(values), blend_key=blend)


def sixteen_bit(opened, layers, mode, channels):
    bottom = w.layer({T: w.encode_channel([[65535] * 16] * 16, depth=16),
                      **{c: w.encode_channel([[0] * 16] * 16, depth=16) for c in range(channels)}},
                     bottom=16, right=16)
    _, out = render(opened, [bottom, *layers], mode=mode, channels=channels, depth=16, alpha=False)
    return out[0] if out.ndim == 3 else out[0][:, None]


# 16-bit values beside a level or a step, which their 8-bit rounding puts on
# the other side: (mode, channels, adjustment, probe values, shown after it).
BESIDE_A_LEVEL = {
    # 32895 rounds to 128 but lies under 128 * 257.
    "threshold grey": (w.GRAYSCALE, 1, w.threshold_block(128), [32895, 32896], [0, 255]),
    "threshold colour": (w.RGB, 3, w.threshold_block(128), [32895, 32896], [0, 255]),
    # 15-bit steps of 32768 / 4: 16383 is the first of the second (85).
    "posterize": (w.RGB, 3, w.posterize_block(4), [16382, 16383, 49150, 49151], [0, 85, 170, 255]),
    "posterize CMYK": (w.CMYK, 4, w.posterize_block(4), [16382, 16383], [255, 170]),  # shown as ink
}


@pytest.mark.parametrize("mode, channels, block, values, shown", BESIDE_A_LEVEL.values(), ids=BESIDE_A_LEVEL.keys())
def test_sixteen_bit_values_beside_a_level_fall_on_their_own_side(opened, mode, channels, block, values, shown):
    # The probes in a pass-through group over an opaque layer: both are
    # followed at full depth.
    end = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(1, b"pass")])
    row = sixteen_bit(opened, [end, probes(values, channels), head, adjustment(block)], mode, channels)
    assert row[:len(values), :channels].T.tolist() == [shown] * channels


def test_threshold_of_sixteen_bit_colour_weighs_by_thirty_fifty_nine_eleven(opened):
    # Green alone: 0.59 G against 128 * 257 (77 / 256 weights say black to both).
    chans = {T: w.encode_channel([[65535] * 2], depth=16), 0: w.encode_channel([[0, 0]], depth=16),
             1: w.encode_channel([[55755, 55757]], depth=16), 2: w.encode_channel([[0, 0]], depth=16)}
    row = sixteen_bit(opened, [w.layer(chans, bottom=1, right=2), adjustment(w.threshold_block(128))], w.RGB, 3)
    assert row[:2, 0].tolist() == [0, 255]


def test_sixteen_bit_threshold_sees_what_layers_it_cannot_follow_drew(opened):
    # A multiply layer of black over the second white probe: the threshold
    # judges the black it made, not the white below it.
    over = w.layer({T: w.encode_channel([[65535]], depth=16),
                    **{c: w.encode_channel([[0]], depth=16) for c in range(3)}},
                   left=1, bottom=1, right=2, blend_key=b"mul ")
    row = sixteen_bit(opened, [probes([65535, 65535], 3), over, adjustment(w.threshold_block(128))], w.RGB, 3)
    assert row[:2, 0].tolist() == [255, 0]


def test_sixteen_bit_and_cmyk_documents(opened):
    _, out = render(opened, [ramp_layer(3, depth=16), adjustment(w.invert_block())], depth=16)
    assert np.abs(out[..., 0] - (255 - v)).max() <= 1
    # CMYK values as stored (255 no ink): levels work on them; a threshold
    # would judge the whole colour, and is noted instead.
    _, ink = render(opened, [ramp_layer(4), adjustment(w.levels_block({0: (0, 255, 0, 128, 100)}))],
                    mode=w.CMYK, channels=4, alpha=False)
    assert ink.shape[-1] == 4
    assert np.abs(ink[..., 0] - (255 - clip(v * 128 / 255))).max() <= 1  # shown as ink
    d, _ = render(opened, [ramp_layer(4), adjustment(w.threshold_block(100))], mode=w.CMYK, channels=4,
                  alpha=False)
    assert "not applied in CMYK" in d.render_notes()[0]["reason"]


NOT_APPLIED = {
    "hue2": ("hue/saturation", None, w.hue_saturation_block(master=(200, 0, 0)), "out of range"),
    "grey colorize": ("hue/saturation", None, w.hue_saturation_block(colorize=(10, 20, 0)), "RGB documents only"),
    "vibA": ("vibrance", b"vibA", bytes(16), "does not read"),
    "grey colour balance": ("colour balance", None, w.color_balance_block((10, 0, 0)), "grey documents"),
    "photo filter XYZ": ("photo filter", b"phfl", w.u16(3) + bytes(18), "XYZ"),
    "grey black & white": ("black & white", None, w.black_white_block(), "outside RGB"),
    "selc": ("selective colour", b"selc", bytes(84), "not applied"),
    "grey channel mixer": ("channel mixer", None, w.channel_mixer_block([]), "outside RGB"),
    "newer brightness on Lab": ("brightness/contrast", None, w.brightness_block(0, 0, lab=True) +
                                w.brightness_descriptor_block(30, 20, legacy=False), "Lab lightness"),
    "damaged descriptor": ("brightness/contrast", None, w.brightness_block(10, 0) +
                           w.tagged_block(b"CgEd", w.u32(16) + b"\0\0"), "descriptor does not read"),
    "damaged curves": ("curves", b"curv", b"\0\0\1\0\0\0\1\0\x40", "points do not read"),
    "bad levels": ("levels", b"levl", w.u16(2) + w.u16(200) + w.u16(100) + bytes(6), "out of range"),
    "posterize 1": ("posterize", b"post", w.u16(1) + bytes(2), "levels does not read"),
    "short exposure": ("exposure", b"expA", w.u16(1) + bytes(3), "do not read"),
}


@pytest.mark.parametrize("name, key, data, reason", NOT_APPLIED.values(), ids=NOT_APPLIED.keys())
def test_kind_not_applied_is_noted_by_name(opened, name, key, data, reason):
    block = data if key is None else w.adjustment_block(key, data)
    d, out = render(opened, [ramp_layer(1), adjustment(block)], mode=w.GRAYSCALE, channels=1)
    assert (out[..., 0] == v).all()
    notes = d.render_notes()
    assert len(notes) == 1 and notes[0]["index"] == 1 and notes[0]["kind"] == "skipped"
    assert name in notes[0]["reason"] and reason in notes[0]["reason"], notes


@pytest.mark.parametrize("mode, depth, what", [(w.LAB, 8, "Lab document"), (w.RGB, 32, "32-bit document")])
def test_documents_whose_values_the_canvas_does_not_hold_are_noted(opened, mode, depth, what):
    scale = 1.0 / 255 if depth == 32 else 1
    chans = {c: w.encode_channel((np.full((16, 16), 128) * scale).tolist(), depth=depth) for c in (T, 0, 1, 2)}
    layers = [w.layer(chans, top=0, left=0, bottom=16, right=16), adjustment(w.invert_block())]
    d = opened(w.psd(columns=16, rows=16, channels=3, mode=mode, depth=depth,
                     layers=w.layered(layers, depth=depth),
                     image=w.raw_image([[[0] * 16] * 16] * 3, depth=depth)))
    assert d.render() is not None, d.stat()
    notes = d.render_notes()
    assert [(n["index"], n["kind"]) for n in notes] == [(1, "skipped")]
    assert "invert" in notes[0]["reason"] and what in notes[0]["reason"]


def test_every_cut_of_a_record_renders_applied_or_noted(opened):
    # A record cut short anywhere is either read (what remains is enough)
    # or noted; never a failed render, never silent.
    blocks = [w.curves_block({0: [(0, 20), (255, 230)], 1: [(0, 0), (128, 100), (255, 255)]}),
              w.levels_block({0: (10, 240, 5, 250, 140)}), w.exposure_block(0.5, 0.1, 1.2),
              w.brightness_block(5, 10) + w.brightness_descriptor_block(5, 10, legacy=True),
              w.channel_mixer_block([(50, 50, 0, 0, 0)]), w.posterize_block(4), w.threshold_block(9),
              w.hue_saturation_block(master=(20, 10, -10)), w.color_balance_block((5, 5, 5)),
              w.photo_filter_block((30000, 20000, 100), 30), w.vibrance_block(20, 5), w.black_white_block()]
    for block in blocks:
        key, body = block[4:8], block[12:12 + int.from_bytes(block[8:12], "big")]
        for cut in range(len(body)):
            d, out = render(opened, [ramp_layer(3), adjustment(w.adjustment_block(key, body[:cut]))])
            notes = d.render_notes()
            assert notes == [] or (len(notes) == 1 and notes[0]["kind"] == "skipped"), (key, cut, notes)
            if notes:
                assert (out[..., 0] == v).all()
