"""render() draws the stroke of a shape layer saved without pixels ('vstk')
along its path: a table of line styles on a 40 x 40 square, read back at
the pixels each style decides, then what is noted when a stroke cannot be
drawn. The corpus documents are in test_render_corpus."""

import pytest

import psdwriter as w
from test_render import doc, effect, effects, solid

SIZE = 40
RED, BLUE, WHITE = (255, 0, 0), (0, 0, 255), (255, 255, 255)
BACK = solid((0, 0, SIZE, SIZE), WHITE)


def path_block(points, closed=True):
    """A 'vsms' block: one subpath of corner knots at (x, y) document pixels."""
    records = w.path_records([(w.COMBINE, points)], columns=SIZE, rows=SIZE, closed=closed)
    return w.tagged_block(b"vsms", w.u32(3) + w.u32(0) + records)


SQUARE = path_block([(10, 10), (30, 10), (30, 30), (10, 30)])
SOLID_BLUE = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(*BLUE)}))


def paint(kind="solid"):
    if kind == "solid":
        return w.desc_obj(b"solidColorLayer", {b"Clr ": w.desc_rgb(*RED)})
    if kind == "gradient":  # black at the left of the path's box to white at its right
        stop = lambda at, v: w.desc_obj(b"Clrt", {b"Clr ": w.desc_rgb(v, v, v), b"Type": w.desc_enum(b"Clry", b"UsrS"),
                                                  b"Lctn": w.desc_long(at), b"Mdpn": w.desc_long(50)})
        opaque = lambda at: w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 100), b"Lctn": w.desc_long(at),
                                                 b"Mdpn": w.desc_long(50)})
        grad = w.desc_obj(b"Grdn", {b"GrdF": w.desc_enum(b"GrdF", b"CstS"), b"Intr": w.desc_doub(0),
                                    b"Clrs": w.desc_list([stop(0, 0), stop(4096, 255)]),
                                    b"Trns": w.desc_list([opaque(0), opaque(4096)])})
        return w.desc_obj(b"gradientLayer", {b"Algn": w.desc_bool(True), b"Angl": w.desc_unit(b"#Ang", 0),
                                             b"Type": w.desc_enum(b"GrdT", b"Lnr "), b"Grad": grad})
    if kind == "pattern":
        return w.desc_obj(b"patternLayer", {b"Ptrn": w.desc_obj(b"Ptrn", {b"Idnt": b"TEXT" + w.desc_text("missing")})})
    return w.desc_obj(kind, {})


def stroke(*, width=4.0, align=b"Center", cap=b"Butt", join=b"Miter", dashes=(), opacity=100.0, fill=True,
           on=True, content=None, unit=b"#Pxl", blend=b"Nrml"):
    items = {
        b"strokeStyleVersion": w.desc_long(2),
        b"strokeEnabled": w.desc_bool(on),
        b"fillEnabled": w.desc_bool(fill),
        b"strokeStyleLineWidth": w.desc_unit(unit, width),
        b"strokeStyleLineDashOffset": w.desc_unit(b"#Pnt", 0),
        b"strokeStyleMiterLimit": w.desc_doub(100),
        b"strokeStyleLineCapType": w.desc_enum(b"strokeStyleLineCapType", b"strokeStyle" + cap + b"Cap"),
        b"strokeStyleLineJoinType": w.desc_enum(b"strokeStyleLineJoinType", b"strokeStyle" + join + b"Join"),
        b"strokeStyleLineAlignment": w.desc_enum(b"strokeStyleLineAlignment", b"strokeStyleAlign" + align),
        b"strokeStyleLineDashSet": w.desc_list([w.desc_unit(b"#Nne", d) for d in dashes]),
        b"strokeStyleBlendMode": w.desc_enum(b"BlnM", blend),
        b"strokeStyleOpacity": w.desc_unit(b"#Prc", opacity),
        b"strokeStyleContent": content if content is not None else paint(),
        b"strokeStyleResolution": w.desc_doub(144),
    }
    return w.tagged_block(b"vstk", w.descriptor(b"strokeStyle", items))


def shape(vstk, path=SQUARE, **kw):
    return w.layer({}, bottom=0, right=0, blocks=[SOLID_BLUE, path, vstk], **kw)


def render(opened, layers):
    d = opened(doc(layers, columns=SIZE, rows=SIZE))
    im = d.render(alpha=False)
    assert im is not None, d.stat()
    return d, im


def near(a, b, tolerance=2):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


# (stroke, {(x, y): colour}), at pixels fully in or out of what each style draws.
ROW = 20  # across the square's left and right sides at mid height
STYLES = {
    "centre: half each side of the path": (stroke(), {(7, ROW): WHITE, (8, ROW): RED, (11, ROW): RED,
                                                      (12, ROW): BLUE, (31, ROW): RED, (32, ROW): WHITE}),
    "inside: all within the shape": (stroke(align=b"Inside"), {(9, ROW): WHITE, (10, ROW): RED, (13, ROW): RED,
                                                               (14, ROW): BLUE, (29, ROW): RED, (30, ROW): WHITE}),
    "outside: all beyond it": (stroke(align=b"Outside"), {(5, ROW): WHITE, (6, ROW): RED, (9, ROW): RED,
                                                          (10, ROW): BLUE, (33, ROW): RED, (34, ROW): WHITE}),
    "width in points at the stroke's resolution": (stroke(width=2, unit=b"#Pnt"),  # 4 pixels at 144 ppi
                                                   {(7, ROW): WHITE, (8, ROW): RED, (11, ROW): RED, (12, ROW): BLUE}),
    # 8 pixels wide: the corner's outer pixel is in a miter, out of a round
    # or a bevel join, the one next to it in all three.
    "miter join: square corners": (stroke(width=8), {(6, 6): RED, (33, 33): RED, (8, 8): RED}),
    "round join": (stroke(width=8, join=b"Round"), {(6, 6): WHITE, (33, 33): WHITE, (8, 8): RED}),
    "bevel join": (stroke(width=8, join=b"Bevel"), {(6, 6): WHITE, (33, 33): WHITE, (8, 8): RED}),
    "fill off: the stroke alone": (stroke(fill=False), {(20, 20): WHITE, (10, ROW): RED}),
    "stroke off: the fill alone": (stroke(on=False), {(10, ROW): BLUE, (8, ROW): WHITE, (20, 20): BLUE}),
    "half opacity over the fill and the paper": (stroke(opacity=50), {(8, ROW): (255, 128, 128),
                                                                      (11, ROW): (128, 0, 128)}),
    "multiply: red over blue is black": (stroke(blend=b"Mltp"), {(11, ROW): (0, 0, 0), (8, ROW): RED}),
    # Dashes of two widths and gaps of one along the top side from its left
    # corner: on over x 10..18, off 18..22, on 22..30.
    "dashes": (stroke(dashes=(2, 1)), {(12, 10): RED, (20, 10): BLUE, (20, 8): WHITE, (25, 10): RED}),
    # Black to white across the path's box, 10 to 30.
    "gradient paint along the path's box": (stroke(content=paint("gradient")), {(11, ROW): (19, 19, 19),
                                                                                (28, ROW): (236, 236, 236)}),
}


@pytest.mark.parametrize("vstk, expected", STYLES.values(), ids=STYLES.keys())
def test_stroke_styles(opened, vstk, expected):
    d, im = render(opened, [BACK, shape(vstk)])
    for xy, colour in expected.items():
        assert near(im.getpixel(xy), colour, 4), (xy, im.getpixel(xy), colour)
    assert d.render_notes() == []


def test_open_path_caps(opened):
    # A horizontal line along y = 20 from x = 10 to 30, 4 pixels wide.
    line = path_block([(10, 20), (30, 20)], closed=False)
    butt, square, rnd = (render(opened, [BACK, shape(stroke(cap=c, fill=False), path=line)])[1]
                         for c in (b"Butt", b"Square", b"Round"))
    assert butt.getpixel((9, 20)) == WHITE and butt.getpixel((10, 20)) == RED
    assert square.getpixel((8, 19)) == RED and square.getpixel((7, 20)) == WHITE
    assert rnd.getpixel((9, 20)) == RED and rnd.getpixel((7, 20)) == WHITE and rnd.getpixel((8, 18)) != RED


def test_a_layer_mask_hides_the_stroke_too(opened):
    mask = w.mask_data(top=0, left=0, bottom=SIZE, right=SIZE // 2, default_color=255)
    hidden = w.encode_channel([[0] * (SIZE // 2)] * SIZE)
    layer = w.layer({w.USER_MASK: hidden}, bottom=0, right=0, mask=mask, blocks=[SOLID_BLUE, SQUARE, stroke()])
    d, im = render(opened, [BACK, layer])
    assert im.getpixel((8, ROW)) == WHITE and im.getpixel((31, ROW)) == RED


NOT_DRAWN = "its shape stroke is not drawn: "
UNDRAWN = {
    "a pattern the document lacks": (stroke(content=paint("pattern")), "its pattern: "),
    "a paint of another class": (stroke(content=paint(b"fancyLayer")), "a paint of class 'fancyLayer'"),
    "a block that does not read": (stroke(content=b"Objc"), "its 'vstk' block does not read"),
    # 40,000 dashes along the square's 80 pixels.
    "dashes past the bound": (stroke(width=0.01, dashes=(0.1, 0.1)), "its outline is too large to draw"),
}


@pytest.mark.parametrize("vstk, reason", UNDRAWN.values(), ids=UNDRAWN.keys())
def test_a_stroke_not_drawn_is_noted_and_the_fill_still_drawn(opened, vstk, reason):
    d, im = render(opened, [BACK, shape(vstk)])
    assert im.getpixel((20, 20)) == BLUE and im.getpixel((8, ROW)) == WHITE
    notes = [n["reason"] for n in d.render_notes()]
    assert len(notes) == 1 and notes[0].startswith(NOT_DRAWN + reason), notes


def test_a_shape_with_stored_pixels_keeps_them(opened):
    # Its pixels are Photoshop's rendering of fill and stroke: not drawn again.
    stored = solid((10, 10, 30, 30), (0, 255, 0), blocks=[SOLID_BLUE, SQUARE, stroke()])
    d, im = render(opened, [BACK, stored])
    assert im.getpixel((8, ROW)) == WHITE and im.getpixel((11, ROW)) == (0, 255, 0)
    assert d.render_notes() == []


def test_pattern_paint_tiles_from_the_paths_box(opened):
    # A tile of three pixels, green, yellow and cyan, linked with the layer:
    # tiled from the path's left side (x = 10), not the canvas's.
    tile = [(0, 255, 0), (255, 255, 0), (0, 255, 255)]
    planes = [[[colour[c] for colour in tile]] for c in range(3)] + [[[255] * 3]]
    patt = w.tagged_block(b"Patt", w.pattern(b"tile", planes))
    content = w.desc_obj(b"patternLayer", {b"Algn": w.desc_bool(True),
                                           b"Ptrn": w.desc_obj(b"Ptrn", {b"Idnt": b"TEXT" + w.desc_text("tile")})})
    layers = w.layered([BACK, shape(stroke(content=content))], blocks=patt)
    d = opened(w.psd(columns=SIZE, rows=SIZE, channels=3, layers=layers,
                     image=w.raw_image([[[0] * SIZE] * SIZE] * 3)))
    im = d.render(alpha=False)
    assert im is not None, d.stat()
    assert d.render_notes() == []
    assert [im.getpixel((x, ROW)) for x in (8, 9, 10, 11)] == [tile[1], tile[2], tile[0], tile[1]]
    assert im.getpixel((20, 20)) == BLUE


def test_interior_effects_colour_the_fill_not_the_stroke(opened):
    # A green overlay over a red inside stroke 4 wide: the stroke stays red.
    overlay = effects((b"SoFi", effect(b"SoFi", **{"Clr ": w.desc_rgb(0, 255, 0)})))
    drawn = w.layer({}, bottom=0, right=0, blocks=[SOLID_BLUE, SQUARE, stroke(align=b"Inside"), overlay])
    stored = solid((10, 10, 30, 30), (0, 0, 255), blocks=[SOLID_BLUE, SQUARE, stroke(align=b"Inside"), overlay])
    for layer in (drawn, stored):
        d, im = render(opened, [BACK, layer])
        assert im.getpixel((20, 20)) == (0, 255, 0) and im.getpixel((11, ROW)) == RED
        assert d.render_notes() == []
    # A translucent stroke, or one of a translucent layer, cannot be drawn
    # again over them unchanged: noted.
    faint = w.layer({}, bottom=0, right=0, blocks=[SOLID_BLUE, SQUARE, stroke(align=b"Inside", opacity=50), overlay])
    half = w.layer({}, bottom=0, right=0, opacity=128, blocks=[SOLID_BLUE, SQUARE, stroke(align=b"Inside"), overlay])
    for layer in (faint, half):
        d, _ = render(opened, [BACK, layer])
        assert [n["reason"] for n in d.render_notes()] == [
            "its shape stroke is drawn under its interior effects, not over them"]
