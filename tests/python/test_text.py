"""What documents say: type layers' text and styles, layer ids, colour tags
and linked groups, slices and guides; against psd-tools on the corpus and
on crafted documents, hostile engine data included."""

import json

import pytest

import psdwriter as w
from conftest import CORPUS
from test_layers_corpus import in_tree_order


COLOR_TAGS = ["none", "red", "orange", "yellow", "green", "blue", "violet", "gray"]


def _corpus():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [e["file"] for e in json.loads(path.read_text())["files"] if e["opens"]]


def _oracle(psd_tools, name):
    try:
        oracle = psd_tools.PSDImage.open(CORPUS / name)
        return oracle, list(oracle.descendants())
    except Exception:
        pytest.skip("psd-tools does not read it")


def rgb_layer(blocks, name=b"T"):
    return w.layer({c: w.encode_channel([[0]]) for c in (0, 1, 2)}, name=name, blocks=blocks)


def document(blocks=(), resources=()):
    return w.psd(columns=4, rows=4, layers=w.layered([rgb_layer(list(blocks))]), resources=resources)


# ---------------------------------------------------------------- corpus


@pytest.mark.parametrize("name", _corpus())
def test_text_equals_psd_tools(sf, name):
    psd_tools = pytest.importorskip("psd_tools")
    from psd_tools.constants import Tag

    oracle, theirs = _oracle(psd_tools, name)
    ours = in_tree_order(sf.open(str(CORPUS / name)).get_layers())
    assert len(ours) == len(theirs)
    for o, t in zip(ours, theirs):
        where = f"{name}: layer {o['index']} {o['name']!r}"
        # psd-tools says -1 for a layer without an id.
        assert (-1 if o["id"] is None else o["id"]) == t.layer_id, where
        tag = t.tagged_blocks.get_data(Tag.SHEET_COLOR_SETTING) if t.tagged_blocks else None
        assert o["color_tag"] == COLOR_TAGS[0 if tag is None else int(tag)], where
        if t.kind != "type":
            assert o["text"] is None, where
            continue
        text = o["text"]
        assert text["text"] == t.text.replace("\r", "\n"), where
        assert text["transform"] == pytest.approx(tuple(t.transform)), where
        fonts = t.resource_dict["FontSet"]
        style_run = t.engine_dict["StyleRun"]
        runs = style_run["RunArray"]
        assert len(text["runs"]) == len(runs), where
        start = 0
        for ours_run, (their_run, length) in zip(text["runs"], zip(runs, style_run["RunLengthArray"])):
            data = their_run["StyleSheet"]["StyleSheetData"]
            if "Font" in data:
                assert ours_run["font"] == fonts[int(data["Font"])]["Name"].value, where
            if "FontSize" in data:
                assert ours_run["size"] == pytest.approx(float(data["FontSize"])), where
                yy = (t.transform[2] ** 2 + t.transform[3] ** 2) ** 0.5
                assert ours_run["size_px"] == pytest.approx(float(data["FontSize"]) * yy), where
            # The engine's last run holds its own final '\r', which the text leaves out.
            assert ours_run["start"] == start, where
            assert ours_run["length"] in (int(length), int(length) - 1), where
            start += int(length)
        assert sum(r["length"] for r in text["runs"]) == len(text["text"]), where


@pytest.mark.parametrize("name", _corpus())
def test_guides_and_slices_equal_psd_tools(sf, name):
    psd_tools = pytest.importorskip("psd_tools")
    from psd_tools.constants import Resource

    oracle, _ = _oracle(psd_tools, name)
    doc = sf.open(str(CORPUS / name))
    guides = oracle.image_resources.get_data(Resource.GRID_AND_GUIDES_INFO)
    # psd-tools reads the positions unsigned; a guide left of or above the
    # canvas is stored negative.
    expected = [] if guides is None else [(loc - (1 << 32) if loc >= 1 << 31 else loc,
                                           "horizontal" if d == 1 else "vertical") for loc, d in guides.data]
    assert [(g["position"] * 32, g["direction"]) for g in doc.get_guides()] == expected
    slices = oracle.image_resources.get_data(Resource.SLICES)
    if slices is None:
        assert doc.get_slices() == []
        return
    ours = doc.get_slices()
    if slices.version == 6:
        theirs = slices.data.items
        assert [(s["id"], s["name"], s["bbox"], s["url"], s["alt_text"]) for s in ours] == [
            (t.slice_id, t.name, tuple(t.bbox), t.url, t.alt_tag) for t in theirs]
        return
    theirs = slices.data[b"slices"]
    assert [s["id"] for s in ours] == [int(s[b"sliceID"]) for s in theirs]
    for o, t in zip(ours, theirs):
        b = t[b"bounds"]
        assert o["bbox"] == (int(b[b"Left"]), int(b[b"Top "]), int(b[b"Rght"]), int(b[b"Btom"]))
        assert o["url"] == t[b"url"].value.rstrip("\0")
        assert o["alt_text"] == t[b"altTag"].value.rstrip("\0")


# ---------------------------------------------------------------- crafted type layers


def test_runs_paragraphs_and_layout(opened):
    text = "Hi (there)\nsecond \\ line"
    units = len(text) + 1  # the engine's own final '\r'
    engine = w.engine_data(text.replace("\n", "\r"),
                           runs=[{"length": 3, "font": 1, "size": 12, "color": (1, 0, 0), "tracking": 50},
                                 {"length": units - 3, "font": 0, "size": 24.5, "faux_bold": True}],
                           fonts=["ArialMT", "Helvetica-Bold"],
                           paragraphs=[{"length": 11, "justification": 2}, {"length": units - 11, "justification": 6}],
                           box=(0, 0, 200, 50))
    doc = opened(document([w.type_tool(text, engine, transform=(2, 0, 0, 3, 10.5, 20), warp=b"warpArcLower",
                                       orientation=b"Vrtc", anti_alias=b"AnCr")]))
    facts = doc.get_layers()[0]["text"]
    assert facts["text"] == text
    assert facts["transform"] == (2, 0, 0, 3, 10.5, 20)
    assert facts["box"] == (0, 0, 200, 50)
    assert (facts["orientation"], facts["anti_alias"], facts["warp"]) == ("vertical", "crisp", "arc_lower")
    first, second = facts["runs"]
    assert (first["start"], first["length"], first["font"], first["size"], first["size_px"]) == (0, 3, "Helvetica-Bold", 12, 36)
    assert (first["color"], first["tracking"], first["faux_bold"]) == ((255, 0, 0), 50, False)
    assert (second["start"], second["length"], second["font"], second["size"], second["faux_bold"]) == (
        3, len(text) - 3, "ArialMT", 24.5, True)
    assert [(p["start"], p["length"], p["justification"]) for p in facts["paragraphs"]] == [
        (0, 11, "center"), (11, len(text) - 11, "justify_all")]


def test_run_offsets_count_characters_not_utf16_units(opened):
    text = "a\U0001F600b"  # the emoji takes two UTF-16 units
    engine = w.engine_data(text, runs=[{"length": 1, "font": 0, "size": 10}, {"length": 2, "font": 0, "size": 11},
                                       {"length": 2, "font": 0, "size": 12}])
    facts = opened(document([w.type_tool(text, engine)])).get_layers()[0]["text"]
    assert facts["text"] == text
    assert [(r["start"], r["length"]) for r in facts["runs"]] == [(0, 1), (1, 1), (2, 1)]
    assert facts["box"] is None


def test_other_layers_have_no_text_and_stored_facts_read(opened):
    blocks = [w.tagged_block(b"lyid", w.u32(77)), w.tagged_block(b"lclr", w.u16(5) + bytes(6))]
    groups = w.resource_block(1026, w.u16(3))
    layer = opened(document(blocks, resources=[groups])).get_layers()[0]
    assert (layer["text"], layer["id"], layer["color_tag"], layer["linked_group"]) == (None, 77, "blue", 3)
    plain = opened(document()).get_layers()[0]
    assert (plain["id"], plain["color_tag"], plain["linked_group"]) == (None, "none", None)


_GOOD = w.engine_data("ok", runs=[{"length": 3, "font": 0, "size": 10}])
_HOSTILE = {
    "deep nesting": b"<< " + b"/A << " * 100_000 + b">> " * 100_000 + b">>",
    "deep arrays": b"<< /A " + b"[ " * 100_000 + b"] " * 100_000 + b">>",
    "huge count": b"<< /A [ " + b"0 " * 300_000 + b"] >>",
    "truncated": _GOOD[: len(_GOOD) // 2],
    "unterminated string": b"<< /EngineDict << /Editor << /Text (\xfe\xff\x00a",
    "stray delimiter": b"<< /A ) >>",
    "empty": b"",
    "not a dictionary": b"[ 1 2 3 ]",
    "huge run lengths": _GOOD.replace(b"/RunLengthArray [ 3 ]", b"/RunLengthArray [ 1e300 ]"),
    "negative font index": _GOOD.replace(b"/Font 0", b"/Font -5"),
}


@pytest.mark.parametrize("engine", _HOSTILE.values(), ids=_HOSTILE.keys())
def test_hostile_engine_data_gives_the_stored_text(opened, engine):
    doc = opened(document([w.type_tool("plain", engine)]))
    facts = doc.get_layers()[0]["text"]
    assert facts is not None
    if facts["runs"]:
        # Damage the parser reads through: runs stay inside the text.
        assert all(0 <= r["start"] and r["start"] + r["length"] <= len(facts["text"]) for r in facts["runs"])
        assert facts["text"] == "ok"
    else:
        assert facts["text"] == "plain"


def test_damaged_type_tool_block_gives_no_text(opened):
    block = w.type_tool("plain", _GOOD)
    for cut in (12, 40, 60):
        damaged = block[:8] + w.u32(cut) + block[12:12 + cut]
        layer = opened(document([damaged])).get_layers()[0]
        assert layer["kind"] == "type"
        assert layer["text"] is None


# ---------------------------------------------------------------- slices and guides


def test_guides_and_slices_as_stored(opened):
    guides = w.guides_block([(10.5, 0), (3, 1)])
    slices = w.slices_block([{"id": 1, "name": "logo", "box": (1, 2, 3, 4), "url": "https://x.test/", "alt": "Logo"},
                             {"id": 2, "box": (0, 0, 4, 4)}])
    doc = opened(document(resources=[guides, slices]))
    assert doc.get_guides() == [{"position": 10.5, "direction": "vertical"},
                                {"position": 3.0, "direction": "horizontal"}]
    first, second = doc.get_slices()
    assert (first["id"], first["name"], first["bbox"], first["url"], first["alt_text"], first["origin"]) == (
        1, "logo", (1, 2, 3, 4), "https://x.test/", "Logo", "user")
    assert (second["id"], second["name"], second["bbox"]) == (2, "", (0, 0, 4, 4))


def test_damaged_slices_and_guides_read_what_is_whole(opened):
    huge = w.slices_block([{"id": 1, "box": (0, 0, 1, 1)}], count=0xFFFFFFFF)
    guides = w.resource_block(1032, w.u32(1) + bytes(8) + w.u32(1000) + b"\0\0\0\x20\x01")
    doc = opened(document(resources=[huge, guides]))
    assert [s["id"] for s in doc.get_slices()] == [1]
    assert doc.get_guides() == [{"position": 1.0, "direction": "horizontal"}]
    whole = w.slices_block([{"id": 1, "box": (0, 0, 1, 1)}, {"id": 2, "box": (0, 0, 1, 1)}])
    cut = w.resource_block(1050, whole[12:-20])
    assert [s["id"] for s in opened(document(resources=[cut])).get_slices()] == [1]
