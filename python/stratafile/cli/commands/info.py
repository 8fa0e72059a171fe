"""`stratafile info`: the header facts and IPTC fields of each document, as
text or JSON."""

from __future__ import annotations

import argparse
import json
import re
import sys
from typing import Any

from ...batch.items import Outcome
from ...batch.progress import Progress
from ...batch.run import run_batch
from ..metadata import MIN_REAL_PPI, profile_description
from ..opening import open_document, reader_failure
from ..errors import UsageError
from ..inputs import collect_inputs
from ..safe_text import printable

_RES_UNITS = {1: "pixels/inch", 2: "pixels/cm"}


def _display(value: bytes) -> str:
    """IPTC bytes as one printable line: UTF-8 when it decodes, else Latin-1;
    control characters escaped."""
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        text = value.decode("latin-1")
    return printable(text)


def document_info(path: str, threads: int | None = None) -> dict[str, Any]:
    """The report of one document; `threads` is unused, as nothing is decoded."""
    doc = open_document(path)
    info = doc.get_info()
    if info is None:
        raise reader_failure(path, doc)
    iptc = doc.get_exif_data()
    if iptc is None:
        raise reader_failure(path, doc)
    record: dict[str, Any] = {"file": path}
    record.update(info)
    text: dict[str, str] = {}
    encoding: dict[str, str] = {}
    for name, value in iptc.items():
        try:
            text[name] = value.decode("utf-8")
            encoding[name] = "utf-8"
        except UnicodeDecodeError:
            text[name] = value.hex()
            encoding[name] = "hex"
    record["iptc"] = text
    record["iptc_encoding"] = encoding
    record["icc_description"] = None
    if info["has_icc_profile"]:
        profile = doc.get_icc_profile()
        record["icc_description"] = profile_description(profile) if profile else None
    record["creator_tool"] = None
    if info["has_xmp"]:
        record["creator_tool"] = creator_tool(doc.get_xmp() or b"")
    record["_iptc_raw"] = iptc
    return record


_CREATOR_TOOL = re.compile(rb'xmp:CreatorTool\s*(?:=\s*"([^"]*)"|>([^<]*)<)')


def creator_tool(xmp: bytes) -> str | None:
    """The XMP packet's xmp:CreatorTool, as an attribute or an element."""
    match = _CREATOR_TOOL.search(xmp)
    if match is None:
        return None
    value = (match.group(1) if match.group(1) is not None else match.group(2)).strip()
    return _display(value) if value else None


def _resolution(h: float, v: float) -> str:
    if min(h, v) < MIN_REAL_PPI:
        return (f"raw value {round(h * 65536)} x {round(v * 65536)}: not a real resolution "
                f"({h:g} x {v:g} ppi)")
    return f"{h:g} x {v:g} ppi"


def format_info(rec: dict[str, Any]) -> str:
    rows: list[tuple[str, str]] = []
    rows.append(("format", f"{rec['format']} (version {rec['version']})"))
    rows.append(("size", f"{rec['width']} x {rec['height']}"))
    rows.append(("colour mode", f"{rec['color_mode_name']} ({rec['color_mode']})"))
    rows.append(("depth", f"{rec['depth']} bits per channel"))
    rows.append(("channels", str(rec["channels"])))
    if rec["compression"] is None:
        rows.append(("compression", "none (no composite image data)"))
    else:
        rows.append(("compression", f"{rec['compression_name']} ({rec['compression']})"))
    res = rec["resolution"]
    if res is None:
        rows.append(("resolution", "not recorded"))
    else:
        # Stored in pixels per inch; the unit is how Photoshop shows it.
        shown = _RES_UNITS.get(res["h_res_unit"], f"unit {res['h_res_unit']}")
        rows.append(("resolution", f"{_resolution(res['h_res'], res['v_res'])} (shown in {shown})"))
    rows.append(("layers", str(rec["layer_count"])))
    rows.append(("merged alpha", "yes" if rec["has_merged_alpha"] else "no"))
    composite = {True: "yes", False: "no (a white placeholder was saved)", None: "not recorded"}
    rows.append(("composite", composite[rec["has_composite"]]))
    thumb = rec["thumbnail_size"]
    rows.append(("thumbnail", f"{thumb[0]} x {thumb[1]}" if thumb else "none"))
    if rec["has_icc_profile"]:
        rows.append(("colour profile", _display((rec["icc_description"] or "unreadable").encode())))
    else:
        rows.append(("colour profile", "none"))
    if rec["creator_tool"]:
        rows.append(("creator tool", rec["creator_tool"]))
    raw: dict[str, bytes] = rec["_iptc_raw"]
    if not raw:
        rows.append(("IPTC", "none"))
    for name, value in raw.items():
        rows.append((f"IPTC {name}", _display(value)))
    width = max(len(k) for k, _ in rows) + 1
    return "\n".join([rec["file"]] + [f"  {k + ':':<{width}} {v}" for k, v in rows])


def cmd_info(args: argparse.Namespace) -> int:
    inputs = list(collect_inputs(args.files))
    if not inputs:
        raise UsageError("no .psd/.psb files found")
    records: list[dict[str, Any]] = []
    first = [True]

    def on_result(out: Outcome, progress: Progress) -> None:
        if args.json:
            if out.failure is None:
                rec = dict(out.value)
                del rec["_iptc_raw"]
                records.append(rec)
            else:
                assert out.failure is not None
                records.append({"file": out.path, "error": {
                    "code": out.failure.code, "message": out.failure.message}})
        elif out.failure is None:
            text = format_info(out.value)
            progress.emit(sys.stdout, text if first[0] else "\n" + text)
            first[0] = False

    status = run_batch(inputs, lambda item, threads: document_info(item.path, threads),
                       args.jobs, on_result, args.quiet)
    if args.json:
        json.dump(records, sys.stdout, indent=2, ensure_ascii=False)
        sys.stdout.write("\n")
    return status
