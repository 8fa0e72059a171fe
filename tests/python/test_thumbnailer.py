"""The desktop thumbnailer, run as a file manager runs it: the `Exec` line of
`stratafile.thumbnailer` with `%s %u %o` filled in."""

import configparser
import io
import json
import os
import shlex
import subprocess
import sys
import urllib.parse
from pathlib import Path

import pytest
from PIL import Image

import psdwriter as w
import stratafile
from conftest import CORPUS, ROOT

ENTRY = ROOT / "share" / "thumbnailers" / "stratafile.thumbnailer"
BIN = os.path.dirname(sys.executable)


def entry() -> configparser.SectionProxy:
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(ENTRY.read_text())
    return parser["Thumbnailer Entry"]


def run_exec(size: int, uri: str, out: Path) -> subprocess.CompletedProcess:
    fields = {"%s": str(size), "%u": uri, "%o": str(out)}
    argv = [fields.get(arg, arg) for arg in shlex.split(entry()["Exec"])]
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60)


def uri_of(path: Path) -> str:
    return "file://" + urllib.parse.quote(str(path.resolve()))


def has_pixels(path: Path) -> bool:
    doc = stratafile.open(str(path))
    if doc is None:
        return False
    info = doc.get_info()
    if doc.load() is not None or doc.get_thumbnail() is not None:
        return True
    if doc.stat()[0] == 11 and doc.load(depth=8) is not None:
        return True
    return info["layer_count"] > 0 and doc.render() is not None


def test_entry_file():
    e = entry()
    assert e["TryExec"] == "stratafile-thumbnailer"
    assert e["Exec"] == "stratafile-thumbnailer -s %s %u %o"
    assert e["MimeType"] == "image/vnd.adobe.photoshop;image/x-photoshop;application/x-photoshop;"
    installed = Path(sys.prefix, "share", "thumbnailers", "stratafile.thumbnailer")
    if installed.is_file():  # installed from the wheel's data
        assert installed.read_text() == ENTRY.read_text()


def _corpus():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not present"))]
    return [pytest.param(e, id=e["file"]) for e in json.loads(path.read_text())["files"]]


@pytest.mark.parametrize("entry_", _corpus())
def test_every_corpus_document_with_pixels(tmp_path, entry_):
    path = CORPUS / entry_["file"]
    out = tmp_path / "thumb.png"
    proc = run_exec(96, uri_of(path), out)
    if not has_pixels(path):
        assert proc.returncode == 1 and "stratafile-thumbnailer:" in proc.stderr
        assert not out.exists()
        return
    assert proc.returncode == 0, proc.stderr
    with Image.open(out) as im:
        assert im.format == "PNG" and max(im.size) <= 96
        assert max(im.size) == min(96, max(stratafile.open(str(path)).get_size()))


def _embedded_only(make, name="embedded.psd"):
    """A document whose composite cannot be decoded (compression 7) and
    that has no layers, but carries a JPEG thumbnail."""
    jpeg = io.BytesIO()
    Image.new("RGB", (40, 20), (200, 30, 60)).save(jpeg, "JPEG")
    resources = [w.thumbnail_block(jpeg.getvalue(), 40, 20)]
    return make(w.psd(columns=400, rows=200, resources=resources, image=b"\x00\x07" + bytes(16)), name)


def test_embedded_thumbnail_stands_in(make, tmp_path):
    path = _embedded_only(make, "a doc 100%.psd")
    out = tmp_path / "thumb.png"
    proc = run_exec(16, uri_of(path), out)  # the URI is percent-encoded
    assert proc.returncode == 0, proc.stderr
    with Image.open(out) as im:
        assert im.size == (16, 8)
        r, g, b = im.convert("RGB").getpixel((8, 4))
        assert r > 150 and g < 80
    # Never enlarged; a plain path works as well.
    proc = run_exec(256, str(path), out)
    assert proc.returncode == 0 and Image.open(out).size == (40, 20)
    # The command does the same, and says so.
    from stratafile.cli import main

    assert main(["thumbnail", "-s", "32", "-o", str(tmp_path / "cmd"), str(path)]) == 0
    assert Image.open(tmp_path / "cmd" / (path.name + ".png")).size == (32, 16)


def test_embedded_thumbnail_note(make, tmp_path, capsys):
    from stratafile.cli import main

    path = _embedded_only(make)
    assert main(["thumbnail", "-s", "32", "-o", str(tmp_path / "cmd"), str(path)]) == 0
    err = capsys.readouterr().err
    assert "note: the composite could not be decoded (error 5: Compression mode unknown)" in err
    assert "thumbnail embedded in the document (40x20) is used" in err
    # Asked to hide layers, no stand-in: it would show them.
    assert main(["thumbnail", "-s", "32", "--hide", "0", "-o", str(tmp_path / "h"), str(path)]) == 1


@pytest.mark.parametrize("uri, status", [
    ("http://example.com/a.psd", 2),
    ("file://otherhost/a.psd", 2),
    ("file:///no/such/file.psd", 1),
])
def test_refused_inputs(tmp_path, uri, status):
    out = tmp_path / "thumb.png"
    proc = run_exec(64, uri, out)
    assert proc.returncode == status and "stratafile-thumbnailer:" in proc.stderr
    assert not out.exists()
