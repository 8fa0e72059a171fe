"""The adjustment kinds that map whole colours: selective colour, gradient
map and colour lookup (with the LUT files it embeds), on crafted documents,
each against colours worked out by hand or from the LUT's own function."""

import random
from decimal import Decimal

import numpy as np
import pytest

import psdwriter as w
from test_adjustments import RAMP, adjustment, clip, ramp_layer, render

T = w.TRANSPARENCY
v = RAMP.astype(float)


def pixels_layer(colours):
    """A one-row layer of the given RGB colours."""
    n = len(colours)
    chans = {T: w.encode_channel([[255] * n])}
    for c in range(3):
        chans[c] = w.encode_channel([[col[c] for col in colours]])
    return w.layer(chans, top=0, left=0, bottom=1, right=n, name=b"colours")


# (range settings, absolute, pixel, expected): worked out by hand.
SELECTIVE_CASES = {
    # Full cyan on pure red, absolute: all its red taken away.
    "absolute cyan on red": ({"reds": (100, 0, 0, 0)}, True, (255, 0, 0), (0, 0, 0)),
    # Relative scales by the ink already there: pure red has no cyan.
    "relative cyan on red": ({"reds": (100, 0, 0, 0)}, False, (255, 0, 0), (255, 0, 0)),
    # Red 200, green 100: reds reach 100. Cyan -50 moves red up by half,
    # held to the room above it (55/255), weighed by the reach: 200 + 21.6.
    "absolute less cyan, half red": ({"reds": (-50, 0, 0, 0)}, True, (200, 100, 0), (222, 100, 0)),
    # Relative: the half scaled by the ink there (55/255) first: 200 + 10.8.
    "relative less cyan, half red": ({"reds": (-50, 0, 0, 0)}, False, (200, 100, 0), (211, 100, 0)),
    # A neutral grey is untouched by a hue range, moved by neutrals' black:
    # reach 254, move at most down to 0.
    "grey in reds": ({"reds": (100, 100, 100, 100)}, True, (128, 128, 128), (128, 128, 128)),
    "neutrals black": ({"neutrals": (0, 0, 0, 100)}, True, (128, 128, 128), (1, 1, 1)),
    # Whites reach a light pixel by 2 * smallest - 255 (145); yellow +100
    # takes all the blue (200/255) away, weighed by that: 200 - 113.7.
    "whites yellow": ({"whites": (0, 0, 100, 0)}, True, (255, 255, 200), (255, 255, 86)),
    # Blacks: 255 - 2 * largest (215); magenta -100 adds all the room above
    # green (245/255), weighed: 10 + 206.6.
    "blacks less magenta": ({"blacks": (0, -100, 0, 0)}, True, (20, 10, 0), (20, 217, 0)),
    # Two ranges add: yellows' reach (mid - min) and greens' (max - mid),
    # 100 each; black 50 darkens by half, red held to its 100/255: red
    # 100 - 2 * 39.2, green 200 - 2 * 50, blue has nothing to lose.
    "two ranges": ({"yellows": (0, 0, 0, 50), "greens": (0, 0, 0, 50)}, True, (100, 200, 0), (22, 100, 0)),
}


@pytest.mark.parametrize("ranges, absolute, pixel, expected", SELECTIVE_CASES.values(), ids=SELECTIVE_CASES.keys())
def test_selective_colour_moves_each_range_by_its_reach(opened, ranges, absolute, pixel, expected):
    block = w.selective_color_block(ranges, absolute=absolute)
    d, out = render(opened, [pixels_layer([pixel]), adjustment(block)])
    assert d.render_notes() == []
    assert np.abs(out[0, 0, :3] - np.array(expected)).max() <= 1, out[0, 0, :3]


def test_selective_colour_outside_rgb_is_noted(opened):
    block = w.selective_color_block({"neutrals": (0, 0, 0, 50)})
    d, out = render(opened, [ramp_layer(1), adjustment(block)], mode=w.GRAYSCALE, channels=1)
    assert (out[..., 0] == v).all()
    assert "selective colour" in d.render_notes()[0]["reason"]


def _black_white(space=8):
    # Grey records count ink in hundredths of a percent; RGB 16-bit values.
    return ((0.0, 0.5, [10000]), (1.0, 0.5, [0])) if space == 8 else ((0.0, 0.5, [0] * 3), (1.0, 0.5, [65535] * 3))


GREY_MAP_CASES = {
    "straight": (dict(smoothness=0), v),
    "reverse": (dict(smoothness=0, reverse=True), 255 - v),
    # Stops at 20% and 80%: flat beyond them, straight between.
    "inner stops": (dict(smoothness=0, stops=((0.2, 0.5, [10000]), (0.8, 0.5, [0]))),
                    np.clip((v / 255 - 0.2) / 0.6, 0, 1) * 255),
    # The midpoint at 25%: half way between the stops a quarter along.
    "midpoint": (dict(smoothness=0, stops=((0.0, 0.25, [10000]), (1.0, 0.5, [0]))),
                 np.where(v / 255 <= 0.25, 0.5 * (v / 255) / 0.25, 0.5 + 0.5 * (v / 255 - 0.25) / 0.75) * 255),
    # Linear mixes the light: the sRGB curve of the ramp's light.
    "linear": (dict(method=b"Lnr ", space=0, stops=_black_white(0)),
               np.where(v / 255 <= 0.0031308, v / 255 * 12.92, 1.055 * (v / 255) ** (1 / 2.4) - 0.055) * 255),
}


@pytest.mark.parametrize("settings, expected", GREY_MAP_CASES.values(), ids=GREY_MAP_CASES.keys())
def test_gradient_map_gives_the_gradient_at_each_grey(opened, settings, expected):
    settings = dict(settings)
    space = settings.pop("space", 8)
    stops = settings.pop("stops", _black_white(space))
    d, out = render(opened, [ramp_layer(1), adjustment(w.gradient_map_block(stops, space=space, **settings))],
                    mode=w.GRAYSCALE, channels=1)
    assert d.render_notes() == []
    assert np.abs(out[..., 0] - clip(expected)).max() <= 1


def test_gradient_map_in_rgb_follows_luminosity(opened):
    # Red to blue by each pixel's luminosity; the smooth (classic) curve keeps
    # the ends and the middle, and stays between the stops.
    stops = ((0.0, 0.5, [65535, 0, 0]), (1.0, 0.5, [0, 0, 65535]))
    colours = [(0, 0, 0), (255, 255, 255), (128, 128, 128), (255, 0, 0), (0, 0, 255)]
    for smoothness in (0, 4096):
        d, out = render(opened, [pixels_layer(colours), adjustment(w.gradient_map_block(stops, smoothness=smoothness))])
        assert d.render_notes() == []
        row = out[0, :5, :3]
        assert row[0].tolist() == [255, 0, 0] and row[1].tolist() == [0, 0, 255]
        assert np.abs(row[2] - [127, 0, 128]).max() <= 1
        luma = np.array([77 * 255 + 128, 28 * 255 + 128]) // 256  # red, blue
        if smoothness == 0:
            assert np.abs(row[3] - [255 - luma[0], 0, luma[0]]).max() <= 1
            assert np.abs(row[4] - [255 - luma[1], 0, luma[1]]).max() <= 1
        assert (row[:, 1] == 0).all()


NOT_MAPPED = {
    "noise gradient": (w.gradient_map_block(_black_white(), noise=True), "noise gradient"),
    "unknown method": (w.gradient_map_block(_black_white(), method=b"Odd "), "interpolation method"),
    "short gradient": (w.adjustment_block(b"grdm", w.gradient_map_block(_black_white())[12:40]), "do not read"),
}


@pytest.mark.parametrize("block, reason", NOT_MAPPED.values(), ids=NOT_MAPPED.keys())
def test_gradient_map_that_cannot_be_applied_is_noted(opened, block, reason):
    d, out = render(opened, [ramp_layer(1), adjustment(block)], mode=w.GRAYSCALE, channels=1)
    assert (out[..., 0] == v).all()
    notes = d.render_notes()
    assert "gradient map" in notes[0]["reason"] and reason in notes[0]["reason"], notes


def swap_and_square(r, g, b):
    """Blue and red swapped, green squared: catches a table read in the wrong order."""
    return b, g * g, r


LUT_FILES = {
    "cube": (b"LUTFormatCUBE", w.cube_lut(17, swap_and_square)),
    "3dl": (b"LUTFormat3DL", w.lut_3dl(17, swap_and_square)),
    "csp": (b"LUTFormatCSP", w.csp_lut(17, swap_and_square)),
}


@pytest.mark.parametrize("fmt, lut", LUT_FILES.values(), ids=LUT_FILES.keys())
def test_colour_lookup_applies_the_embedded_lut(opened, fmt, lut):
    d, out = render(opened, [ramp_layer(3, offsets=(0, 100, 200)), adjustment(w.color_lookup_block(lut, fmt=fmt))])
    assert d.render_notes() == []
    r, g, b = v / 255, ((v + 100) % 256) / 255, ((v + 200) % 256) / 255
    assert np.abs(out[..., 0] - clip(b * 255)).max() <= 1
    assert np.abs(out[..., 1] - clip(g * g * 255)).max() <= 1  # the square between points
    assert np.abs(out[..., 2] - clip(r * 255)).max() <= 1


def test_colour_lookup_one_dimensional_and_domain(opened):
    # A 1D .cube curve, and a 3D one whose domain is 0..2 (values above 1
    # are past its end): each input halved before the lookup.
    curve = "LUT_1D_SIZE 3\n0 0 0\n0.25 0.5 0.75\n1 1 1\n".encode()
    cube = w.cube_lut(2, lambda r, g, b: (r, g, b)).replace(b"LUT_3D_SIZE 2", b"LUT_3D_SIZE 2\nDOMAIN_MAX 2 2 2")
    for lut, expected in ((curve, [np.interp(v, [0, 127.5, 255], [0, m * 255, 255]) for m in (0.25, 0.5, 0.75)]),
                          (cube, [v / 2] * 3)):
        d, out = render(opened, [ramp_layer(3), adjustment(w.color_lookup_block(lut))])
        assert d.render_notes() == []
        for c in range(3):
            assert np.abs(out[..., c] - clip(expected[c])).max() <= 1


def test_colour_lookup_reads_its_numbers_alike_however_written(opened):
    # Plain decimals of every length (read on a fast path), and the same
    # values in exponent form, with CRLF endings and comments (read
    # through the general one): one table, the same colours.
    rng = random.Random(7)
    plain = [f"{rng.uniform(-0.2, 1.2):.{rng.randint(0, 15)}f}" for _ in range(3 * 5 ** 3)]
    plain[:3] = ["+0.5", "-0", ".25"]
    exponent = [format(Decimal(v), "e") for v in plain]
    def cube(numbers, end, comment=""):
        rows = [" ".join(numbers[i:i + 3]) + comment for i in range(0, len(numbers), 3)]
        return ("LUT_3D_SIZE 5" + end + end.join(rows) + end).encode()
    outs = []
    for lut in (cube(plain, "\n"), cube(exponent, "\r\n"), cube(plain, "\n", "  # row")):
        d, out = render(opened, [ramp_layer(3, offsets=(0, 90, 170)), adjustment(w.color_lookup_block(lut))])
        assert d.render_notes() == []
        outs.append(out)
    assert (outs[0] == outs[1]).all() and (outs[0] == outs[2]).all()
    _, before = render(opened, [ramp_layer(3, offsets=(0, 90, 170))])
    assert (outs[0] != before).any()


def test_colour_lookup_without_a_lut_leaves_colours(opened):
    d, out = render(opened, [ramp_layer(3), adjustment(w.color_lookup_block())])
    assert d.render_notes() == [] and (out[..., 0] == v).all()


LOOKUP_NOTES = {
    "look format": (w.color_lookup_block(b"<?xml?>", fmt=b"LUTFormatLOOK", name="Film.look"),
                    "'Film.look'", "(LUTFormatLOOK) is not read"),
    "short cube": (w.color_lookup_block(b"\n".join(w.cube_lut(3, swap_and_square).split(b"\n")[:-4]),
                                        name="short.cube"),
                   "'short.cube'", "fewer rows"),
    "huge cube": (w.color_lookup_block(b"LUT_3D_SIZE 1000\n", name="huge.cube"), "'huge.cube'", "out of range"),
    "bad row": (w.color_lookup_block(b"LUT_3D_SIZE 2\n0 0 x\n", name="bad.cube"), "'bad.cube'", "row does not read"),
    "device link": (w.color_lookup_block(b"", lookup_type=b"deviceLinkProfile", name="Link.icc"),
                    "'Link.icc'", "device link"),
    "damaged descriptor": (w.adjustment_block(b"clrL", w.u16(1) + w.u32(16) + b"\0\0"), "colour lookup",
                           "do not read"),
}


@pytest.mark.parametrize("block, name, reason", LOOKUP_NOTES.values(), ids=LOOKUP_NOTES.keys())
def test_colour_lookup_that_cannot_be_applied_is_noted_by_name(opened, block, name, reason):
    d, out = render(opened, [ramp_layer(3), adjustment(block)])
    assert (out[..., 0] == v).all()
    notes = d.render_notes()
    assert len(notes) == 1 and "colour lookup" in notes[0]["reason"], notes
    assert name in notes[0]["reason"] and reason in notes[0]["reason"], notes


# A grey document's light is its profile's grey curve: exposure +1 doubles
# the light, then the value is the one with that light.
GREY_LIGHT_CASES = {
    "linear table": (w.grey_curve(table=[0.0, 1.0]), 2 * v),
    "gamma 3": (w.grey_curve(gamma=3.0), v * 2 ** (1 / 3)),
    "parametric gamma 1.8": (w.grey_curve(parametric=[1.8]), v * 2 ** (1 / 1.8)),
    # Dot gain: half grey has 30% light; the value with twice that, 60%.
    "dot gain": (w.grey_curve(table=[0.0, 0.3, 1.0]),
                 np.interp(np.minimum(np.interp(v, [0, 127.5, 255], [0, 0.3, 1]) * 2, 1), [0, 0.3, 1], [0, 127.5, 255])),
    # A profile whose curve does not read is the plain gamma 2.2.
    "damaged": (w.grey_curve(table=[0.0, 1.0])[:12], v * 2 ** (1 / 2.2)),
}


@pytest.mark.parametrize("curve, expected", GREY_LIGHT_CASES.values(), ids=GREY_LIGHT_CASES.keys())
def test_exposure_of_a_grey_document_works_in_its_profiles_light(opened, curve, expected):
    image = w.raw_image([[[0] * 16] * 16], depth=8)
    d = opened(w.psd(columns=16, rows=16, channels=1, mode=w.GRAYSCALE, image=image,
                     resources=[w.resource_block(1039, w.grey_profile(curve))],
                     layers=w.layered([ramp_layer(1), adjustment(w.exposure_block(1.0))])))
    out = np.asarray(d.render()).astype(int)
    assert d.render_notes() == []
    assert np.abs(out[..., 0] - clip(expected)).max() <= 1
