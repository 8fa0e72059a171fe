"""PSDImage.load_array: every stored sample at its full depth, checked against
a decoder of the stored channels written here from the file format, and
against psd-tools where it reads the file; dtypes, channel picks, steps,
errors, the optional numpy and channel names."""

import json
import struct
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import psdwriter as w
from conftest import CORPUS

np = pytest.importorskip("numpy")


# ---------------------------------------------------------------- reference

def unpackbits_row(data: bytes, length: int) -> bytes:
    """PackBits, packet by packet; output past `length` is dropped, a short
    row is padded with zeros."""
    out = bytearray()
    i = 0
    while i < len(data) and len(out) < length:
        n = data[i]
        if n < 0x80:
            out += data[i + 1:i + 2 + n]
            i += n + 2
        elif n > 0x80:
            if i + 1 < len(data):
                out += bytes([data[i + 1]]) * (257 - n)
            i += 2
        else:
            i += 1
    return bytes(out[:length]) + bytes(max(0, length - len(out)))


def reference_samples(path):
    """The composite's stored channels as (rows, columns, channels) in the
    load_array dtype; None where the file does not hold them."""
    data = Path(path).read_bytes()
    version, channels, rows, columns, depth = struct.unpack_from(">4xH6xHIIH", data)
    psb = version == 2
    pos = 26
    pos += 4 + struct.unpack_from(">I", data, pos)[0]  # colour mode data
    pos += 4 + struct.unpack_from(">I", data, pos)[0]  # image resources
    pos += (8 + struct.unpack_from(">Q", data, pos)[0]) if psb else (4 + struct.unpack_from(">I", data, pos)[0])
    if pos + 2 > len(data):
        return None
    compression = struct.unpack_from(">H", data, pos)[0]
    pos += 2
    row_bytes = (columns + 7) // 8 if depth == 1 else columns * depth // 8
    if compression == 0:
        size = channels * rows * row_bytes
        if pos + size > len(data):
            return None
        stored = data[pos:pos + size]
    elif compression == 1:
        entry = ">I" if psb else ">H"
        width = struct.calcsize(entry)
        if pos + channels * rows * width > len(data):
            return None
        counts = [struct.unpack_from(entry, data, pos + k * width)[0] for k in range(channels * rows)]
        pos += channels * rows * width
        out = bytearray()
        for count in counts:
            if count and pos + count > len(data):
                return None
            out += unpackbits_row(data[pos:pos + count], row_bytes)
            pos += count
        stored = bytes(out)
    else:
        return None
    planes = np.frombuffer(stored, np.uint8).reshape(channels, rows, row_bytes)
    if depth == 1:
        samples = np.unpackbits(planes, axis=-1)[..., :columns].astype(bool)
    else:
        big_endian = {8: ">u1", 16: ">u2", 32: ">f4"}[depth]
        samples = planes.view(big_endian).astype(big_endian[1:])
    return np.ascontiguousarray(samples.transpose(1, 2, 0))


def same_samples(a, b) -> bool:
    """Exactly equal, float bits included (NaN payloads and the sign of 0)."""
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype == np.float32:
        return np.array_equal(a.view(np.uint32), b.view(np.uint32))
    return np.array_equal(a, b)


# ---------------------------------------------------------------- corpus

# Corpus files the module reads wrongly today, by test: each is a strict
# expected failure, so its mark has to go when the fault is fixed.
KNOWN_FAULTS = {
    "stored_channels": {},
    "psd_tools": {},
}


def _corpus_files(test: str):
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    faults = KNOWN_FAULTS[test]
    return [pytest.param(e["file"], id=e["file"],
                         marks=[pytest.mark.xfail(strict=True, reason=faults[e["file"]])] if e["file"] in faults else [])
            for e in json.loads(path.read_text())["files"] if e["opens"]]


def psd_tools_samples(path):
    """psd-tools' array of the composite, or None where it does not read it."""
    psd_tools = pytest.importorskip("psd_tools")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return psd_tools.PSDImage.open(path).numpy()
        except Exception:
            return None


@pytest.mark.parametrize("name", _corpus_files("stored_channels"))
def test_corpus_equals_the_stored_channels(sf, name):
    path = CORPUS / name
    doc = sf.open(str(path))
    # Where load() fails for the file itself (not for its depth), so does
    # load_array, with the same status.
    refused = doc.load() is None
    status = doc.stat()
    if refused and status[0] != 11:
        assert doc.load_array() is None
        assert doc.stat() == status
        return
    reference = reference_samples(path)
    assert reference is not None
    for threads in (1, 0):
        array = doc.load_array(threads=threads)
        assert array is not None, doc.stat()
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata
        assert same_samples(array, reference), name
        reduced = doc.load_array(1, 2, threads=threads)
        assert same_samples(reduced, np.ascontiguousarray(reference[::3, ::2])), name
    assert doc.stat() == status, "a load that succeeds records nothing"
    assert len(doc.get_info()["channel_names"]) == reference.shape[2]


@pytest.mark.parametrize("name", _corpus_files("psd_tools"))
def test_corpus_agrees_with_psd_tools(sf, name):
    """psd-tools gives floats in 0..1 (8- and 16-bit rescaled, 1-bit as
    white = 1), and takes the white matte out of colour under a merged
    transparency: c = (stored - (1 - a)) / a where 0 < a < 1, unclamped. So
    colour equals the stored samples where the transparency is none or full,
    and, matted back over white, within a hundredth of a level elsewhere.
    Indexed it turns into colours, so those are not compared."""
    path = CORPUS / name
    doc = sf.open(str(path))
    info = doc.get_info()
    ours = doc.load_array()
    theirs = psd_tools_samples(path)
    if ours is None or theirs is None or info["color_mode"] == w.INDEXED:
        pytest.skip("not read by both")
    assert theirs.shape == ours.shape
    if ours.dtype == np.bool_:
        assert np.array_equal(theirs, 1.0 - ours)
        return
    if ours.dtype == np.float32:
        theirs_stored = theirs
    else:
        theirs_stored = np.rint(theirs.astype(np.float64) * np.iinfo(ours.dtype).max).astype(ours.dtype)
    color = {w.GRAYSCALE: 1, w.DUOTONE: 1, w.RGB: 3, w.LAB: 3, w.CMYK: 4}.get(info["color_mode"], 0)
    where = np.ones(ours.shape[:2], bool)
    if info["has_merged_alpha"] and ours.shape[2] > color:
        assert same_samples(theirs_stored[..., color:], ours[..., color:])
        full = 1.0 if ours.dtype == np.float32 else float(np.iinfo(ours.dtype).max)
        a = ours[..., color].astype(np.float64) / full
        where = (a == 0) | (a == 1)
        part = ~where
        matted = (theirs[part][:, :color].astype(np.float64) * a[part][:, None] + 1 - a[part][:, None]) * full
        tolerance = 1e-6 if ours.dtype == np.float32 else 0.01
        assert np.abs(matted - ours[part][:, :color]).max(initial=0) <= tolerance
    assert same_samples(theirs_stored[where], ours[where])


# ---------------------------------------------------------------- crafted

def doc_with(planes, *, depth, mode=w.RGB, compression=w.RAW, **kw):
    rows, columns = len(planes[0]), len(planes[0][0])
    return w.psd(columns=columns, rows=rows, channels=len(planes), depth=depth, mode=mode,
                 image=w.composite(planes, compression, depth), **kw)


GRAY_BITS = [[1, 0, 1, 1, 0, 0, 0, 0, 1, 1], [0, 0, 0, 0, 0, 0, 0, 1, 0, 1]]


@pytest.mark.parametrize("compression", [w.RAW, w.RLE], ids=["raw", "rle"])
@pytest.mark.parametrize("depth,planes,dtype,expected", [
    pytest.param(1, [GRAY_BITS], np.bool_, np.array(GRAY_BITS, bool)[..., None], id="1-bit"),
    pytest.param(8, [[[0, 128, 255]], [[1, 2, 3]]], np.uint8, [[[0, 1], [128, 2], [255, 3]]], id="8-bit"),
    pytest.param(16, [[[0x1234, 0xFF01, 7]]], np.uint16, [[[0x1234], [0xFF01], [7]]], id="16-bit"),
    pytest.param(32, [[[1.5, -0.25]], [[1e-9, 3.0e38]]], np.float32, [[[1.5, 1e-9], [-0.25, 3.0e38]]],
                 id="32-bit"),
])
def test_dtypes_and_values(opened, depth, planes, dtype, expected, compression):
    mode = w.BITMAP if depth == 1 else w.GRAYSCALE
    doc = opened(doc_with(planes, depth=depth, mode=mode, compression=compression))
    array = doc.load_array()
    assert array.dtype == dtype and array.dtype.isnative
    assert array.shape == np.asarray(expected).shape
    assert np.array_equal(array, np.asarray(expected, dtype))


def test_one_bit_steps_work_on_pixels(opened):
    bits = [[(x * 7 + y) % 3 % 2 for x in range(21)] for y in range(4)]
    doc = opened(doc_with([bits], depth=1, mode=w.BITMAP, compression=w.RLE))
    full = np.array(bits, bool)
    for skip in (0, 1, 2, 7, 8, 20):
        assert np.array_equal(doc.load_array(skip, 1)[..., 0], full[::2, ::skip + 1]), skip


def test_channels_pick_and_order(opened):
    planes = [[[c * 1000 + x * 10 + y for x in range(5)] for y in range(3)] for c in range(5)]
    doc = opened(doc_with(planes, depth=16, mode=w.CMYK, compression=w.RLE))
    full = doc.load_array()
    assert full.shape == (3, 5, 5)
    for pick in ([4], [3, 0], (1, 2, 4), range(5), np.array([2, 1])):
        array = doc.load_array(channels=pick)
        assert array.shape == (3, 5, len(list(pick)))
        assert np.array_equal(array, full[..., list(pick)]), pick


def test_only_the_picked_channels_are_read(opened):
    """The file ends after channel 1's rows: picks within it load."""
    planes = [[[c * 40 + x for x in range(9)] for _ in range(2)] for c in range(3)]
    data = doc_with(planes, depth=8, compression=w.RLE)
    last = sum(len(w.packbits(bytes(row))) for row in planes[2])
    doc = opened(data[:-last])
    assert np.array_equal(doc.load_array(channels=[1, 0])[0, :, 0], np.arange(40, 49))
    assert doc.load_array() is None
    assert doc.stat() == (6, "Error during buffer extraction")


def test_arguments(opened):
    doc = opened(doc_with([[[1, 2, 3]]] * 3, depth=8))
    assert doc.load_array(columnSkip=1).shape == (1, 2, 3)
    assert doc.load_array(rowSkip=5, columnSkip=-3).shape == (1, 3, 3)
    assert doc.load_array(0, 0, channels=None, threads=2).shape == (1, 3, 3)
    with pytest.raises(TypeError):
        doc.load_array(0, 0, [0])  # channels is keyword-only
    for bad in (3, "01", b"\x00", [0.5], [None], object()):
        with pytest.raises(TypeError):
            doc.load_array(channels=bad)
    for bad in ([3], [-1], [0, 0], [], [2 ** 70]):
        with pytest.raises(ValueError):
            doc.load_array(channels=bad)
    with pytest.raises(ValueError):
        doc.load_array(threads=-1)
    assert doc.stat() == (0, "No error"), "argument errors are not document errors"


@pytest.mark.parametrize("data,code,text", [
    pytest.param(doc_with([[[1, 2]]], depth=8, mode=6), 3, "Unsupported psd mode, can not create image",
                 id="mode"),
    pytest.param(w.psd(columns=2, rows=1, channels=1, depth=24, mode=w.GRAYSCALE, image=w.u16(0) + bytes(6)),
                 11, "Color depth 24 is not supported", id="depth"),
    pytest.param(w.psd(columns=2, rows=1, channels=1, depth=16, mode=w.GRAYSCALE,
                       image=w.raw_image([[[1, 2]]], depth=16, compression=3)), 5, "Compression mode unknown",
                 id="zip"),
    pytest.param(doc_with([[[1, 2]]] * 3, depth=32)[:-1], 6, "Error during buffer extraction", id="short"),
    pytest.param(w.psd(columns=2, rows=1, channels=0, mode=w.GRAYSCALE, image=w.u16(0) + bytes(2)), 6,
                 "Error during data extraction", id="no-channels"),
])
def test_document_errors_are_none_and_stat(opened, data, code, text):
    doc = opened(data)
    assert doc.load_array() is None
    assert doc.stat() == (code, text)


def test_the_load_keeps_its_refusals(opened):
    """load() still refuses what it always refused; load_array reads it."""
    for data in (doc_with([[[1.0]]] * 3, depth=32), doc_with([[[1, 2]]] * 3, depth=16, compression=w.RLE),
                 doc_with([GRAY_BITS], depth=1, mode=w.BITMAP)):
        doc = opened(data)
        assert doc.load() is None and doc.stat()[0] == 11
        assert doc.load_array() is not None


def test_pixel_limit_applies(opened):
    from PIL import Image
    doc = opened(doc_with([[[1] * 10] * 10], depth=8, mode=w.GRAYSCALE))
    limit = Image.MAX_IMAGE_PIXELS
    Image.MAX_IMAGE_PIXELS = 40
    try:
        assert doc.load_array() is None
        assert doc.stat() == (-1, "Image size (100 pixels) is over the pixel limit of 80 pixels")
        assert doc.load_array(1, 1).shape == (5, 5, 1)
    finally:
        Image.MAX_IMAGE_PIXELS = limit


def test_array_is_independent_memory(opened):
    doc = opened(doc_with([[[5, 6]]], depth=8, mode=w.GRAYSCALE))
    a, b = doc.load_array(), doc.load_array()
    a[0, 0, 0] = 99
    assert b[0, 0, 0] == 5
    del doc
    assert a.sum() == 99 + 6


def test_without_numpy_the_error_names_the_extra(make):
    path = make(doc_with([[[1]]], depth=8, mode=w.GRAYSCALE))
    code = ("import sys; sys.modules['numpy'] = None\n"
            "import stratafile\n"
            f"doc = stratafile.open({str(path)!r})\n"
            "try:\n"
            "    doc.load_array()\n"
            "except ImportError as e:\n"
            "    print(e)\n"
            "print(doc.load().size, doc.stat())\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "stratafile[numpy]" in out.splitlines()[0]
    assert out.splitlines()[1] == "(1, 1) (0, 'No error')"


def test_zero_sized_documents_give_empty_arrays(opened):
    doc = opened(w.psd(columns=0, rows=3, channels=2, depth=16, mode=w.GRAYSCALE, image=w.u16(0)))
    array = doc.load_array()
    assert array.shape == (3, 0, 2) and array.dtype == np.uint16


# ---------------------------------------------------------------- names

@pytest.mark.parametrize("mode,channels,resources,names", [
    pytest.param(w.RGB, 3, [], ["Red", "Green", "Blue"], id="rgb"),
    pytest.param(w.CMYK, 6, [w.alpha_names_block([b"Pantone 300", b"Varnish"])],
                 ["Cyan", "Magenta", "Yellow", "Black", "Pantone 300", "Varnish"], id="cmyk-spots"),
    pytest.param(w.RGB, 5, [w.alpha_names_block([b"old"]), w.unicode_alpha_names_block(["Ébauche ✓"])],
                 ["Red", "Green", "Blue", "Ébauche ✓", None], id="unicode-first"),
    pytest.param(w.GRAYSCALE, 2, [w.alpha_names_block([b"Caf\xe9"])], ["Gray", "Café"], id="latin-1"),
    pytest.param(w.LAB, 3, [], ["Lightness", "a", "b"], id="lab"),
    pytest.param(w.MULTICHANNEL, 2, [w.unicode_alpha_names_block(["C", "M"], terminate=False)], ["C", "M"],
                 id="multichannel"),
    pytest.param(6, 2, [], [None, None], id="unknown-mode"),
])
def test_channel_names(opened, mode, channels, resources, names):
    doc = opened(w.psd(columns=1, rows=1, channels=channels, mode=mode, resources=resources,
                       image=w.raw_image([[[0]]] * channels)))
    assert doc.get_info()["channel_names"] == names
