"""Loads from several Python threads at once, the interpreter lock released
while decoding, and the decoder's own thread count never changing a pixel."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import psdwriter as w

np = pytest.importorskip("numpy")

BIG_W, BIG_H = 4096, 3000  # 4096 = 32 literal packets of 128 per row


def big_planes(seed: int):
    rng = np.random.default_rng(seed)
    planes = rng.integers(0, 256, size=(3, BIG_H, BIG_W), dtype=np.uint8)
    planes[:, ::3, :] = planes[:, ::3, :1]  # every third row a single run
    return planes


def big_rle(planes) -> bytes:
    """PackBits without a Python loop over samples: runs rows become 32
    repeat packets, the others 32 literal packets."""
    rows = []
    for c in range(planes.shape[0]):
        for y in range(BIG_H):
            row = planes[c, y]
            if y % 3 == 0:
                rows.append(bytes([0x81, int(row[0])]) * (BIG_W // 128))
            else:
                packets = np.empty((BIG_W // 128, 129), np.uint8)
                packets[:, 0] = 127
                packets[:, 1:] = row.reshape(-1, 128)
                rows.append(packets.tobytes())
    return w.rle_image_encoded(rows)


def big_raw(planes) -> bytes:
    return w.u16(w.RAW) + planes.tobytes()


def interleaved(planes) -> bytes:
    return np.ascontiguousarray(planes.transpose(1, 2, 0)).tobytes()


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    planes = big_planes(7)
    tmp = tmp_path_factory.mktemp("big")
    header = w.psd(columns=BIG_W, rows=BIG_H, channels=3)[:-4]  # without the empty layer section
    paths = {}
    for name, image in (("rle", big_rle(planes)), ("raw", big_raw(planes))):
        paths[name] = str(w.write(tmp / f"{name}.psd", header + w.empty_layers() + image))
    return paths, interleaved(planes), planes


@pytest.fixture
def threads_setting(sf):
    before = sf.get_threads()
    yield sf.set_threads
    sf.set_threads(before)


def small_documents():
    rnd = np.random.default_rng(3)

    def planes(n, columns=301, rows=203):
        p = rnd.integers(0, 256, size=(n, rows, columns), dtype=np.uint8)
        p[:, ::4, 10:200] = 5
        return [[bytes(row) for row in plane] for plane in p]

    p4 = planes(4)
    pal = w.planar_palette([(i, i // 2, 255 - i) for i in range(256)])
    return [
        w.psd(columns=301, rows=203, channels=3, image=w.rle_image(p4[:3])),
        w.psd(columns=301, rows=203, channels=4, mode=w.CMYK, image=w.raw_image(p4)),
        w.psd(columns=301, rows=203, channels=1, mode=w.GRAYSCALE, image=w.rle_image(p4[:1])),
        w.psd(columns=301, rows=203, channels=1, mode=w.INDEXED, color_data=pal, image=w.raw_image(p4[:1])),
        w.psd(columns=301, rows=203, channels=3, mode=w.LAB, version=2, image=w.rle_image(p4[:3], psb=True)),
        w.psd(columns=301, rows=203, channels=3, depth=16,
              image=w.raw_image([[[v * 257 for v in row] for row in p] for p in p4[:3]], depth=16)),
    ]


def snapshot(im):
    return im.mode, im.size, im.tobytes(), im.getpalette()


SKIPS = [(), (1, 2), (4, 0), (0, 3)]


def test_different_documents_from_many_threads(sf, make):
    paths = [str(make(data)) for data in small_documents()]
    expected = {}
    for path in paths:
        doc = sf.open(path)
        for skips in SKIPS:
            expected[path, skips] = snapshot(doc.load(*skips))

    def work(i):
        # each worker opens its own documents and loads them all
        out = []
        for path in paths[i % len(paths):] + paths[:i % len(paths)]:
            doc = sf.open(path)
            for skips in SKIPS:
                out.append(((path, skips), snapshot(doc.load(*skips))))
        return out

    with ThreadPoolExecutor(8) as pool:
        results = [r for batch in pool.map(work, range(24)) for r in batch]
    assert len(results) == 24 * len(paths) * len(SKIPS)
    for key, got in results:
        assert got == expected[key], key


def test_one_document_from_many_threads(sf, make):
    docs = [sf.open(str(make(data))) for data in small_documents()[:2]]
    expected = [[snapshot(d.load(*skips)) for skips in SKIPS] for d in docs]
    start = threading.Barrier(8)

    def work(i):
        start.wait()
        doc = docs[i % 2]
        got = []
        for round_ in range(6):
            skips = SKIPS[(i + round_) % len(SKIPS)]
            got.append((i % 2, skips, snapshot(doc.load(*skips)), doc.get_size(), doc.stat()))
        return got

    with ThreadPoolExecutor(8) as pool:
        results = [r for batch in pool.map(work, range(8)) for r in batch]
    for which, skips, got, size, status in results:
        assert got == expected[which][SKIPS.index(skips)]
        assert size == (301, 203) and status == (0, "No error")


@pytest.mark.parametrize("method", ["load", "load_array"])
def test_other_threads_run_while_a_large_load_decodes(sf, big, threads_setting, method):
    """A counter thread stamps the time every few thousand steps; stamps in
    the middle of a load's window can only come from the lock being
    released while it decodes."""
    paths, expected, _ = big
    doc = sf.open(paths["rle"])
    threads_setting(1)  # a long single decode
    stamps = []
    stop = threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 2000 == 0:
                stamps.append(time.perf_counter())

    switch = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        windows = []
        for _ in range(3):
            t0 = time.perf_counter()
            im = getattr(doc, method)()
            t1 = time.perf_counter()
            windows.append((t0, t1))
            assert im is not None, doc.stat()
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(switch)
    assert im.tobytes() == expected
    for t0, t1 in windows:
        # the middle half of the window; the counter stamps every ~0.1 ms
        # while it can run, and cannot run at all while the lock is held
        lo, hi = t0 + (t1 - t0) / 4, t1 - (t1 - t0) / 4
        if hi - lo < 0.002:
            pytest.skip("the load is too quick here to tell")
        inside = [s for s in stamps if lo <= s <= hi]
        assert inside, f"no progress in {hi - lo:.3f} s of decoding"


def test_thread_counts_give_identical_bytes(sf, big, threads_setting):
    paths, expected, planes = big
    step = interleaved(planes[:, ::6, ::4])
    for name, path in paths.items():
        doc = sf.open(path)
        for n in (1, 2, 0):
            threads_setting(n)
            full = doc.load()
            assert full is not None, doc.stat()
            assert full.tobytes() == expected, (name, n)
            reduced = doc.load(3, 5)
            assert reduced.size == (BIG_W // 4, BIG_H // 6)
            assert reduced.tobytes() == step, (name, n)


def layered_document() -> bytes:
    """Layers in every compression, one masked, one with a stroke and a
    shadow, a solid fill, and a group; with resources for the metadata readers."""
    rnd = np.random.default_rng(11)

    def plane(rows=40, columns=57):
        return [[int(v) for v in row] for row in rnd.integers(0, 256, size=(rows, columns))]

    def channels(compression, ids=(-1, 0, 1, 2)):
        return {c: w.encode_channel(plane(), compression) for c in ids}

    def obj(key, **items):
        base = {b"enab": w.desc_bool(True), b"present": w.desc_bool(True), b"Md  ": w.desc_enum(b"BlnM", b"Nrml"),
                b"Opct": w.desc_unit(b"#Prc", 80)}
        return w.desc_obj(key, {**base, **{k.encode(): v for k, v in items.items()}})

    styled = w.effects_block({b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True),
                              b"FrFX": obj(b"FrFX", **{"Sz  ": w.desc_unit(b"#Pxl", 3), "Clr ": w.desc_rgb(0, 255, 0)}),
                              b"DrSh": obj(b"DrSh", **{"Dstn": w.desc_unit(b"#Pxl", 4), "blur": w.desc_unit(b"#Pxl", 5),
                                                     "Clr ": w.desc_rgb(0, 0, 0)})})
    mask = w.mask_data(top=5, left=5, bottom=45, right=62)
    layers = [
        w.layer(channels(w.RAW), bottom=40, right=57, name=b"raw"),
        w.layer({**channels(w.ZIP), -2: w.encode_channel(plane(), w.RLE)}, top=5, left=5, bottom=45, right=62,
                mask=mask, name=b"zip masked"),
        w.layer(channels(w.ZIP_PREDICTION), top=10, left=20, bottom=50, right=77, name=b"predicted",
                blocks=[styled]),
        w.layer({}, bottom=0, right=0, name=b"fill",
                blocks=[w.tagged_block(b"SoCo", w.descriptor(b"null", {b"Clr ": w.desc_rgb(30, 60, 90)}))],
                opacity=100),
        w.layer(EMPTY_CHANNELS, name=b"</Layer group>", blocks=[w.section_divider(3)], bottom=0, right=0),
        w.layer(channels(w.RLE), top=20, left=30, bottom=60, right=87, name=b"rle in group",
                blocks=[w.tagged_block(b"lsct", w.u32(0))]),
        w.layer(EMPTY_CHANNELS, name=b"group", blocks=[w.section_divider(1)], bottom=0, right=0),
    ]
    resources = [w.resolution_block(300, 300), w.iptc_block([(2, 5, b"title")]),
                 w.resource_block(1060, b"<x:xmpmeta/>")]
    return w.psd(columns=90, rows=64, layers=w.layered(layers), resources=resources,
                 image=w.composite([plane(64, 90) for _ in range(3)]))


EMPTY_CHANNELS = {c: w.encode_channel([], w.RAW) for c in (-1, 0, 1, 2)}


def layer_calls(doc):
    """Every reader of one document a caller may run beside the others."""
    layers = doc.get_layers()
    calls = [("get_layers", lambda: doc.get_layers()), ("get_info", lambda: doc.get_info()),
             ("exif", lambda: doc.get_exif_data()), ("icc", lambda: doc.get_icc_profile()),
             ("xmp", lambda: doc.get_xmp()), ("resource", lambda: doc.get_resource(1005)),
             ("thumbnail", lambda: snap(doc.get_thumbnail())), ("size", lambda: doc.get_size()),
             ("render", lambda: snap(doc.render())), ("render 1", lambda: snap(doc.render(1, 1, threads=2))),
             ("render hidden", lambda: snap(doc.render(hidden=[0, 2]))),
             ("load", lambda: snap(doc.load()))]
    for i, layer in enumerate(layers):
        calls += [(f"layer {i}", lambda i=i: snap(doc.load_layer(i))),
                  (f"layer {i} alpha", lambda i=i: snap(doc.load_layer(i, transparency=True, threads=3))),
                  (f"layer {i} array", lambda i=i: arr(doc.load_layer_array(i)))]
        if layer["mask"] is not None:
            calls.append((f"layer {i} mask", lambda i=i: snap(doc.load_layer(i, mask=True))))
    return calls


def snap(im):
    return None if im is None else snapshot(im)


def arr(a):
    return None if a is None else (a.dtype.str, a.shape, a.tobytes())


def test_layer_and_metadata_readers_from_16_threads(sf, make):
    doc = sf.open(str(make(layered_document())))
    calls = layer_calls(doc)
    expected = {name: call() for name, call in calls}
    assert expected["render"] is not None and expected["layer 1 mask"] is not None
    assert sum(v is not None for k, v in expected.items() if k.startswith("layer")) >= 12
    start = threading.Barrier(16)

    def work(i):
        start.wait()
        # Each thread its own order, so that different readers overlap.
        order = calls[i % len(calls):] + calls[:i % len(calls)]
        return [(name, call()) for _ in range(2) for name, call in order[::1 + i % 3]]

    with ThreadPoolExecutor(16) as pool:
        results = [r for batch in pool.map(work, range(16)) for r in batch]
    for name, got in results:
        assert got == expected[name], name
