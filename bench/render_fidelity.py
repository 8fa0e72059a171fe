"""Layer rendering fidelity: stratafile's `render()` and psd-tools'
`composite(force=True)` against the composite Photoshop stored.

    python bench/render_fidelity.py [--corpus DIR] [--json FILE] [--unknown]
                                    [--thumbnails] [--self-check]

Takes every corpus document that has layers that draw and a real composite
(`get_info()["has_composite"]` true; `--unknown` adds the documents without
the version-info resource that would say, mostly written by other programs),
renders it with both, and compares each rendering with `load()`: Photoshop's
own rendering of the layers.

Fair terms: the stored colour is flattened over white where the document is
transparent, so each rendering is flattened over white in the document's mode
first and its colour channels compared with `load()`; where the document
stores a merged transparency (`load(alpha=True)` ends in A) the alpha band is
compared with that separately. Figures are absolute differences in 0..255 per
channel: the mean and the 99th percentile; a document's figure is its worst
colour channel's. "At least as close" means stratafile's worst mean is no more
than psd-tools' plus 0.5. A renderer that fails, or gives the wrong size,
counts as a failure for it.

`--thumbnails` compares instead the documents without a real composite
(has_composite false) with their embedded thumbnail: the rendering, flattened
and scaled down to the thumbnail's size by area averaging. Thumbnails are
JPEG, so a floor is printed beside: the same figure for the stored composite
of the documents that do have a real one.

`--self-check` adds the stored composite itself as a renderer (difference 0):
a check of the comparison, usable before `render()` exists.

Reading the table: small corpus documents (4x4, 5x5) are gradient fills or a
few pixels, so one wrong pixel moves the mean by several levels; thumbnails of
documents that small are mostly JPEG artefacts (see the floor).
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import logging
import sys
import warnings
from pathlib import Path

import numpy as np
from PIL import Image, ImageCms

import stratafile

warnings.filterwarnings("ignore")
logging.getLogger("psd_tools").setLevel(logging.CRITICAL)

DEFAULT_CORPUS = Path(__file__).resolve().parents[1] / ".." / "shared" / "corpus"
LEVELS = (0.5, 1, 2, 5, 10)
AS_CLOSE = 0.5
# Fuzzer-made files in the corpus: hostile inputs, not renderings of anything.
FUZZED = ("psd-oob-", "timeout-")
WHITE = {"RGB": 255, "L": 255, "CMYK": 0}  # white paper: no ink in CMYK


# ---------------------------------------------------------------- renderers


def render_stratafile(path: Path):
    doc = stratafile.open(str(path))
    if not hasattr(doc, "render"):
        raise RuntimeError("this build has no render()")
    image = doc.render()
    if image is None:
        raise RuntimeError(f"render() gave None: {doc.stat()}")
    return image, [dict(n) for n in doc.render_notes()]


def render_psd_tools(path: Path):
    from psd_tools import PSDImage

    image = PSDImage.open(path).composite(force=True)
    if image is None:
        raise RuntimeError("composite() gave None")
    return image, []


def render_stored(path: Path):
    doc = stratafile.open(str(path))
    return doc.load(alpha=True), []


RENDERERS = {"stratafile": render_stratafile, "psd-tools": render_psd_tools}


# ---------------------------------------------------------------- comparison


def lab_to_srgb(image: Image.Image) -> Image.Image:
    """psd-tools gives Lab documents as a Pillow "LAB" image; the stored
    composite is Lab converted to sRGB, so convert through ImageCms (on
    random Lab it differs from the module's own conversion by 2.4 levels
    mean, out-of-gamut colours mostly)."""
    transform = ImageCms.buildTransform(ImageCms.createProfile("LAB"), ImageCms.createProfile("sRGB"),
                                        "LAB", "RGB")
    return ImageCms.applyTransform(image, transform)


def split_alpha(image: Image.Image) -> tuple[Image.Image, np.ndarray | None]:
    if image.mode == "LAB":
        image = lab_to_srgb(image)
    if image.mode in ("P", "PA", "1", "I", "F", "I;16"):
        image = image.convert("RGBA" if image.mode in ("P", "PA") else "L")
    if image.mode.endswith("A"):
        bands = image.split()
        return Image.merge(image.mode[:-1], bands[:-1]), np.asarray(bands[-1])
    return image, None


def flatten(color: Image.Image, alpha: np.ndarray | None) -> Image.Image:
    """Over white in the image's own mode, rounded to 8 bits as a stored
    composite is."""
    if alpha is None:
        return color
    c = np.asarray(color).astype(np.float64)
    if c.ndim == 2:
        c = c[:, :, None]
    a = alpha.astype(np.float64)[:, :, None] / 255.0
    out = c * a + WHITE[color.mode] * (1.0 - a)
    out = np.clip(np.rint(out), 0, 255).astype(np.uint8)
    return Image.fromarray(out[:, :, 0] if out.shape[2] == 1 else out, color.mode)


def to_stored_mode(image: Image.Image, mode: str) -> tuple[np.ndarray, np.ndarray | None]:
    """Colour (flattened over white) and alpha of a rendering, in the stored
    composite's mode.

    Flattening happens in the rendering's own mode, then Pillow converts:
    grey given as RGB (psd-tools does) has R = G = B, so convert("L") keeps
    it exactly; RGB given for a CMYK document (psd-tools does where it draws
    a fill) becomes C, M, Y = 255 - R, G, B and K = 0, an affine map, so
    flattening before or after it is the same; it cannot recover the black
    channel, which then counts against that rendering."""
    color, alpha = split_alpha(image)
    color = flatten(color, alpha)
    if color.mode != mode:
        color = color.convert(mode)
    return np.asarray(color), alpha


def stats(a: np.ndarray, b: np.ndarray) -> list[dict]:
    """Per channel: mean and 99th percentile of |a - b|."""
    d = np.abs(a.astype(np.int16) - b.astype(np.int16))
    if d.ndim == 2:
        d = d[:, :, None]
    return [{"mean": float(d[:, :, c].mean()), "p99": float(np.percentile(d[:, :, c], 99))}
            for c in range(d.shape[2])]


def compare(image: Image.Image, stored: Image.Image, stored_alpha: np.ndarray | None) -> dict:
    if image.size != stored.size:
        raise RuntimeError(f"size {image.size}, the document is {stored.size}")
    color, alpha = to_stored_mode(image, stored.mode)
    channels = stats(color, np.asarray(stored))
    worst = max(channels, key=lambda s: (s["mean"], s["p99"]))
    out = {"mode": image.mode, "channels": channels, "mean": worst["mean"],
           "p99": max(s["p99"] for s in channels), "alpha": None}
    if stored_alpha is not None:
        # A rendering without an alpha band says the document is opaque.
        ours = alpha if alpha is not None else np.full_like(stored_alpha, 255)
        out["alpha"] = stats(ours, stored_alpha)[0]
    return out


# ---------------------------------------------------------------- documents


def has_drawn_layers(doc) -> bool:
    """Layers that draw something: stored pixels, or a fill layer's content."""
    for layer in doc.get_layers():
        left, top, right, bottom = layer["bbox"]
        if layer["kind"] == "fill" or (layer["kind"] not in ("group", "group end") and right > left and bottom > top):
            return True
    return False


def corpus_files(corpus: Path) -> list[Path]:
    manifest = corpus / "manifest.json"
    if not manifest.is_file():
        raise SystemExit(f"no corpus at {corpus} (manifest.json missing)")
    return [corpus / e["file"] for e in json.loads(manifest.read_text())["files"]
            if e["opens"] and not e["file"].startswith(FUZZED)]


def select(corpus: Path, wanted: set) -> list[tuple[Path, dict]]:
    chosen = []
    for path in corpus_files(corpus):
        doc = stratafile.open(str(path))
        info = doc.get_info() if doc is not None else None
        if info is not None and info["has_composite"] in wanted and has_drawn_layers(doc):
            chosen.append((path, info))
    return chosen


def run_renderers(path: Path, renderers: dict) -> dict:
    results = {}
    for name, render in renderers.items():
        try:
            image, notes = render(path)
            results[name] = {"image": image, "notes": notes}
        except Exception as e:  # a failure of that renderer, counted against it
            results[name] = {"error": " ".join(f"{type(e).__name__}: {e}".split())[:160]}
    return results


def fidelity(files: list[tuple[Path, dict]], renderers: dict) -> list[dict]:
    rows = []
    for path, info in files:
        doc = stratafile.open(str(path))
        stored = doc.load()
        row = {"file": path.name, "mode": info["color_mode_name"], "depth": info["depth"],
               "size": [info["width"], info["height"]], "has_composite": info["has_composite"],
               "layers": len(doc.get_layers()),
               "kinds": sorted({r["kind"] for r in doc.get_layers()} - {"group end"}),
               "blend_modes": sorted({r["blend_mode"] for r in doc.get_layers()}), "results": {}}
        rows.append(row)
        if stored is None:
            row["skipped"] = f"load() gives None: {doc.stat()}"
            continue
        with_alpha = doc.load(alpha=True)
        stored_alpha = None
        if with_alpha.mode.endswith("A"):
            color, stored_alpha = split_alpha(with_alpha)
            if color.tobytes() == stored.tobytes() and stored_alpha.min() < 255:
                # Stored straight, as other writers do: the reference is that
                # flattened over white too, as Photoshop would have stored it.
                stored = flatten(color, stored_alpha)
                row["straight"] = True
        for name, got in run_renderers(path, renderers).items():
            if "error" not in got:
                try:
                    got = {**compare(got["image"], stored, stored_alpha), "notes": got["notes"]}
                except Exception as e:
                    got = {"error": f"{type(e).__name__}: {e}"[:160]}
            row["results"][name] = got
    return rows


def thumbnail_figures(image: Image.Image, thumb: Image.Image) -> dict:
    color, alpha = split_alpha(image)
    color = flatten(color, alpha).convert("RGB")
    if color.size != thumb.size:
        color = color.resize(thumb.size, Image.Resampling.BOX)
    channels = stats(np.asarray(color), np.asarray(thumb.convert("RGB")))
    return {"mode": image.mode, "channels": channels, "mean": max(s["mean"] for s in channels),
            "p99": max(s["p99"] for s in channels), "alpha": None}


def thumbnails(corpus: Path, renderers: dict) -> tuple[list[dict], list[dict]]:
    """(rows for the documents without a real composite, the floor: the
    stored composite of the others against their thumbnail)."""
    rows, floor = [], []
    for path, info in select(corpus, {False, True}):
        doc = stratafile.open(str(path))
        thumb = doc.get_thumbnail()
        if thumb is None:
            continue
        row = {"file": path.name, "mode": info["color_mode_name"], "depth": info["depth"],
               "size": [info["width"], info["height"]], "layers": len(doc.get_layers()),
               "thumbnail": list(thumb.size), "results": {}}
        if info["has_composite"]:
            stored = doc.load(alpha=True)
            if stored is not None:
                row["results"]["stored composite"] = thumbnail_figures(stored, thumb)
                floor.append(row)
            continue
        rows.append(row)
        for name, got in run_renderers(path, renderers).items():
            if "error" not in got:
                got = {**thumbnail_figures(got["image"], thumb), "notes": got["notes"]}
            row["results"][name] = got
    return rows, floor


# ---------------------------------------------------------------- report


def cell(result: dict | None) -> str:
    if result is None:
        return f"{'-':>22}"
    if "error" in result:
        return f"{'FAILED':>22}"
    alpha = "" if result["alpha"] is None else f" a{result['alpha']['mean']:.2f}"
    return f"{result['mean']:7.2f} {result['p99']:5.0f}{alpha:>9}"


def closer(results: dict) -> str:
    sf, pt = results.get("stratafile"), results.get("psd-tools")
    ok = [n for n, r in (("stratafile", sf), ("psd-tools", pt)) if r is not None and "error" not in r]
    if len(ok) < 2:
        return ok[0] if ok else "neither"
    if abs(sf["mean"] - pt["mean"]) <= AS_CLOSE:
        return "even"
    return "stratafile" if sf["mean"] < pt["mean"] else "psd-tools"


def print_table(rows: list[dict], names: list[str], title: str) -> None:
    print(f"\n{title}")
    print(f"{'':55}" + "".join(f"{n:>23}" for n in names))
    print(f"{'document':34} {'mode':>13} {'layers':>6}" + f"{'mean   p99    alpha':>23}" * len(names) + "  closer")
    for row in rows:
        label = f"{row['mode']} {row['depth']}"
        print(f"{row['file'][:34]:34} {label:>13} {row.get('layers', ''):>6}", end="")
        if "skipped" in row:
            print(f"  skipped: {row['skipped']}")
            continue
        print("".join(" " + cell(row["results"].get(n)) for n in names), " ", closer(row["results"]))
        for n in names:
            r = row["results"].get(n, {})
            if "error" in r:
                print(f"    {n} failed: {r['error']}")
            for note in r.get("notes", []):
                print(f"    {n} note: layer {note['index']} {note['name']!r}: {note['kind']} ({note['reason']})")


def distribution(rows: list[dict], names: list[str]) -> dict:
    compared = [r for r in rows if "skipped" not in r]
    out = {"documents": len(compared)}
    print(f"\n{len(compared)} documents compared (worst colour channel's mean difference):")
    for n in names:
        means = [r["results"][n]["mean"] for r in compared if "error" not in r["results"].get(n, {"error": 1})]
        failed = len(compared) - len(means)
        within = {str(level): sum(m <= level for m in means) for level in LEVELS}
        out[n] = {"within": within, "failed": failed}
        counts = ", ".join(f"<= {k}: {v}" for k, v in within.items())
        print(f"  {n:>16}: {counts}; failed {failed}")
    if "stratafile" in names and "psd-tools" in names:
        wins = 0
        for r in compared:
            sf, pt = r["results"]["stratafile"], r["results"]["psd-tools"]
            if "error" not in sf and ("error" in pt or sf["mean"] <= pt["mean"] + AS_CLOSE):
                wins += 1
        share = wins / len(compared) if compared else 0.0
        out["stratafile_at_least_as_close"] = {"count": wins, "share": share}
        print(f"  stratafile at least as close as psd-tools (mean within +{AS_CLOSE}): "
              f"{wins} of {len(compared)} ({share:.0%})")
    return out


def strip_images(rows: list[dict]) -> list[dict]:
    return [{**r, "results": {n: {k: v for k, v in res.items() if k != "image"} for n, res in r["results"].items()}}
            for r in rows]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS)
    ap.add_argument("--json", metavar="FILE", help="write the figures as JSON ('-' for standard output)")
    ap.add_argument("--unknown", action="store_true",
                    help="also documents that do not say whether their composite is real")
    ap.add_argument("--thumbnails", action="store_true",
                    help="documents without a real composite, against their thumbnail")
    ap.add_argument("--self-check", action="store_true", help="add the stored composite as a renderer")
    args = ap.parse_args(argv)
    renderers = dict(RENDERERS)
    # Without a real composite the stored one is a placeholder: the floor
    # rows already show how the stored composite meets the thumbnail.
    if args.self_check and not args.thumbnails:
        renderers["stored"] = render_stored
    names = list(renderers)
    missing = [m for m in ("scipy", "aggdraw") if importlib.util.find_spec(m) is None]
    if missing:
        print(f"without {' and '.join(missing)}, psd-tools cannot draw some fills, shapes and effects")
    if args.thumbnails:
        rows, floor = thumbnails(args.corpus, renderers)
        print_table(floor, ["stored composite"], "Floor: stored composite against its thumbnail")
        print_table(rows, names, "Documents without a real composite: rendering against the thumbnail")
        dump = {"thumbnails": strip_images(rows), "floor": strip_images(floor),
                "summary": distribution(rows, names)}
    else:
        wanted = {True, None} if args.unknown else {True}
        rows = fidelity(select(args.corpus, wanted), renderers)
        print_table(rows, names, "Rendering against the stored composite (mean, p99 of the worst colour channel;"
                                 " a: alpha mean)")
        dump = {"fidelity": strip_images(rows), "summary": distribution(rows, names)}
    if args.json:
        text = json.dumps(dump, indent=1)
        if args.json == "-":
            print(text)
        else:
            Path(args.json).write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
