"""What the command spends besides decoding: the numerical libraries' thread
pools held to one thread in its processes, colour transforms built once per
profile, only the modules the command in hand needs, and idle threads that
sleep."""

import io
import json
import os
import subprocess
import sys
import threading
import time
from collections import OrderedDict

import pytest
from PIL import Image, ImageCms, features

import psdwriter as w
from stratafile.cli import transforms
from stratafile.cli.color import to_srgb
from stratafile.cli.thread_limits import THREAD_LIMITS

ICC_PROFILE = 1039


def rgb_document(size=8, resources=()):
    planes = [[bytes((x * 9 + y * 5 + k * 40) & 0xFF for x in range(size)) for y in range(size)]
              for k in range(3)]
    return w.psd(columns=size, rows=size, resources=list(resources), image=w.raw_image(planes))


def bitmap_document():
    # 1-bit: once read through load_array and numpy; now the core brings it to 8 bits.
    return w.psd(columns=3, rows=1, channels=1, depth=1, mode=w.BITMAP,
                 image=w.raw_image([[[1, 0, 1]]], depth=1))


def python(code, *args, env=None):
    proc = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                          text=True, env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc


# Runs the command with its per-document step spied on: each document's
# record says which process ran it, the thread limits it saw and whether
# numpy was imported there; the last line, the limits once the command is over.
SPY = r"""
import json, os, sys
from stratafile import cli
from stratafile.cli.commands import convert, thumbnail
from stratafile.cli.thread_limits import THREAD_LIMITS

records, argv = sys.argv[1], sys.argv[2:]

def spied(real, name_of):
    def step(*args, **kwargs):
        result = real(*args, **kwargs)
        record = {"pid": os.getpid(), "numpy": "numpy" in sys.modules,
                  "env": {name: os.environ.get(name) for name in THREAD_LIMITS}}
        with open(os.path.join(records, os.path.basename(name_of(args)) + ".json"), "w") as f:
            json.dump(record, f)
        return result
    return step

thumbnail.render_thumbnail = spied(thumbnail.render_thumbnail, lambda args: args[0].path)
convert.decode_fitted = spied(convert.decode_fitted, lambda args: args[0])
status = cli.main(argv)
print(json.dumps({"pid": os.getpid(), "status": status,
                  "after": {name: os.environ.get(name) for name in THREAD_LIMITS}}))
"""


def spy_run(tmp_path, argv, user_env):
    env = {k: v for k, v in os.environ.items() if k not in THREAD_LIMITS}
    env.update(user_env)
    records = tmp_path / "records"
    records.mkdir()
    proc = python(SPY, records, *argv, env=env)
    summary = json.loads(proc.stdout.strip().splitlines()[-1])
    seen = {p.stem: json.loads(p.read_text()) for p in records.iterdir()}
    return summary, seen


@pytest.mark.parametrize("user_env", [{}, {"OMP_NUM_THREADS": "3", "OPENBLAS_NUM_THREADS": ""}],
                         ids=["unset", "user-set"])
def test_thread_limits_reach_every_worker_unless_the_user_set_them(tmp_path, make, user_env):
    folder = tmp_path / "in"
    folder.mkdir()
    for i in range(4):
        w.write(folder / f"a{i}.psd", rgb_document())
    w.write(folder / "z.psd", bitmap_document())  # last, so each worker meets it after the others
    summary, seen = spy_run(tmp_path, ["thumbnail", folder, "-s", "4", "-o", tmp_path / "out",
                                       "-j", "2", "-q"], user_env)
    assert summary["status"] == 0
    assert sorted(seen) == ["a0.psd", "a1.psd", "a2.psd", "a3.psd", "z.psd"]
    expected = {name: user_env.get(name, "1") for name in THREAD_LIMITS}
    for record in seen.values():
        assert record["pid"] != summary["pid"], "the documents ran in forked workers"
        assert record["env"] == expected
    # Every depth comes from the core now, the 1-bit document's too.
    assert not any(record["numpy"] for record in seen.values()), "numpy imported by the command"
    # The command's own process gets its environment back.
    assert summary["after"] == {name: user_env.get(name) for name in THREAD_LIMITS}


@pytest.mark.parametrize("user_env", [{}, {"MKL_NUM_THREADS": "2"}], ids=["unset", "user-set"])
def test_thread_limits_hold_for_a_conversion_in_the_commands_process(tmp_path, make, user_env):
    doc = make(bitmap_document(), "bits.psd")
    summary, seen = spy_run(tmp_path, ["convert", doc, tmp_path / "bits.png", "-q"], user_env)
    assert summary["status"] == 0
    record = seen["bits.psd"]
    assert record["pid"] == summary["pid"] and not record["numpy"]
    assert record["env"] == {name: user_env.get(name, "1") for name in THREAD_LIMITS}
    assert summary["after"] == {name: user_env.get(name) for name in THREAD_LIMITS}


def test_importing_the_package_changes_no_environment():
    env = {k: v for k, v in os.environ.items() if k not in THREAD_LIMITS}
    proc = python("import os, stratafile, stratafile.cli, stratafile.thumbnails\n"
                  "from stratafile.cli.thread_limits import THREAD_LIMITS\n"
                  "print(sorted(n for n in THREAD_LIMITS if n in os.environ))", env=env)
    assert proc.stdout.strip() == "[]"


# --------------------------------------------------------------- transforms


@pytest.fixture
def counted_builds(monkeypatch):
    """A fresh transform cache; the list of (profile, mode) built."""
    monkeypatch.setattr(transforms, "_kept", OrderedDict())
    built = []
    real = transforms._build

    def build(profile, mode):
        built.append((profile, mode))
        time.sleep(0.01)  # so threads asking at once would overlap
        return real(profile, mode)

    monkeypatch.setattr(transforms, "_build", build)
    return built


def test_a_transform_is_built_once_per_profile_and_mode(counted_builds):
    first = transforms.srgb_profile()
    second = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    assert first != second  # the same colours, other bytes: a profile of its own
    broken = b"not a profile" * 10
    picture = Image.linear_gradient("L").resize((16, 16)).convert("RGB")
    notes = []
    for _ in range(3):
        for profile, mode in [(first, "RGB"), (second, "RGB"), (first, "RGBA"), (broken, "RGB")]:
            im = picture.convert(mode)
            im.info["icc_profile"] = profile
            out = to_srgb(im, notes.append)
            assert out.mode == ("RGBA" if mode == "RGBA" else "RGB")
    # RGBA is converted as its RGB: one transform for both.
    assert sorted(counted_builds) == sorted([(first, "RGB"), (second, "RGB"), (broken, "RGB")])
    assert notes == ["colour profile unusable: converted to sRGB with the plain formula"] * 3
    # What the kept transform gives is what building one for the image gives.
    im = picture.copy()
    im.info["icc_profile"] = second
    expected = ImageCms.profileToProfile(picture, ImageCms.ImageCmsProfile(io.BytesIO(second)),
                                         ImageCms.ImageCmsProfile(io.BytesIO(first)), outputMode="RGB")
    assert to_srgb(im, notes.append).tobytes() == expected.tobytes()


def test_threads_meeting_a_new_profile_at_once_build_it_once(counted_builds):
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    start = threading.Barrier(8)
    results = []

    def convert():
        im = Image.new("RGB", (4, 4), (200, 10, 30))
        im.info["icc_profile"] = profile
        start.wait()
        results.append(to_srgb(im, lambda text: None).tobytes())

    threads = [threading.Thread(target=convert) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(counted_builds) == 1
    assert len(results) == 8 and len(set(results)) == 1


def test_kept_transforms_are_bounded(counted_builds):
    picture = Image.new("RGB", (2, 2))
    base = bytearray(transforms.srgb_profile())
    for i in range(transforms.KEPT + 5):
        base[24] = i  # the year in the header: other bytes, still a sound profile
        picture.info["icc_profile"] = bytes(base)
        to_srgb(picture, lambda text: None)
    assert len(transforms._kept) == transforms.KEPT
    # The oldest was dropped: asking again builds it again.
    base[24] = 0
    picture.info["icc_profile"] = bytes(base)
    to_srgb(picture, lambda text: None)
    assert len(counted_builds) == transforms.KEPT + 6


# --------------------------------------------------------------- imports


# Runs the command in this process, then lists the modules it imported.
MODULES_AFTER = r"""
import json, sys
from stratafile import cli
status = cli.main(sys.argv[1:])
print(json.dumps([status, sorted(m for m in sys.modules if m.split(".")[0] in ("PIL", "numpy"))]))
"""


def modules_after(*argv):
    proc = python(MODULES_AFTER, *argv)
    status, modules = json.loads(proc.stdout.strip().splitlines()[-1])
    assert status == 0
    return modules


def test_info_needs_no_pillow_until_a_profile_is_described(make):
    plain = make(rgb_document(), "plain.psd")
    assert modules_after("info", plain) == []
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    profiled = make(rgb_document(resources=[w.resource_block(ICC_PROFILE, profile)]), "icc.psd")
    modules = modules_after("info", profiled)
    assert "PIL.ImageCms" in modules
    assert not [m for m in modules if m.endswith("ImagePlugin") or m.startswith("numpy")]


@pytest.mark.parametrize("fmt, plugins", [("png", []), ("jpg", ["PIL.JpegImagePlugin"]),
                                          ("webp", ["PIL.WebPImagePlugin"])])
def test_thumbnail_imports_only_the_writer_it_needs(make, tmp_path, fmt, plugins):
    if fmt == "webp" and not features.check("webp"):
        pytest.skip("Pillow built without WebP")
    doc = make(rgb_document(), "one.psd")
    modules = modules_after("thumbnail", doc, "-s", "4", "-o", tmp_path / "out", "--format", fmt, "-q")
    # Pillow imports a handful of common plugins whenever it saves with a
    # format named; never the rest, as initialising every plugin would.
    common = {"PIL.BmpImagePlugin", "PIL.GifImagePlugin", "PIL.JpegImagePlugin", "PIL.PpmImagePlugin",
              "PIL.PngImagePlugin"}
    imported = {m for m in modules if m.endswith("ImagePlugin")}
    assert set(plugins) <= imported
    assert imported - common - set(plugins) == set(), "plugins initialised that the format does not need"
    if fmt == "png":
        assert imported == set()
    assert not [m for m in modules if m.startswith("numpy")]
    assert (tmp_path / "out" / f"one.psd.{fmt}").is_file()


# --------------------------------------------------------------- idle threads


def test_idle_decode_and_encode_threads_sleep(sf, make):
    """After loads and PNG writes on many threads, the pool's threads wait
    without using the processor: a pool that spun would use several times
    the idle time."""
    size = 1024
    planes = [[bytes((x * 3 + k) & 0xFF for x in range(size))] * size for k in range(3)]
    doc = sf.open(str(make(w.psd(columns=size, rows=size, image=w.rle_image(planes)))))
    im = None
    for _ in range(3):
        im = doc.load(threads=8)
        assert im is not None
        sf.save_png(im, io.BytesIO(), compress_level=1, threads=8)
    idle = 0.5
    cpu = time.process_time()
    time.sleep(idle)
    used = time.process_time() - cpu
    assert used < 0.1, f"{used:.2f} s of CPU while idle for {idle} s"
