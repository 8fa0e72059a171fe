"""Type layers: the text engine's data, the 'TySh' block around it, and
the guides' and slices' resources."""

from __future__ import annotations

import struct
from typing import Sequence

from .blocks import tagged_block
from .descriptors import desc_enum, desc_id, desc_text
from .fields import u8, u16, u32, unicode_string
from .resources import resource_block


def engine_string(text: str) -> bytes:
    """A string as the engine stores it: UTF-16BE after FE FF, in parentheses,
    with '(', ')' and '\\' escaped."""
    raw = b"\xfe\xff" + text.encode("utf-16-be")
    escaped = raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
    return b"(" + escaped + b")"


def engine_data(text: str, runs: Sequence[dict], fonts: Sequence[str] = ("ArialMT",),
                paragraphs: Sequence[dict] | None = None, box: tuple[float, float, float, float] | None = None
                ) -> bytes:
    """Engine data for `text` (paragraphs ending in '\\r'; the engine's own
    last '\\r' is added). Each run: length (UTF-16 units), font (index), size,
    and optionally color (r, g, b in 0-1), tracking, faux_bold. Paragraphs:
    length and justification; one covering everything when not given."""
    stored = text + "\r"

    def run_entry(run: dict) -> bytes:
        r, g, b = run.get("color", (0.0, 0.0, 0.0))
        return (b"<< /StyleSheet << /StyleSheetData << /Font %d /FontSize %r /AutoLeading true /Tracking %d"
                b" /FauxBold %s /FillColor << /Type 1 /Values [ 1.0 %r %r %r ] >> >> >> >>"
                % (run["font"], float(run["size"]), run.get("tracking", 0),
                   b"true" if run.get("faux_bold") else b"false", float(r), float(g), float(b)))

    if paragraphs is None:
        paragraphs = [{"length": len(stored.encode("utf-16-be")) // 2, "justification": 0}]
    paragraph_entries = b" ".join(
        b"<< /ParagraphSheet << /DefaultStyleSheet 0 /Properties << /Justification %d >> >> >>"
        % p["justification"] for p in paragraphs)
    shape = (b"<< /ShapeType 1 /Cookie << /Photoshop << /ShapeType 1 /BoxBounds [ %r %r %r %r ] >> >> >>"
             % tuple(float(v) for v in box)) if box else b"<< /ShapeType 0 /Cookie << /Photoshop << /ShapeType 0 >> >> >>"
    font_set = b" ".join(b"<< /Name " + engine_string(f) + b" /Script 0 /FontType 1 /Synthetic 0 >>" for f in fonts)
    return (b"\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor << /Text " + engine_string(stored) + b" >>\n"
            b"\t\t/ParagraphRun << /RunArray [ " + paragraph_entries + b" ] /RunLengthArray [ "
            + b" ".join(b"%d" % p["length"] for p in paragraphs) + b" ] >>\n"
            b"\t\t/StyleRun << /RunArray [ " + b" ".join(run_entry(r) for r in runs) + b" ] /RunLengthArray [ "
            + b" ".join(b"%d" % r["length"] for r in runs) + b" ] >>\n"
            b"\t\t/Rendered << /Shapes << /Children [ " + shape + b" ] >> >>\n\t>>\n"
            b"\t/ResourceDict << /FontSet [ " + font_set + b" ] >>\n"
            b"\t/DocumentResources << /FontSet [ " + font_set + b" ] >>\n>>")


def type_tool(text: str, engine: bytes, *, transform: Sequence[float] = (1, 0, 0, 1, 0, 0),
              warp: bytes = b"warpNone", orientation: bytes = b"Hrzn", anti_alias: bytes = b"AnSm") -> bytes:
    """A 'TySh' block: the transform, the text descriptor holding 'Txt ' and
    the engine data, the warp descriptor, the bounds."""
    items = {b"Txt ": b"TEXT" + desc_text(text.replace("\n", "\r")),
             b"Ornt": desc_enum(b"Ornt", orientation),
             b"AntA": desc_enum(b"Annt", anti_alias),
             b"EngineData": b"tdta" + u32(len(engine)) + engine}
    text_descriptor = (desc_text("") + desc_id(b"TxLr") + u32(len(items))
                       + b"".join(desc_id(k) + v for k, v in items.items()))
    warp_items = {b"warpStyle": desc_enum(b"warpStyle", warp)}
    warp_descriptor = (desc_text("") + desc_id(b"warp") + u32(len(warp_items))
                       + b"".join(desc_id(k) + v for k, v in warp_items.items()))
    body = (u16(1) + struct.pack(">6d", *transform) + u16(50) + u32(16) + text_descriptor
            + u16(1) + u32(16) + warp_descriptor + struct.pack(">4i", 0, 0, 0, 0))
    return tagged_block(b"TySh", body)


def guides_block(guides: Sequence[tuple[float, int]]) -> bytes:
    """Resource 1032: (position in pixels, direction 0 vertical / 1 horizontal) each."""
    data = u32(1) + bytes(8) + u32(len(guides))
    data += b"".join(struct.pack(">iB", round(pos * 32), d) for pos, d in guides)
    return resource_block(1032, data)


def slices_block(slices: Sequence[dict], *, count: int | None = None) -> bytes:
    """Resource 1050, version 6: each slice's id, name, box (left, top, right,
    bottom), url and alt text."""
    data = u32(6) + struct.pack(">4i", 0, 0, 10, 10) + unicode_string("group") + u32(
        len(slices) if count is None else count)
    for s in slices:
        left, top, right, bottom = s["box"]
        data += (u32(s["id"]) + u32(0) + u32(2) + unicode_string(s.get("name", "")) + u32(1)
                 + struct.pack(">4i", left, top, right, bottom) + unicode_string(s.get("url", ""))
                 + unicode_string("") + unicode_string("") + unicode_string(s.get("alt", "")) + u8(0)
                 + unicode_string("") + u32(0) + u32(0) + bytes(4))
    return resource_block(1050, data)
