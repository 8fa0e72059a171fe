"""load(depth=8): an 8-bit Pillow image of every stored depth, made in the
core, held to the numpy route the command took before (tools/numpy_depths.py):
the same bytes at 1 and 16 bits, within one level at 32; and the command
reading every depth without importing numpy."""

import json
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

import psdwriter as w

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT / ".." / "shared" / "corpus"


def transparent_layers():
    """A negative layer count: the first channel after the colours is the
    merged transparency."""
    return w.layer_and_mask([w.layer_record()], count=-1)


def floats(values):
    return b"".join(struct.pack(">f", v) for v in values)


# ---------------------------------------------------------------- the keyword

def test_depth_none_is_the_plain_load_and_other_values_raise(opened):
    refused = opened(w.psd(columns=2, rows=1, channels=1, mode=w.GRAYSCALE, depth=32,
                           image=w.u16(w.RAW) + floats([0.25, 1.0])))
    assert refused.load() is None and refused.stat()[0] == 11
    assert refused.load(depth=None) is None and refused.stat()[0] == 11
    assert refused.load(depth=8).tobytes() == bytes([137, 255])

    # 16-bit raw: load() keeps the high byte, depth=8 rounds.
    sixteen = opened(w.psd(columns=2, rows=1, channels=1, mode=w.GRAYSCALE, depth=16,
                           image=w.u16(w.RAW) + w.u16(0x01FF) + w.u16(0xFE00)))
    assert sixteen.load().tobytes() == bytes([1, 254])
    assert sixteen.load(depth=None).tobytes() == bytes([1, 254])
    assert sixteen.load(depth=8).tobytes() == bytes([2, 253])
    for wrong in (16, 32, 1, 0, -8, 2**70, 8.0, "8", True, b"8"):
        with pytest.raises(ValueError):
            sixteen.load(depth=wrong)


# ---------------------------------------------------------------- against the numpy route

@pytest.fixture(scope="module")
def np():
    return pytest.importorskip("numpy")


@pytest.fixture(scope="module")
def numpy_depths():
    pytest.importorskip("numpy")
    import numpy_depths
    return numpy_depths


def samples(np, depth, shape, seed):
    rng = np.random.default_rng(seed)
    if depth == 16:
        return rng.integers(0, 65536, shape, dtype=np.uint16)
    # Linear light over and past the nominal range, with a few exact edges.
    v = (rng.random(shape, dtype=np.float32) * 1.2 - 0.1).astype(np.float32)
    v.flat[:6] = [0.0, 1.0, 0.0031308, -0.0, np.nan, np.inf]
    return v


@pytest.mark.filterwarnings("ignore:invalid value encountered in cast")  # the numpy route's NaN
@pytest.mark.parametrize("mode, channels", [(w.GRAYSCALE, 1), (w.RGB, 3), (w.CMYK, 4), (w.MULTICHANNEL, 2)],
                         ids=["gray", "rgb", "cmyk", "multichannel"])
@pytest.mark.parametrize("depth", [16, 32])
@pytest.mark.parametrize("compression", [w.RAW, w.RLE], ids=["raw", "rle"])
def test_every_mode_and_depth_matches_the_numpy_route(np, numpy_depths, opened, mode, channels, depth,
                                                      compression):
    from psdwriter import arrays
    rows, columns = 37, 53
    planes = samples(np, depth, (channels, rows, columns), seed=depth + mode)
    doc = opened(w.psd(columns=columns, rows=rows, channels=channels, mode=mode, depth=depth,
                       image=arrays.image_data(planes, compression)))
    for skip in (0, 2):
        ours = doc.load(skip, skip, depth=8)
        theirs = numpy_depths.load_with_numpy(doc, skip)
        assert ours.mode == theirs.mode and ours.size == theirs.size
        a, b = np.asarray(ours, int), np.asarray(theirs, int)
        if depth == 32:
            # NaN has no value: both routes make something of it, the core 0.
            finite = ~np.isnan(planes[:, ::skip + 1, ::skip + 1]).any(axis=0)
            assert np.abs(a - b)[finite].max() <= 1
        else:
            assert np.array_equal(a, b)


def test_bands_on_many_threads_give_the_same_pixels(np, opened):
    from psdwriter import arrays
    planes = samples(np, 32, (3, 700, 900), seed=1)
    doc = opened(w.psd(columns=900, rows=700, channels=3, depth=32, image=arrays.image_data(planes, w.RLE)))
    one = doc.load(depth=8, threads=1)
    assert one.tobytes() == doc.load(depth=8, threads=0).tobytes() == doc.load(depth=8, threads=5).tobytes()


def test_one_bit_documents_load_as_mode_1(opened, write_path):
    # Set bits are black; alpha=True changes nothing, "1" has no transparency.
    bits = [bytes([0b10110000, 0b01000000]), bytes([0b01111111, 0b11000000])]
    for compression in (w.RAW, w.RLE):
        image = (w.u16(w.RAW) + b"".join(bits) if compression == w.RAW
                 else w.rle_image_encoded([w.packbits(row) for row in bits]))
        doc = opened(w.psd(columns=10, rows=2, channels=1, mode=w.BITMAP, depth=1, image=image))
        assert doc.load() is None and doc.stat()[0] == 11
        for alpha in (False, True):
            im = doc.load(depth=8, alpha=alpha)
            assert im.mode == "1" and im.size == (10, 2)
            got = [[0 if im.getpixel((x, y)) == 0 else 1 for x in range(10)] for y in range(2)]
            assert got == [[0, 1, 0, 0, 1, 1, 1, 1, 1, 0], [1, 0, 0, 0, 0, 0, 0, 0, 0, 0]]
        # Steps count pixels: columns 0, 3, 6, 9 of row 0.
        stepped = doc.load(2, 1, depth=8)
        assert stepped.size == (4, 1)
        assert [stepped.getpixel((x, 0)) for x in range(4)] == [0, 0, 255, 0]


# ---------------------------------------------------------------- transparency

def srgb8(v):
    v = min(max(v, 0.0), 1.0)
    return round(255 * (12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055))


def test_thirty_two_bit_transparency_is_unblended_in_linear_light(opened, write_path):
    # Photoshop blends 32-bit colour over white in linear light: s = c a + 1 - a.
    straight = [0.0, 0.2, 0.5, 1.0, 0.7]
    alpha = [1.0, 0.5, 0.25, 0.8, 0.0]
    stored = [c * a + 1 - a for c, a in zip(straight, alpha)]
    layers = transparent_layers()
    gray = opened(w.psd(columns=5, rows=1, channels=2, mode=w.GRAYSCALE, depth=32, layers=layers,
                        image=w.u16(w.RAW) + floats(stored) + floats(alpha)))
    im = gray.load(alpha=True, depth=8)
    assert im.mode == "LA"
    want = [(srgb8(c) if a > 0 else 0, round(a * 255)) for c, a in zip(straight, alpha)]
    assert [im.getpixel((x, 0)) for x in range(5)] == want
    # Without alpha: the colour as stored, encoded.
    assert list(gray.load(depth=8).tobytes()) == [srgb8(s) for s in stored]

    # Colour below what blending over white gives was never blended: kept straight.
    rgb = opened(w.psd(columns=2, rows=1, channels=4, depth=32, layers=layers,
                       image=w.u16(w.RAW) + floats([0.1, 0.9]) + floats([0.2, 0.3]) + floats([0.0, 1.0])
                       + floats([0.5, 0.5])))
    im = rgb.load(alpha=True, depth=8)
    assert im.mode == "RGBA"
    assert [im.getpixel((x, 0)) for x in range(2)] == [(srgb8(0.1), srgb8(0.2), 0, 128),
                                                        (srgb8(0.9), srgb8(0.3), 255, 128)]


def test_sixteen_bit_packbits_transparency_is_unblended_as_at_8_bits(opened, write_path):
    # Rounded to 8 bits first, then un-blended as 8-bit colour is.
    color, alpha = [0xFFFF, 0x8000, 0xC000], [0x0000, 0x8000, 0xFFFF]
    doc = opened(w.psd(columns=3, rows=1, channels=2, mode=w.GRAYSCALE, depth=16, layers=transparent_layers(),
                       image=w.rle_image([[color], [alpha]], depth=16)))
    assert doc.load(alpha=True) is None and doc.stat()[0] == 11
    im = doc.load(alpha=True, depth=8)
    assert im.mode == "LA"
    assert [im.getpixel((x, 0)) for x in range(3)] == [(0, 0), (2, 128), (191, 255)]


# ---------------------------------------------------------------- the corpus

def corpus_documents(depths):
    manifest = CORPUS / "manifest.json"
    if not manifest.is_file():
        pytest.skip("corpus not present")
    import stratafile
    found = []
    for entry in json.loads(manifest.read_text())["files"]:
        doc = stratafile.open(str(CORPUS / entry["file"])) if entry["opens"] else None
        info = doc.get_info() if doc is not None else None
        if info is not None and info["depth"] in depths and info["has_composite"] is not False:
            found.append((entry["file"], doc, info))
    return found


def close_enough(np, ours, theirs, depth, mode):
    a, b = np.asarray(ours, int), np.asarray(theirs, int)
    if a.shape != b.shape:
        return False
    # Lab: the numpy route's colours were wrong; held to load()'s own Lab
    # conversion, fed by the high byte instead of the rounded sample.
    limit = 1 if depth == 32 else 3 if mode == 9 else 0
    return int(np.abs(a - b).max(initial=0)) <= limit


def test_corpus_documents_of_every_depth_match_the_numpy_route(np, numpy_depths):
    checked = set()
    for name, doc, info in corpus_documents((1, 16, 32)):
        theirs = doc.load() if info["color_mode"] == 9 else numpy_depths.load_with_numpy(doc)
        if theirs is None:
            continue
        for skip in (0, 1):
            ours = doc.load(skip, skip, depth=8)
            ref = theirs if skip == 0 else (doc.load(skip, skip) if info["color_mode"] == 9
                                            else numpy_depths.load_with_numpy(doc, skip))
            assert close_enough(np, ours, ref, info["depth"], info["color_mode"]), (name, skip)
        checked.add(info["depth"])
    assert checked == {1, 16, 32}


def test_corpus_eight_bit_documents_load_as_before(np):
    for name, doc, info in corpus_documents((8,)):
        plain = doc.load(1, 2, alpha=True)
        if plain is None:
            assert doc.load(1, 2, alpha=True, depth=8) is None, name
            continue
        assert doc.load(1, 2, alpha=True, depth=8).tobytes() == plain.tobytes(), name


COMMAND = """
import sys
from stratafile.cli import main
status = main(sys.argv[1:])
print("numpy imported" if "numpy" in sys.modules else "no numpy")
sys.exit(status)
"""


def test_the_command_reads_every_depth_without_numpy(np, numpy_depths, tmp_path):
    documents = [(name, doc, info) for name, doc, info in corpus_documents((1, 16, 32))
                 if doc.load_array() is not None]
    assert documents
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))

    def command(*argv):
        proc = subprocess.run([sys.executable, "-c", COMMAND, *map(str, argv)], capture_output=True, text=True,
                              env=env, timeout=300)
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.splitlines()[-1] == "no numpy", proc.stdout
        return proc

    thumbs = tmp_path / "thumbs"
    command("thumbnail", *(CORPUS / name for name, _, _ in documents), "--size", "4096", "--out", thumbs,
            "--no-srgb", "--jobs", "1", "--quiet")
    for name, doc, info in documents:
        out = tmp_path / (name + ".png")
        command("convert", CORPUS / name, out, "--quiet")
        theirs = doc.load() if info["color_mode"] == 9 else numpy_depths.load_with_numpy(doc)
        if theirs.mode == "CMYK":
            # PNG has no CMYK: the command converts load(depth=8)'s image, as it converted this one.
            assert close_enough(np, doc.load(depth=8, alpha=True), theirs, info["depth"], 4), name
            continue
        for path in (out, thumbs / (name + ".png")):
            with Image.open(path) as im:
                ours = im.convert(theirs.mode) if theirs.mode == "1" else im
                if "A" in ours.mode:
                    # Only opaque pixels keep the colour as stored.
                    opaque = np.asarray(ours.getchannel("A")) == 255
                    color = np.asarray(ours.convert(ours.mode[:-1]), int)[opaque]
                    ours, theirs_at = color, np.asarray(theirs, int)[opaque]
                else:
                    theirs_at = theirs
                assert close_enough(np, ours, theirs_at, info["depth"], info["color_mode"]), (name, path)
