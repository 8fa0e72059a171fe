"""Text benchmark: the text of 1,000 documents, each with a few type layers
over pixel layers, stratafile against psd-tools' loop over `layer.text`.

    python bench/bench_text.py [--documents N] [--runs N] [--dir DIR]

Writes the documents (each type layer with its own engine data: two style
runs, fonts and sizes), checks that both readers give the same strings,
then times

- reading every type layer's text in one loop on one thread: stratafile
  (`open`, then `get_layers()` and each layer's `["text"]["text"]`) against
  psd-tools (`PSDImage.open`, then `layer.text` for each type layer, as its
  users write it);
- the same with the main font and size: stratafile's runs against
  psd-tools' `engine_dict` and `resource_dict`;
- `stratafile text --json` over the whole folder on every core.

Times are medians of the runs after a warm-up, files in the page cache.
Ratios are psd-tools' time over stratafile's: above 1, stratafile is faster.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import statistics
import sys
import tempfile
import time
import warnings
from pathlib import Path

import stratafile
from stratafile import cli

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402

FONTS = ["ArialMT", "Helvetica-Bold", "MyriadPro-Regular", "TimesNewRomanPSMT"]


def document(seed: int) -> bytes:
    layers = []
    for k in range(4):
        size = 2 + (seed + k) % 5
        layers.append(w.layer({c: w.encode_channel([[(seed * 7 + c + x) % 256 for x in range(size)]] * size)
                               for c in (0, 1, 2)}, bottom=size, right=size, name=b"pixels %d" % k))
        text = f"Headline {seed}-{k}\rBody text of paragraph two, number {seed * 31 + k}"
        units = len(text) + 1
        engine = w.engine_data(text, fonts=FONTS, runs=[
            {"length": 9, "font": (seed + k) % 4, "size": 12 + k, "color": (k / 4, 0.5, 0.25)},
            {"length": units - 9, "font": (seed + k + 1) % 4, "size": 9 + k}])
        layers.append(w.layer({c: w.encode_channel([[0] * 8] * 3) for c in (0, 1, 2)}, bottom=3, right=8,
                              name=b"text %d" % k, blocks=[w.type_tool(text, engine, transform=(2, 0, 0, 2, k, k))]))
    return w.psd(columns=32, rows=32, layers=w.layered(layers), image=w.raw_image([[[255] * 32] * 32] * 3))


def ours_text(paths):
    out = []
    for path in paths:
        for layer in stratafile.open(str(path)).get_layers():
            if layer["text"] is not None:
                out.append(layer["text"]["text"])
    return out


def theirs_text(paths):
    from psd_tools import PSDImage

    out = []
    for path in paths:
        for layer in PSDImage.open(path).descendants():
            if layer.kind == "type":
                out.append(layer.text)
    return out


def ours_styles(paths):
    out = []
    for path in paths:
        for layer in stratafile.open(str(path)).get_layers():
            if layer["text"] is not None:
                run = layer["text"]["runs"][0]
                out.append((layer["text"]["text"], run["font"], run["size"]))
    return out


def theirs_styles(paths):
    from psd_tools import PSDImage

    out = []
    for path in paths:
        for layer in PSDImage.open(path).descendants():
            if layer.kind == "type":
                style = layer.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
                font = layer.resource_dict["FontSet"][int(style["Font"])]["Name"].value
                out.append((layer.text, font, float(style["FontSize"])))
    return out


def command(folder):
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        status = cli.main(["text", str(folder), "--json", "-q"])
    assert status == 0


def median_time(call, runs):
    call()  # warm-up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--documents", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", help="where to write the documents (default: a temporary folder)")
    args = parser.parse_args()
    warnings.filterwarnings("ignore")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(args.dir or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        paths = []
        for i in range(args.documents):
            path = folder / f"doc{i:04d}.psd"
            path.write_bytes(document(i))
            paths.append(path)
        ours = ours_text(paths)
        assert ours == [t.replace("\r", "\n") for t in theirs_text(paths)], "the readers disagree"
        assert [(t.replace("\n", "\r"), f, s) for t, f, s in ours_styles(paths)] == theirs_styles(paths)
        print(f"{args.documents} documents, {len(ours)} type layers; medians of {args.runs} runs")
        rows = [
            ("text, one thread", median_time(lambda: ours_text(paths), args.runs),
             median_time(lambda: theirs_text(paths), args.runs)),
            ("text, fonts and sizes, one thread", median_time(lambda: ours_styles(paths), args.runs),
             median_time(lambda: theirs_styles(paths), args.runs)),
        ]
        rows.append(("stratafile text --json, every core", median_time(lambda: command(folder), args.runs),
                     rows[0][2]))
        for label, mine, theirs in rows:
            print(f"{label:38s} stratafile {mine:7.3f} s  psd-tools {theirs:7.3f} s  ratio {theirs / mine:6.1f}x")


if __name__ == "__main__":
    main()
