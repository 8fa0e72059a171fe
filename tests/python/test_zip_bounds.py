"""ZIP layer channels whose stream inflates to more than the layer declares:
a stream with megabytes of output past the layer's rows, and a bomb of a few
kilobytes in a layer that claims gigabytes. Neither may allocate past the
declared size: each case runs in its own process, which reports its peak
resident memory."""

import json
import subprocess
import sys
import zlib

import pytest

import psdwriter as w

# Far below what either stream would make, far above what a 4 x 4 layer needs.
PEAK_GROWTH = 48 << 20

WORKER = r"""
import json, resource, sys
from PIL import Image
import stratafile
Image.MAX_IMAGE_PIXELS = None
doc = stratafile.open(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
out = {}
layer = doc.load_layer(0)
out["layer"] = None if layer is None else layer.tobytes().hex()
out["layer_stat"] = list(doc.stat())
array = doc.load_layer_array(0)
out["array"] = None if array is None else array.tobytes().hex()
rendered = doc.render()
out["render"] = None if rendered is None else rendered.tobytes().hex()
out["growth"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before
print(json.dumps(out))
"""


def zip_layer(stream: bytes, compression: int, columns: int, rows: int) -> bytes:
    """A gray layer of one ZIP channel holding `stream`, on a 4 x 4 canvas."""
    record, data = w.layer({0: w.u16(compression) + stream}, bottom=rows, right=columns)
    return w.psd(columns=4, rows=4, channels=1, mode=w.GRAYSCALE, layers=w.layered([(record, data)]),
                 image=w.raw_image([[[0] * 4] * 4]))


def run(path) -> dict:
    proc = subprocess.run([sys.executable, "-c", WORKER, str(path)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


@pytest.mark.parametrize("compression", [w.ZIP, w.ZIP_PREDICTION], ids=["zip", "prediction"])
def test_stream_with_more_output_than_the_layer(make, compression):
    rows = bytes(range(16)) if compression == w.ZIP else bytes([0, 1, 1, 1] * 4)
    # 64 MB of output after the layer's 16 bytes.
    stream = zlib.compress(rows + bytes(64 << 20), 9)
    assert len(stream) < 100_000
    result = run(make(zip_layer(stream, compression, 4, 4)))
    want = bytes(range(16)) if compression == w.ZIP else bytes([0, 1, 2, 3] * 4)
    assert result["layer_stat"] == [0, "No error"]
    # Both give gray, then the layer's transparency (opaque: it has none).
    for loaded in (result["array"], result["layer"]):
        assert bytes.fromhex(loaded) == bytes(b for v in want for b in (v, 255))
    assert result["render"] is not None
    assert result["growth"] < PEAK_GROWTH


@pytest.mark.parametrize("compression", [w.ZIP, w.ZIP_PREDICTION], ids=["zip", "prediction"])
def test_bomb_claiming_gigabytes(make, compression):
    # A few kilobytes that inflate to 4 MB, in a layer of 60,000 x 40,000 (2.4 GB).
    stream = zlib.compress(bytes(4 << 20), 9)
    assert len(stream) < 8192
    result = run(make(zip_layer(stream, compression, 60_000, 40_000)))
    assert result["layer"] is None and result["array"] is None
    assert result["layer_stat"] == [6, "Error during data extraction"]
    assert result["growth"] < PEAK_GROWTH


def test_bomb_that_could_back_its_rows_but_stops_short(make):
    # 2 MB of stream could give the 1.6 GB the layer claims, but gives 400 MB:
    # the rows are allocated as the layer declares them, no more, and fail.
    stream = zlib.compress(bytes(400 << 20), 9)
    result = run(make(zip_layer(stream, w.ZIP, 40_000, 40_000)))
    assert result["layer"] is None and result["array"] is None
    assert result["layer_stat"] == [6, "Error during data extraction"]
