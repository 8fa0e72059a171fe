"""stratafile.save: layered documents written and read back, by us and by
other readers (psd-tools, Pillow, ImageMagick), its errors and its files."""

import os
import shutil
import struct
import subprocess
import sys

import pytest
from PIL import Image

import stratafile
from stratafile import Group, Layer, Mask

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

COLORS = {"RGB": 3, "Grayscale": 1, "CMYK": 4}
DTYPES = {8: np.uint8, 16: np.uint16, 32: np.float32}
CASES = [(mode, depth, compression) for mode in COLORS for depth in (8, 16, 32) for compression in ("raw", "rle", "zip")
         if not (mode == "CMYK" and depth == 32)]


def samples(rng, shape, depth):
    if depth == 32:
        return rng.random(shape, dtype=np.float32)
    top = np.iinfo(DTYPES[depth]).max
    return rng.integers(0, top, shape, dtype=DTYPES[depth], endpoint=True)


def srgb_to_linear(values):
    c = values / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


@pytest.mark.parametrize("mode,depth,compression", CASES)
def test_every_mode_depth_and_compression_reads_back(tmp_path, mode, depth, compression):
    rng = np.random.default_rng(depth)
    colors = COLORS[mode]
    # Noise (literals) with a flat band (runs), and a layer without alpha.
    first = samples(rng, (9, 13, colors + 1), depth)
    first[2:5] = first[2, 0]
    second = samples(rng, (5, 4, colors), depth)
    path = tmp_path / "doc.psd"
    stratafile.save(path, [Layer(first, name="first", offset=(2, 1)), Layer(second, name="second", offset=(-1, 6))],
                    size=(16, 12), mode=mode, depth=depth, compression=compression)
    doc = stratafile.open(path)
    info = doc.get_info()
    assert (info["width"], info["height"], info["depth"], info["color_mode_name"]) == (16, 12, depth, mode)
    layers = doc.get_layers()
    assert [(l["name"], l["bbox"]) for l in layers] == [("first", (2, 1, 15, 10)), ("second", (-1, 6, 3, 11))]
    stored = {"raw": 0, "rle": 1, "zip": 3}[compression]
    assert {c["compression"] for l in layers for c in l["channels"]} == {stored}
    np.testing.assert_array_equal(doc.load_layer_array(0), first)
    top = 1.0 if depth == 32 else np.iinfo(DTYPES[depth]).max
    np.testing.assert_array_equal(doc.load_layer_array(1)[:, :, :colors], second)
    np.testing.assert_array_equal(doc.load_layer_array(1)[:, :, colors], np.full((5, 4), top, DTYPES[depth]))

    # The composite is our render, at the document's depth.
    render = np.asarray(doc.render(alpha=False)).astype(np.float64).reshape(12, 16, -1)
    composite = doc.load_array().astype(np.float64)[:, :, :colors]
    if mode == "CMYK":
        render = 255 - render  # stored ink is inverted
    expected = {8: render, 16: render * 257, 32: srgb_to_linear(render)}[depth]
    # The stored colour is matted over white through the alpha; the render
    # over white rounds once more.
    tolerance = {8: 1, 16: 257, 32: 0.01}[depth]
    assert np.abs(composite - expected).max() <= tolerance

    # psd-tools reads the same layers and the same composite.
    psd = psd_tools.PSDImage.open(path)
    assert [(l.name, l.bbox) for l in psd] == [("first", (2, 1, 15, 10)), ("second", (-1, 6, 3, 11))]
    np.testing.assert_allclose(psd[0].numpy(), first / top, atol=1e-6)
    theirs, stored = psd.numpy(), doc.load_array() / top
    if stored.shape[2] > colors:  # psd-tools takes the white matte off again: put it back
        alpha = theirs[:, :, colors:]
        np.testing.assert_allclose(alpha, stored[:, :, colors:], atol=1e-6)
        theirs = theirs[:, :, :colors] * alpha + (1 - alpha)
    np.testing.assert_allclose(theirs[:, :, :colors], stored[:, :, :colors], atol=1e-5)


def test_pillow_images_read_back_as_they_were(tmp_path):
    rng = np.random.default_rng(3)
    cases = [
        ("RGB", 8, Image.fromarray(rng.integers(0, 256, (6, 7, 4), dtype=np.uint8), "RGBA")),
        ("RGB", 8, Image.fromarray(rng.integers(0, 256, (6, 7, 3), dtype=np.uint8), "RGB")),
        ("Grayscale", 8, Image.fromarray(rng.integers(0, 256, (6, 7, 2), dtype=np.uint8), "LA")),
        ("CMYK", 8, Image.fromarray(rng.integers(0, 256, (6, 7, 4), dtype=np.uint8), "CMYK")),
    ]
    for mode, depth, image in cases:
        path = tmp_path / f"{image.mode}.psd"
        stratafile.save(path, [Layer(image, name=image.mode)], mode=mode, depth=depth)
        layer = stratafile.open(path).load_layer(0)
        expected = image.convert("RGBA") if mode == "RGB" else image.convert("LA") if mode == "Grayscale" else image
        assert layer.mode == expected.mode
        assert layer.tobytes() == expected.tobytes(), image.mode
    # 16-bit grey straight from an "I;16" image; 8-bit images widen to 16 bits.
    grey = np.array(rng.integers(0, 65536, (5, 3)), dtype=np.uint16)
    wide = Image.frombytes("I;16", (3, 5), grey.astype("<u2").tobytes())
    small = Image.fromarray(rng.integers(0, 256, (5, 3, 2), dtype=np.uint8), "LA")
    path = tmp_path / "grey16.psd"
    stratafile.save(path, [Layer(wide), Layer(small)], mode="Grayscale", depth=16)
    doc = stratafile.open(path)
    np.testing.assert_array_equal(doc.load_layer_array(0)[:, :, 0], grey)
    np.testing.assert_array_equal(doc.load_layer_array(1), np.asarray(small).astype(np.uint16) * 257)


def test_a_side_over_30000_makes_a_psb(tmp_path):
    rng = np.random.default_rng(4)
    wide = rng.integers(0, 256, (2, 30_001, 4), dtype=np.uint8)
    path = tmp_path / "wide.psb"
    stratafile.save(path, [Layer(wide, name="wide")])
    doc = stratafile.open(path)
    assert doc.get_info()["format"] == "PSB"
    np.testing.assert_array_equal(doc.load_layer_array(0), wide)
    difference = np.asarray(doc.load()).astype(int) - np.asarray(doc.render(alpha=False))
    assert np.abs(difference).max() <= 1
    psd = psd_tools.PSDImage.open(path)
    assert psd.version == 2 and psd[0].size == (30_001, 2)
    np.testing.assert_allclose(psd[0].numpy(), wide / 255, atol=1e-6)
    # Forced either way: a PSB of a small document, never a PSD of a wide one.
    stratafile.save(tmp_path / "small.psb", [Layer(wide[:, :5])], psb=True)
    assert stratafile.open(tmp_path / "small.psb").get_info()["format"] == "PSB"
    with pytest.raises(ValueError, match="psb"):
        stratafile.save(tmp_path / "no.psd", [Layer(wide)], psb=False)
    assert not (tmp_path / "no.psd").exists()


def test_32_bit_rows_too_wide_for_psd_counts_make_a_psb(tmp_path):
    # 20,000 float samples a row are 80,000 bytes: PSD's 2-byte RLE counts cannot hold them.
    row = np.random.default_rng(5).random((1, 20_000, 2), dtype=np.float32)
    path = tmp_path / "float.psd"
    stratafile.save(path, [Layer(row)], mode="Grayscale", depth=32)
    doc = stratafile.open(path)
    assert doc.get_info()["format"] == "PSB"
    np.testing.assert_array_equal(doc.load_layer_array(0), row)
    stratafile.save(path, [Layer(row)], mode="Grayscale", depth=32, compression="zip", psb=False)
    assert stratafile.open(path).get_info()["format"] == "PSD"


NAMES = ["plain", "日本語のレイヤー", "snow ☃ and 😀 beyond the BMP", "é" * 300, ""]


def test_unicode_names_are_kept(tmp_path):
    path = tmp_path / "names.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (2, 2)), name=name) for name in NAMES])
    assert [l["name"] for l in stratafile.open(path).get_layers()] == NAMES
    assert [l.name for l in psd_tools.PSDImage.open(path)] == NAMES
    # The record's own name is cut at 255 bytes on a character boundary.
    legacy = stratafile.open(path).get_layers()[3]["name_bytes"]
    assert len(legacy) == 254 and legacy.decode("utf-8") == "é" * 127


def test_empty_and_off_canvas_layers_are_stored_as_photoshop_stores_them(tmp_path):
    off = np.full((4, 5, 4), 200, np.uint8)
    path = tmp_path / "odd.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (10, 10), "white"), name="base"), Layer(None, name="empty"),
                           Layer(np.zeros((0, 3, 4), np.uint8), name="zero"),
                           Layer(off, name="off", offset=(40, -30))], size=(10, 10))
    doc = stratafile.open(path)
    empty, zero, far = doc.get_layers()[1:]
    for layer in (empty, zero):
        assert layer["bbox"] == (0, 0, 0, 0)
        assert [c["length"] for c in layer["channels"]] == [2, 2, 2, 2]
    assert far["bbox"] == (40, -30, 45, -26)
    np.testing.assert_array_equal(doc.load_layer_array(3), off)
    assert doc.render().getextrema() == ((255, 255),) * 4
    psd = psd_tools.PSDImage.open(path)
    assert [l.bbox for l in psd] == [(0, 0, 10, 10), (0, 0, 0, 0), (0, 0, 0, 0), (40, -30, 45, -26)]


def groups_and_masks(rng):
    top = rng.integers(0, 256, (20, 30, 4), dtype=np.uint8)
    mask = Image.fromarray(rng.integers(0, 256, (10, 12), dtype=np.uint8), "L")
    return [
        Layer(Image.new("RGB", (40, 30), (10, 80, 200)), name="background"),
        Group("group", [
            Layer(top, name="masked", offset=(5, 5), mask=Mask(mask, offset=(6, 7), default_color=255),
                  opacity=200, blend_mode="screen"),
            {"image": Image.new("RGBA", (10, 10), (255, 0, 0, 255)), "name": "clipped", "clipping": True,
             "offset": (8, 8), "blend_mode": "mul "},
        ], opacity=128, blend_mode="normal", mask=Image.new("L", (40, 30), 255)),
        Group("pass", [Layer(Image.new("RGB", (4, 4), "green"), name="inner", fill_opacity=100)], visible=False),
        Layer(Image.new("RGB", (5, 5), "yellow"), name="facts", locks=("transparency", "position"), color_tag="red",
              visible=False),
    ]


def test_groups_masks_and_facts_read_back(tmp_path):
    rng = np.random.default_rng(6)
    items = groups_and_masks(rng)
    path = tmp_path / "groups.psd"
    stratafile.save(path, items)
    doc = stratafile.open(path)
    rows = [(l["name"], l["kind"], l["parent"], l["opacity"], l["blend_mode"], l["visible"], l["clipping"])
            for l in doc.get_layers()]
    assert rows == [
        ("background", "pixel", None, 255, "norm", True, False),
        ("</Layer group>", "group end", 4, 255, "norm", True, False),
        ("masked", "pixel", 4, 200, "scrn", True, False),
        ("clipped", "pixel", 4, 255, "mul ", True, True),
        ("group", "group", None, 128, "norm", True, False),
        ("</Layer group>", "group end", 7, 255, "norm", True, False),
        ("inner", "pixel", 7, 255, "norm", True, False),
        ("pass", "group", None, 255, "pass", False, False),
        ("facts", "pixel", None, 255, "norm", False, False),
    ]
    layers = doc.get_layers()
    assert layers[2]["mask"] == {"bbox": (6, 7, 18, 17), "default_color": 255, "disabled": False, "relative": False}
    assert layers[4]["mask"]["bbox"] == (0, 0, 40, 30)
    assert layers[6]["fill_opacity"] == 100 and layers[8]["transparency_protected"]
    np.testing.assert_array_equal(np.asarray(doc.load_layer(2, mask=True)), np.asarray(items[1].layers[0].mask.image))

    # psd-tools sees the same tree, facts, masks and pixels.
    psd = psd_tools.PSDImage.open(path)
    group = psd[1]
    assert group.is_group() and group.name == "group" and group.opacity == 128
    masked, clipped = group
    assert (masked.name, masked.opacity, masked.blend_mode.name, masked.mask.bbox, masked.mask.background_color) == (
        "masked", 200, "SCREEN", (6, 7, 18, 17), 255)
    np.testing.assert_array_equal(np.asarray(masked.mask.topil()), np.asarray(items[1].layers[0].mask.image))
    np.testing.assert_array_equal(np.asarray(masked.topil()), np.asarray(Image.fromarray(items[1].layers[0].image)))
    assert clipped.clipping and clipped.blend_mode.name == "MULTIPLY"
    assert psd[2].blend_mode.name == "PASS_THROUGH" and not psd[2].visible
    facts = psd[3]
    assert not facts.visible
    assert facts.tagged_blocks.get_data(b"lclr") is not None
    # The composite psd-tools reads is ours (opaque: the background covers the canvas).
    assert psd.topil().mode == "RGB" and doc.get_info()["channels"] == 3
    np.testing.assert_array_equal(np.asarray(psd.topil()), np.asarray(doc.load()))


# Importing psd-tools' compositor (scipy, aggdraw) leaks at exit, which the
# leak checker of the sanitized run would blame on this test.
@pytest.mark.skipif(os.environ.get("STRATAFILE_SANITIZED") == "asan", reason="psd-tools' compositor leaks at exit")
def test_composite_of_plain_layers_matches_psd_tools_own_compositing(tmp_path):
    rng = np.random.default_rng(7)
    half = rng.integers(0, 256, (12, 16, 4), dtype=np.uint8)
    half[:, :, 3] = 128
    path = tmp_path / "plain.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (20, 16), (30, 60, 90))), Layer(half, offset=(2, 2), opacity=200)])
    ours = np.asarray(stratafile.open(path).load()).astype(int)
    theirs = np.asarray(psd_tools.PSDImage.open(path).composite(force=True).convert("RGB")).astype(int)
    assert np.abs(ours - theirs).max() <= 2


def test_pillow_and_imagemagick_read_the_files(tmp_path):
    rng = np.random.default_rng(8)
    pixels = rng.integers(0, 256, (10, 12, 4), dtype=np.uint8)
    pixels[:, :, 3] = 255
    path = tmp_path / "plain.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (16, 12), "white"), name="base"),
                           Layer(pixels, name="noise", offset=(3, 1))])
    ours = stratafile.open(path).load()
    with Image.open(path) as image:
        assert (image.size, image.n_frames) == ((16, 12), 2)
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), np.asarray(ours))
        assert [(layer[0], layer[2]) for layer in image.layers] == [("base", (0, 0, 16, 12)), ("noise", (3, 1, 15, 11))]
        image.seek(2)  # the layer on a canvas of the document's size
        np.testing.assert_array_equal(np.asarray(image.convert("RGBA"))[1:11, 3:15], pixels)

    if shutil.which("identify") is None:
        pytest.skip("ImageMagick is not installed (tests/run_all.sh installs it)")
    listed = subprocess.run(["identify", str(path)], capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(listed) == 3 and "16x12" in listed[0] and "12x10+3+1" in listed[2]
    flat = tmp_path / "flat.png"
    subprocess.run(["convert", f"{path}[0]", str(flat)], check=True, capture_output=True)
    with Image.open(flat) as converted:
        np.testing.assert_array_equal(np.asarray(converted.convert("RGB")), np.asarray(ours))


def test_resources_and_thumbnail(tmp_path):
    icc = Image.new("RGB", (1, 1)).info.get("icc_profile") or b"\0" * 128
    xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/"></x:xmpmeta>'
    path = tmp_path / "meta.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (400, 200), (200, 30, 30)))], icc_profile=icc,
                    resolution=(300, 150.5), xmp=xmp)
    doc = stratafile.open(path)
    assert doc.get_icc_profile() == icc and doc.get_xmp() == xmp.encode()
    resolution = doc.get_info()["resolution"]
    assert (resolution["h_res"], resolution["v_res"]) == (300, 150.5)
    thumb = doc.get_thumbnail()
    assert thumb.size == (160, 80)
    assert max(abs(a - b) for a, b in zip(thumb.getpixel((80, 40)), (200, 30, 30))) <= 4
    version = doc.get_resource(1057)
    assert struct.unpack(">IB", version[:5]) == (1, 1)  # a real composite is saved
    stratafile.save(path, [Layer(Image.new("RGB", (4, 4)))], thumbnail=False)
    assert stratafile.open(path).get_resource(1036) is None


def test_a_composite_given_is_stored_as_given(tmp_path):
    given = Image.new("RGB", (6, 4), (1, 2, 3))
    path = tmp_path / "given.psd"
    stratafile.save(path, [Layer(Image.new("RGB", (6, 4), "white"))], composite=given)
    assert stratafile.open(path).load().tobytes() == given.tobytes()
    stratafile.save(path, [], composite=given)
    doc = stratafile.open(path)
    assert doc.get_layers() == [] and doc.load().tobytes() == given.tobytes()


def test_large_layers_read_back_whatever_the_threads(tmp_path):
    # Several bands a channel: noise (ZIP stores those pieces) and a smooth
    # ramp (which ZIP must compress), 8 and 16 bits.
    rng = np.random.default_rng(9)
    ramp = np.broadcast_to(np.arange(600, dtype=np.uint16)[None, :, None] * 100, (1000, 600, 4)).copy()
    for depth, layer in ((8, rng.integers(0, 256, (1000, 600, 4), dtype=np.uint8)), (16, ramp)):
        for compression in ("rle", "zip"):
            stratafile.save(tmp_path / "one.psd", [Layer(layer)], depth=depth, compression=compression, threads=1)
            stratafile.save(tmp_path / "many.psd", [Layer(layer)], depth=depth, compression=compression, threads=8)
            assert (tmp_path / "one.psd").read_bytes() == (tmp_path / "many.psd").read_bytes()
            doc = stratafile.open(tmp_path / "many.psd")
            np.testing.assert_array_equal(doc.load_layer_array(0), layer)
            if depth == 16 and compression == "zip":
                assert sum(c["length"] for c in doc.get_layers()[0]["channels"]) < layer.nbytes / 20


RGB = Image.new("RGB", (2, 2))
ERRORS = [
    ({"layers": [Layer(RGB, opacity=300)]}, ValueError, r"layers\[0\]\.opacity"),
    ({"layers": [Layer(RGB, opacity=0.5)]}, TypeError, r"layers\[0\]\.opacity"),
    ({"layers": [Layer(RGB, name=5)]}, TypeError, r"layers\[0\]\.name"),
    ({"layers": [Layer(RGB, blend_mode="sparkle")]}, ValueError, r"layers\[0\]\.blend_mode"),
    ({"layers": [Layer(RGB, blend_mode="pass")]}, ValueError, r"layers\[0\]\.blend_mode"),
    ({"layers": [Layer(RGB, offset=(1,))]}, TypeError, r"layers\[0\]\.offset"),
    ({"layers": [Layer(RGB, offset=(2**31 - 2, 0))]}, ValueError, r"layers\[0\]\.image"),
    ({"layers": [Layer(RGB, locks=["everything"])]}, ValueError, r"layers\[0\]\.locks"),
    ({"layers": [Layer(RGB, color_tag="pink")]}, ValueError, r"layers\[0\]\.color_tag"),
    ({"layers": [Layer(RGB, mask=RGB)]}, ValueError, r"layers\[0\]\.mask"),
    ({"layers": [Layer(Image.new("L", (2, 2)))]}, ValueError, r"layers\[0\]\.image"),
    ({"layers": [Layer(np.zeros((2, 2, 3), np.int32))]}, ValueError, r"layers\[0\]\.image"),
    ({"layers": [Layer(np.zeros((2, 2, 5), np.uint8))]}, ValueError, r"layers\[0\]\.image"),
    ({"layers": [Layer("picture.png")]}, TypeError, r"layers\[0\]\.image"),
    ({"layers": [Layer(RGB), Group("g", [Layer(RGB, visible=1)])]}, TypeError, r"layers\[1\]\.layers\[0\]\.visible"),
    ({"layers": [{"image": RGB, "colour": 1}]}, TypeError, r"layers\[0\].*colour"),
    ({"layers": [42]}, TypeError, r"layers\[0\]"),
    ({"layers": "abc"}, TypeError, "layers"),
    ({"layers": [Layer(None)]}, ValueError, "size"),
    ({"mode": "Lab"}, ValueError, "mode"),
    ({"depth": 12}, ValueError, "depth"),
    ({"mode": "CMYK", "depth": 32}, ValueError, "depth"),
    ({"compression": "lzw"}, ValueError, "compression"),
    ({"size": (0, 5)}, ValueError, r"size\[0\]"),
    ({"composite": Image.new("RGB", (3, 3)), "size": (2, 2)}, ValueError, "composite"),
    ({"psb": "yes"}, TypeError, "psb"),
    ({"threads": -1}, ValueError, "threads"),
    ({"icc_profile": "profile"}, TypeError, "icc_profile"),
    ({"resolution": "high"}, TypeError, "resolution"),
    ({"resolution": 0}, ValueError, "resolution"),
    ({"thumbnail": None}, TypeError, "thumbnail"),
]


@pytest.mark.parametrize("arguments,error,field", ERRORS)
def test_bad_arguments_name_the_field_and_write_nothing(tmp_path, arguments, error, field):
    arguments = dict(arguments)
    layers = arguments.pop("layers", [Layer(RGB)])
    target = tmp_path / "out.psd"
    target.write_bytes(b"before")
    with pytest.raises(error, match=field):
        stratafile.save(target, layers, **arguments)
    assert target.read_bytes() == b"before"
    assert sorted(os.listdir(tmp_path)) == ["out.psd"]


FAILING_WRITE = """
import resource, signal, sys
import numpy as np
import stratafile
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))
layer = np.random.default_rng(0).integers(0, 256, (400, 400, 4), dtype=np.uint8)
try:
    stratafile.save(sys.argv[1], [stratafile.Layer(layer)], composite=layer)
except OSError as error:
    print("OSError", error)
"""


def test_a_failed_write_leaves_no_partial_file(tmp_path):
    # The file size limit stops the write part way; the old file stays.
    target = tmp_path / "big.psd"
    target.write_bytes(b"before")
    done = subprocess.run([sys.executable, "-c", FAILING_WRITE, str(target)], capture_output=True, text=True)
    assert done.stdout.startswith("OSError"), done.stderr
    assert target.read_bytes() == b"before"
    assert sorted(os.listdir(tmp_path)) == ["big.psd"]


def test_new_files_get_the_usual_permissions(tmp_path):
    path = tmp_path / "mode.psd"
    stratafile.save(path, [Layer(RGB)])
    umask = os.umask(0)
    os.umask(umask)
    assert os.stat(path).st_mode & 0o777 == 0o666 & ~umask


def test_merge_command_stacks_images(tmp_path, capsys):
    from stratafile.cli import main

    Image.new("RGB", (30, 20), "red").save(tmp_path / "red.png")
    Image.new("LA", (10, 40), (100, 128)).save(tmp_path / "grey.png")
    out = tmp_path / "merged.psd"
    images = [str(tmp_path / "red.png"), str(tmp_path / "grey.png")]
    assert main(["merge", *images, "--out", str(out), "--names", "Red", "Grey ☃", "--depth", "16",
                 "--compression", "zip"]) == 0
    doc = stratafile.open(out)
    layers = doc.get_layers()
    assert [(l["name"], l["bbox"]) for l in layers] == [("Red", (0, 0, 30, 20)), ("Grey ☃", (0, 0, 10, 40))]
    assert doc.get_info()["depth"] == 16 and {c["compression"] for c in layers[0]["channels"]} == {3}
    np.testing.assert_array_equal(doc.load_layer_array(1)[0, 0], [100 * 257] * 3 + [128 * 257])
    # An existing file stays without --force; an unreadable image writes nothing.
    assert main(["merge", images[0], "--out", str(out)]) == 1
    assert "exists" in capsys.readouterr().err
    (tmp_path / "bad.png").write_bytes(b"not an image")
    assert main(["merge", images[0], str(tmp_path / "bad.png"), "--out", str(tmp_path / "new.psd")]) == 1
    assert not (tmp_path / "new.psd").exists()
    with pytest.raises(SystemExit):
        main(["merge", images[0], "--out", str(tmp_path / "x.psd"), "--names", "a", "b"])
