"""render() on the real files against what Photoshop made of the same layers:
the stored composite, or the thumbnail where the composite is a placeholder.
The comparison is bench/render_fidelity.py's: both flattened over white in
the document's mode, alpha apart; figures are worst-channel means in 0..255."""

import importlib.util
import json
from pathlib import Path

import numpy as np
import pytest

from conftest import CORPUS

psd_tools = pytest.importorskip("psd_tools")

_script = Path(__file__).resolve().parents[2] / "bench" / "render_fidelity.py"
_loader = importlib.util.spec_from_file_location("render_fidelity", _script)
fidelity = importlib.util.module_from_spec(_loader)
_loader.loader.exec_module(fidelity)


# Documents render() does not yet draw as Photoshop did (the composite, or the
# thumbnail where there is none): each is a strict expected failure, so its
# mark has to go when the renderer learns what is named.
KNOWN_GAPS = {
    "adjustments_brightnesscontrast_cmyk.psd": "brightness/contrast by the newer rule: an approximation of "
                                               "Photoshop's curves (2.8 levels mean off, up to 17 at the ends)",
    "fill_adjustments.psd": "brightness/contrast by the newer rule approximated; vibrance, colour balance and "
                            "photo filter applied by rules not matched against Photoshop's output one by one",
    "blend-modes_dissolve.psd": "dissolve's pattern of kept pixels is Photoshop's own (one map of the pixel's "
                                "place for all its layers): drawn as its expected value, a fade by opacity, "
                                "half a pixel's difference wherever the layers are",
    "passthrough_fill_blendmode.psd": "lighter colour in a pass-through group under fill opacity f, drawn as in an "
                                      "isolated group: where the layer's colour loses to what is below, Photoshop "
                                      "mixes in about f u (1 - u) of it (u its coverage times f), not u; a "
                                      "partial isolation no other document shows (its adjustments are isolated)",
    "effect-stroke-gradient.psd": "a stroke of a noise gradient (Photoshop's own random colours) drawn as the "
                                  "mean colour of its range (noted): mean 8.7, where psd-tools is 18.7; the "
                                  "other, a gradient stroke, is within 4 levels mean of Photoshop's there",
    "effects_stroke-effects.psd": "a pattern stroke's tiles placed otherwise than Photoshop's, a gradient "
                                  "stroke's span half a pixel off, and a 1-pixel inside stroke's edge on a shape "
                                  "whose fill fades (mean 1.4)",
    "effects_shape-fx2.psd": "inside stroke on a shape layer with fill opacity 0: edge coverage and alpha "
                             "not as Photoshop's",
    "layer_effects.psd": "bevel and emboss, and satin, approximated (2 to 4 levels mean round them); the inner "
                         "and outer glows and the gradient and pattern overlays 5 to 13 levels from Photoshop's "
                         "round them",
}


def _documents():
    """(file, plain) for every loadable corpus document with layers that draw;
    plain: only normal-mode pixel layers, no masks. Keyed by has_composite."""
    import stratafile

    if not (CORPUS / "manifest.json").is_file():
        return None
    found = {True: [], False: []}
    for path in fidelity.corpus_files(CORPUS):
        doc = stratafile.open(str(path))
        if not hasattr(doc, "render"):
            pytest.skip("this build has no render()", allow_module_level=True)
        info = doc.get_info()
        if not fidelity.has_drawn_layers(doc):
            continue
        # Left out in plain sight: what there is no reference for is a
        # reported skip, never a silent one.
        unread = "no version-info resource, so whether the stored composite is the layers' rendering is unknown"
        if doc.load() is None:
            unread = f"no stored composite to compare with: load() gives {doc.stat()}"
        if info["has_composite"] is None or doc.load() is None:
            found[True].append(pytest.param(path, False, id=path.name, marks=pytest.mark.skip(reason=unread)))
            continue
        layers = doc.get_layers()
        plain = all(r["kind"] == "pixel" and r["blend_mode"] == "norm" and r["mask"] is None for r in layers)
        marks = [pytest.mark.xfail(strict=True, reason=KNOWN_GAPS[path.name])] if path.name in KNOWN_GAPS else []
        found[info["has_composite"]].append(pytest.param(path, plain, id=path.name, marks=marks))
    return found


_found = _documents()
# Measured: 0.00 mean for the plain documents, at most 0.44 (p99 1) for the
# stored fill layers of the 4x4 ones, 0.00 for the 16-bit ones whose gradient
# fills are drawn from their facts (psd-tools 78 to 90), no alpha difference;
# against the thumbnail, 0.00 and 8.3 (a 32x32 JPEG of a type layer; a white
# render is 41 there).
PLAIN_LIMIT, OTHER_LIMIT, P99_LIMIT, THUMBNAIL_LIMIT = 0.5, 1.0, 2, 10


def _params(real: bool):
    if _found is None:
        return [pytest.param(None, False, marks=pytest.mark.skip(reason="corpus not present"))]
    return _found[real]


def _stored(doc):
    """The stored composite and, where the document keeps one, its merged
    transparency."""
    stored, with_alpha = doc.load(), doc.load(alpha=True)
    alpha = np.asarray(with_alpha.split()[-1]) if with_alpha.mode.endswith("A") else None
    return stored, alpha


@pytest.mark.parametrize("path, plain", _params(True))
def test_render_meets_stored_composite(sf, path, plain):
    doc = sf.open(str(path))
    image = doc.render()
    assert image is not None, doc.stat()
    stored, alpha = _stored(doc)
    ours = fidelity.compare(image, stored, alpha)
    limit = PLAIN_LIMIT if plain else OTHER_LIMIT
    assert ours["mean"] <= limit and ours["p99"] <= P99_LIMIT, ours
    if ours["alpha"] is not None:
        assert ours["alpha"]["mean"] <= limit, ours

    # alpha=False is the same picture composed over white.
    flat = doc.render(alpha=False)
    assert flat.mode == {"RGBA": "RGB", "LA": "L"}.get(image.mode, image.mode)
    color, band = fidelity.split_alpha(image)
    expected = np.asarray(fidelity.flatten(color, band), dtype=np.int16)
    assert np.abs(np.asarray(flat, dtype=np.int16) - expected).max() <= 1

    # Where psd-tools reads the document, render() is at least as close.
    try:
        theirs = fidelity.compare(psd_tools.PSDImage.open(path).composite(force=True), stored, alpha)
    except Exception:
        return
    assert ours["mean"] <= theirs["mean"] + fidelity.AS_CLOSE, (ours, theirs)


@pytest.mark.parametrize("path, plain", _params(False))
def test_render_meets_thumbnail(sf, path, plain):
    doc = sf.open(str(path))
    image = doc.render()
    assert image is not None, doc.stat()
    thumbnail = doc.get_thumbnail()
    if thumbnail is None:
        pytest.skip("no thumbnail")
    figures = fidelity.thumbnail_figures(image, thumbnail)
    assert figures["mean"] <= THUMBNAIL_LIMIT, figures


# Documents at 150 ppi, whose effects' scale reads 208.33 % (150 / 72): round
# these layers Photoshop drew the effects at their stored sizes, and so does
# render() (drawn at the scale, the stroke is 12.5 pixels wide where the
# composite's is 6, and each region here is 2.8 to 24 levels off).
UNSCALED_EFFECTS = [
    ("layer_effects.psd", "Stroke", 1.5),
    ("layer_effects.psd", "Drop Shadow", 1.5),
    ("layer_effects.psd", "Inner Shadow", 1.5),
    ("effect-stroke-gradient.psd", "Text", 4),
]


@pytest.mark.parametrize("name, layer, limit", UNSCALED_EFFECTS, ids=[f"{n}:{l}" for n, l, _ in UNSCALED_EFFECTS])
def test_effects_are_drawn_at_their_stored_size_whatever_the_scale(sf, name, layer, limit):
    if not (CORPUS / name).is_file():
        pytest.skip("corpus not present")
    doc = sf.open(str(CORPUS / name))
    [record] = [r for r in doc.get_layers() if r["name"] == layer]
    assert record["effects"]["scale"] == pytest.approx(150 / 72)
    stored = np.asarray(doc.load().convert("RGB"), dtype=float)
    ours = np.asarray(doc.render().convert("RGB"), dtype=float)
    left, top, right, bottom = record["bbox"]
    # The layer's box and as far round it as its effects reach, short of its neighbours.
    region = np.s_[max(top - 12, 0):bottom + 12, max(left - 40, 0):right + 40]
    assert np.abs(stored[region] - ours[region]).mean() <= limit
