"""The scripts in examples/ run on a handful of documents and type-check, as
does the package itself."""

import csv
import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

import psdwriter as w

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
PACKAGE = Path(__file__).resolve().parents[2] / "python" / "stratafile"
GREEN = (0, 160, 0)


def rgb_doc(columns, rows, color=GREEN, **kw):
    planes = [[bytes([color[c]] * columns)] * rows for c in range(3)]
    return w.psd(columns=columns, rows=rows, image=w.raw_image(planes), **kw)


def cmyk_doc(columns, rows, **kw):
    planes = [[bytes([v] * columns)] * rows for v in (10, 20, 30, 40)]
    return w.psd(columns=columns, rows=rows, channels=4, mode=w.CMYK, image=w.raw_image(planes),
                 **kw)


@pytest.fixture
def folder(tmp_path):
    """Two good documents (one in a subfolder, upper-case suffix), one whose
    composite is cut short and a file that is not a document."""
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    w.write(src / "green.psd", rgb_doc(40, 20))
    w.write(src / "sub" / "ink.PSB", cmyk_doc(10, 30, version=2))
    w.write(src / "broken.psd", rgb_doc(8, 8)[:40])
    (src / "notes.txt").write_text("skip me")
    return src


def script(name, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)],
                          capture_output=True, text=True, timeout=120)


def load_example(name):
    found = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module  # dataclasses look their module up here
    found.loader.exec_module(module)
    return module


def test_convert_folder(folder, tmp_path):
    out = tmp_path / "png"
    proc = script("convert_folder.py", folder, out)
    assert proc.returncode == 1
    assert proc.stderr == f"{folder / 'broken.psd'}: code 6: Error during buffer extraction\n"
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*.png")) == [
        "green.png", "sub/ink.png"]
    with Image.open(out / "green.png") as im:
        assert (im.mode, im.size, im.getpixel((5, 5))) == ("RGB", (40, 20), GREEN)
    with Image.open(out / "sub" / "ink.png") as im:
        assert (im.mode, im.size) == ("RGB", (10, 30))


def test_contact_sheet(folder, tmp_path):
    sheet_path = tmp_path / "sheet.png"
    proc = script("contact_sheet.py", folder, sheet_path, "--cell", 32, "--columns", 2)
    assert proc.returncode == 0, proc.stderr
    mod = load_example("contact_sheet")
    pitch_x, pitch_y = 32 + mod.PAD, 32 + mod.LABEL_HEIGHT + mod.PAD
    with Image.open(sheet_path) as sheet:
        # Sorted: broken.psd, green.psd, sub/ink.PSB -> two rows of two.
        assert sheet.size == (2 * pitch_x + mod.PAD, 2 * pitch_y + mod.PAD)
        broken = sheet.getpixel((mod.PAD + 16, mod.PAD + 16))
        green = sheet.getpixel((mod.PAD + pitch_x + 16, mod.PAD + 16))
    assert broken == (200, 200, 200)
    assert green == GREEN


def test_iptc_to_csv(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    iptc = w.iptc_block([(2, 120, "Zürich, dawn".encode()), (2, 25, b"lake")])
    w.write(src / "a.psd", rgb_doc(2, 2, resources=[iptc]))
    w.write(src / "b.psd", rgb_doc(2, 2, resources=[w.iptc_block([(2, 120, b"Caf\xe9")])]))
    w.write(src / "c.psd", rgb_doc(2, 2))
    w.write(src / "d.psd", b"8BPS")
    out = tmp_path / "captions.csv"
    proc = script("iptc_to_csv.py", src, out, "--fields", "Caption,Keywords")
    assert proc.returncode == 1 and "d.psd: cannot read" in proc.stderr
    with out.open(newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows == [
        ["file", "Caption", "Keywords"],
        [str(src / "a.psd"), "Zürich, dawn", "lake"],
        [str(src / "b.psd"), "Café", ""],
        [str(src / "c.psd"), "", ""],
    ]


def test_dask_thumbnails_on_local_cluster(folder, tmp_path):
    distributed = pytest.importorskip("distributed")
    mod = load_example("dask_thumbnails")
    paths = [str(folder / "green.psd"), str(folder / "broken.psd"),
             str(folder / "sub" / "ink.PSB")]
    out = tmp_path / "thumbs"
    with distributed.LocalCluster(processes=False, n_workers=1, threads_per_worker=2,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        results = mod.thumbnail_collection(client, paths, str(out), size=16)
    assert [r.source for r in results] == paths
    assert [r.error is None for r in results] == [True, False, True]
    assert results[1].error == "code 6: Error during buffer extraction"
    with Image.open(results[0].output) as im:
        assert (im.size, im.getpixel((3, 3))) == ((16, 8), GREEN)
    with Image.open(results[2].output) as im:
        assert im.size == (5, 16)
    assert sorted(p.name for p in out.iterdir()) == ["green.psd.png", "ink.PSB.png"]


def test_export_channels(tmp_path):
    pytest.importorskip("numpy")
    planes = [[[c * 10000 + x * 100 + y for x in range(6)] for y in range(4)] for c in range(6)]
    names = w.unicode_alpha_names_block(["Pantone/300", "Varnish"])
    doc = w.write(tmp_path / "spots.psd", w.psd(columns=6, rows=4, channels=6, depth=16, mode=w.CMYK,
                                               resources=[names], image=w.rle_image(planes, depth=16)))
    out = tmp_path / "channels"
    proc = script("export_channels.py", doc, out)
    assert proc.returncode == 0, proc.stderr
    assert sorted(p.name for p in out.iterdir()) == [
        "0-Cyan.png", "1-Magenta.png", "2-Yellow.png", "3-Black.png", "4-Pantone_300.png", "5-Varnish.png"]
    with Image.open(out / "4-Pantone_300.png") as im:
        assert im.mode.startswith("I") and im.size == (6, 4)
        assert im.getpixel((5, 3)) == 40503  # the 16-bit sample as stored

    only = tmp_path / "only"
    assert script("export_channels.py", doc, only, "--channels", "5").returncode == 0
    assert [p.name for p in only.iterdir()] == ["5-Varnish.png"]
    bitmap = w.write(tmp_path / "bits.psd", w.psd(columns=3, rows=1, channels=1, depth=1, mode=w.BITMAP,
                                                 image=w.raw_image([[[1, 0, 1]]], depth=1)))
    assert script("export_channels.py", bitmap, tmp_path / "bits").returncode == 0
    with Image.open(tmp_path / "bits" / "0-Bitmap.png") as im:
        assert im.mode == "1" and [im.getpixel((x, 0)) for x in range(3)] == [0, 255, 0]
    proc = script("export_channels.py", doc, tmp_path / "bad", "--channels", "9")
    assert proc.returncode == 1 and "out of range" in proc.stderr


@pytest.mark.parametrize("folder", [EXAMPLES, PACKAGE], ids=["examples", "package"])
def test_type_checks_strictly(tmp_path, folder):
    pytest.importorskip("mypy")
    proc = subprocess.run([sys.executable, "-m", "mypy", "--strict",
                           "--cache-dir", str(tmp_path / "mypy"), str(folder)],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
