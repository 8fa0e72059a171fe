"""Every output format gives the same bytes for the same document on every
run, whatever the thread counts and --jobs: thumbnails in each format the
command writes, layer exports and conversions, on documents of the corpus
(layered, 16- and 32-bit, CMYK, masked)."""

import subprocess
import sys

import pytest

from conftest import CORPUS
from stratafile.cli.formats import writable_extensions
from PIL import Image

DOCUMENTS = ["layer_effects.psd", "4x4_16bit_rgb.psd", "masks.psd", "4x4_8bit_cmyk.psd", "32bit.psd"]
LAYERED = "layer_effects.psd"

pytestmark = pytest.mark.skipif(not (CORPUS / "manifest.json").is_file(), reason="corpus not present")


def formats():
    """One extension for each format the command writes."""
    chosen = {}
    for ext in writable_extensions():
        chosen.setdefault(Image.registered_extensions()[ext], ext)
    return sorted(chosen.values())


def stratafile(*argv, cwd):
    proc = subprocess.run([sys.executable, "-m", "stratafile.cli", *map(str, argv)], capture_output=True,
                          text=True, cwd=cwd, timeout=300)
    assert proc.returncode == 0, proc.stderr
    return proc


def contents(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


@pytest.mark.parametrize("ext", formats())
def test_thumbnails_are_the_same_bytes_on_every_run_and_jobs(tmp_path, ext):
    docs = [CORPUS / name for name in DOCUMENTS]
    outputs = []
    for run, jobs in enumerate(["1", "3", "1"]):
        out = tmp_path / f"run{run}"
        stratafile("thumbnail", "-q", "--size", "150", "--format", ext.lstrip("."), "-o", out, "-j", jobs,
                   *docs, cwd=tmp_path)
        outputs.append(contents(out))
    assert len(outputs[0]) == len(DOCUMENTS)
    assert outputs[0] == outputs[1] == outputs[2]


@pytest.mark.parametrize("ext", [".png", ".tif", ".jpg", ".webp", ".pdf"])
def test_layer_exports_and_conversions_are_the_same_bytes(tmp_path, ext):
    exports = []
    for run, jobs in enumerate(["1", "8", "1"]):
        out = tmp_path / f"layers{run}"
        stratafile("export-layers", "-q", CORPUS / LAYERED, "-o", out, "--format", ext.lstrip("."), "-j", jobs,
                   cwd=tmp_path)
        exports.append(contents(out))
    assert len(exports[0]) >= 2 and exports[0] == exports[1] == exports[2]
    converted = []
    for run in range(2):
        target = tmp_path / f"c{run}{ext}"
        stratafile("convert", "-q", CORPUS / LAYERED, target, cwd=tmp_path)
        converted.append(target.read_bytes())
    assert converted[0] == converted[1]
