"""get_layers()' "fill" and "effects": crafted effects read as psd-tools reads
them, the corpus's gradient fills against psd-tools' parsed descriptors, and
damaged blocks as None."""

from pathlib import Path

import pytest

import psdwriter as w

CORPUS = Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus"


def one_layer(tmp_path, blocks, *, mode=w.RGB, channels=3, name="doc.psd"):
    rec, data = w.layer({c: w.encode_channel([[1]]) for c in range(channels)}, blocks=blocks)
    doc = w.psd(columns=1, rows=1, channels=channels, mode=mode, layers=w.layered([(rec, data)]),
                image=w.composite([[[0]]] * channels))
    return w.write(tmp_path / name, doc)


def keyed(items):
    return {k.encode(): v for k, v in items.items()}


def test_effects_read_as_psd_tools_reads_them(sf, tmp_path):
    psd_tools = pytest.importorskip("psd_tools")
    shadow = w.desc_obj(b"DrSh", keyed({"enab": w.desc_bool(True), "present": w.desc_bool(True),
                                        "Md  ": w.desc_enum(b"BlnM", b"Mltp"), "Clr ": w.desc_rgb(10, 20, 30),
                                        "Opct": w.desc_unit(b"#Prc", 75), "uglg": w.desc_bool(False),
                                        "lagl": w.desc_unit(b"#Ang", 30), "Dstn": w.desc_unit(b"#Pxl", 8),
                                        "Ckmt": w.desc_unit(b"#Pxl", 20), "blur": w.desc_unit(b"#Pxl", 6)}))
    stroke = w.desc_obj(b"FrFX", keyed({"enab": w.desc_bool(True), "present": w.desc_bool(True),
                                        "Styl": w.desc_enum(b"FStl", b"CtrF"), "PntT": w.desc_enum(b"FrFl", b"SClr"),
                                        "Md  ": w.desc_enum(b"BlnM", b"Scrn"), "Opct": w.desc_unit(b"#Prc", 40),
                                        "Sz  ": w.desc_unit(b"#Pxl", 4), "Clr ": w.desc_rgb(255, 255, 0)}))
    overlay = w.desc_obj(b"SoFi", keyed({"enab": w.desc_bool(False), "present": w.desc_bool(True),
                                         "Md  ": w.desc_enum(b"BlnM", b"Nrml"), "Opct": w.desc_unit(b"#Prc", 100),
                                         "Clr ": w.desc_rgb(0, 128, 0)}))
    glow = w.desc_obj(b"OrGl", keyed({"enab": w.desc_bool(True), "present": w.desc_bool(True)}))
    block = w.effects_block({b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
                             b"DrSh": shadow, b"FrFX": stroke, b"SoFi": overlay, b"OrGl": glow})
    path = one_layer(tmp_path, [block])
    fx = sf.open(str(path)).get_layers()[0]["effects"]
    theirs = {type(e).__name__: e for e in psd_tools.PSDImage.open(path)[0].effects}
    assert set(theirs) == {"DropShadow", "Stroke", "ColorOverlay", "OuterGlow"}

    assert fx["enabled"] is True and fx["scale"] == 1.0
    ds, st, co = fx["drop_shadow"], fx["stroke"], fx["color_overlay"]
    t = theirs["DropShadow"]
    assert (ds["distance"], ds["angle"], ds["size"], ds["spread"]) == (t.distance, t.angle, t.size, t.choke)
    assert ds["opacity"] * 100 == t.opacity
    assert ds["use_global_angle"] is t.use_global_light is False
    assert ds["color"] == (10, 20, 30) and ds["blend_mode"] == "mul "
    t = theirs["Stroke"]
    assert st["size"] == t.size and st["position"] == "center" and st["opacity"] == 0.4
    assert st["blend_mode"] == "scrn" and st["color"] == (255, 255, 0)
    assert co["enabled"] is theirs["ColorOverlay"].enabled is False and co["color"] == (0, 128, 0)
    assert fx["other"] == ["outer glow"]


@pytest.mark.parametrize("blocks,fill,effects", [
    ([], None, None),
    # Damaged descriptors: None, and the name after them still reads.
    ([w.tagged_block(b"lfx2", w.u32(0) + w.u32(16) + w.u32(0xFFFFFFFF))], None, None),
    ([w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(1, 2, 3)})[:-5])], None, None),
    ([w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(1, 2, 3)}))],
     {"type": "solid", "color": (1, 2, 3)}, None),
])
def test_fill_and_effects_none_or_read(sf, tmp_path, blocks, fill, effects):
    path = one_layer(tmp_path, blocks + [w.unicode_name("after")])
    layer = sf.open(str(path)).get_layers()[0]
    assert layer["fill"] == fill
    assert layer["effects"] == effects
    assert layer["name"] == "after"


def test_solid_fill_in_grey_and_cmyk_documents(sf, tmp_path):
    color = w.desc_obj(b"CMYC", {b"Cyn ": w.desc_doub(0), b"Mgnt": w.desc_doub(100),
                                  b"Ylw ": w.desc_doub(50), b"Blck": w.desc_doub(0)})
    block = w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": color}))
    cmyk = one_layer(tmp_path, [block], mode=w.CMYK, channels=4, name="cmyk.psd")
    # Inverted as CMYK layer channels store ink: 255 is none.
    assert sf.open(str(cmyk)).get_layers()[0]["fill"]["color"] == (255, 0, 128, 255)
    grey = w.desc_obj(b"Grsc", {b"Gry ": w.desc_doub(100)})
    gray = one_layer(tmp_path, [w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": grey}))],
                     mode=w.GRAYSCALE, channels=1, name="gray.psd")
    assert sf.open(str(gray)).get_layers()[0]["fill"]["color"] == (0,)


GRADIENT_FILES = sorted(p.name for p in CORPUS.glob("4x4_*.psd")) if CORPUS.is_dir() else []


def expected_channels(color):
    """The plain conversions the reader documents, from psd-tools' parsed colour."""
    values = {k.decode().strip(): v for k, v in color.items()}
    if "Rd" in values:
        return tuple(round(values[k]) for k in ("Rd", "Grn", "Bl"))
    if "Gry" in values:
        return (round(255 * (1 - values["Gry"] / 100)),)
    if "Cyn" in values:
        return tuple(round(255 * (1 - values[k] / 100)) for k in ("Cyn", "Mgnt", "Ylw", "Blck"))
    return (round(values["Lmnc"] * 255 / 100), round(values["A"] + 128), round(values["B"] + 128))


@pytest.mark.parametrize("name", GRADIENT_FILES)
def test_corpus_gradient_fills_agree_with_psd_tools(sf, name):
    psd_tools = pytest.importorskip("psd_tools")
    theirs = [layer.tagged_blocks.get_data(b"GdFl") for layer in psd_tools.PSDImage.open(CORPUS / name)
              .descendants()]
    theirs = [d for d in theirs if d is not None]
    ours = [layer["fill"] for layer in sf.open(str(CORPUS / name)).get_layers() if layer["fill"]]
    assert len(ours) == len(theirs)
    for fill, d in zip(ours, theirs):
        assert fill["type"] == "gradient"
        assert fill["gradient_type"] == {b"Lnr ": "linear", b"Rdl ": "radial", b"Angl": "angle",
                                         b"Rflc": "reflected", b"Dmnd": "diamond"}[d[b"Type"].enum]
        assert fill["angle"] == d[b"Angl"]
        assert fill["dither"] == d[b"Dthr"]
        assert fill["smoothness"] == d[b"Grad"][b"Intr"] / 4096
        stops = d[b"Grad"][b"Clrs"]
        assert [s["location"] for s in fill["color_stops"]] == [s[b"Lctn"] / 4096 for s in stops]
        assert [s["midpoint"] for s in fill["color_stops"]] == [s[b"Mdpn"] / 100 for s in stops]
        assert [s["color"] for s in fill["color_stops"]] == [expected_channels(s[b"Clr "]) for s in stops]
        assert [s["opacity"] for s in fill["opacity_stops"]] == [s[b"Opct"] / 100 for s in d[b"Grad"][b"Trns"]]


def test_bevel_and_satin_facts_match_psd_tools_on_the_corpus(sf):
    psd_tools = pytest.importorskip("psd_tools")
    path = CORPUS / "layer_effects.psd"
    if not path.is_file():
        pytest.skip("corpus not present")
    theirs = {layer.name: {type(e).__name__: e for e in layer.effects}
              for layer in psd_tools.PSDImage.open(path).descendants()}
    seen = set()
    for layer in sf.open(str(path)).get_layers():
        fx = layer["effects"]
        for ours, kind in ((fx and fx["bevel"], "BevelEmboss"), (fx and fx["satin"], "Satin")):
            if not ours:
                continue
            t = theirs[layer["name"]][kind]
            assert (ours["angle"], ours["size"], ours["enabled"]) == (t.angle, t.size, t.enabled)
            if kind == "Satin":
                assert (ours["distance"], ours["opacity"] * 100) == (t.distance, t.opacity)
            else:
                assert (ours["depth"] * 100, ours["altitude"], ours["soften"]) == (t.depth, t.altitude, t.soften)
                assert (ours["opacity"] * 100, ours["shadow_opacity"] * 100) == (t.highlight_opacity, t.shadow_opacity)
                assert ours["use_global_angle"] is t.use_global_light
            seen.add((layer["name"], ours.get("style", "satin")))
    assert seen == {("Bevel", "inner bevel"), ("Emboss", "emboss"), ("Satin", "satin")}
