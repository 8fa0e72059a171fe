"""The `stratafile` command: info, convert and thumbnail, on crafted documents
and on the corpus."""

import io
import json
import math
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import pytest
from PIL import Image

import psdwriter as w
from conftest import CORPUS

import stratafile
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
# A composite the reader cannot decode (compression 2 is for layers only).
UNDECODABLE = w.psd(columns=2, rows=2, image=w.u16(2) + bytes(12))


SUMMARY = re.compile(r"stratafile: (\d+) done, (\d+) failed in \d+\.\d\d s\r?\n\Z")


def strip_summary(err):
    """stderr of a batch run in another process, less its summary line."""
    match = SUMMARY.search(err)
    assert match is not None, f"no summary line in {err!r}"
    return err[:match.start()]


def split_summary(argv, err):
    """A batch (info, thumbnail) that ran ends its stderr with the summary
    line; the rest of stderr, and the summary's counts (None for others)."""
    if argv[0] not in ("info", "thumbnail") or "-q" in argv or "--quiet" in argv:
        return err, None
    match = SUMMARY.search(err)
    if match is None:
        return err, None  # usage errors end before the batch
    return err[:match.start()], (int(match.group(1)), int(match.group(2)))


@pytest.fixture
def run(capsys):
    """Run the command in-process: (exit status, stdout, stderr without a
    batch's summary line)."""
    def _run(*argv):
        argv = [str(a) for a in argv]
        try:
            status = cli.main(argv)
        except SystemExit as e:
            status = e.code
        out, err = capsys.readouterr()
        err, counts = split_summary(argv, err)
        if counts is not None:
            assert (status == 0) == (counts[1] == 0), "summary disagrees with the exit status"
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
                 "raw (0)", "300 x 300 ppi (shown in pixels/inch)", "merged alpha: no",
                 "composite: not recorded", "thumbnail: none", "colour profile: none",
                 "IPTC Caption: Été\\nsecond line", "IPTC Byline: Café"]:
        # Values line up in a column; compare with single spaces.
        assert line in re.sub(" +", " ", out)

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
    # CMYK without a profile goes to RGB by the plain formula, and says so.
    note = (f"{src}: note: no colour profile: CMYK converted to sRGB with the plain formula\n"
            if doc["mode"] == w.CMYK and mode != "CMYK" else "")
    assert (status, stdout, err) == (0, f"{out}: 3 x 2 {mode}\n", note)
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
    bad = make(UNDECODABLE, "deep.psd")
    cases = [
        # (arguments, exit status, stderr fragment)
        (["convert", src, existing], 1, f"{existing}: output exists (use --force to overwrite)"),
        (["convert", tmp_path / "nope.psd", tmp_path / "a.xyz"], 2, "unknown output format '.xyz'"),
        (["convert", src, tmp_path / "noext"], 2, "no file extension"),
        (["convert", src, tmp_path / "a.psd"], 2, "unknown output format '.psd'"),
        (["convert", tmp_path / "nope.psd", tmp_path / "a.png"], 1,
         f"{tmp_path / 'nope.psd'}: cannot open: no such file"),
        (["convert", bad, tmp_path / "a.png"], 1,
         f"{bad}: code 5: Compression mode unknown"),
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


@pytest.mark.parametrize("ext", [".png", ".tif"])  # the package's PNG writer, and Pillow's
def test_failed_write_leaves_no_partial_file(run, make, tmp_path, monkeypatch, ext):
    src = make(halves(4, 4), "in.psd")
    real_save = Image.Image.save
    real_save_png = stratafile.save_png

    def failing_save(self, fp, *args, **kw):
        real_save(self, fp, *args, **kw)
        if not isinstance(fp, io.BytesIO):  # let in-memory format probes through
            raise OSError(28, "No space left on device")

    def failing_save_png(im, fp, **kw):
        real_save_png(im, fp, **kw)
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(Image.Image, "save", failing_save)
    monkeypatch.setattr(stratafile, "save_png", failing_save_png)
    status, _, err = run("convert", src, tmp_path / ("out" + ext))
    assert status == 1 and "No space left on device" in err
    existing = tmp_path / ("old" + ext)
    existing.write_bytes(b"keep")
    status, _, _ = run("convert", "--force", src, existing)
    assert status == 1
    assert listing(tmp_path) == ["in.psd", "old" + ext]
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


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="no symbolic links here")
def test_thumbnail_makes_one_thumbnail_of_a_document_named_twice(run, tmp_path, monkeypatch):
    src = tmp_path / "src"
    (src / "deep").mkdir(parents=True)
    for name in ("a.psd", "b.psd", "deep/c.psd"):
        w.write(src / name, halves(8, 8))
    (src / "link.psd").symlink_to("a.psd")  # found by the walk, after a.psd
    (tmp_path / "alias").symlink_to("src")
    (tmp_path / "dangling.psd").symlink_to("nowhere.psd")
    monkeypatch.chdir(tmp_path)
    names = ["src", "src/../src/b.psd", "alias/deep/c.psd", "alias/deep/../a.psd", "./src/deep/c.psd",
             "dangling.psd", "src/b.psd/", "alias/deep/.."]
    status, _, err = run("thumbnail", *names, "--size", 4, "--out", "t")
    assert listing("t") == ["a.psd.png", "b.psd.png", os.path.join("deep", "c.psd.png")]
    # Only the dangling link is tried, and fails; the rest name documents
    # already found ("alias/deep/.." is the folder again).
    assert status == 1 and [line.split(": ")[0] for line in err.splitlines()] == ["dangling.psd"]
    # Each name stands for the same file as the library's resolution says.
    real_path = cli.inputs.RealPaths()
    assert [real_path(n) for n in names + ["", ".", "src/", "src/link.psd"]] == \
        [os.path.realpath(n) for n in names + ["", ".", "src/", "src/link.psd"]]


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

        def load(self, *args, **kw):
            calls.append(args)
            return self.doc.load(*args, **kw)

        def __getattr__(self, name):
            return getattr(self.doc, name)

    monkeypatch.setattr(sf, "open", lambda path: Recorder(real_open(path)))
    argv = [str(a).format(src=src, tmp=tmp_path) for a in argv]
    assert run(*argv)[0] == 0
    assert calls == [(skip, skip)]


def test_thumbnail_png_level(run, make, tmp_path, monkeypatch, sf):
    """Thumbnails are compressed at THUMBNAIL_PNG_LEVEL unless --compress-level
    says otherwise; every level gives the same pixels."""
    planes = [[bytes((x * (c + 1) + y * 3 + (x * y) % 7) & 255 for x in range(160))
               for y in range(120)] for c in range(3)]
    src = make(w.psd(columns=160, rows=120, image=w.raw_image(planes)), "grain.psd")
    levels = []
    real_save = sf.save_png

    def save_png(im, fp, *, compress_level=6, threads=0):
        levels.append(compress_level)
        real_save(im, fp, compress_level=compress_level, threads=threads)

    monkeypatch.setattr(sf, "save_png", save_png)
    files = {}
    for extra, level in [([], cli.thumbnail_jobs.THUMBNAIL_PNG_LEVEL), (["--compress-level", 6], 6),
                         (["--compress-level", 0], 0)]:
        out = tmp_path / f"out{level}"
        assert run("thumbnail", src, "--size", 64, "--out", out, *extra)[0] == 0
        assert levels.pop() == level
        files[level] = (out / "grain.psd.png").read_bytes()
    assert cli.thumbnail_jobs.THUMBNAIL_PNG_LEVEL == 4
    with Image.open(io.BytesIO(files[6])) as six:
        for level, data in files.items():
            with Image.open(io.BytesIO(data)) as im:
                assert im.size == six.size == (64, 48)
                assert im.tobytes() == six.tobytes(), f"level {level}"
    assert len(files[0]) > len(files[4]) >= len(files[6])


def test_thumbnail_usage_errors(run, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    for argv, message in [
        (["thumbnail", empty, "--size", 8, "--out", tmp_path / "o"], "no .psd/.psb files"),
        (["thumbnail", empty, "--size", 0, "--out", tmp_path / "o"], "must be 1 or more"),
        (["thumbnail", empty, "--size", 8, "--out", tmp_path / "o", "--format", "zz"],
         "unknown output format"),
        (["thumbnail", empty, "-s", 8, "-o", tmp_path / "o", "-q", "-v"], "not allowed with"),
        (["thumbnail", empty, "-s", 8, "-o", tmp_path / "o", "--compress-level", 10],
         "must be 0 to 9"),
        (["thumbnail", empty, "-s", 8, "-o", tmp_path / "o", "--compress-level", 6,
          "--format", "jpg"], "applies to PNG thumbnails only"),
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
    assert strip_summary(proc.stderr) == f"{tmp_path / 'gone.psd'}: cannot open: no such file\n"
    assert SUMMARY.search(proc.stderr).groups() == ("3", "1")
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
    err = proc.stderr if argv[0] == "convert" else strip_summary(proc.stderr)
    assert (proc.returncode, err) == (1, failure.format(dir=folder) + "\n")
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
        for m in pkgutil.walk_packages(stratafile.cli.__path__, "stratafile.cli."):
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
    make(UNDECODABLE, "deep.psd")
    make(halves(8, 8), "interrupt.psd")
    paths = [make(halves(8, 8), f"p{i}.psd") for i in range(3)] + [tmp_path / n for n in extra]
    # Appended to a file: batches of several documents load in worker processes.
    log = tmp_path / "loads.log"
    real_open = sf.open

    class Recorder:
        def __init__(self, path, doc):
            self.path, self.doc = path, doc

        def load(self, *args, **kw):
            with open(log, "a") as f:
                f.write(json.dumps([kw, sf.get_threads()]) + "\n")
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
    per_load = {"alpha": True, "depth": 8}
    if jobs > 1:
        per_load["threads"] = max(1, (os.cpu_count() or 1) // jobs)
    seen = [json.loads(line) for line in log.read_text().splitlines()]
    assert seen and all(s == [per_load, 3] for s in seen)


@pytest.mark.parametrize("death, status, reason", [
    ("os._exit(3)", 1, "status 3"),  # as a crash in a worker would
    ("os.kill(os.getpid(), signal.SIGKILL)", 1, "SIGKILL"),  # as the kernel's OOM killer
    # Told to end while decoding: it finishes the document first.
    ("os.kill(os.getpid(), signal.SIGTERM)", 0, None),
])
def test_a_worker_that_dies_fails_its_document_not_the_batch(make, tmp_path, death, status,
                                                               reason):
    paths = [str(make(halves(8, 8), f"p{i}.psd")) for i in range(6)]
    out = tmp_path / "t"
    # In a fresh interpreter: batches fork their workers only where no other
    # thread runs.
    code = f"""if True:
        import os, signal, sys, stratafile
        from stratafile import cli
        real_open = stratafile.open
        def dying_open(path):
            if path.endswith("p2.psd"):
                {death}
            return real_open(path)
        stratafile.open = dying_open
        sys.exit(cli.main(["thumbnail", *{paths!r}, "--size", "4", "--out", {str(out)!r},
                           "-j", "2", "-q"]))
    """
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == status, proc.stderr
    failed = dict(line.split(": ", 1) for line in proc.stderr.splitlines())
    # Only the document in hand fails; the other worker does the rest, and
    # no temporary file is left.
    assert list(failed) == ([paths[2]] if reason else [])
    if reason:
        assert failed[paths[2]].startswith("BrokenProcessPool: ") and reason in failed[paths[2]]
    written = listing(out)
    assert written == sorted(f"{os.path.basename(p)}.png" for p in paths if p not in failed)


@pytest.mark.skipif(not hasattr(os, "killpg"), reason="no process groups here")
def test_ctrl_c_stops_a_batch(make, tmp_path):
    """Ctrl-C reaches the command and all its workers, busy or idle; the
    command alone stops the batch: status 130, no tracebacks."""
    quick = [make(halves(8, 8), f"q{i}.psd") for i in range(3)]
    slow = make(halves(8, 8), "slow.psd")
    out = tmp_path / "t"
    code = f"""if True:
        import sys, time, stratafile
        from stratafile import cli
        real_open = stratafile.open
        def slow_open(path):
            if path.endswith("slow.psd"):
                time.sleep(2)  # still decoding when Ctrl-C comes
            return real_open(path)
        stratafile.open = slow_open
        sys.exit(cli.main(["thumbnail", *{[str(p) for p in quick + [slow]]!r},
                           "--size", "4", "--out", {str(out)!r}, "-j", "4"]))
    """
    proc = subprocess.Popen(
        [sys.executable, "-c", code], stderr=subprocess.PIPE, text=True, start_new_session=True,
        # Ctrl-C handled as in an interactive shell, whatever runs this test.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + 60
    while len(listing(out) if out.is_dir() else []) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    os.killpg(proc.pid, signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (130, "")
    # The document in progress is finished, and written whole.
    assert listing(out) == sorted(f"{p.name}.png" for p in quick + [slow])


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


@pytest.mark.parametrize("quiet", [False, True])
def test_thumbnail_color_notes_are_quiet_with_quiet(run, make, tmp_path, quiet):
    src = make(solid(3, 2, **CMYK), "cmyk.psd")
    status, stdout, err = run("thumbnail", src, "--size", 8, "--out", tmp_path / "t", *(["--quiet"] if quiet else []))
    note = f"{src}: note: no colour profile: CMYK converted to sRGB with the plain formula"
    assert status == 0 and stdout == ""
    assert (note in err) != quiet
    if quiet:
        assert err == ""


def test_corpus_thumbnails(run, manifest, tmp_path):
    out = tmp_path / "thumbs"
    status, _, err = run("thumbnail", CORPUS, "--size", 48, "--out", out)
    written = set(listing(out))
    expected_fail = {}
    stood_in = set()
    for entry in manifest["files"]:
        path = CORPUS / entry["file"]
        name = entry["file"] + ".png"
        doc = stratafile.open(str(path)) if entry["opens"] else None
        # Without a real composite the layers are composed; without layers too, it fails.
        placeholder = doc is not None and doc.get_info()["has_composite"] is False
        placeholder = placeholder and doc.get_info()["layer_count"] == 0
        if placeholder:
            expected_fail[str(path)] = dict(entry, placeholder=True)
        # A composite that cannot be decoded: the layers composed stand in, or
        # else the embedded thumbnail.
        stand_in = (doc is not None and entry["load_code"] not in (0, 11) and not placeholder
                    and ((doc.get_info()["layer_count"] > 0 and doc.render() is not None)
                         or doc.get_thumbnail() is not None))
        if stand_in:
            stood_in.add(str(path))
        # Depths load() refuses (code 11) are read at full depth.
        if entry["opens"] and (entry["load_code"] in (0, 11) or stand_in) and not placeholder:
            assert name in written, entry["file"]
            with Image.open(out / name) as im:
                assert max(im.size) == min(48, max(entry["size"]))
        else:
            assert name not in written
            expected_fail.setdefault(str(path), entry)
    lines = err.splitlines()
    # CMYK documents without a profile go to RGB by the plain formula, with a note.
    notes = [line for line in lines if ": note: " in line]
    for line in notes:
        path, note = line.split(": note: ")
        if note.startswith("the composite could not be decoded"):
            stood_in.remove(path)
            continue
        doc = stratafile.open(path)
        assert (doc.get_info()["color_mode"], doc.get_info()["has_icc_profile"]) == (4, False)
    assert not stood_in  # each stand-in comes with its note
    lines = [line for line in lines if ": note: " not in line]
    assert len(lines) == len(expected_fail)
    for line in lines:
        path, rest = line.split(": ", 1)
        entry = expected_fail[path]
        if entry.get("placeholder"):
            assert rest == "no composite image saved in the document"
        elif entry["opens"]:
            assert rest.startswith(f"code {entry['load_code']}: ")
        else:
            assert rest.startswith("cannot open: ")
    assert status == (1 if expected_fail else 0)
    # Only finished thumbnails: no temporaries left behind.
    assert all(name.endswith(".png") and not name.startswith(".") for name in written)


# ---------------------------------------------------------------- colour, transparency, metadata

SWOP = "/usr/share/color/icc/ghostscript/default_cmyk.icc"  # Debian's libgs-common


def transparent_rgb(columns=4, rows=2):
    """RGB with merged transparency, stored blended over white: straight red,
    alpha 255 on the left half, 0 on the right."""
    alpha = [bytes([255] * (columns // 2) + [0] * (columns - columns // 2))] * rows
    red = [bytes([255] * columns)] * rows
    other = [bytes([0] * (columns // 2) + [255] * (columns - columns // 2))] * rows
    layers = w.layer_and_mask([w.layer_record()], count=-1)
    return w.psd(columns=columns, rows=rows, channels=4, layers=layers,
                 resources=[w.resolution_block(300, 300),
                            w.resource_block(1039, srgb_bytes())],
                 image=w.raw_image([red, other, other, alpha]))


_SRGB = []


def srgb_bytes():
    """One sRGB profile for the whole run (each one made carries its date)."""
    from PIL import ImageCms
    if not _SRGB:
        _SRGB.append(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
    return _SRGB[0]


def describes_srgb(data):
    from PIL import ImageCms
    return ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(data))).startswith("sRGB")


@pytest.mark.parametrize("ext,mode,left,right", [
    (".png", "RGBA", (255, 0, 0, 255), (0, 0, 0, 0)),
    (".webp", "RGBA", None, None),
    (".tif", "RGBA", (255, 0, 0, 255), (0, 0, 0, 0)),
    (".jpg", "RGB", None, None),            # over white, as Photoshop shows it
    (".bmp", "RGB", (255, 0, 0), (255, 255, 255)),
])
def test_convert_keeps_transparency_profile_and_resolution(run, make, tmp_path, ext, mode, left, right):
    src = make(transparent_rgb())
    out = tmp_path / ("out" + ext)
    status, _, err = run("convert", src, out)
    assert (status, err) == (0, "")
    with Image.open(out) as im:
        assert im.mode == mode
        if left is not None:
            assert (im.getpixel((0, 0)), im.getpixel((3, 1))) == (left, right)
        if ext != ".bmp":
            assert im.info.get("icc_profile") == srgb_bytes()
        if ext in (".png", ".tif", ".jpg", ".bmp"):
            assert [round(v) for v in im.info["dpi"]] == [300, 300]


def test_convert_writes_no_resolution_a_real_document_never_has(run, make, tmp_path):
    raw_one = w.resource_block(1005, w.u32(1) + w.u16(1) + w.u16(1) + w.u32(1) + w.u16(1) + w.u16(1))
    src = make(halves(4, 2, resources=[raw_one]))
    assert run("convert", src, tmp_path / "o.png")[0] == 0
    with Image.open(tmp_path / "o.png") as im:
        assert "dpi" not in im.info
    status, out, _ = run("info", src)
    assert "raw value 1 x 1: not a real resolution" in out


@pytest.mark.skipif(not os.path.exists(SWOP), reason="Debian's libgs-common is not installed")
@pytest.mark.parametrize("argv", [["--srgb"], []], ids=["srgb", "cmyk-to-png"])
def test_cmyk_with_swop_profile_goes_through_the_profile(run, make, tmp_path, argv):
    """Within 2 levels of ImageCms' own transform of the same pixels, far from
    the plain formula."""
    from PIL import ImageCms
    profile = open(SWOP, "rb").read()
    inks = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0), (0, 0, 0, 255),
            (128, 64, 32, 16), (20, 200, 100, 0), (255, 255, 255, 255)]
    planes = [[bytes(255 - ink[c] for ink in inks)] for c in range(4)]  # 0 is full ink in the file
    src = make(w.psd(columns=len(inks), rows=1, channels=4, mode=w.CMYK,
                     resources=[w.resource_block(1039, profile)], image=w.raw_image(planes)))
    out = tmp_path / "o.png"
    status, _, err = run("convert", *argv, src, out)
    assert (status, err) == (0, "")
    cmyk = Image.new("CMYK", (len(inks), 1))
    cmyk.putdata(inks)
    reference = ImageCms.profileToProfile(cmyk, ImageCms.ImageCmsProfile(io.BytesIO(profile)),
                                          ImageCms.createProfile("sRGB"), outputMode="RGB")
    with Image.open(out) as im:
        assert im.mode == "RGB"
        assert describes_srgb(im.info["icc_profile"])
        got, want, plain = (list(x.tobytes()) for x in (im, reference, cmyk.convert("RGB")))
    assert max(abs(a - b) for a, b in zip(got, want)) <= 2
    assert max(abs(a - b) for a, b in zip(got, plain)) > 20


def test_thumbnail_converts_to_srgb_by_default(run, make, tmp_path):
    a98 = "/usr/share/color/icc/ghostscript/a98.icc"
    if not os.path.exists(a98):
        pytest.skip("Debian's libgs-common is not installed")
    src = make(solid(4, 4, [40, 200, 90], w.RGB, resources=[w.resource_block(1039, open(a98, "rb").read())]))
    for extra in [[], ["--no-srgb"]]:
        out = tmp_path / ("t" + "".join(extra))
        assert run("thumbnail", src, "-s", 4, "-o", out, *extra)[0] == 0
        with Image.open(out / (src.name + ".png")) as im:
            assert describes_srgb(im.info["icc_profile"]) == (not extra)
            pixel = im.getpixel((0, 0))
        assert (pixel != (40, 200, 90)) == (not extra)  # Adobe RGB green is wider than sRGB's


def test_document_without_composite_fails_without_output(run, make, tmp_path):
    version = w.resource_block(1057, b"\x00\x00\x00\x01\x00" + bytes(8))
    src = make(halves(4, 4, resources=[version]))
    message = f"{src}: no composite image saved in the document\n"
    assert run("convert", src, tmp_path / "o.png") == (1, "", message)
    assert run("thumbnail", src, "-s", 2, "-o", tmp_path / "t") == (1, "", message)
    assert listing(tmp_path) == [src.name]
    status, out, _ = run("info", src)
    assert status == 0 and "composite:" in out and "white placeholder" in out


def test_info_shows_profile_creator_and_thumbnail(run, make):
    xmp = b'<x:xmpmeta><rdf:Description xmp:CreatorTool="Adobe Photoshop 25.0 (Windows)"/></x:xmpmeta>'
    preview = io.BytesIO()
    Image.new("RGB", (8, 5)).save(preview, "JPEG")
    data = preview.getvalue()
    src = make(halves(4, 4, resources=[w.resource_block(1039, srgb_bytes()), w.resource_block(1060, xmp),
                                       w.thumbnail_block(data, 8, 5)]))
    status, out, _ = run("info", src)
    flat = re.sub(" +", " ", out)
    for line in ["colour profile: sRGB", "creator tool: Adobe Photoshop 25.0 (Windows)", "thumbnail: 8 x 5"]:
        assert line in flat
    [rec] = json.loads(run("info", "--json", src)[1])
    assert rec["creator_tool"] == "Adobe Photoshop 25.0 (Windows)"
    assert rec["icc_description"].startswith("sRGB")
    assert rec["thumbnail_size"] == [8, 5]


def test_batch_summary_line(make, tmp_path):
    good = make(halves(4, 4))
    proc = subprocess.run([sys.executable, "-m", "stratafile", "info", str(good), str(tmp_path / "no.psd")],
                          capture_output=True, text=True)
    assert SUMMARY.search(proc.stderr).groups() == ("1", "1")
    assert proc.returncode == 1


# ---------------------------------------------------------------- depths load() refuses

def np_bits(im: Image.Image) -> list[bool]:
    return [bool(im.getpixel((x, y))) for y in range(im.height) for x in range(im.width)]


def _srgb8(v: float) -> int:
    v = min(max(v, 0.0), 1.0)
    encoded = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return round(encoded * 255)


@pytest.mark.parametrize("depth, compression, image, mode, expected", [
    # 32-bit grey holds linear light: encoded with the sRGB curve and clamped.
    (32, w.RAW, w.u16(w.RAW) + b"".join(struct.pack(">f", v) for v in (0.0, 0.0031308, 0.5, 1.0, 2.0, -1.0)),
     "L", [_srgb8(v) for v in (0.0, 0.0031308, 0.5, 1.0, 2.0, -1.0)]),
    # 16-bit PackBits: rounded to 8 bits, not the high byte.
    (16, w.RLE, w.rle_image([[b"".join(w.u16(v) for v in (0, 128, 129, 32767, 32768, 65535))]]),
     "L", [(v * 255 + 32767) // 65535 for v in (0, 128, 129, 32767, 32768, 65535)]),
    # 1-bit: a set bit is black.
    (1, w.RAW, w.u16(w.RAW) + bytes([0b10110000]), "1", [0, 255, 0, 0, 255, 255]),
])
def test_depths_load_refuses_convert_at_full_depth(run, make, tmp_path, depth, compression, image, mode,
                                                   expected):
    mode_number = w.BITMAP if depth == 1 else w.GRAYSCALE
    src = make(w.psd(columns=6, rows=1, channels=1, mode=mode_number, depth=depth, image=image))
    assert stratafile.open(str(src)).load() is None  # load() refuses it (code 11)
    out = tmp_path / "out.png"
    status, _, err = run("convert", src, out)
    assert status == 0, err
    with Image.open(out) as im:
        assert im.mode == mode and im.size == (6, 1)
        got = list(im.tobytes()) if mode == "L" else [255 if p else 0 for p in np_bits(im)]
    assert got == expected


@pytest.mark.skipif(not (CORPUS / "manifest.json").is_file(), reason="corpus not present")
def test_corpus_documents_load_refuses_convert_close_to_their_previews(run, tmp_path):
    np = pytest.importorskip("numpy")
    checked = 0
    for path in sorted(CORPUS.iterdir()):
        doc = stratafile.open(str(path)) if path.suffix.lower() in (".psd", ".psb") else None
        if doc is None or doc.load() is not None or doc.stat()[0] != 11:
            continue
        out = tmp_path / (path.name + ".png")
        status, _, err = run("convert", path, out)
        assert status == 0, err
        preview = doc.get_thumbnail()
        with Image.open(out) as im:
            assert im.size == doc.get_size()
            if preview is not None and preview.size == im.size:
                # Previews are flattened over white; so is a transparent output.
                flat = im.convert("RGBA")
                flat = Image.alpha_composite(Image.new("RGBA", im.size, "white"), flat) if im.mode in ("RGBA", "LA") else im
                ours = np.asarray(flat.convert("L"), int).ravel()
                theirs = np.asarray(preview.convert("L"), int).ravel()
                # Photoshop's own previews of these tiny documents are JPEG
                # (colour subsampled) and some are a pixel late.
                closest = min(np.abs(ours - theirs).mean(), np.abs(ours[:-1] - theirs[1:]).mean())
                assert closest < 10, path.name
        checked += 1
    assert checked >= 4
