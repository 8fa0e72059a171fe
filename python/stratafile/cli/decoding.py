"""Opening documents and decoding their composite, decimated to a size."""

from __future__ import annotations

import math

from PIL import Image

import stratafile

from .errors import Failure


def open_failure_reason(path: str) -> str:
    """Why `stratafile.open` refused a file, found by looking at it ourselves."""
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except FileNotFoundError:
        return "no such file"
    except IsADirectoryError:
        return "is a directory"
    except PermissionError:
        return "permission denied"
    except OSError as e:
        return e.strerror or str(e)
    if head != b"8BPS":
        return "not a PSD/PSB document (no 8BPS signature)"
    return "not a readable PSD/PSB document (damaged or unsupported header or sections)"


def open_document(path: str) -> stratafile.PSDImage:
    doc = stratafile.open(path)
    if doc is None:
        raise Failure(path, "cannot open: " + open_failure_reason(path))
    return doc


def reader_failure(path: str, doc: stratafile.PSDImage) -> Failure:
    code, description = doc.stat()
    return Failure(path, description, code)


def decode(path: str, doc: stratafile.PSDImage, skip: int, threads: int | None) -> Image.Image:
    """The composite, one column and row in `skip + 1`, decoded on `threads`
    threads (None: the module's setting)."""
    if threads is None:
        im = doc.load(skip, skip)
    else:
        im = doc.load(skip, skip, threads=threads)
    if im is None:
        raise reader_failure(path, doc)
    return im


def skip_for(size: tuple[int, int], target: int) -> int:
    """The largest skip whose decimated image still has a longer side of at
    least `target` (0 when the image is no larger than that)."""
    longest = max(size)
    if longest <= target:
        return 0
    # Taking one pixel in `step` gives ceil(longest / step) pixels.
    step = max(1, longest // target)
    while step < longest and math.ceil(longest / (step + 1)) >= target:
        step += 1
    return step - 1


def fit_size(size: tuple[int, int], target: int) -> tuple[int, int]:
    """`size` scaled so its longer side is `target`, keeping the aspect ratio.
    Never enlarges."""
    w, h = size
    longest = max(w, h)
    if longest <= target:
        return size
    return (max(1, round(w * target / longest)), max(1, round(h * target / longest)))


def decode_fitted(path: str, target: int | None, skip: int = 0,
                  threads: int | None = None) -> Image.Image:
    """Decode the composite; with `target`, the cheapest decimated decode
    followed by one resize to a longer side of exactly `target`."""
    doc = open_document(path)
    if target is None:
        return decode(path, doc, skip, threads)
    size = doc.get_size()
    im = decode(path, doc, skip_for(size, target), threads)
    want = fit_size(size, target)
    if im.size != want:
        if im.mode in ("P", "1"):
            # Palette images resize nearest-neighbour only.
            im = im.convert("RGB")
        im = im.resize(want, Image.Resampling.LANCZOS)
    return im
