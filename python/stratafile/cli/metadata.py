"""What the command reads of a document's resolution and colour profile for
its reports and outputs, without Pillow's colour machinery until a profile
is there to describe."""

from __future__ import annotations

import io
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from PIL import Image

# Below this a stored resolution is a raw value no real document has (such
# as 1 read as 16.16 fixed point); it is not written.
MIN_REAL_PPI = 1.0


def profile_description(data: bytes) -> str | None:
    from PIL import ImageCms

    try:
        text = ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(data)))
    except Exception:
        return None
    return text.strip() or None


def real_dpi(im: Image.Image) -> tuple[float, float] | None:
    dpi = im.info.get("dpi")
    if not dpi or min(dpi) < MIN_REAL_PPI:
        return None
    return (float(dpi[0]), float(dpi[1]))
