"""Colour transforms to sRGB, kept for the process: the documents of a batch
share a handful of profiles, and building a transform takes longer than
converting a thumbnail with it. One is built per profile and image mode."""

from __future__ import annotations

import functools
import io
import struct
import threading
from collections import OrderedDict

from PIL import Image, ImageCms

# Transforms kept, the least recently used dropped first: a profile can be a
# few megabytes, and a batch rarely meets more than a few.
KEPT = 16

_lock = threading.Lock()
# (profile bytes, mode) -> the transform, or None for a profile that fails.
_kept: OrderedDict[tuple[bytes, str], ImageCms.ImageCmsTransform | None] = OrderedDict()


@functools.cache
def srgb_profile() -> bytes:
    data = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
    # The header records when the profile was made: a fixed date keeps
    # outputs the same from one run, process or machine to the next.
    data[24:36] = struct.pack(">6H", 2000, 1, 1, 0, 0, 0)
    return bytes(data)


@functools.cache
def _srgb_target() -> ImageCms.ImageCmsProfile:
    return ImageCms.ImageCmsProfile(io.BytesIO(srgb_profile()))


def to_srgb_transform(profile: bytes, mode: str) -> ImageCms.ImageCmsTransform | None:
    """The transform from `profile` for images of `mode` to sRGB ("RGB"), as
    ImageCms.profileToProfile builds it; None when the profile is unusable."""
    key = (profile, mode)
    # Built under the lock, so that threads meeting a new profile at once
    # build it once; the lookups of the others wait only that long.
    with _lock:
        if key in _kept:
            _kept.move_to_end(key)
            return _kept[key]
        transform = _build(profile, mode)
        _kept[key] = transform
        if len(_kept) > KEPT:
            _kept.popitem(last=False)
        return transform


def _build(profile: bytes, mode: str) -> ImageCms.ImageCmsTransform | None:
    try:
        return ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(profile)), _srgb_target(),
                                       mode, "RGB")
    except (ImageCms.PyCMSError, OSError, ValueError):
        return None


def convert_to_srgb(im: Image.Image, profile: bytes) -> Image.Image | None:
    """`im` converted through `profile` to sRGB, or None when the profile
    does not serve."""
    transform = to_srgb_transform(profile, im.mode)
    if transform is None:
        return None
    try:
        converted = ImageCms.applyTransform(im, transform)
    except (ImageCms.PyCMSError, OSError, ValueError):
        return None
    return converted
