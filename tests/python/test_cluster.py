"""`--scheduler`: batches on a Dask cluster of several worker processes give
the outputs, failure lines and exit status of a local run; dask stays
optional."""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

import psdwriter as w

from stratafile import cli


def gradient(columns, rows, channels=3, mode=w.RGB, rle=False, **kw):
    planes = [[bytes((x * (c + 2) * 5 + y * 3 + c * 40) % 256 for x in range(columns))
               for y in range(rows)] for c in range(channels)]
    image = w.rle_image(planes, psb=kw.get("version") == 2) if rle else w.raw_image(planes)
    return w.psd(columns=columns, rows=rows, channels=channels, mode=mode, image=image, **kw)


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c:
        yield c


@pytest.fixture
def base(tmp_path, monkeypatch):
    """Documents below tmp_path/src, and the current directory at tmp_path so
    the command is given relative names: the workers' directory is elsewhere,
    and only a client that names files from the root lets them find these."""
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    w.write(src / "rgb.psd", gradient(90, 60))
    w.write(src / "sub" / "ink.PSB", gradient(40, 70, 4, w.CMYK, rle=True, version=2))
    w.write(src / "sub" / "grey.psd", gradient(33, 33, 1, w.GRAYSCALE, rle=True))
    w.write(src / "broken.psd", gradient(50, 50)[:300])
    # A composite the reader cannot decode (compression 2 is for layers only).
    w.write(src / "deep.psd", w.psd(columns=2, rows=2, image=w.u16(2) + bytes(12)))
    (src / "notes.psd").write_text("not a document")
    if hasattr(os, "mkfifo"):
        os.mkfifo(src / "pipe.psd")
    for name in ("x", "y"):
        (tmp_path / name).mkdir()
        w.write(tmp_path / name / "same.psd", gradient(20, 10))
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(capsys, *argv):
    """(status, stdout, stderr), with the time left out of the summary line."""
    try:
        status = cli.main([str(a) for a in argv])
    except SystemExit as e:
        status = e.code
    out, err = capsys.readouterr()
    return status, out, re.sub(r"(?m)^(stratafile: .* failed) in [0-9.]+ s$", r"\1", err)


def files(directory):
    return {str(path.relative_to(directory)): path.read_bytes()
            for path in Path(directory).rglob("*") if path.is_file()}


def local_then_cluster(cluster, capsys, argv, out_dir, keep=()):
    """Run `argv` here, then on the cluster into the same place: both runs'
    (status, stdout, stderr, files written). Files named in `keep` were there
    before and stay for the second run."""
    runs = []
    for extra in ([], ["--scheduler", cluster.scheduler_address]):
        result = run(capsys, *argv, *extra)
        written = files(out_dir) if os.path.isdir(out_dir) else {}
        runs.append(result + (written,))
        for name in written:
            if name not in keep:
                os.unlink(os.path.join(out_dir, name))
    return runs


@pytest.mark.parametrize("fmt", ["png", "jpg"])
def test_thumbnail_on_a_cluster_is_a_local_run(cluster, base, capsys, fmt):
    (base / "thumbs").mkdir()
    (base / "thumbs" / f"rgb.psd.{fmt}").write_bytes(b"keep")
    argv = ["thumbnail", "src", "x/same.psd", "y/same.psd", "missing.psd", "--size", 24,
            "--out", "thumbs", "--format", fmt, "--verbose"]
    here, there = local_then_cluster(cluster, capsys, argv, "thumbs", keep=[f"rgb.psd.{fmt}"])
    assert here == there
    status, out, err, written = there
    assert status == 1
    assert sorted(written) == sorted([f"rgb.psd.{fmt}", f"same.psd.{fmt}",
                                      os.path.join("sub", f"grey.psd.{fmt}"),
                                      os.path.join("sub", f"ink.PSB.{fmt}")])
    assert written[f"rgb.psd.{fmt}"] == b"keep"
    assert out.splitlines() == [f"src/sub/grey.psd -> thumbs/sub/grey.psd.{fmt}",
                                f"src/sub/ink.PSB -> thumbs/sub/ink.PSB.{fmt}",
                                f"x/same.psd -> thumbs/same.psd.{fmt}"]
    expected = [
        "src/broken.psd: code 6: Error during buffer extraction",
        "src/deep.psd: code 5: Compression mode unknown",
        "src/notes.psd: cannot open: not a PSD/PSB document (no 8BPS signature)",
        "src/pipe.psd: skipped: not a regular file",
        f"src/rgb.psd: thumbs/rgb.psd.{fmt}: output exists (use --force to overwrite)",
        "src/sub/ink.PSB: note: no colour profile: CMYK converted to sRGB with the plain formula",
        f"y/same.psd: cannot write thumbs/same.psd.{fmt}: also the thumbnail of x/same.psd",
        "missing.psd: cannot open: no such file",
        "stratafile: 3 done, 7 failed",
    ]
    if not hasattr(os, "mkfifo"):
        expected.remove("src/pipe.psd: skipped: not a regular file")
        expected[-1] = "stratafile: 3 done, 6 failed"
    assert err.splitlines() == expected
    # The work did go to the workers.
    assert "stratafile-thumbnail" in cluster.scheduler.task_prefixes


@pytest.mark.parametrize("argv, status, err, made", [
    (["src/rgb.psd", "out/a.png"], 0, "", "a.png"),
    # SGI records the name of a file written by name.
    (["src/rgb.psd", "out/a.sgi"], 0, "", "a.sgi"),
    (["--max-size", 25, "src/sub/ink.PSB", "out/a.tif"], 0, "", "a.tif"),
    (["--skip", 1, "src/sub/grey.psd", "out/a.webp", "--quiet"], 0, "", "a.webp"),
    (["src/broken.psd", "out/a.png"], 1,
     "src/broken.psd: code 6: Error during buffer extraction", None),
    (["src/deep.psd", "out/a.png"], 1, "src/deep.psd: code 5: Compression mode unknown",
     None),
    (["missing.psd", "out/a.png"], 1, "missing.psd: cannot open: no such file", None),
    (["src/rgb.psd", "out/kept.png"], 1,
     "out/kept.png: output exists (use --force to overwrite)", None),
    (["src/rgb.psd", "nowhere/a.png"], 1, "nowhere/a.png: cannot write: no such directory", None),
], ids=lambda a: "-".join(map(str, a)) if isinstance(a, list) else None)
def test_convert_on_a_cluster_is_a_local_run(cluster, base, capsys, argv, status, err, made):
    (base / "out").mkdir()
    (base / "out" / "kept.png").write_bytes(b"keep")
    here, there = local_then_cluster(cluster, capsys, ["convert", *argv], "out",
                                     keep=["kept.png"])
    assert here == there
    assert there[0] == status and there[2] == (err and err + "\n")
    assert sorted(there[3]) == sorted(["kept.png"] + ([made] if made else []))
    if made and "--quiet" not in argv:
        assert there[1].startswith(f"out/{made}: ")
    assert "stratafile-convert" in cluster.scheduler.task_prefixes


def test_embedded_srgb_profile_is_the_same_in_every_process():
    # Made by the colour engine with the time in its header; a second apart,
    # two processes must still embed the same bytes.
    code = "from stratafile.cli.color import srgb_profile; print(srgb_profile().hex())"
    profiles = []
    for _ in range(2):
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=60, check=True)
        profiles.append(proc.stdout)
        time.sleep(1.1)
    assert profiles[0] == profiles[1] and len(profiles[0]) > 200


def test_cluster_failures_are_per_item(cluster):
    """A chunk that fails as a whole, as when its worker is lost, is run again
    item by item: only the item at fault fails."""
    import distributed

    from stratafile.batch.cluster import ClusterPool
    from stratafile.batch.items import chunk_size

    here = os.getpid()

    class Flaky:
        # Made here, so it travels by value. On a worker, `skipped` fails
        # outside the per-item handling, as a lost worker fails a whole task.
        def __init__(self, path):
            self.path = path

        @property
        def skipped(self):
            if self.path == "bad" and os.getpid() != here:
                raise RuntimeError("worker lost")
            return None

    def work(item, threads):
        return (item.path.upper(), threads)

    items = [Flaky(f"doc{i}") for i in range(40)]
    items.insert(17, Flaky("bad"))
    assert chunk_size(len(items), 3) > 1  # else there is nothing to split
    with distributed.Client(cluster.scheduler_address, set_as_default=False) as client:
        pool = ClusterPool(client, threads=1)
        outcomes = [fut.result(timeout=120) for fut in pool.map(work, items)]
        pool.close()
    assert [o.path for o in outcomes] == [i.path for i in items]
    assert [(o.path, str(o.failure)) for o in outcomes if o.failure] == [
        ("bad", "bad: RuntimeError: worker lost")]
    assert all(o.value == (o.path.upper(), 1) for o in outcomes if o.path != "bad")


def test_scheduler_usage_errors(base, capsys, monkeypatch):
    dask = pytest.importorskip("dask")
    with dask.config.set({"distributed.comm.timeouts.connect": "1s"}):
        # Nothing listens on the discard port.
        for argv in (["thumbnail", "src", "-s", 8, "-o", "t", "--scheduler", "tcp://127.0.0.1:9"],
                     ["convert", "src/rgb.psd", "a.png", "--scheduler", "tcp://127.0.0.1:9"]):
            status, out, err = run(capsys, *argv)
            assert (status, out) == (2, ""), argv
            assert "cannot reach the scheduler at tcp://127.0.0.1:9" in err, argv
    status, _, err = run(capsys, "thumbnail", "src", "-s", 8, "-o", "t", "-j", 2,
                         "--scheduler", "tcp://127.0.0.1:9")
    assert status == 2 and "--jobs" in err
    monkeypatch.setitem(sys.modules, "distributed", None)  # as if not installed
    for argv in (["thumbnail", "src", "-s", 8, "-o", "t", "--scheduler", "tcp://h:8786"],
                 ["convert", "src/rgb.psd", "a.png", "--scheduler", "tcp://h:8786"]):
        status, out, err = run(capsys, *argv)
        assert (status, out) == (2, "")
        assert "pip install 'stratafile[dask]'" in err
    assert sorted(os.listdir(base)) == ["src", "x", "y"]


def test_command_works_without_dask(base):
    code = """if True:
        import sys
        sys.modules["dask"] = sys.modules["distributed"] = None  # any import fails
        from stratafile import cli
        assert cli.main(["thumbnail", "src/rgb.psd", "-s", "8", "-o", "t", "-q"]) == 0
        assert cli.main(["convert", "src/rgb.psd", "c.png", "-q"]) == 0
        assert cli.main(["info", "src/rgb.psd"]) == 0
    """
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert (base / "t" / "rgb.psd.png").is_file() and (base / "c.png").is_file()


@pytest.mark.parametrize("kw, message", [
    (dict(size=0), "size must be at least 1"),
    (dict(compress_level=10), "compress_level must be 0 to 9"),
    (dict(compress_level=True), "compress_level must be 0 to 9"),
    (dict(fmt="zz"), "unknown output format"),
])
def test_thumbnail_collection_refuses_before_the_cluster(tmp_path, kw, message):
    from stratafile.thumbnails import thumbnail_collection

    # No client: the arguments are checked before it is used.
    with pytest.raises(ValueError, match=message):
        thumbnail_collection(None, [], str(tmp_path / "out"), **kw)
    assert not (tmp_path / "out").exists()


def test_thumbnail_collection_keeps_its_first_import_path():
    # README named stratafile.cli.distributed before stratafile.thumbnails.
    from stratafile import thumbnails
    from stratafile.cli import distributed as first

    assert (first.thumbnail_collection, first.Thumbnail) == (thumbnails.thumbnail_collection,
                                                             thumbnails.Thumbnail)
