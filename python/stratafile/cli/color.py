"""Colour for outputs: transparency kept where the format holds it, colour
converted through the document's own profile, and the profile and resolution
written where the format can hold them."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from PIL import Image

from .formats import _accepts, fit_mode
from .metadata import real_dpi
from .transforms import convert_to_srgb
from .transforms import srgb_profile as srgb_profile

# Formats whose files keep a transparency band; others get the image as
# Photoshop flattens it, over white.
ALPHA_FORMATS = frozenset({"PNG", "WEBP", "TIFF", "GIF"})
_ALPHA_BASE = {"RGBA": "RGB", "LA": "L"}
# Modes whose pixels a profile of the same colour space still describes.
_SPACE = {"RGB": "RGB", "RGBA": "RGB", "L": "L", "LA": "L", "CMYK": "CMYK"}

Note = Callable[[str], None]


def _split_alpha(im: Image.Image) -> tuple[Image.Image, Image.Image | None]:
    if im.mode == "PA" or im.mode == "P" and "transparency" in im.info:
        im = im.convert("RGBA")
    elif im.mode == "P":
        im = im.convert("RGB")
    if im.mode in _ALPHA_BASE:
        return im.convert(_ALPHA_BASE[im.mode]), im.getchannel("A")
    return im, None


def to_srgb(im: Image.Image, note: Note) -> Image.Image:
    """The image in sRGB ("RGB", or "RGBA" with its alpha), converted through
    its own profile; without a usable one, by the plain formula, said in a note
    when that changes the colour space."""
    profile = im.info.get("icc_profile")
    dpi = im.info.get("dpi")
    color, alpha = _split_alpha(im)
    converted: Image.Image | None = None
    if profile and color.mode in ("RGB", "L", "CMYK", "LAB"):
        converted = convert_to_srgb(color, bytes(profile))
        if converted is None:
            note("colour profile unusable: converted to sRGB with the plain formula")
    elif color.mode == "CMYK":
        note("no colour profile: CMYK converted to sRGB with the plain formula")
    if converted is None:
        converted = color.convert("RGB")
    if alpha is not None:
        converted.putalpha(alpha)
    converted.info = {"icc_profile": srgb_profile()}
    if dpi:
        converted.info["dpi"] = dpi
    return converted


def flatten(im: Image.Image) -> Image.Image:
    """The image over white, as Photoshop shows a transparent composite."""
    color, alpha = _split_alpha(im)
    if alpha is None:
        return im
    background = Image.new(color.mode, color.size, 255 if color.mode == "L" else (255, 255, 255))
    background.paste(color, mask=alpha)
    background.info = {k: v for k, v in im.info.items() if k in ("icc_profile", "dpi")}
    return background


def prepare(im: Image.Image, fmt: str, srgb: bool, note: Note) -> Image.Image:
    """The image as the format will store it, with only a profile that still
    describes its pixels in its info."""
    if srgb:
        im = to_srgb(im, note)
    if im.mode in ("RGBA", "LA", "PA") and not (fmt in ALPHA_FORMATS and _accepts(fmt, im.mode)):
        if fmt in ALPHA_FORMATS and _accepts(fmt, "RGBA"):
            im = _with_info(im.convert("RGBA"), im)
        else:
            im = flatten(im)
    if im.mode == "CMYK" and not _accepts(fmt, "CMYK"):
        # Through the document's profile, not the plain formula.
        im = to_srgb(im, note)
    fitted = fit_mode(im, fmt)
    if fitted is not im:
        fitted = _with_info(fitted, im)
        if _SPACE.get(fitted.mode) != _SPACE.get(im.mode):
            fitted.info.pop("icc_profile", None)
    return fitted


def _with_info(new: Image.Image, old: Image.Image) -> Image.Image:
    new.info = {k: v for k, v in old.info.items() if k in ("icc_profile", "dpi")}
    return new


def save_options(im: Image.Image) -> dict[str, Any]:
    """What Pillow's writers take to embed the profile and the resolution;
    writers that hold neither ignore them."""
    options: dict[str, Any] = {}
    profile = im.info.get("icc_profile")
    if profile:
        options["icc_profile"] = profile
    dpi = real_dpi(im)
    if dpi:
        options["dpi"] = dpi
    return options
