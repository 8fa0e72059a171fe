#!/usr/bin/env python3
"""Writes the small crafted seeds in seeds/ (run from anywhere).

Each seed is a document followed by the 5 load bytes the fuzzer reads from
the end of its input: columnSkip, rowSkip (2 bytes each) and a flags byte.
Stored-sample loads (flag 32) have one more byte before them, the channels;
layer loads are flag 128.

It also writes the layer-effect documents of tests/regressions whose reach is
Photoshop's largest (reach_regressions).
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))

import psdwriter as w  # noqa: E402


def tail(cs=0, rs=0, flags=0):
    return w.u16(cs) + w.u16(rs) + bytes([flags])


def stored(channels=0, cs=0, rs=0, flags=0):
    """The tail of a stored-sample load: channel bits (0: all), then the five bytes."""
    return bytes([channels]) + tail(cs, rs, flags | 32)


def plane(width, height, seed):
    return [bytes((seed + 7 * x + 13 * y) & 0xFF for x in range(width)) for y in range(height)]


def seeds():
    runs = [bytes([y] * 5 + list(range(9)) + [200] * 130 + [y + 1] * 3) for y in range(3)]
    yield "gray_rle_runs_skip", w.psd(columns=147, rows=3, channels=1, mode=w.GRAYSCALE,
                                      image=w.composite([runs], w.RLE)) + tail(2, 1, 8)
    rgb = [plane(9, 5, s) for s in (0, 80, 160)]
    yield "rgb_raw", w.psd(columns=9, rows=5, image=w.composite(rgb)) + tail()
    yield "rgb_rle_skip", w.psd(columns=9, rows=5, image=w.composite(rgb, w.RLE)) + tail(1, 2, 8)
    yield "rgba_rle", w.psd(columns=9, rows=5, channels=4,
                            image=w.composite(rgb + [plane(9, 5, 3)], w.RLE)) + tail(0, 0, 9)
    gray16 = [[[(x * 4099 + y) & 0xFFFF for x in range(6)] for y in range(4)]]
    yield "gray16_raw", w.psd(columns=6, rows=4, channels=1, mode=w.GRAYSCALE, depth=16,
                              image=w.raw_image(gray16, depth=16)) + tail(1, 1)
    cmyk = [plane(8, 3, s) for s in (1, 2, 3, 4)]
    yield "cmyk_rle", w.psd(columns=8, rows=3, channels=4, mode=w.CMYK,
                            image=w.composite(cmyk, w.RLE)) + tail()
    lab = [plane(5, 5, s) for s in (100, 128, 128)]
    yield "lab_raw", w.psd(columns=5, rows=5, mode=w.LAB, image=w.composite(lab)) + tail(0, 0, 8)
    palette = w.planar_palette([(i, 255 - i, i // 2) for i in range(256)])
    yield "indexed_rle", w.psd(columns=10, rows=2, channels=1, mode=w.INDEXED, color_data=palette,
                               image=w.composite([plane(10, 2, 9)], w.RLE)) + tail()
    resources = [
        w.resolution_block(300.0, 300.0, name=b"res"),
        w.iptc_block([(1, 90, b"\x1b%G"), (2, 0, b"\x00\x04"), (2, 120, b"caption"),
                      (2, 25, b"kw\x00x"), (2, 60, b"1200")], tail=bytes(3)),
        w.resource_block(0x0400, b"odd", signature=b"8BIM"),
        w.resource_block(0x0404, b"\x1c\x02\x05\x00\x01X", signature=b"MeSa"),
    ]
    yield "resources", w.psd(columns=2, rows=2, channels=1, mode=w.GRAYSCALE, resources=resources,
                             image=w.composite([plane(2, 2, 1)])) + tail()
    layers = w.layer_and_mask([w.layer_record(channels=((0, 2), (0xFFFF, 2)), extra=w.layer_extra(b"L1")),
                               w.layer_record(top=-3, left=-3, flags=3)], count=-2, channel_data=bytes(8))
    yield "layers", w.psd(columns=3, rows=3, channels=1, mode=w.GRAYSCALE, layers=layers,
                          image=w.composite([plane(3, 3, 5)], w.RLE)) + tail()
    psb_layers = w.layer_and_mask([w.layer_record(channels=((0, 4),), psb=True)], channel_data=bytes(4), psb=True)
    yield "psb_rle", w.psd(version=2, columns=9, rows=4, layers=psb_layers,
                           image=w.composite([plane(9, 4, s) for s in (1, 2, 3)], w.RLE, psb=True)) + tail(2, 1, 9)
    merged = w.layer_and_mask([w.layer_record()], count=-1)
    alpha = plane(9, 5, 200)
    white = [[bytes(255 - (255 - v) * a // 255 for v, a in zip(row, arow)) for row, arow in zip(p, alpha)]
             for p in rgb]
    yield "rgba_blended_alpha", w.psd(columns=9, rows=5, channels=5, layers=merged,
                                      image=w.composite(white + [alpha, plane(9, 5, 1)], w.RLE)) + tail(1, 1, 24)
    yield "rgba_straight_alpha", w.psd(columns=9, rows=5, channels=4, layers=merged,
                                       image=w.composite(rgb + [alpha])) + tail(0, 0, 25)
    lr16 = w.layer_record()
    block = w.tagged_block(b"Lr16", b"\xff\xff" + lr16, pad=4) + w.tagged_block(b"FMsk", b"")
    yield "gray16_lr16_alpha", w.psd(columns=6, rows=4, channels=2, mode=w.GRAYSCALE, depth=16,
                                     layers=w.layer_and_mask(global_info=bytes(4) + block),
                                     image=w.raw_image(gray16 * 2, depth=16)) + tail(1, 0, 24)
    preview = w.thumbnail_block(b"\xff\xd8\xff\xd9", 2, 2)
    yield "metadata_resources", w.psd(columns=2, rows=2, channels=1, mode=w.GRAYSCALE,
                                      resources=[w.resource_block(1057, b"\0\0\0\1\0"), preview,
                                                 w.resource_block(1039, b"icc"), w.resource_block(1060, b"<x/>")],
                                      image=w.composite([plane(2, 2, 1)])) + tail(0, 0, 16)
    yield "gray16_rle_stored", w.psd(columns=6, rows=4, channels=1, mode=w.GRAYSCALE, depth=16,
                                     image=w.composite(gray16, w.RLE, depth=16)) + stored(0, 1, 0, 8)
    floats = [[[((x + 1) * (y + 2) * (c + 1)) / 16.0 for x in range(5)] for y in range(3)] for c in range(4)]
    yield "rgba32_raw_stored", w.psd(columns=5, rows=3, channels=4, depth=32,
                                     image=w.composite(floats, depth=32)) + stored(0b1101, 0, 1, 8 | 64)
    bits = [[(x * 3 + y) % 5 % 2 for x in range(19)] for y in range(5)]
    yield "bitmap_rle_stored", w.psd(columns=19, rows=5, channels=1, mode=w.BITMAP, depth=1,
                                     image=w.composite([bits], w.RLE, depth=1)) + stored(0, 2, 1, 9)
    cmyk16 = [[[(x * 9000 + y * 300 + c * 77) & 0xFFFF for x in range(7)] for y in range(3)] for c in range(5)]
    yield "cmyk16_spot_stored", w.psd(columns=7, rows=3, channels=5, mode=w.CMYK, depth=16,
                                      resources=[w.alpha_names_block([b"Spot"])],
                                      image=w.composite(cmyk16, depth=16)) + stored(0, 0, 0, 8)
    # A stored-sample load asked for alpha as well: it must ignore it.
    yield "rgba_stored_with_alpha", w.psd(columns=9, rows=5, channels=5, layers=merged,
                                          image=w.composite(white + [alpha, plane(9, 5, 1)], w.RLE)) \
        + stored(0, 0, 0, 8 | 16)
    yield "duotone_multi", w.psd(columns=4, rows=4, channels=2, mode=w.DUOTONE, color_data=b"duo",
                                 image=w.composite([plane(4, 4, 0), plane(4, 4, 1)])) + tail(3, 3)
    yield from layered_seeds()
    yield from render_seeds()
    yield from blending_seeds()
    yield from mask_parameter_seeds()
    yield from adjustment_seeds()
    yield from newer_brightness_seeds()


def samples(width, height, seed, depth):
    if depth == 32:
        return [[(seed + 3 * x + 5 * y) % 23 / 19 - 0.05 for x in range(width)] for y in range(height)]
    top = 255 if depth == 8 else 65535
    return [[(seed * 977 + 37 * x + 101 * y) % (top + 1) for x in range(width)] for y in range(height)]


def layered_seeds():
    """Layered documents whose layers use every channel compression, at each
    depth (16 and 32 bits in their own block), with a group, a mask and a
    real mask; the tail asks for the layer loads with the checks of bit 3."""
    empty = {c: w.encode_channel([], w.RAW) for c in (w.TRANSPARENCY, 0, 1, 2)}
    for depth in (8, 16, 32):
        for psb in (False, True):
            layers = [w.layer(empty, bottom=0, right=0, name=b"end", blocks=[w.section_divider(3)], psb=psb)]
            for compression in (w.RAW, w.RLE, w.ZIP, w.ZIP_PREDICTION):
                chans = {c: w.encode_channel(samples(5, 3, c + compression, depth), compression, depth, psb)
                         for c in (w.TRANSPARENCY, 0, 1, 2)}
                chans[w.USER_MASK] = w.encode_channel(samples(2, 2, 9, depth), compression, depth, psb)
                chans[w.REAL_USER_MASK] = w.encode_channel(samples(1, 2, 7, depth), compression, depth, psb)
                mask = w.mask_data(top=1, left=1, bottom=3, right=3, default_color=255, real=(0, 0, 2, 1))
                layers.append(w.layer(chans, top=1, left=2, bottom=4, right=7, name=b"L", mask=mask, psb=psb,
                                      blocks=[w.unicode_name("l\u00e4yer"), w.tagged_block(b"iOpa", b"\x80\0\0\0")]))
            layers.append(w.layer(empty, bottom=0, right=0, name=b"group", blocks=[w.section_divider(1, b"pass")],
                                  psb=psb))
            image = w.u16(0) + bytes(8 * 6 * 3 * depth // 8)
            name = f"layers{depth}_{'psb' if psb else 'psd'}"
            yield name, w.psd(columns=8, rows=6, depth=depth, version=2 if psb else 1,
                              layers=w.layered(layers, depth=depth, psb=psb), image=image) + tail(1, 1, 128 + 8 + 1)
            if not psb:
                # The same layers' samples as stored: bit 5 takes a channel-pick byte first.
                yield name + "_stored", w.psd(columns=8, rows=6, depth=depth, layers=w.layered(layers, depth=depth),
                                              image=image) + b"\0" + tail(0, 1, 128 + 32 + 8)


def render_seeds():
    """Documents for the renderer: blend modes, opacity and fill opacity,
    clipping, an isolated group with a mask and a faded pass-through group,
    in RGB, greyscale and CMYK; the tail asks for layer loads and renders
    with the checks of bit 3, reduced."""
    def solid(box, values, **kw):
        top, left, bottom, right = box
        chans = {c: w.encode_channel(samples(right - left, bottom - top, c * 7 + values, 8), w.RLE)
                 for c in [w.TRANSPARENCY, *range(channels)]}
        return w.layer(chans, top=top, left=left, bottom=bottom, right=right, **kw)

    def group(children, blend, **kw):
        end = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)])
        return [end, *children, w.layer({}, bottom=0, right=0, blocks=[w.section_divider(1, blend)], **kw)]

    for mode, channels, name in ((w.RGB, 3, "render_rgb"), (w.GRAYSCALE, 1, "render_gray"),
                                 (w.CMYK, 4, "render_cmyk")):
        mask_chan = w.encode_channel(samples(3, 2, 4, 8), w.RLE)
        masked = {**{c: w.encode_channel(samples(4, 3, c, 8)) for c in [w.TRANSPARENCY, *range(channels)]},
                  w.USER_MASK: mask_chan}
        layers = [
            solid((0, 0, 6, 8), 1),
            solid((1, 1, 5, 6), 2, blend_key=b"diss", opacity=140),
            solid((0, 2, 6, 5), 3, clipping=1, blend_key=b"mul "),
            *group([solid((2, 2, 6, 7), 4, blend_key=b"hue "), solid((0, 0, 3, 3), 5, blend_key=b"vLit")],
                   b"scrn", opacity=200,
                   mask=w.mask_data(top=1, left=1, bottom=4, right=5, default_color=0)),
            *group([w.layer(masked, top=-1, left=5, bottom=2, right=9,
                            mask=w.mask_data(top=0, left=6, bottom=2, right=9, default_color=255))], b"pass",
                   opacity=100),
            solid((3, -2, 9, 3), 6, blend_key=b"lgCl", blocks=[w.tagged_block(b"iOpa", b"\x60\0\0\0")]),
        ]
        yield name, w.psd(columns=8, rows=6, channels=channels, mode=mode, layers=w.layered(layers),
                          image=w.raw_image([[[0] * 8] * 6] * channels)) + tail(1, 2, 128 + 8 + 1)


def blending_seeds():
    """Advanced blending for the renderer: blend-if ranges (grey, a channel,
    split sliders, a short list), shallow and deep knockout in isolated and
    pass-through groups, a group's fill opacity, hard mix under opacity, a
    layer clipped to a pass-through group, fill inside the blend, clipped
    layers blended apart from their base, a feathered mask and blending
    restricted to some channels (a layer's, an isolated group's)."""
    def solid(box, values, channels, **kw):
        top, left, bottom, right = box
        chans = {c: w.encode_channel(samples(right - left, bottom - top, c * 5 + values, 8), w.RLE)
                 for c in [w.TRANSPARENCY, *range(channels)]}
        return w.layer(chans, top=top, left=left, bottom=bottom, right=right, **kw)

    def flag(key, value):
        return w.tagged_block(key, bytes([value, 0, 0, 0]))

    def group(children, blend, *blocks, **kw):
        end = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)])
        return [end, *children, w.layer({}, bottom=0, right=0, blocks=[w.section_divider(1, blend), *blocks], **kw)]

    full = bytes([0, 0, 255, 255])
    for mode, channels, name in ((w.RGB, 3, "blending_rgb"), (w.GRAYSCALE, 1, "blending_gray")):
        layers = [
            solid((0, 0, 6, 8), 1, channels, flags=1),
            solid((1, 1, 5, 6), 2, channels, ranges=bytes([20, 90, 180, 240]) * 2 + full * 2 +
                  bytes([40, 40, 255, 255]) * 2),
            solid((0, 0, 6, 8), 3, channels, ranges=bytes([200, 10, 30, 5]) * 3),
            *group([solid((0, 0, 6, 8), 4, channels),
                    solid((1, 2, 4, 6), 5, channels, blocks=[flag(b"knko", 1), w.tagged_block(b"iOpa", b"\x20\0\0\0")]),
                    solid((2, 1, 5, 4), 6, channels, blocks=[flag(b"knko", 2)], blend_key=b"hMix", opacity=120)],
                   b"pass", w.tagged_block(b"iOpa", b"\x80\0\0\0"), opacity=200),
            solid((0, 0, 4, 4), 7, channels, clipping=1, blend_key=b"lgCl"),
            *group([solid((1, 1, 6, 7), 8, channels, blocks=[flag(b"knko", 1), w.tagged_block(b"brst", w.u32(0))],
                          blend_key=b"mul ")], b"norm", w.tagged_block(b"brst", w.u32(2) + w.u32(40))),
            solid((0, 0, 6, 8), 9, channels, blend_key=b"lddg", blocks=[flag(b"clbl", 0), w.tagged_block(b"iOpa", b"\x50\0\0\0")]),
            solid((0, 0, 6, 8), 10, channels, clipping=1, blend_key=b"div "),
            w.layer({**{c: w.encode_channel(samples(4, 3, c + 11, 8)) for c in [w.TRANSPARENCY, *range(channels)]},
                     w.USER_MASK: w.encode_channel(samples(3, 2, 12, 8))}, top=1, left=1, bottom=4, right=5,
                    mask=w.mask_data(top=1, left=2, bottom=3, right=5, default_color=0,
                                     parameters=w.mask_parameters(user_density=200, user_feather=2.5))),
        ]
        yield name, w.psd(columns=8, rows=6, channels=channels, mode=mode, layers=w.layered(layers),
                          image=w.raw_image([[[0] * 8] * 6] * channels)) + tail(1, 2, 128 + 8 + 1)


def mask_parameter_seeds():
    """A layer with a user and a vector mask (channels -2 and -3) and every
    mask parameter, and a pass-through group whose mask has a density; the
    tail asks for layer loads and renders with the checks of bit 3."""
    chans = {c: w.encode_channel(samples(5, 4, c + 3, 8), w.RLE) for c in (w.TRANSPARENCY, 0, 1, 2)}
    chans[w.USER_MASK] = w.encode_channel(samples(6, 5, 11, 8), w.RLE)
    chans[w.REAL_USER_MASK] = w.encode_channel(samples(3, 2, 13, 8), w.RAW)
    both = w.mask_data(top=0, left=1, bottom=5, right=7, flags=0x08, real=(1, 2, 3, 5), real_default_color=255,
                       parameters=w.mask_parameters(user_density=64, user_feather=2.5, vector_density=128,
                                                    vector_feather=1.0))
    group_mask = w.mask_data(top=1, left=1, bottom=4, right=6, flags=0x08,
                             parameters=w.mask_parameters(vector_density=128))
    layers = [
        w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)]),
        w.layer(chans, top=1, left=1, bottom=5, right=6, mask=both),
        w.layer({w.USER_MASK: w.encode_channel(samples(5, 3, 17, 8), w.RLE)}, bottom=0, right=0, mask=group_mask,
                blocks=[w.section_divider(1, b"pass")]),
    ]
    yield "render_mask_parameters", w.psd(columns=8, rows=6, layers=w.layered(layers),
                                          image=w.raw_image([[[0] * 8] * 6] * 3)) + tail(1, 1, 128 + 8 + 1)


def adjustment_seeds():
    """Adjustment layers of every kind read, over pixels, in RGB, greyscale
    and CMYK: masked, faded, in a blend mode, clipped (to a pixel layer and to
    an adjustment) and in a pass-through group, with kinds stored but not
    applied beside them; the tail renders them as render_seeds' do."""
    for mode, channels, name in ((w.RGB, 3, "adjust_rgb"), (w.GRAYSCALE, 1, "adjust_gray"),
                                 (w.CMYK, 4, "adjust_cmyk")):
        chans = {c: w.encode_channel(samples(8, 6, c * 5 + 1, 8), w.RLE) for c in [w.TRANSPARENCY, *range(channels)]}
        base = w.layer(chans, top=0, left=0, bottom=6, right=8)
        mask = {w.USER_MASK: w.encode_channel(samples(4, 3, 9, 8), w.RLE)}
        adjust = lambda block, **kw: w.layer(kw.pop("channels", {}), bottom=0, right=0, blocks=[block], **kw)
        end = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(3)])
        pass_group = w.layer({}, bottom=0, right=0, blocks=[w.section_divider(1, b"pass")], opacity=128)
        layers = [
            base,
            adjust(w.curves_block({0: [(0, 20), (90, 140), (255, 230)], 2: [(0, 0), (255, 128)]})),
            adjust(w.levels_block({0: (10, 240, 5, 250, 140), 1: (0, 200, 0, 255, 80)}), opacity=150,
                   channels=mask, mask=w.mask_data(top=1, left=2, bottom=4, right=6, default_color=0)),
            adjust(w.exposure_block(0.7, 0.05, 1.3), blend_key=b"mul "),
            adjust(w.brightness_block(-20, 30), clipping=1),
            adjust(w.brightness_block(0, 0) + w.brightness_descriptor_block(15, -40, legacy=True)),
            end,
            adjust(w.posterize_block(5)),
            adjust(w.threshold_block(128), blend_key=b"diss"),
            pass_group,
            adjust(w.invert_block()),
            adjust(w.channel_mixer_block([(50, 50, 0, 0, 0), (0, 0, 100, 0, 10), (-20, 0, 120, 0, 0)]),
                   blend_key=b"lum "),
            adjust(w.hue_saturation_block(colorize=(200, 40, -20)), opacity=90),
            adjust(w.adjustment_block(b"hue2", bytes(100))),
            adjust(w.hue_saturation_block(master=(30, -20, 10), ranges=[(315, 345, 15, 45, 20, 40, -30),
                                                                         (350, 20, 10, 300, 0, -100, 100)])),
            adjust(w.adjustment_block(b"hue ", w.hue_saturation_block(master=(-40, 60, -5))[12:]), opacity=200),
            adjust(w.vibrance_block(45, -10)),
            adjust(w.color_balance_block((10, -5, 20), (-30, 0, 15), (5, 5, -40), preserve=True)),
            adjust(w.color_balance_block((10, -5, 20), preserve=False), blend_key=b"scrn"),
            adjust(w.black_white_block((120, -50, 40, 200, 10, 80), tint=(200, 150, 90))),
            adjust(w.photo_filter_block((6706, 3200, 12000), 40, lab=True, preserve=True)),
            adjust(w.photo_filter_block((65535, 30000, 0), 60, preserve=False)),
            adjust(w.adjustment_block(b"phfl", b"\0\3" + bytes(18))),
            adjust(w.adjustment_block(b"curv", b"\0\0\4\xff\xff\xff\xff\0\x30")),
        ]
        yield name, w.psd(columns=8, rows=6, channels=channels, mode=mode, layers=w.layered(layers),
                          image=w.raw_image([[[0] * 8] * 6] * channels)) + tail(1, 2, 128 + 8 + 1)


def newer_brightness_seeds():
    """Brightness/contrast by the newer rule, as Photoshop stores it, in a
    16-bit grey document and in CMYK: masked and faded, then at its extremes."""
    for mode, channels, depth, name in ((w.GRAYSCALE, 1, 16, "adjust_brightness_newer_gray16"),
                                        (w.CMYK, 4, 8, "adjust_brightness_newer_cmyk")):
        chans = {c: w.encode_channel(samples(8, 6, c * 3 + 2, depth), w.RLE, depth=depth)
                 for c in [w.TRANSPARENCY, *range(channels)]}
        mask = {w.USER_MASK: w.encode_channel(samples(4, 3, 5, depth), w.RLE, depth=depth)}
        adjust = lambda block, **kw: w.layer(kw.pop("channels", {}), bottom=0, right=0, blocks=[block], **kw)
        layers = [w.layer(chans, top=0, left=0, bottom=6, right=8),
                  adjust(w.newer_brightness_blocks(40, 60), opacity=180, channels=mask,
                         mask=w.mask_data(top=1, left=1, bottom=4, right=5, default_color=0)),
                  adjust(w.newer_brightness_blocks(-150, -50, mean=0), blend_key=b"over"),
                  adjust(w.newer_brightness_blocks(150, 100, mean=255))]
        yield name, w.psd(columns=8, rows=6, channels=channels, mode=mode, depth=depth,
                          layers=w.layered(layers, depth=depth),
                          image=w.raw_image([[[0] * 8] * 6] * channels, depth=depth)) + tail(1, 2, 128 + 8 + 1)


def style_seeds():
    """Fill layers and layer effects: descriptors of every kind the reader
    draws from, behind a plain layer load."""
    chans = {c: w.encode_channel(samples(3, 2, c, 8), w.RLE) for c in (w.TRANSPARENCY, 0, 1, 2)}
    stop = lambda loc, colour: w.desc_obj(b"Clrt", {b"Clr ": colour, b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                                   b"Lctn": w.desc_long(loc), b"Mdpn": w.desc_long(50)})
    grey = w.desc_obj(b"Grsc", {b"Gry ": w.desc_doub(40)})
    gradient_items = {
        b"Angl": w.desc_unit(b"#Ang", 30), b"Type": w.desc_enum(b"GrdT", b"Rdl "), b"Rvrs": w.desc_bool(True),
        b"Ofst": w.desc_obj(b"Pnt ", {b"Hrzn": w.desc_unit(b"#Prc", 10), b"Vrtc": w.desc_unit(b"#Prc", 0)}),
        b"Grad": w.desc_obj(b"Grdn", {
            b"GrdF": w.desc_enum(b"GrdF", b"CstS"),
            b"Clrs": w.desc_list([stop(0, w.desc_rgb(255, 0, 0)), stop(4096, grey)]),
            b"Trns": w.desc_list([w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 100),
                                                        b"Lctn": w.desc_long(0), b"Mdpn": w.desc_long(50)})])})}
    gradient = w.descriptor(b"null", gradient_items)
    on = {b"enab": w.desc_bool(True), b"present": w.desc_bool(True), b"Md  ": w.desc_enum(b"BlnM", b"Mltp"),
          b"Opct": w.desc_unit(b"#Prc", 80), b"Clr ": w.desc_rgb(0, 0, 0)}
    effects = w.effects_block({
        b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
        b"DrSh": w.desc_obj(b"DrSh", {**on, b"uglg": w.desc_bool(True), b"lagl": w.desc_unit(b"#Ang", 120),
                                     b"Dstn": w.desc_unit(b"#Pxl", 3), b"Ckmt": w.desc_unit(b"#Pxl", 10),
                                     b"blur": w.desc_unit(b"#Pxl", 2)}),
        b"frameFXMulti": w.desc_list([w.desc_obj(b"FrFX", {**on, b"Styl": w.desc_enum(b"FStl", b"CtrF"),
                                                         b"PntT": w.desc_enum(b"FrFl", b"SClr"),
                                                         b"Sz  ": w.desc_unit(b"#Pxl", 2)})]),
        b"SoFi": w.desc_obj(b"SoFi", on), b"IrSh": w.desc_obj(b"IrSh", on)})
    layers = [w.layer(chans, top=1, left=1, bottom=3, right=4, name=b"fx", blocks=[effects]),
              w.layer({}, bottom=0, right=0, name=b"grad", blocks=[w.tagged_block(b"GdFl", gradient),
                                                                   w.tagged_block(b"vmsk", bytes(8))]),
              w.layer({}, bottom=0, right=0, name=b"solid",
                      blocks=[w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": grey}))])]
    resources = [w.resource_block(1037, w.u32(30))]
    text = lambda t: b"TEXT" + w.desc_text(t)
    fill = w.descriptor(b"null", {
        b"phase": w.desc_obj(b"Pnt ", {b"Hrzn": w.desc_doub(1), b"Vrtc": w.desc_doub(2)}),
        b"Scl ": w.desc_unit(b"#Prc", 100), b"Algn": w.desc_bool(True),
        b"Ptrn": w.desc_obj(b"Ptrn", {b"Nm  ": text("p"), b"Idnt": text("tile")})})
    tile = [samples(3, 2, c, 8) for c in range(4)]
    patterns = w.tagged_block(b"Patt", w.pattern(b"other", [[[1]]], mode=w.INDEXED, palette=bytes(768))
                              + w.pattern(b"tile", tile))
    overlays = w.effects_block({
        b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
        b"GrFl": w.desc_obj(b"GrFl", {**on, **gradient_items}),
        b"OrGl": w.desc_obj(b"OrGl", {**on, b"Ckmt": w.desc_unit(b"#Prc", 20), b"blur": w.desc_unit(b"#Pxl", 3)}),
        b"IrGl": w.desc_obj(b"IrGl", {**on, b"Ckmt": w.desc_unit(b"#Prc", 50), b"blur": w.desc_unit(b"#Pxl", 2)}),
        b"patternFill": w.desc_obj(b"patternFill", {**on, b"Ptrn": w.desc_obj(b"Ptrn", {b"Idnt": text("tile")})})})
    yield "pattern_fill", w.psd(columns=6, rows=5, layers=w.layered(
        [w.layer(chans, top=1, left=1, bottom=3, right=4, blocks=[overlays]),
         w.layer({}, bottom=0, right=0, name=b"pattern", blocks=[w.tagged_block(b"PtFl", fill)])], blocks=patterns),
        image=w.u16(0) + bytes(6 * 5 * 3)) + tail(0, 0, 128 + 8)
    yield "layer_styles", w.psd(columns=6, rows=5, resources=resources, layers=w.layered(layers),
                                image=w.u16(0) + bytes(6 * 5 * 3)) + tail(0, 0, 128 + 8)


def text_seeds():
    """A type layer (its engine data with two runs and two paragraphs), with
    the guides' and slices' resources and the other layer facts."""
    chans = {c: w.encode_channel(samples(3, 2, c, 8), w.RLE) for c in (w.TRANSPARENCY, 0, 1, 2)}
    engine = w.engine_data("Ti\u00e9 (x)\rline", runs=[{"length": 3, "font": 0, "size": 12, "color": (1, 0, 0)},
                                                      {"length": 9, "font": 1, "size": 9, "faux_bold": True}],
                           fonts=["ArialMT", "Helvetica"],
                           paragraphs=[{"length": 8, "justification": 2}, {"length": 4, "justification": 0}],
                           box=(0, 0, 30, 10))
    blocks = [w.type_tool("Ti\u00e9 (x)\nline", engine, transform=(2, 0, 0, 2, 1, 1), warp=b"warpArc"),
              w.tagged_block(b"lyid", w.u32(7)), w.tagged_block(b"lclr", w.u16(2) + bytes(6))]
    resources = [w.guides_block([(1.5, 0), (2, 1)]), w.resource_block(1026, w.u16(1)),
                 w.slices_block([{"id": 1, "name": "s", "box": (0, 0, 3, 2), "url": "u", "alt": "a"}])]
    yield "text_layer", w.psd(columns=6, rows=5, resources=resources,
                              layers=w.layered([w.layer(chans, top=1, left=1, bottom=3, right=4, name=b"t",
                                                        blocks=blocks)]),
                              image=w.u16(0) + bytes(6 * 5 * 3)) + tail(0, 0, 128 + 8)


def smart_object_seeds():
    """Smart objects: an embedded PNG, a nested PSD, an external link and a
    linked copy, placed by 'SoLd', 'SoLE' and 'PlLd', in PSD and PSB."""
    png = b"\x89PNG\r\n\x1a\n" + bytes(24)
    nested = w.psd(columns=2, rows=1, image=w.raw_image([[[1, 2]]] * 3))
    for psb in (False, True):
        chans = {c: w.encode_channel(samples(2, 2, c, 8), w.RLE) for c in (0, 1, 2)}
        records = [w.layer(chans, bottom=2, right=2, name=b"so%d" % i, blocks=blocks, psb=psb) for i, blocks in
                   enumerate([[w.placed_layer_block("e", (0, 0, 2, 0, 2, 2, 0, 2)), w.placed_block("e")],
                              [w.placed_block("x", key=b"SoLE", warp_style=b"warpArc")],
                              [w.placed_layer_block("n", page=2, total_pages=3)]])]
        linked = [w.linked_block([w.linked_file("e", "e.png", png), w.linked_file("n", "n.psd", nested,
                                                                                  file_type=b"8BPS")], psb=psb),
                  w.linked_block([w.linked_file("x", "x.png", source=b"liFE", path="/x.png"),
                                  w.linked_file("c", "c.png", png, source=b"liFE", version=2)], key=b"lnkE", psb=psb)]
        yield f"smart_objects{'_psb' if psb else ''}", w.psd(
            columns=4, rows=4, version=2 if psb else 1, layers=w.layered(records, psb=psb, blocks=b"".join(linked)),
            image=w.raw_image([[[9] * 4] * 4] * 3)) + tail(0, 0, 128 + 8)


def comps_seeds():
    """Layer comps that hide, move and restyle layers, inside an artboard
    over a colour of its own; the tail renders each comp and the artboard."""
    def solid(box, values, settings, **kw):
        top, left, bottom, right = box
        size = (right - left, bottom - top)
        chans = {w.TRANSPARENCY: w.encode_channel([[255] * size[0]] * size[1], w.RLE)}
        for c, v in enumerate(values):
            chans[c] = w.encode_channel([[v] * size[0]] * size[1], w.RLE)
        return w.layer(chans, top=top, left=left, bottom=bottom, right=right,
                       blocks=[w.comp_settings_block(settings)], **kw)

    every = w.VISIBILITY | w.POSITION | w.APPEARANCE
    resources = [w.layer_comps_block([w.comp(1, "moved", every, comment="c"), w.comp(2, "hidden", w.VISIBILITY)])]
    end = w.layer({}, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)])
    head = w.layer({}, bottom=0, right=0, name=b"Board", blocks=[
        w.section_divider(1, b"pass"), w.artboard_block((1, 0, 7, 5), background=4, color=(20, 40, 60))])
    base = solid((0, 0, 6, 8), (200, 180, 160), [w.comp_setting([1, 2], visible=True)])
    moved = solid((1, 1, 3, 4), (250, 10, 10), [
        w.comp_setting([1], visible=True, offset=(3, 2), blend=b"Mltp", opacity=60, fill_opacity=50),
        w.comp_setting([2], visible=False)], mask=w.mask_data(top=1, left=1, bottom=3, right=4, default_color=255))
    layers = w.layered([base, end, moved, head])
    yield "render_comps_and_artboard", w.psd(columns=8, rows=6, resources=resources, layers=layers,
                                             image=w.raw_image([[[255] * 8] * 6] * 3)) + tail(1, 1, 128 + 8)


def reach_regressions():
    """One 4 x 4 layer at (2, 2) of an 8 x 8 RGB document per effect kind, its
    reach (distance, size, spread, scale) at Photoshop's largest: each must
    render at once, whatever it asks. The tail renders reduced and whole,
    on two thread counts."""
    chans = {c: w.encode_channel([[200 - 40 * c] * 4] * 4, w.RLE) for c in (w.TRANSPARENCY, 0, 1, 2)}
    on = {b"enab": w.desc_bool(True), b"present": w.desc_bool(True), b"Md  ": w.desc_enum(b"BlnM", b"Mltp"),
          b"Opct": w.desc_unit(b"#Prc", 75), b"Clr ": w.desc_rgb(0, 0, 0)}
    light = {b"uglg": w.desc_bool(False), b"lagl": w.desc_unit(b"#Ang", 0)}
    text = lambda t: b"TEXT" + w.desc_text(t)
    stops = w.desc_obj(b"Grdn", {
        b"GrdF": w.desc_enum(b"GrdF", b"CstS"),
        b"Clrs": w.desc_list([w.desc_obj(b"Clrt", {b"Clr ": w.desc_rgb(255 * i, 0, 0),
                                                   b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                                   b"Lctn": w.desc_long(4096 * i), b"Mdpn": w.desc_long(50)})
                              for i in (0, 1)]),
        b"Trns": w.desc_list([w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 100), b"Lctn": w.desc_long(0),
                                                   b"Mdpn": w.desc_long(50)})])})
    effects = {
        # The document: moved 30,000 pixels, nothing else.
        "render_inner_shadow_far_past_small_layer": (b"IrSh", {
            **on, **light, b"Dstn": w.desc_unit(b"#Pxl", 30000), b"Ckmt": w.desc_unit(b"#Prc", 0),
            b"blur": w.desc_unit(b"#Pxl", 0)}),
        "render_inner_shadow_largest_reach": (b"IrSh", {
            **on, **light, b"Dstn": w.desc_unit(b"#Pxl", 30000), b"Ckmt": w.desc_unit(b"#Prc", 50),
            b"blur": w.desc_unit(b"#Pxl", 250)}),
        "render_drop_shadow_largest_reach": (b"DrSh", {
            **on, **light, b"Dstn": w.desc_unit(b"#Pxl", 30000), b"Ckmt": w.desc_unit(b"#Prc", 50),
            b"blur": w.desc_unit(b"#Pxl", 250)}),
        "render_outer_glow_largest_reach": (b"OrGl", {
            **on, b"Ckmt": w.desc_unit(b"#Prc", 50), b"blur": w.desc_unit(b"#Pxl", 250)}),
        "render_inner_glow_largest_reach": (b"IrGl", {
            **on, b"Ckmt": w.desc_unit(b"#Prc", 50), b"blur": w.desc_unit(b"#Pxl", 250)}),
        "render_stroke_largest_reach": (b"FrFX", {
            **on, b"Styl": w.desc_enum(b"FStl", b"OutF"), b"PntT": w.desc_enum(b"FrFl", b"SClr"),
            b"Sz  ": w.desc_unit(b"#Pxl", 250)}),
        "render_color_overlay_over_small_layer": (b"SoFi", on),
        "render_gradient_overlay_largest_scale": (b"GrFl", {
            **on, b"Grad": stops, b"Type": w.desc_enum(b"GrdT", b"Rdl "), b"Angl": w.desc_unit(b"#Ang", 0),
            b"Scl ": w.desc_unit(b"#Prc", 150)}),
        "render_pattern_overlay_largest_scale": (b"patternFill", {
            **on, b"Scl ": w.desc_unit(b"#Prc", 1000), b"Ptrn": w.desc_obj(b"Ptrn", {b"Idnt": text("tile")})}),
    }
    patterns = w.tagged_block(b"Patt", w.pattern(b"tile", [samples(3, 2, c, 8) for c in range(4)]))
    for name, (key, items) in effects.items():
        block = w.effects_block({b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
                                 key: w.desc_obj(key, items)})
        layers = w.layered([w.layer(chans, top=2, left=2, bottom=6, right=6, blocks=[block])],
                           blocks=patterns if key == b"patternFill" else b"")
        yield name, w.psd(columns=8, rows=8, layers=layers, image=w.raw_image([[[255] * 8] * 8] * 3)) + tail(
            1, 1, 128 + 8)


def main():
    out = HERE / "seeds"
    out.mkdir(exist_ok=True)
    for name, data in [*seeds(), *style_seeds(), *text_seeds(), *smart_object_seeds(), *comps_seeds()]:
        (out / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")
    regressions = HERE.parent / "tests" / "regressions"
    for name, data in reach_regressions():
        (regressions / name).write_bytes(data)
        print(f"{regressions.name}/{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
