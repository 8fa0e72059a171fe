"""`stratafile layers` and `stratafile export-layers`: the tree as text and
JSON, one file per layer with pixels, and file names that stay inside the
output folder whatever the layer names hold."""

import errno
import json
import os

import numpy as np
import pytest
from PIL import Image

import psdwriter as w

from stratafile import cli
from stratafile.cli.commands import export_layers
from stratafile.cli.safe_text import MAX_NAME_BYTES, printable, safe_name

T = w.TRANSPARENCY


@pytest.fixture
def run(capsys):
    """The command in-process: (exit status, stdout, stderr)."""
    def _run(*argv):
        try:
            status = cli.main([str(a) for a in argv])
        except SystemExit as e:
            status = e.code
        out, err = capsys.readouterr()
        return status, out, err
    return _run


def rgba_layer(name, box=(0, 0, 2, 3), seed=1, **kw):
    top, left, bottom, right = box
    chans = {c: w.encode_channel([[(seed * 40 + c * 9 + x + 3 * y) % 256 for x in range(right - left)]
                                  for y in range(bottom - top)], w.RLE) for c in (T, 0, 1, 2)}
    if isinstance(name, str):
        return w.layer(chans, top=top, left=left, bottom=bottom, right=right, name=b"n",
                       blocks=[w.unicode_name(name)], **kw)
    return w.layer(chans, top=top, left=left, bottom=bottom, right=right, name=name, **kw)


EMPTY = {c: w.encode_channel([], w.RAW) for c in (T, 0, 1, 2)}


def tree_document():
    return w.psd(columns=4, rows=4, image=w.raw_image([[[0] * 4] * 4] * 3), layers=w.layered([
        rgba_layer("Background", (0, 0, 4, 4), flags=2),
        w.layer(EMPTY, bottom=0, right=0, name=b"</Layer group>", blocks=[w.section_divider(3)]),
        rgba_layer("Inner\nline", (1, 1, 3, 4), clipping=1),
        w.layer(EMPTY, bottom=0, right=0, name=b"Group", blocks=[w.section_divider(1, b"pass")]),
        rgba_layer("Top", (0, 0, 1, 1), opacity=128, blend_key=b"mul "),
    ]))


def test_layers_lists_the_tree_top_first(run, make):
    path = make(tree_document())
    status, out, err = run("layers", path)
    assert status == 0 and err == ""
    lines = out.splitlines()
    assert lines[0] == f"{path}: 4 layers, top first"
    cells = [line.split() for line in lines[1:]]
    assert [c[0] for c in cells] == ["#4", "#3", "#2", "#0"]
    assert lines[1].split()[1:] == ["Top", "pixel", "1", "x", "1", "at", "0,0", "multiply", "50%"]
    assert cells[1][1:3] == ["Group", "group"] and "pass through 100%" in lines[2]
    # The child is indented under its group, its newline escaped, its flags shown.
    assert lines[3].index("Inner") > lines[2].index("Group") and "Inner\\nline" in lines[3]
    assert lines[3].endswith("clipped")
    assert lines[4].endswith("hidden") and "4 x 4 at 0,0" in lines[4]


def test_layers_json_is_get_layers(run, make, sf):
    path = make(tree_document())
    status, out, _ = run("layers", path, "--json")
    assert status == 0
    got = json.loads(out)
    assert got["file"] == str(path)
    want = sf.open(str(path)).get_layers()
    assert [r["name"] for r in got["layers"]] == [r["name"] for r in want]
    assert [tuple(r["bbox"]) for r in got["layers"]] == [r["bbox"] for r in want]
    assert [bytes.fromhex(r["name_bytes"]) for r in got["layers"]] == [r["name_bytes"] for r in want]
    assert [r["parent"] for r in got["layers"]] == [None, 3, 3, None, None]


def test_layers_of_a_file_that_does_not_open(run, tmp_path):
    bad = tmp_path / "bad.psd"
    bad.write_bytes(b"nope")
    status, out, err = run("layers", bad)
    assert status == 1 and out == ""
    assert err.startswith(f"{bad}: cannot open: ")


def test_export_writes_each_layer_with_pixels(run, make, tmp_path):
    out = tmp_path / "out"
    status, stdout, err = run("export-layers", make(tree_document()), "--out", out, "-v")
    assert status == 0, err
    assert sorted(os.listdir(out)) == ["0000-Background.png", "0002-Inner line.png", "0004-Top.png"]
    im = Image.open(out / "0002-Inner line.png")
    assert (im.mode, im.size) == ("RGBA", (3, 2))
    assert "-> " in stdout and err.startswith("stratafile: 3 done, 0 failed")


HOSTILE = [
    "../../x", "/etc/passwd", "a/b/c", "..\\..\\win", "C:\\x", "nul\0byte", "ctl\x01\x1f\x7f\x9b",
    "..", ".", "   ", "\u202egnp.exe", "line\nbreak\u2028", "x" * 400, "é" * 300, "trailing. . ",
    'res<e>rv:e"d|*?',
]


def test_hostile_names_stay_inside_the_folder(run, make, tmp_path):
    layers = [rgba_layer(name, seed=i) for i, name in enumerate(HOSTILE)]
    layers.append(rgba_layer(b"\xff\xfe raw bytes", seed=99))  # no Unicode name, not UTF-8
    out = tmp_path / "deep" / "out"
    status, _, err = run("export-layers", make(w.psd(columns=4, rows=4, layers=w.layered(layers),
                                                         image=w.raw_image([[[0] * 4] * 4] * 3))),
                         "--out", out, "-q")
    assert status == 0, err
    names = sorted(os.listdir(out))
    assert len(names) == len(HOSTILE) + 1
    for name in names:
        assert "/" not in name and "\\" not in name and "\0" not in name
        assert not any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in name)
        assert len(name.encode("utf-8")) <= 255
        assert os.path.realpath(out / name).startswith(os.path.realpath(out) + os.sep)
        Image.open(out / name).verify()
    # Nothing was written anywhere else.
    assert {p for p in os.listdir(tmp_path) if not p.endswith(".psd")} == {"deep"}
    assert os.listdir(tmp_path / "deep") == ["out"]
    assert "0000-_.._x.png" in names and "0007.png" in names and "0009.png" in names


@pytest.mark.parametrize("name, safe", [
    ("../../x", "_.._x"), ("..", ""), (" a  b ", "a b"), ("nul\0x", "nul_x"), ("tab\there", "tab here"),
    ("\u202eevil", "_evil"), ("e\u0301", "é"), ("x" * 300, "x" * MAX_NAME_BYTES),
    # Every format character: isolates, marks, invisible spaces, the BOM, tags.
    ("a\u2066b\u2069c", "a_b_c"), ("\u200fx\u061c", "_x_"), ("zero\u200bwidth\ufeff", "zero_width_"),
    ("tag\U000e0041", "tag_"), ("\u2028", "_"),
])
def test_safe_names(name, safe):
    assert safe_name(name) == safe


@pytest.mark.parametrize("name, shown", [
    ("\u202egnp.exe", "\\u202egnp.exe"), ("a\u2067b\u2069", "a\\u2067b\\u2069"), ("x\u200by", "x\\u200by"),
    ("tag\U000e0041", "tag\\U000e0041"), ("line\u2028", "line\\u2028"),
    # Joiners only join: emoji sequences and words keep them.
    ("\U0001f469\u200d\U0001f52c", "\U0001f469\u200d\U0001f52c"), ("ab\u200ccd", "ab\u200ccd"),
])
def test_names_in_messages_cannot_reorder_their_line(run, make, tmp_path, name, shown):
    assert printable(name) == shown
    short = w.layer({0: w.encode_channel([[1]], w.RAW)}, bottom=2, right=2, name=name.encode("utf-8"),
                    blocks=[w.unicode_name(name)])
    data = w.psd(columns=2, rows=2, channels=1, mode=w.GRAYSCALE, image=w.raw_image([[[0, 0]] * 2]),
                 layers=w.layered([short]))
    path = make(data)
    status, _, err = run("export-layers", path, "--out", tmp_path / "out")
    assert status == 1 and f"layer 0 {shown!r}: code 6" in err
    status, out, _ = run("layers", path)
    assert status == 0 and shown in out


def test_names_the_file_system_refuses_fall_back_to_the_index(run, make, tmp_path, monkeypatch):
    real = export_layers.write_image

    def picky(im, path, *args, **kwargs):
        if "-" in os.path.basename(path):
            raise OSError(errno.EILSEQ, "Invalid or incomplete multibyte or wide character")
        return real(im, path, *args, **kwargs)

    monkeypatch.setattr(export_layers, "write_image", picky)
    out = tmp_path / "out"
    status, _, err = run("export-layers", make(tree_document()), "--out", out, "-q")
    assert status == 0, err
    assert sorted(os.listdir(out)) == ["0000.png", "0002.png", "0004.png"]


def test_existing_files_are_kept_unless_forced(run, make, tmp_path):
    doc = make(tree_document())
    out = tmp_path / "out"
    out.mkdir()
    (out / "0004-Top.png").write_bytes(b"mine")
    status, _, err = run("export-layers", doc, "--out", out)
    assert status == 1
    assert "layer 4 'Top': " in err and "output exists" in err and "2 done, 1 failed" in err
    assert (out / "0004-Top.png").read_bytes() == b"mine"
    status, _, err = run("export-layers", doc, "--out", out, "--force", "-q")
    assert status == 0 and err == ""
    assert Image.open(out / "0004-Top.png").size == (1, 1)


def test_cmyk_layers_become_srgb_with_their_transparency(run, make, tmp_path):
    chans = {T: w.encode_channel([[0, 128, 255]], w.RAW)}
    chans.update({c: w.encode_channel([[255, 255, 255]], w.RAW) for c in range(4)})  # no ink: white
    data = w.psd(columns=3, rows=1, channels=4, mode=w.CMYK, image=w.raw_image([[[0] * 3]] * 4),
                 layers=w.layered([w.layer(chans, bottom=1, right=3, name=b"ink")]))
    out = tmp_path / "out"
    status, _, err = run("export-layers", make(data), "--out", out, "-q")
    assert status == 0
    assert "no colour profile" in err
    im = Image.open(out / "0000-ink.png")
    assert im.mode == "RGBA"
    assert np.array_equal(np.asarray(im)[0], [[255, 255, 255, 0], [255, 255, 255, 128], [255, 255, 255, 255]])
    status, _, _ = run("export-layers", make(data), "--out", tmp_path / "tif", "--format", "tif", "-q")
    assert status == 0 and Image.open(tmp_path / "tif" / "0000-ink.tif").mode == "CMYK"


def test_a_damaged_layer_fails_alone(run, make, tmp_path):
    short = w.layer({0: w.encode_channel([[1]], w.RAW)}, bottom=2, right=2, name=b"short")
    data = w.psd(columns=2, rows=2, channels=1, mode=w.GRAYSCALE, image=w.raw_image([[[0, 0]] * 2]),
                 layers=w.layered([short, rgba_layer(b"fine", (0, 0, 1, 1))]))
    out = tmp_path / "out"
    status, _, err = run("export-layers", make(data), "--out", out)
    assert status == 1
    assert "layer 0 'short': code 6: Error during buffer extraction" in err
    assert os.listdir(out) == ["0001-fine.png"]


def two_color_document(resources=()):
    """A grey 4x2 canvas, a red layer on its left half; its stored composite is black."""
    def solid(box, rgb):
        top, left, bottom, right = box
        chans = {c: w.encode_channel([[v] * (right - left)] * (bottom - top)) for c, v in zip((T, 0, 1, 2),
                                                                                               (255, *rgb))}
        return w.layer(chans, top=top, left=left, bottom=bottom, right=right)
    return w.psd(columns=4, rows=2, image=w.raw_image([[[0] * 4] * 2] * 3), resources=resources,
                 layers=w.layered([solid((0, 0, 2, 4), (90, 90, 90)), solid((0, 0, 2, 2), (250, 0, 0))]))


NO_COMPOSITE = w.resource_block(1057, b"\x00\x00\x00\x01\x00" + bytes(8))


def test_documents_without_composite_and_hidden_layers_are_rendered(run, make, tmp_path):
    src = make(two_color_document([NO_COMPOSITE]))
    assert run("convert", "-q", src, tmp_path / "r.png")[0] == 0
    with Image.open(tmp_path / "r.png") as im:
        assert [im.getpixel((0, 0)), im.getpixel((3, 1))] == [(250, 0, 0, 255), (90, 90, 90, 255)]
    assert run("thumbnail", src, "-s", 2, "-o", tmp_path / "t")[0] == 0
    with Image.open(tmp_path / "t" / (src.name + ".png")) as im:
        assert im.size == (2, 1) and im.getpixel((0, 0))[0] > im.getpixel((1, 0))[0]
    # With a real composite, --hide still composes the layers.
    stored = make(two_color_document())
    assert run("convert", "-q", stored, tmp_path / "s.png")[0] == 0
    assert run("convert", "-q", "--hide", "1", stored, tmp_path / "h.png")[0] == 0
    with Image.open(tmp_path / "s.png") as s, Image.open(tmp_path / "h.png") as h:
        assert s.getpixel((0, 0))[:3] == (0, 0, 0) and h.getpixel((0, 0)) == (90, 90, 90, 255)


def test_hide_names_only_layers_the_document_has(run, make, tmp_path):
    src = make(two_color_document())
    status, out, err = run("convert", "--hide", "0,7", src, tmp_path / "o.png")
    assert (status, out) == (1, "")
    assert err == f"{src}: --hide names layers the document does not have: 7 (its layers are 0 to 1)\n"
    assert not (tmp_path / "o.png").exists()
    for bad in ["x", "1,-2", ""]:
        assert run("convert", "--hide", bad, src, tmp_path / "o.png")[0] == 2
