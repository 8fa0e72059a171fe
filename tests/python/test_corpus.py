"""Real files written by Photoshop and other programs must give what the
manifest records for them."""

import hashlib
import json

import pytest
from PIL import Image

from conftest import CORPUS


def _entries():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [pytest.param(e, id=e["file"]) for e in json.loads(path.read_text())["files"]]


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


@pytest.fixture(params=[1, 2, 0], ids=["1-thread", "2-threads", "all-cores"])
def threads(request, sf):
    previous = sf.get_threads()
    sf.set_threads(request.param)
    yield request.param
    sf.set_threads(previous)


@pytest.mark.parametrize("entry", _entries())
def test_corpus_file(sf, write_path, threads, entry):
    doc = sf.open(str(CORPUS / entry["file"]))
    assert (doc is not None) == entry["opens"]
    if doc is None:
        return
    assert list(doc.get_size()) == entry["size"]
    assert {k: v.hex() for k, v in doc.get_exif_data().items()} == entry["iptc"]
    assert doc.stat() == (0, "No error")

    im = doc.load()
    if entry["load_code"]:
        assert im is None
        assert doc.stat()[0] == entry["load_code"]
        return
    assert im is not None, doc.stat()
    assert im.mode == entry["mode"]
    assert list(im.size) == entry["size"]
    assert sha(im.tobytes()) == entry["pixels_sha256"]
    if "palette_rgb_sha256" in entry:
        assert sha(bytes(im.getpalette()[:768])) == entry["palette_rgb_sha256"]

    small = doc.load(1, 2)
    assert small is not None, doc.stat()
    assert list(small.size) == entry["load_1_2"]["size"]
    assert sha(small.tobytes()) == entry["load_1_2"]["pixels_sha256"]
    assert doc.stat() == (0, "No error")


def _loadable():
    return [e for e in _entries() if not hasattr(e, "values") or
            (e.values[0] is not None and e.values[0]["opens"] and not e.values[0]["load_code"])]


@pytest.mark.parametrize("entry", _loadable())
def test_corpus_alpha_against_psd_tools(sf, write_path, entry):
    """With merged transparency: psd-tools' alpha exactly and its straight
    colour within 1 where alpha > 0; without: the plain load."""
    np = pytest.importorskip("numpy")
    path = CORPUS / entry["file"]
    doc = sf.open(str(path))
    plain, im = doc.load(), doc.load(alpha=True)
    if im.mode == plain.mode:
        assert im.tobytes() == plain.tobytes()
        assert not (doc.get_info()["has_merged_alpha"] and entry["mode"] in ("L", "P", "RGB")
                    and doc.get_info()["channels"] > len(plain.getbands())), "transparency not used"
        return
    psd_tools = pytest.importorskip("psd_tools")
    oracle = np.rint(psd_tools.PSDImage.open(path).numpy() * 255).astype(int)
    ours = np.asarray(im).astype(int)
    assert ours.shape == oracle.shape
    assert np.array_equal(ours[..., -1], oracle[..., -1])
    seen = ours[..., -1] > 0
    assert np.abs(ours[..., :-1] - oracle[..., :-1])[seen].max(initial=0) <= 1


@pytest.mark.parametrize("entry", _loadable())
def test_corpus_profile_and_resolution(sf, entry):
    path = CORPUS / entry["file"]
    doc = sf.open(str(path))
    im = doc.load()
    try:
        theirs = Image.open(path).info.get("icc_profile")
    except Exception:  # Pillow cannot read every file
        theirs = "unread"
    if theirs != "unread":
        assert im.info.get("icc_profile") == theirs
    assert im.info.get("icc_profile") == (doc.get_icc_profile() if doc.get_info()["has_icc_profile"] else None)
    resolution = doc.get_info()["resolution"]
    assert im.info.get("dpi") == (None if resolution is None else (resolution["h_res"], resolution["v_res"]))
    if doc.get_info()["thumbnail_size"]:
        assert doc.get_thumbnail().size == doc.get_info()["thumbnail_size"]
