"""The `stratafile` command: info, convert and thumbnail, on crafted documents
and on the corpus."""

import io
import json
import math
import os
import pty
import shutil
import subprocess
import sys

import pytest
from PIL import Image

import psdwriter as w
from conftest import CORPUS

from stratafile import cli

RED, BLUE = (255, 0, 0), (0, 0, 255)


def halves(columns, rows, left=RED, right=BLUE, **kw):
    """RGB document whose left half is `left` and right half `right`."""
    split = columns // 2
    planes = [[bytes([left[c]] * split + [right[c]] * (columns - split))] * rows
              for c in range(3)]
    return w.psd(columns=columns, rows=rows, image=w.raw_image(planes), **kw)


def solid(columns, rows, values, mode, **kw):
    planes = [[bytes([v] * columns)] * rows for v in values]
    return w.psd(columns=columns, rows=rows, channels=len(values), mode=mode,
                 image=w.raw_image(planes), **kw)


INDEXED = dict(values=[1], mode=w.INDEXED,
               color_data=w.planar_palette([(0, 0, 0), (10, 200, 30)]))
CMYK = dict(values=[0, 255, 255, 255], mode=w.CMYK)
GRAY = dict(values=[77], mode=w.GRAYSCALE)
DEPTH32 = w.psd(columns=2, rows=2, depth=32, image=w.raw_image([[[0, 0]] * 2] * 3, depth=32))


@pytest.fixture
def run(capsys):
    """Run the command in-process: (exit status, stdout, stderr)."""
    def _run(*argv):
        try:
            status = cli.main([str(a) for a in argv])
        except SystemExit as e:
            status = e.code
        out, err = capsys.readouterr()
        return status, out, err
    return _run


@pytest.fixture(scope="module")
def manifest():
    path = CORPUS / "manifest.json"
    if not path.is_file():
        pytest.skip("corpus not present")
    return json.loads(path.read_text())


def listing(directory):
    return sorted(os.path.relpath(os.path.join(root, f), directory)
                  for root, _, files in os.walk(directory) for f in files)


def test_version(run, sf):
    from importlib.metadata import version
    assert sf.__version__ == version("stratafile")
    assert run("--version") == (0, f"stratafile {sf.__version__}\n", "")


# ---------------------------------------------------------------- info

def test_info_reports_header_resolution_and_iptc(run, make):
    iptc = w.iptc_block([(2, 120, "Été\nsecond line".encode()), (2, 80, b"Caf\xe9")])
    path = make(halves(6, 4, resources=[w.resolution_block(300, 300), iptc]))
    status, out, err = run("info", path)
    assert (status, err) == (0, "")
    for line in ["PSD (version 1)", "6 x 4", "RGB (3)", "8 bits per channel",
                 "raw (0)", "300 x 300 pixels/inch", "merged alpha: no",
                 "IPTC Caption: Été\\nsecond line", "IPTC Byline:  Café"]:
        assert line in out

    status, out, err = run("info", "--json", path)
    assert (status, err) == (0, "")
    [rec] = json.loads(out)
    assert (rec["file"], rec["format"], rec["width"], rec["height"]) == (str(path), "PSD", 6, 4)
    assert (rec["color_mode_name"], rec["channels"], rec["layer_count"]) == ("RGB", 3, 0)
    assert rec["resolution"]["h_res"] == 300.0
    # Valid UTF-8 as text, anything else as hex of the bytes.
    assert rec["iptc"] == {"Caption": "Été\nsecond line", "Byline": "436166e9"}
    assert rec["iptc_encoding"] == {"Caption": "utf-8", "Byline": "hex"}


def test_info_psb_and_failures_in_one_batch(run, make, tmp_path):
    good = make(w.psd(version=2, image=w.raw_image([[b"\0"]] * 3)), "big.psb")
    text = tmp_path / "notes.psd"
    text.write_text("hello")
    short = make(halves(4, 4)[:30], "short.psd")
    missing = tmp_path / "missing.psd"
    status, out, err = run("info", "--json", "--jobs", 3, missing, good, text, short)
    assert status == 1
    recs = json.loads(out)
    assert [r["file"] for r in recs] == [str(missing), str(good), str(text), str(short)]
    assert recs[1]["format"] == "PSB" and recs[1]["version"] == 2
    assert [r["error"]["code"] for r in recs if "error" in r] == [None, None, None]
    assert err.splitlines() == [
        f"{missing}: cannot open: no such file",
        f"{text}: cannot open: not a PSD/PSB document (no 8BPS signature)",
        f"{short}: cannot open: not a readable PSD/PSB document "
        "(damaged or unsupported header or sections)",
    ]


# ---------------------------------------------------------------- convert

@pytest.mark.parametrize("doc, ext, mode", [
    (dict(CMYK), ".png", "RGB"),
    (dict(CMYK), ".jpg", "CMYK"),
    (dict(CMYK), ".gif", "P"),
    (dict(INDEXED), ".png", "P"),
    (dict(INDEXED), ".jpg", "RGB"),
    (dict(GRAY), ".bmp", "L"),
    (dict(GRAY), ".xbm", "1"),
    (dict(GRAY), ".tif", "L"),
], ids=lambda v: v if isinstance(v, str) else v["mode"])
def test_convert_fits_mode_to_format(run, make, tmp_path, sf, doc, ext, mode):
    src = make(solid(3, 2, **doc))
    out = tmp_path / ("out" + ext)
    status, stdout, err = run("convert", src, out)
    assert (status, stdout, err) == (0, f"{out}: 3 x 2 {mode}\n", "")
    with Image.open(out) as im:
        assert (im.mode, im.size) == (mode, (3, 2))
        if ext in (".png", ".bmp", ".tif"):
            # Lossless formats keep the decoded colours.
            expected = sf.open(str(src)).load().convert("RGB")
            assert im.convert("RGB").tobytes() == expected.tobytes()
    assert listing(tmp_path) == sorted([src.name, out.name])


def test_convert_skip_and_max_size(run, make, tmp_path):
    src = make(halves(101, 51))
    status, _, _ = run("convert", "--skip", 1, src, tmp_path / "s.png")
    assert status == 0
    with Image.open(tmp_path / "s.png") as im:
        assert im.size == (51, 26)
    status, out, _ = run("convert", "--max-size", 20, src, tmp_path / "m.png")
    assert (status, out) == (0, f"{tmp_path / 'm.png'}: 20 x 10 RGB\n")
    with Image.open(tmp_path / "m.png") as im:
        assert im.size == (20, 10)
        assert im.convert("RGB").getpixel((0, 5)) == RED
        assert im.convert("RGB").getpixel((19, 5)) == BLUE
    # Never enlarged.
    status, _, _ = run("convert", "--max-size", 500, src, tmp_path / "l.png")
    with Image.open(tmp_path / "l.png") as im:
        assert im.size == (101, 51)
    status, _, err = run("convert", "--skip", 1, "--max-size", 5, src, tmp_path / "x.png")
    assert status == 2 and "not allowed" in err


@pytest.mark.parametrize("size", [(1, 1), (5, 3), (101, 51), (51, 101), (640, 637),
                                  (4000, 10), (257, 256)])
@pytest.mark.parametrize("target", [1, 2, 7, 32, 100, 256])
def test_skip_is_the_largest_that_still_covers_the_target(size, target):
    k = cli.skip_for(size, target)
    decimated = max(math.ceil(s / (k + 1)) for s in size)
    if max(size) <= target:
        assert k == 0
    else:
        assert decimated >= target
        # One more dropped column would fall short, unless nothing is left to drop.
        if k + 1 < max(size):
            assert max(math.ceil(s / (k + 2)) for s in size) < target
        else:
            assert decimated == 1


def test_convert_refusals_write_nothing(run, make, tmp_path):
    src = make(halves(4, 4), "in.psd")
    existing = tmp_path / "out.png"
    existing.write_bytes(b"keep")
    bad = make(DEPTH32, "deep.psd")
    cases = [
        # (arguments, exit status, stderr fragment)
        (["convert", src, existing], 1, f"{existing}: output exists (use --force to overwrite)"),
        (["convert", tmp_path / "nope.psd", tmp_path / "a.xyz"], 2, "unknown output format '.xyz'"),
        (["convert", src, tmp_path / "noext"], 2, "no file extension"),
        (["convert", src, tmp_path / "a.psd"], 2, "unknown output format '.psd'"),
        (["convert", tmp_path / "nope.psd", tmp_path / "a.png"], 1,
         f"{tmp_path / 'nope.psd'}: cannot open: no such file"),
        (["convert", bad, tmp_path / "a.png"], 1,
         f"{bad}: code 11: Color depth 32 is not supported"),
        (["convert", src, tmp_path / "sub" / "a.png"], 1, "no such directory"),
    ]
    for argv, code, message in cases:
        status, out, err = run(*argv)
        assert (status, out) == (code, ""), argv
        assert message in err, argv
    assert listing(tmp_path) == ["deep.psd", "in.psd", "out.png"]
    assert existing.read_bytes() == b"keep"

    status, out, err = run("convert", "--force", "--quiet", src, existing)
    assert (status, out, err) == (0, "", "")
    with Image.open(existing) as im:
        assert im.size == (4, 4)
    assert listing(tmp_path) == ["deep.psd", "in.psd", "out.png"]


def test_failed_write_leaves_no_partial_file(run, make, tmp_path, monkeypatch):
    src = make(halves(4, 4), "in.psd")
    real_save = Image.Image.save

    def failing_save(self, fp, *args, **kw):
        real_save(self, fp, *args, **kw)
        if not isinstance(fp, io.BytesIO):  # let in-memory format probes through
            raise OSError(28, "No space left on device")

    monkeypatch.setattr(Image.Image, "save", failing_save)
    status, _, err = run("convert", src, tmp_path / "out.png")
    assert status == 1 and "No space left on device" in err
    existing = tmp_path / "old.png"
    existing.write_bytes(b"keep")
    status, _, _ = run("convert", "--force", src, existing)
    assert status == 1
    assert listing(tmp_path) == ["in.psd", "old.png"]
    assert existing.read_bytes() == b"keep"


# ---------------------------------------------------------------- thumbnail

def test_thumbnail_walks_folders_and_fits_size(run, make, tmp_path):
    src = tmp_path / "src"
    (src / "deep").mkdir(parents=True)
    w.write(src / "wide.PSD", halves(120, 40))
    w.write(src / "wide.psb", halves(120, 40, version=2))  # same stem, kept apart
    w.write(src / "deep" / "tall.Psd", halves(30, 90))
    w.write(src / "deep" / "tiny.psd", halves(4, 2))
    w.write(src / "readme.txt", b"not a document")
    single = make(halves(64, 64), "single.psd")
    out = tmp_path / "thumbs"
    status, stdout, err = run("thumbnail", src, single, "--size", 24, "--out", out)
    assert (status, stdout, err) == (0, "", "")
    sizes = {}
    for name in listing(out):
        with Image.open(out / name) as im:
            sizes[name] = im.size
            rgb = im.convert("RGB")
            assert rgb.getpixel((0, im.height // 2)) == RED
            assert rgb.getpixel((im.width - 1, im.height // 2)) == BLUE
    assert sizes == {
        "wide.PSD.png": (24, 8),
        "wide.psb.png": (24, 8),
        os.path.join("deep", "tall.Psd.png"): (8, 24),
        os.path.join("deep", "tiny.psd.png"): (4, 2),
        "single.psd.png": (24, 24),
    }

    before = (out / "single.psd.png").stat().st_mtime_ns
    status, _, err = run("thumbnail", single, "-s", 24, "-o", out, "--format", "jpg")
    assert status == 0 and (out / "single.psd.jpg").is_file()
    status, _, err = run("thumbnail", single, "--size", 24, "--out", out)
    assert status == 1
    assert err == (f"{single}: {out / 'single.psd.png'}: "
                   "output exists (use --force to overwrite)\n")
    assert (out / "single.psd.png").stat().st_mtime_ns == before
    status, _, err = run("thumbnail", single, "--size", 24, "--out", out, "--force")
    assert (status, err) == (0, "")


@pytest.mark.parametrize("argv, skip", [
    (["thumbnail", "{src}", "--size", 24, "--out", "{tmp}/t"], 4),   # 120 -> 24
    (["thumbnail", "{src}", "--size", 25, "--out", "{tmp}/u"], 3),   # 120 -> 30
    (["convert", "--max-size", 60, "{src}", "{tmp}/m.png"], 1),      # 120 -> 60
    (["convert", "--max-size", 200, "{src}", "{tmp}/n.png"], 0),
    (["convert", "--skip", 2, "{src}", "{tmp}/s.png"], 2),
])
def test_decode_is_decimated(run, make, tmp_path, monkeypatch, sf, argv, skip):
    src = make(halves(120, 40))
    calls = []
    real_open = sf.open

    class Recorder:
        def __init__(self, doc):
            self.doc = doc

        def load(self, *args):
            calls.append(args)
            return self.doc.load(*args)

        def __getattr__(self, name):
            return getattr(self.doc, name)

    monkeypatch.setattr(sf, "open", lambda path: Recorder(real_open(path)))
    argv = [str(a).format(src=src, tmp=tmp_path) for a in argv]
    assert run(*argv)[0] == 0
    assert calls == [(skip, skip)]


def test_thumbnail_usage_errors(run, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    for argv, message in [
        (["thumbnail", empty, "--size", 8, "--out", tmp_path / "o"], "no .psd/.psb files"),
        (["thumbnail", empty, "--size", 0, "--out", tmp_path / "o"], "must be 1 or more"),
        (["thumbnail", empty, "--size", 8, "--out", tmp_path / "o", "--format", "zz"],
         "unknown output format"),
        (["thumbnail", empty, "-s", 8, "-o", tmp_path / "o", "-q", "-v"], "not allowed with"),
    ]:
        status, _, err = run(*argv)
        assert status == 2 and message in err
    assert listing(tmp_path) == []


def _pty_run(argv):
    """Run with stderr on a pseudo-terminal; returns (status, stderr text)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    return proc.wait(), b"".join(chunks).decode()


def test_progress_bar_only_on_a_terminal(make, tmp_path):
    paths = [str(make(halves(8, 8), f"p{i}.psd")) for i in range(3)]
    paths.append(str(tmp_path / "gone.psd"))
    argv = [sys.executable, "-m", "stratafile", "thumbnail", *paths,
            "--size", 4, "--out", tmp_path / "t"]
    status, err = _pty_run([str(a) for a in argv])
    assert status == 1
    assert "\r" in err and "4/4 (1 failed)" in err
    assert f"{tmp_path / 'gone.psd'}: cannot open: no such file" in err

    # --quiet: failures only, no bar.
    status, err = _pty_run([str(a) for a in argv] + ["--force", "-q"])
    assert (status, err) == (1, f"{tmp_path / 'gone.psd'}: cannot open: no such file\r\n")

    proc = subprocess.run([str(a) for a in argv] + ["--force"], capture_output=True, text=True)
    assert proc.returncode == 1
    assert proc.stderr == f"{tmp_path / 'gone.psd'}: cannot open: no such file\n"
    assert len(listing(tmp_path / "t")) == 3


@pytest.mark.skipif(shutil.which("stratafile") is None, reason="console script not on PATH")
def test_console_script_matches_module(make):
    path = str(make(halves(4, 4)))
    a = subprocess.run(["stratafile", "info", "--json", path], capture_output=True, text=True)
    b = subprocess.run([sys.executable, "-m", "stratafile", "info", "--json", path],
                       capture_output=True, text=True)
    assert a.returncode == b.returncode == 0
    assert json.loads(a.stdout) == json.loads(b.stdout)
    assert json.loads(a.stdout)[0]["width"] == 4


# ---------------------------------------------------------------- inputs

@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
@pytest.mark.parametrize("argv, failure", [
    (["info", "{dir}"], "{dir}/x.psd: skipped: not a regular file"),
    (["info", "--json", "{dir}"], "{dir}/x.psd: skipped: not a regular file"),
    (["info", "{dir}/x.psd", "{dir}/a.psd"], "{dir}/x.psd: cannot open: not a regular file"),
    (["thumbnail", "{dir}", "-s", 4, "-o", "{tmp}/t"], "{dir}/x.psd: skipped: not a regular file"),
    (["thumbnail", "{dir}/x.psd", "{dir}/a.psd", "-s", 4, "-o", "{tmp}/t"],
     "{dir}/x.psd: cannot open: not a regular file"),
    (["convert", "{dir}/x.psd", "{tmp}/c.png"], "{dir}/x.psd: cannot open: not a regular file"),
    (["convert", "/dev/null", "{tmp}/c.png"], "/dev/null: cannot open: not a regular file"),
])
def test_fifo_named_like_a_document_does_not_hang(tmp_path, argv, failure):
    # Opening a FIFO blocks until a writer comes, so a regression times out.
    folder = tmp_path / "in"
    folder.mkdir()
    w.write(folder / "a.psd", halves(8, 8))
    os.mkfifo(folder / "x.psd")
    argv = [str(a).format(dir=folder, tmp=tmp_path) for a in argv]
    proc = subprocess.run([sys.executable, "-m", "stratafile", *argv],
                          capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (1, failure.format(dir=folder) + "\n")
    if "--json" in argv:
        # A skipped file is a failure record like any other, in input order.
        good, skipped = json.loads(proc.stdout)
        assert (good["file"], good["width"]) == (str(folder / "a.psd"), 8)
        assert skipped == {"file": str(folder / "x.psd"),
                           "error": {"code": None, "message": "skipped: not a regular file"}}
    elif argv[0] == "info":
        assert f"{folder / 'a.psd'}\n  format:" in proc.stdout
    if argv[0] == "thumbnail":
        assert listing(tmp_path / "t") == ["a.psd.png"]
    if argv[0] == "convert":
        assert not (tmp_path / "c.png").exists()


# ---------------------------------------------------------------- process state

def test_import_leaves_the_umask_alone():
    # Setting the umask to read it is process-wide: a thread creating a file
    # meanwhile would get the wrong permissions.
    code = """if True:
        import os, pkgutil, importlib
        calls = []
        real = os.umask
        os.umask = lambda mask: calls.append(mask) or real(mask)
        real(0o027)
        import stratafile.cli
        for m in pkgutil.iter_modules(stratafile.cli.__path__, "stratafile.cli."):
            if not m.name.endswith("__main__"):
                importlib.import_module(m.name)
        print(calls, oct(real(0o027)))
    """
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout.split() == ["[]", "0o27"]


def test_written_files_follow_the_umask_at_write_time(run, make, tmp_path):
    import stratafile.cli  # noqa: F401  imported under the usual umask
    src = make(halves(4, 4))
    old = os.umask(0o027)
    try:
        assert run("convert", src, tmp_path / "c.png")[0] == 0
        assert run("thumbnail", src, "--size", 2, "--out", tmp_path / "t" / "u")[0] == 0
    finally:
        os.umask(old)
    for path, mode in [("c.png", 0o640), ("t", 0o750), ("t/u", 0o750),
                       (f"t/u/{src.name}.png", 0o640)]:
        assert (tmp_path / path).stat().st_mode & 0o777 == mode, path


@pytest.mark.parametrize("jobs, extra, status", [
    (2, [], 0),
    (2, ["missing.psd", "deep.psd"], 1),
    (2, ["interrupt.psd"], 130),
    (1, ["deep.psd"], 1),
])
def test_batch_leaves_the_thread_setting_alone(run, make, tmp_path, monkeypatch, sf,
                                               jobs, extra, status):
    make(DEPTH32, "deep.psd")
    make(halves(8, 8), "interrupt.psd")
    paths = [make(halves(8, 8), f"p{i}.psd") for i in range(3)] + [tmp_path / n for n in extra]
    seen = []
    real_open = sf.open

    class Recorder:
        def __init__(self, path, doc):
            self.path, self.doc = path, doc

        def load(self, *args, **kw):
            seen.append((kw, sf.get_threads()))
            if self.path.endswith("interrupt.psd"):
                raise KeyboardInterrupt
            return self.doc.load(*args, **kw)

        def __getattr__(self, name):
            return getattr(self.doc, name)

    def recording_open(path):
        doc = real_open(path)
        return None if doc is None else Recorder(path, doc)

    monkeypatch.setattr(sf, "open", recording_open)
    before = sf.get_threads()
    sf.set_threads(3)
    try:
        result = run("thumbnail", *paths, "--size", 4, "--out", tmp_path / "t", "-j", jobs)[0]
        after = sf.get_threads()
    finally:
        sf.set_threads(before)
    assert (result, after) == (status, 3)
    # Parallel files share the cores, asked for per load; one at a time keeps
    # the caller's setting.
    per_load = {"threads": max(1, (os.cpu_count() or 1) // jobs)} if jobs > 1 else {}
    assert seen and all(s == (per_load, 3) for s in seen)


# ---------------------------------------------------------------- corpus

def test_corpus_info_agrees_with_manifest(run, manifest):
    entries = manifest["files"]
    status, out, _ = run("info", "--json", *(CORPUS / e["file"] for e in entries))
    recs = json.loads(out)
    assert len(recs) == len(entries)
    for entry, rec in zip(entries, recs):
        assert rec["file"] == str(CORPUS / entry["file"])
        if not entry["opens"]:
            assert "error" in rec
            continue
        assert [rec["width"], rec["height"]] == entry["size"]
        as_hex = {k: (v.encode().hex() if rec["iptc_encoding"][k] == "utf-8" else v)
                  for k, v in rec["iptc"].items()}
        assert as_hex == entry["iptc"], entry["file"]
    assert status == (0 if all(e["opens"] for e in entries) else 1)


def test_corpus_thumbnails(run, manifest, tmp_path):
    out = tmp_path / "thumbs"
    status, _, err = run("thumbnail", CORPUS, "--size", 48, "--out", out)
    written = set(listing(out))
    expected_fail = {}
    for entry in manifest["files"]:
        path = CORPUS / entry["file"]
        name = entry["file"] + ".png"
        if entry["opens"] and entry["load_code"] == 0:
            assert name in written, entry["file"]
            with Image.open(out / name) as im:
                assert max(im.size) == min(48, max(entry["size"]))
        else:
            assert name not in written
            expected_fail[str(path)] = entry
    lines = err.splitlines()
    assert len(lines) == len(expected_fail)
    for line in lines:
        path, rest = line.split(": ", 1)
        entry = expected_fail[path]
        if entry["opens"]:
            assert rest.startswith(f"code {entry['load_code']}: ")
        else:
            assert rest.startswith("cannot open: ")
    assert status == (1 if expected_fail else 0)
    # Only finished thumbnails: no temporaries left behind.
    assert all(name.endswith(".png") and not name.startswith(".") for name in written)
