"""load_layers() and load_layer_arrays(): many layers in one call, each entry
what load_layer() or load_layer_array() gives, in the order asked, on
crafted documents and on every real file."""

import json
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import psdwriter as w
from conftest import CORPUS
from test_layers import COMPRESSIONS, document, rgb_layer

T = w.TRANSPARENCY


def same(got, want):
    """One entry against load_layer's (or load_layer_array's) result: None
    where that gave nothing or no pixels."""
    if want is None or want.size == 0 or (isinstance(want, Image.Image) and want.width * want.height == 0):
        return got is None
    if isinstance(want, np.ndarray):
        return (isinstance(got, np.ndarray) and got.dtype == want.dtype
                and np.array_equal(got, want, equal_nan=want.dtype.kind == "f"))
    return (got.mode, got.size, got.info) == (want.mode, want.size, want.info) and got.tobytes() == want.tobytes()


def mixed(depth=8):
    """Layers of many sizes in every compression, a group, a layer with a
    mask and one whose ZIP stream is damaged (index 6)."""
    empty = {c: w.encode_channel([], w.RAW) for c in (T, 0, 1, 2)}
    mask = w.mask_data(top=1, left=1, bottom=4, right=6, default_color=255)
    damaged = w.layer({0: w.encode_channel([[1, 2], [3, 4]], w.ZIP)[:-3] + b"xyz"}, bottom=2, right=2)
    layers = [rgb_layer((k % 3, k, 3 + 7 * k % 20, 4 + 11 * k), k + 1, COMPRESSIONS[k % 4], depth)
              for k in range(5)]
    layers.append(w.layer(empty, bottom=0, right=0, blocks=[w.section_divider(3)]))
    layers.append(damaged)
    chans = {c: w.encode_channel([[k * 40 + c] * 5] * 3, w.ZIP_PREDICTION, depth) for k, c in enumerate((0, 1, 2))}
    chans[w.USER_MASK] = w.encode_channel([[9, 8, 7, 6, 5]] * 3, w.RLE, depth)
    layers.append(w.layer(chans, bottom=3, right=5, mask=mask))
    profile = b"\0" * 8 + b"fake profile"
    return w.psd(columns=64, rows=24, depth=depth, layers=w.layered(layers, depth=depth),
                 resources=[w.resolution_block(300.0, 300.0), w.resource_block(1039, profile)],
                 image=w.raw_image([[[0] * 64] * 24] * 3, depth=depth))


CALLS = {"images": ("load_layers", "load_layer"), "arrays": ("load_layer_arrays", "load_layer_array")}


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("calls", CALLS.values(), ids=CALLS.keys())
def test_entries_equal_a_loop_in_the_order_asked(opened, write_path, calls, depth):
    many, one = calls
    doc = opened(mixed(depth))
    count = len(doc.get_layers())
    every = list(range(count))
    cases = [  # what is asked, as what kind of iterable, with which options
        (None, None, {}),
        ([7, 0, 3, 3, 5, 1, 7], list, {}),  # any order, duplicates, the group
        (every, lambda x: range(len(x)), {"threads": 1}),
        ([4, 2], iter, {"threads": 0}),
        ([2, 4], np.array, {"threads": 3}),
        ([7], tuple, {"mask": True}),
        ([4, 0, 1], list, {"transparency": True, "columnSkip": 1, "rowSkip": 2}),
        ([], list, {}),
    ]
    for asked, kind, options in cases:
        got = getattr(doc, many)(None if kind is None else kind(asked), **options)
        asked = every if asked is None else asked
        assert isinstance(got, list) and len(got) == len(asked), (asked, options)
        skips = [options.pop(k) for k in ("columnSkip", "rowSkip") if k in options]
        for i, entry in zip(asked, got):
            want = getattr(doc, one)(i, *skips, **options)
            assert same(entry, want), (many, asked, options, i)
    assert getattr(doc, many)()[6] is None, "the damaged layer"
    assert doc.stat() == (6, "Error during data extraction")


def test_every_layer_with_mask_is_none_where_there_is_no_mask(opened):
    doc = opened(mixed())
    got = doc.load_layers(mask=True)
    assert [i for i, im in enumerate(got) if im is not None] == [7]
    assert got[7].mode == "L" and got[7].size == (5, 3)
    assert np.array_equal(np.asarray(got[7]), np.asarray(doc.load_layer(7, mask=True)))
    assert doc.stat() == (0, "No error"), "no mask is not a failure"


def test_stat_is_the_first_failure_in_the_order_asked(opened):
    short = w.layer({0: w.encode_channel([[1, 2]], w.RAW)}, bottom=2, right=2)
    unknown = w.layer({0: w.u16(7) + bytes(4)}, bottom=2, right=2)
    good = w.layer({0: w.encode_channel([[1, 2], [3, 4]], w.RLE)}, bottom=2, right=2)
    doc = opened(document([short, unknown, good], mode=w.GRAYSCALE, channels=1))
    assert same(doc.load_layers([2])[0], doc.load_layer(2))
    assert doc.stat() == (0, "No error"), "a call that loads every layer leaves stat() as it was"
    got = doc.load_layers([2, 1, 0, 2])
    assert [im is None for im in got] == [False, True, True, False]
    assert doc.stat() == (5, "Compression mode unknown")
    doc.load_layers([0, 1])
    assert doc.stat() == (6, "Error during buffer extraction")


def test_pixel_limit_fails_only_the_layers_over_it(opened):
    doc = opened(document([rgb_layer((0, 0, 10, 10), 1), rgb_layer((0, 0, 2, 2), 2)], columns=4, rows=4))
    limit = Image.MAX_IMAGE_PIXELS
    Image.MAX_IMAGE_PIXELS = 40
    try:
        big, small = doc.load_layers()
        assert big is None and small.size == (2, 2)
        assert doc.stat() == (-1, "Image size (100 pixels) is over the pixel limit of 80 pixels")
        assert doc.load_layers(columnSkip=1, rowSkip=1)[0].size == (5, 5)
    finally:
        Image.MAX_IMAGE_PIXELS = limit


@pytest.mark.parametrize("many", ["load_layers", "load_layer_arrays"])
def test_caller_errors_raise_as_load_layer_does(opened, many):
    doc = opened(mixed())
    call = getattr(doc, many)
    cases = [
        (("0",), {}, TypeError),
        ((5,), {}, TypeError),
        (([0, "1"],), {}, TypeError),
        (([0, 1.0],), {}, TypeError),
        (([0, 8],), {}, IndexError),
        (([-1],), {}, IndexError),
        (([2 ** 70],), {}, IndexError),
        (([7, 0],), {"mask": True}, ValueError),
        ((None,), {"mask": True, "transparency": True}, ValueError),
        ((None,), {"threads": -1}, ValueError),
        ((None,), {"threads": "2"}, TypeError),
        ((None, 0, 0, True), {}, TypeError),  # the parts are keyword-only
    ]
    for args, kwargs, error in cases:
        with pytest.raises(error):
            call(*args, **kwargs)
    assert doc.stat() == (0, "No error")


def test_a_document_without_layer_pixels_fails_each_entry(opened):
    layer = w.layer({0: w.encode_channel([[9]], w.RAW)}, bottom=1, right=1)
    data = w.psd(columns=1, rows=1, mode=w.INDEXED, color_data=bytes(768), layers=w.layered([layer]),
                 image=w.raw_image([[[0]]]))
    doc = opened(data)
    assert doc.load_layers() == [None] and doc.stat()[0] == 3


def test_calls_run_beside_each_other_and_the_other_loads(opened):
    # Many-layer calls on threads beside single layer loads and the
    # composite's (which takes the document's lock): none waits for another
    # in a way that could deadlock, and each gives what it gives alone.
    layers = [rgb_layer((0, 0, 40, 64), s, COMPRESSIONS[s % 4]) for s in range(6)]
    doc = opened(document(layers, columns=64, rows=40))
    serial = [im.tobytes() for im in doc.load_layers(threads=1)]
    composite = doc.load().tobytes()

    def one(k):
        if k % 3 == 0:
            return [im.tobytes() for im in doc.load_layers(threads=2)] == serial
        if k % 3 == 1:
            return doc.load().tobytes() == composite
        return doc.load_layer(k % 6).tobytes() == serial[k % 6]

    with ThreadPoolExecutor(6) as pool:
        assert all(pool.map(one, range(90)))


def _corpus():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [e["file"] for e in json.loads(path.read_text())["files"] if e["opens"]]


@pytest.mark.parametrize("name", _corpus())
def test_real_files_equal_a_loop(sf, name):
    doc = sf.open(str(CORPUS / name))
    count = len(doc.get_layers())
    if count == 0:
        assert doc.load_layers() == [] and doc.load_layer_arrays() == []
        return
    for many, one in CALLS.values():
        for indexes in (None, list(reversed(range(count))) * 2):
            got = getattr(doc, many)(indexes)
            asked = range(count) if indexes is None else indexes
            assert len(got) == len(asked)
            for i, entry in zip(asked, got):
                assert same(entry, getattr(doc, one)(i)), (name, many, i)
    with_mask = [r["index"] for r in doc.get_layers() if r["mask"] is not None]
    for i, entry in zip(with_mask, doc.load_layers(with_mask, mask=True)):
        assert same(entry, doc.load_layer(i, mask=True)), (name, "mask", i)
