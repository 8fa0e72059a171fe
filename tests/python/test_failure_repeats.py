"""The same damage gives the same answer whichever call meets it, first or
after another load failed on it: each load reads the file afresh from the
start of its image data."""

import numpy as np
import pytest

import psdwriter as w

PLANES = [[[10, 20, 30], [40, 50, 60]]] * 3


def cut_composite(compression: int) -> bytes:
    data = w.psd(columns=3, rows=2, image=w.composite(PLANES, compression=compression))
    return data[:-2]


def calls():
    return {
        "load": lambda d: d.load(),
        "load(alpha)": lambda d: d.load(alpha=True),
        "load_array": lambda d: d.load_array(),
        "load_array(channels)": lambda d: d.load_array(channels=[2]),
    }


@pytest.mark.parametrize("compression", [w.RAW, w.RLE], ids=["raw", "rle"])
def test_every_call_after_a_failed_load_fails_as_the_first(sf, make, compression):
    path = str(make(cut_composite(compression)))
    fresh = {}
    for name, call in calls().items():
        doc = sf.open(path)
        assert call(doc) is None, name
        fresh[name] = doc.stat()
    assert set(fresh.values()) == {(6, "Error during buffer extraction")}
    doc = sf.open(path)
    for name, call in list(calls().items()) * 2:
        assert call(doc) is None, name
        assert doc.stat() == fresh[name], f"{name} after other failed loads"


def test_a_document_mended_after_a_failed_load_loads(sf, make, tmp_path):
    whole = w.psd(columns=3, rows=2, image=w.composite(PLANES))
    path = make(whole[:-2])
    doc = sf.open(str(path))
    assert doc.load() is None
    path.write_bytes(whole)
    # Every load reads the file as it is now.
    assert np.array_equal(doc.load_array()[..., 0], np.array(PLANES[0], dtype=np.uint8))
    assert doc.load() is not None
