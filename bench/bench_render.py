"""Layer rendering benchmark: stratafile's `render()` on every core against
psd-tools' `composite(force=True)`, on one large layered document.

    python bench/bench_render.py [--quick] [--runs N] [--dir DIR]

Writes a 4000x3000 layered RGB document (2000x1500 with --quick) from the
layer export benchmark's pieces: 25 photo-like layers of many sizes with soft
transparency, PackBits as Photoshop writes them, here with blend modes
(multiply, screen, overlay, darken, lighten, difference), opacities, a layer
mask and an isolated group at reduced opacity. Then times

- stratafile: open, `render(threads=0)`; median of the runs after a warm-up;
- psd-tools: open, `composite(force=True)`; median of 2 (one warm-up first).

Ratio: psd-tools' time over stratafile's; above 1, stratafile is faster. The
mean difference between the two renders is printed as a rough check, not
asserted: the two may blend some modes differently.
"""

from __future__ import annotations

import argparse
import os
import shutil
import struct
import sys
import tempfile
import time
import warnings

import numpy as np

import stratafile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_layers import channel_data, layer_boxes, median_time, soft_alpha  # noqa: E402
from make_documents import picture  # noqa: E402

warnings.filterwarnings("ignore")
CORES = os.cpu_count() or 1

# (blend key, opacity) of the layers in turn, the canvas first.
STYLES = [(b"norm", 255), (b"mul ", 255), (b"scrn", 200), (b"over", 255), (b"norm", 128),
          (b"dark", 255), (b"lite", 230), (b"diff", 160)]
MASKED = 5  # this layer gets a layer mask: a ramp across its box
GROUP = range(13, 19)  # these layers sit in a group of normal blending at 80%


# ---------------------------------------------------------------- document


def pascal_name(name: str) -> bytes:
    raw = name.encode()
    out = bytes([len(raw)]) + raw
    return out + bytes(-len(out) % 4)


def unicode_block(name: str) -> bytes:
    units = name.encode("utf-16-be")
    return b"8BIMluni" + struct.pack(">II", len(units) + 4, len(units) // 2) + units


def record(box, channels, blend: bytes, opacity: int, name: str, mask: bytes = b"",
           blocks: bytes = b"") -> bytes:
    """A layer record; `channels` holds (id, encoded data) pairs."""
    top, left, bottom, right = box
    extra = struct.pack(">I", len(mask)) + mask + struct.pack(">I", 0) + pascal_name(name)
    extra += unicode_block(name) + blocks
    rec = struct.pack(">iiiiH", top, left, bottom, right, len(channels))
    for cid, enc in channels:
        rec += struct.pack(">hI", cid, len(enc))
    return rec + b"8BIM" + blend + bytes([opacity, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra


def divider(kind: int, name: str, blend: bytes = b"norm", opacity: int = 255) -> tuple[bytes, list[bytes]]:
    """A group's opening (kind 1) or closing (kind 3) record: no pixels, a
    section divider block."""
    data = struct.pack(">I", kind) + (b"8BIM" + blend if kind != 3 else b"")
    block = b"8BIMlsct" + struct.pack(">I", len(data)) + data
    empty = [struct.pack(">H", 0)] * 4
    return record((0, 0, 0, 0), list(zip((-1, 0, 1, 2), empty)), blend, opacity, name, blocks=block), empty


def write_styled(path: str, width: int, height: int) -> int:
    """The layered RGB document; returns its record count."""
    full = picture(width, height, seed=3)
    records, data = [], []

    def add(rec_and_data):
        rec, encoded = rec_and_data
        records.append(rec)
        data.extend(encoded)

    for i, (top, left, bottom, right) in enumerate(layer_boxes(width, height)):
        h, w = bottom - top, right - left
        if i == GROUP.start:
            add(divider(3, "</Group>"))
        src = picture(w, h, seed=11 + i, noise=0.3) if i else full
        # The canvas is opaque, so the document is; the others fade out.
        alpha = soft_alpha(h, w) if i else np.ones((h, w), np.float32)
        planes = [(np.clip(src[c] * (0.6 + 0.1 * ((i + c) % 5)), 0, 1) * 255 + 0.5).astype(np.uint8)
                  for c in range(3)]
        planes.insert(0, (alpha * 255 + 0.5).astype(np.uint8))
        channels = list(zip((-1, 0, 1, 2), (channel_data(p, 8) for p in planes)))
        mask = b""
        if i == MASKED:
            ramp = np.broadcast_to(np.linspace(0, 255, w).astype(np.uint8), (h, w))
            channels.append((-2, channel_data(np.ascontiguousarray(ramp), 8)))
            mask = struct.pack(">iiiiBB", top, left, bottom, right, 0, 0) + bytes(2)
        blend, opacity = STYLES[i % len(STYLES)]
        add((record((top, left, bottom, right), channels, blend, opacity, f"Layer {i}", mask),
             [enc for _, enc in channels]))
        if i == GROUP.stop - 1:
            add(divider(1, "Group", b"norm", 204))
    info = struct.pack(">h", len(records)) + b"".join(records) + b"".join(data)
    info += bytes(len(info) % 2)
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    # The stored composite plays no part in either render.
    composite = (full * 255 + 0.5).astype(np.uint8)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3)
    with open(path + ".part", "wb") as fh:
        fh.write(header + struct.pack(">II", 0, 0) + struct.pack(">I", len(section)) + section)
        fh.write(struct.pack(">H", 0) + composite.tobytes())
    os.replace(path + ".part", path)
    return len(records)


# ---------------------------------------------------------------- jobs


def sf_render(path: str):
    image = stratafile.open(path).render(threads=0)
    if image is None:
        raise SystemExit(f"render() failed: {stratafile.open(path).stat()}")
    return image


def pt_render(path: str):
    from psd_tools import PSDImage

    return PSDImage.open(path).composite(force=True)


def mean_difference(ours, theirs) -> tuple[float, float]:
    """Mean absolute difference of the colour flattened over white, and of
    the alpha, in 0..255."""
    a = np.asarray(ours.convert("RGBA"), dtype=np.float32)
    b = np.asarray(theirs.convert("RGBA"), dtype=np.float32)

    def flat(x):
        return x[..., :3] * (x[..., 3:] / 255) + 255 * (1 - x[..., 3:] / 255)

    return float(np.abs(flat(a) - flat(b)).mean()), float(np.abs(a[..., 3] - b[..., 3]).mean())


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a smaller document")
    ap.add_argument("--runs", type=int, default=5, help="stratafile runs (psd-tools: 2)")
    ap.add_argument("--dir", default=None, help="where the document goes (default: a temporary folder)")
    args = ap.parse_args(argv)
    width, height = (2000, 1500) if args.quick else (4000, 3000)
    workdir = args.dir or tempfile.mkdtemp(prefix="stratafile-render-")
    os.makedirs(workdir, exist_ok=True)
    path = os.path.join(workdir, f"styled_{width}x{height}.psd")
    if not os.path.exists(path):
        t = time.perf_counter()
        count = write_styled(path, width, height)
        print(f"wrote {os.path.basename(path)}: {count} records, {os.path.getsize(path) / 1e6:.0f} MB"
              f" in {time.perf_counter() - t:.1f} s")
    if not hasattr(stratafile.open(path), "render"):
        raise SystemExit("this build of stratafile has no render()")
    ours, theirs = sf_render(path), pt_render(path)
    colour, alpha = mean_difference(ours, theirs)
    notes = stratafile.open(path)
    notes.render(threads=0)
    print(f"{CORES} cores; render {ours.mode} {ours.size[0]}x{ours.size[1]}, psd-tools {theirs.mode}; "
          f"mean difference: colour {colour:.2f}, alpha {alpha:.2f} (0..255); "
          f"{len(notes.render_notes())} render notes")
    sf = median_time(lambda: sf_render(path), args.runs)
    pt = median_time(lambda: pt_render(path), 2)
    print(f"render: stratafile {sf * 1e3:.0f} ms (median of {args.runs}), psd-tools composite(force=True) "
          f"{pt * 1e3:.0f} ms (median of 2): {pt / sf:.1f}x")
    if args.dir is None:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
