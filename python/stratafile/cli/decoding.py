"""Opening documents and decoding their composite, decimated to a size. The
depths `load()` refuses (1-bit, 32-bit, 16-bit PackBits) are read at full
depth with `load_array` and brought to 8 bits for the command's outputs."""

from __future__ import annotations

import math
from typing import Any

from PIL import Image

import stratafile

from .errors import Failure
# Kept importable from here, where they lived first.
from .opening import open_document as open_document
from .opening import reader_failure as reader_failure


# Colour channels a mode's image is made of.
_COLOR_CHANNELS = {0: 1, 1: 1, 2: 1, 3: 3, 4: 4, 7: 1, 8: 1, 9: 3}


def _to_8_bits(samples: Any, depth: int) -> Any:
    import numpy as np

    if depth == 16:
        # Rounded, not the high byte: 65535 is 255 and 32768 is 128.
        return ((samples.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if depth == 32:
        # 32-bit documents hold linear light: encode with the sRGB curve.
        v = np.clip(samples, 0.0, 1.0)
        encoded = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
        return np.rint(encoded * 255).astype(np.uint8)
    return samples


def _lab_to_rgb(lab: Any) -> Image.Image:
    from PIL import ImageCms

    image = Image.fromarray(lab, "LAB")
    transform = ImageCms.buildTransform(ImageCms.createProfile("LAB"), ImageCms.createProfile("sRGB"),
                                        "LAB", "RGB")
    converted = ImageCms.applyTransform(image, transform)
    assert converted is not None
    return converted


def load_full_depth(doc: stratafile.PSDImage, skip: int, threads: int | None) -> Image.Image | None:
    """The composite as an 8-bit image, or None when `load_array` fails too
    (then `doc.stat()` says why). Raises ImportError without numpy."""
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise ImportError("documents at this depth need numpy: pip install 'stratafile[numpy]'") from None
    info = doc.get_info()
    if info is None:
        return None
    mode, depth = info["color_mode"], info["depth"]
    count = min(_COLOR_CHANNELS.get(mode, 1), info["channels"])
    samples = doc.load_array(skip, skip, channels=range(count), threads=threads)
    if samples is None:
        return None
    if depth == 1:
        # A set bit is black; mode "1" keeps 0 for black.
        return Image.fromarray(numpy.logical_not(samples[..., 0]))
    v = _to_8_bits(samples, depth)
    if mode == 3 and count == 3:
        return Image.fromarray(v, "RGB")
    if mode == 4 and count == 4:
        return Image.fromarray(255 - v, "CMYK")  # 0 is full ink in the file
    if mode == 9 and count == 3:
        return _lab_to_rgb(v)
    return Image.fromarray(v[..., 0], "L")


NO_COMPOSITE = "no composite image saved in the document"
DEPTH_REFUSED = 11  # load()'s code for a depth it does not show


def full_depth(path: str, doc: stratafile.PSDImage, skip: int, threads: int | None) -> Image.Image | None:
    """The composite through the full-depth arrays, for depths load() refuses."""
    try:
        return load_full_depth(doc, skip, threads)
    except ImportError as e:
        raise Failure(path, str(e)) from None


def render(path: str, doc: stratafile.PSDImage, skip: int, threads: int | None,
           hide: tuple[int, ...]) -> Image.Image:
    """The layers composed, with `hide` left out."""
    kwargs = {} if threads is None else {"threads": threads}
    try:
        im = doc.render(skip, skip, hidden=hide, alpha=True, **kwargs)
    except IndexError:
        count = len(doc.get_layers())
        wrong = ", ".join(str(i) for i in hide if i >= count)
        raise Failure(path, f"--hide names layers the document does not have: {wrong}"
                            f" (its layers are 0 to {count - 1})") from None
    if im is None:
        raise reader_failure(path, doc)
    return im


def decode(path: str, doc: stratafile.PSDImage, skip: int, threads: int | None,
           hide: tuple[int, ...] = ()) -> Image.Image:
    """The composite with its transparency, one column and row in `skip + 1`,
    decoded on `threads` threads (None: the module's setting). A document
    saved without a real composite (its version info says so) has only a
    white placeholder: its layers are composed instead, as they are when
    `hide` names layers to leave out. Without layers it fails."""
    info = doc.get_info()
    im: Image.Image | None
    if hide or (info is not None and info["has_composite"] is False):
        if info is not None and info["layer_count"] == 0:
            raise Failure(path, NO_COMPOSITE if not hide else "the document has no layers to hide")
        im = render(path, doc, skip, threads, hide)
    elif threads is None:
        im = doc.load(skip, skip, alpha=True)
    else:
        im = doc.load(skip, skip, alpha=True, threads=threads)
    if im is None and doc.stat()[0] == DEPTH_REFUSED:
        im = full_depth(path, doc, skip, threads)
    if im is None:
        raise reader_failure(path, doc)
    if info is not None and info["color_mode"] == 9:
        # Lab is decoded to sRGB: a Lab profile no longer describes the pixels.
        im.info.pop("icc_profile", None)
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
                  threads: int | None = None, hide: tuple[int, ...] = ()) -> Image.Image:
    """Decode the composite; with `target`, the cheapest decimated decode
    followed by one resize to a longer side of exactly `target`."""
    doc = open_document(path)
    if target is None:
        return decode(path, doc, skip, threads, hide)
    size = doc.get_size()
    im = decode(path, doc, skip_for(size, target), threads, hide)
    want = fit_size(size, target)
    if im.size != want:
        kept = {k: v for k, v in im.info.items() if k in ("icc_profile", "dpi")}
        if im.mode in ("P", "1", "PA"):
            # Palette images resize nearest-neighbour only.
            im = im.convert("RGBA" if im.mode == "PA" else "RGB")
        im = im.resize(want, Image.Resampling.LANCZOS)
        im.info.update(kept)
    return im
