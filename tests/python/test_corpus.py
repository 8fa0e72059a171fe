"""Real files written by Photoshop and other programs must give what the
manifest records for them."""

import hashlib
import json

import pytest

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
