"""`Image.open` for PSD and PSB documents through stratafile.

After `register_pillow()`, Pillow hands every file with the 8BPS signature to
`StratafileImageFile`, under the format name "PSD", in place of its own PSD
plugin. Frame 0 is the composite; frames 1 to `n_frames` are the layer
records, bottom first, as Pillow's own plugin numbers them. Nothing is
decoded before `load()`.
"""

from __future__ import annotations

import os
import shutil
import tempfile
from typing import TYPE_CHECKING, Any

from PIL import Image, ImageFile, UnidentifiedImageError

from ._stratafile import open as open_document

if TYPE_CHECKING:
    from ._stratafile import PSDImage

FORMAT = "PSD"

# Colour modes (PSD numbers) whose layers load with a mode Pillow names, and
# the mode of a layer without a transparency channel.
_OPAQUE_LAYER_MODE = {1: "L", 3: "RGB", 4: "CMYK", 7: "L", 8: "L", 9: "RGB"}
_GRAYSCALE = 1
_LAB = 9
_DEPTH_REFUSED = 11  # load()'s code for a depth it does not show
_DPI_UNIT = 1  # the resolution resource's "pixels per inch"


def _accept(prefix: bytes) -> bool:
    # Version 1 is PSD, 2 is PSB.
    return prefix[:4] == b"8BPS" and prefix[4:6] in (b"\x00\x01", b"\x00\x02")


def composite_8bit(doc: PSDImage, skip: int) -> Image.Image | None:
    """The composite at 8 bits per sample, one column and row in `skip + 1`,
    as the command converts the depths `load()` refuses; None with the reason
    in `doc.stat()`."""
    im: Image.Image | None = doc.load(skip, skip)
    if im is None and doc.stat()[0] == _DEPTH_REFUSED:
        im = doc.load(skip, skip, depth=8)
    return im


def _gray16(doc: PSDImage, skip: int) -> Image.Image | None:
    samples = doc.load_array(skip, skip, channels=[0])
    if samples is None:
        return None
    rows, columns = samples.shape[:2]
    return Image.frombytes("I;16", (columns, rows), samples[..., 0].astype("<u2", copy=False).tobytes())


def _decimated(length: int, step: int) -> int:
    return -(-length // step)


class StratafileImageFile(ImageFile.ImageFile):
    """A PSD or PSB document opened by stratafile. `stratafile` is the open
    `PSDImage` (None once closed), for what Pillow does not show: full depth
    (`load_array`), layers' records (`get_layers`), rendering, metadata."""

    format = FORMAT
    format_description = "Adobe Photoshop (stratafile)"

    stratafile: PSDImage | None
    layers: list[tuple[str, str, tuple[int, int, int, int], list[ImageFile._Tile]]]

    def _open(self) -> None:
        self._spooled: str | None = None
        self._skip = 0
        self._frame = 0
        self._frame_loaded: int | None = None
        name = self.filename if isinstance(self.filename, (str, bytes)) and self.filename else None
        if name is None:
            name = self._spool()
        doc = open_document(name)
        self._unlink_spooled()
        if doc is None:
            self._remove_spooled()
            # The signature was there: the header or a section is damaged or unsupported.
            shown = os.fsdecode(self.filename) if self.filename else "<file object>"
            raise UnidentifiedImageError(
                f"cannot identify image file {shown!r}: stratafile cannot read it"
                " (damaged or unsupported header or sections)")
        self.stratafile = doc
        info = doc.get_info()
        assert info is not None  # an opened document always has its header
        self._doc_info = info
        self._full_size = doc.get_size()
        self._size = self._full_size
        self._mode = self._composite_mode()
        self._set_info()
        self.layers = self._layer_table()
        self.n_frames = len(self.layers)
        self.is_animated = len(self.layers) > 1
        self.tile = [ImageFile._Tile("stratafile", (0, 0) + self._full_size, 0, None)]

    # ------------------------------------------------------------ opening

    def _spool(self) -> str:
        """A file object's bytes, copied to a file the reader can open by name."""
        assert self.fp is not None
        fd, name = tempfile.mkstemp(suffix=".psd")
        self._spooled = name
        try:
            with os.fdopen(fd, "wb") as out:
                shutil.copyfileobj(self.fp, out)
        except BaseException:
            self._remove_spooled()
            raise
        return name

    def _unlink_spooled(self) -> None:
        # The opened document holds the file; its name can go at once where
        # the system allows that (not on Windows: then at close).
        if self._spooled is not None:
            try:
                os.unlink(self._spooled)
                self._spooled = None
            except OSError:
                pass

    def _remove_spooled(self) -> None:
        if self._spooled is not None:
            try:
                os.unlink(self._spooled)
            except OSError:
                pass
            self._spooled = None

    def _renders(self) -> bool:
        # Saved without a composite (only a white placeholder): the layers are composed.
        return self._doc_info["has_composite"] is False and self._doc_info["layer_count"] > 0

    def _composite_mode(self) -> str:
        """The mode `load()` will give, found without decoding."""
        depth, mode = self._doc_info["depth"], self._doc_info["color_mode"]
        if self._renders():
            return _OPAQUE_LAYER_MODE.get(mode, "RGB")
        if depth == 16 and mode == _GRAYSCALE:
            return "I;16"
        if depth == 1:
            return "1"
        if mode == 2:
            return "P"
        if mode == 4 and self._doc_info["channels"] >= 4:
            return "CMYK"
        if mode in (3, 9) and self._doc_info["channels"] >= 3:
            return "RGB"
        return "L"

    def _set_info(self) -> None:
        doc = self.stratafile
        assert doc is not None
        profile = doc.get_icc_profile()
        if profile is not None and self._doc_info["color_mode"] != _LAB:
            # Lab comes as sRGB: a Lab profile no longer describes the pixels.
            self.info["icc_profile"] = profile
        res = self._doc_info["resolution"]
        if res is not None and res["h_res"] > 0 and res["v_res"] > 0:
            # The resource holds pixels per inch or per centimetre.
            h = res["h_res"] * (1 if res["h_res_unit"] == _DPI_UNIT else 2.54)
            v = res["v_res"] * (1 if res["v_res_unit"] == _DPI_UNIT else 2.54)
            self.info["dpi"] = (h, v)

    def _layer_table(self) -> list[tuple[str, str, tuple[int, int, int, int], list[ImageFile._Tile]]]:
        """Pillow's layer list: (name, mode, bbox, tile) per layer record."""
        doc = self.stratafile
        assert doc is not None
        opaque = _OPAQUE_LAYER_MODE.get(self._doc_info["color_mode"], "L")
        table = []
        for layer in doc.get_layers():
            ids = {c["id"] for c in layer["channels"]}
            # CMYK layers load without their transparency: Pillow has no CMYKA.
            mode = opaque + "A" if -1 in ids and opaque != "CMYK" else opaque
            left, top, right, bottom = layer["bbox"]
            box = (max(left, 0), max(top, 0), min(right, self._full_size[0]), min(bottom, self._full_size[1]))
            has_pixels = box[2] > box[0] and box[3] > box[1] and any(i >= 0 for i in ids)
            tile = [ImageFile._Tile("stratafile", box, 0, layer["index"])] if has_pixels else []
            table.append((layer["name"], mode, layer["bbox"], tile))
        return table

    # ------------------------------------------------------------ frames

    def seek(self, frame: int) -> None:
        if not 0 <= frame <= len(self.layers):
            raise EOFError("attempt to seek outside sequence")
        if frame == self._frame:
            return
        self._frame = frame
        self._frame_loaded = None
        self._im = None
        self._size = self._full_size
        if frame == 0:
            self._skip = 0
            self._mode = self._composite_mode()
            self.tile = [ImageFile._Tile("stratafile", (0, 0) + self._full_size, 0, None)]
        else:
            _, mode, _, tile = self.layers[frame - 1]
            self._mode = mode
            self.tile = list(tile)

    def tell(self) -> int:
        return self._frame

    def draft(self, mode: str | None, size: tuple[int, int] | None) -> tuple[str, tuple[int, int, float, float]] | None:
        """Decode one column and row in n, the largest n that keeps the image
        at least `size`, as JPEG's draft scales its decode. The mode stays."""
        if self._frame != 0 or self._frame_loaded is not None or not size:
            return None
        width, height = self._full_size
        step = max(1, min(width // max(1, size[0]), height // max(1, size[1])))
        self._skip = step - 1
        self._size = (_decimated(width, step), _decimated(height, step))
        self.tile = [ImageFile._Tile("stratafile", (0, 0) + self._size, 0, None)]
        return self.mode, (0, 0, width / step, height / step)

    # ------------------------------------------------------------ decoding

    def load(self) -> Any:
        if self._frame_loaded != self._frame or self._im is None:
            doc = self.stratafile
            if doc is None:
                raise ValueError("Operation on closed image")
            im = self._decode_composite(doc) if self._frame == 0 else self._decode_layer(doc)
            self.im = im.im
            self._mode = im.mode
            self._size = im.size
            if im.mode == "P":
                self.palette = im.palette
            self.tile = []
            self._frame_loaded = self._frame
        return Image.Image.load(self)

    def _failure(self, doc: PSDImage, what: str) -> OSError:
        code, text = doc.stat()
        return OSError(f"stratafile could not decode {what} of {os.fsdecode(self.filename) or 'the document'}:"
                       f" error {code}: {text}")

    def _decode_composite(self, doc: PSDImage) -> Image.Image:
        info = self._doc_info
        im: Image.Image | None
        if self._renders():
            im = doc.render(self._skip, self._skip, alpha=False)
        elif info["depth"] == 16 and info["color_mode"] == _GRAYSCALE:
            im = _gray16(doc, self._skip)
        else:
            im = composite_8bit(doc, self._skip)
        if im is None:
            raise self._failure(doc, "the composite")
        return im

    def _decode_layer(self, doc: PSDImage) -> Image.Image:
        """The layer's pixels in place on a transparent canvas of the
        document's size, as Pillow's own plugin shows a layer frame."""
        _, mode, bbox, tile = self.layers[self._frame - 1]
        canvas = Image.new(mode, self._full_size)
        if not tile:
            return canvas  # a group, a divider or an empty layer: nothing stored
        index = tile[0].args
        pixels = doc.load_layer(index)
        if pixels is None:
            raise self._failure(doc, f"layer {index}")
        if pixels.mode != mode:
            # Without a transparency channel the layer is opaque: drop the alpha.
            pixels = pixels.convert(mode) if pixels.mode not in ("LA",) else pixels.getchannel(0)
        canvas.paste(pixels, (bbox[0], bbox[1]))
        return canvas

    # ------------------------------------------------------------ closing

    def _release(self) -> None:
        self.stratafile = None
        self._remove_spooled()

    def close(self) -> None:
        self._release()
        super().close()

    def __exit__(self, *args: object) -> None:
        self._release()
        super().__exit__(*args)


def register_pillow() -> None:
    """Make `Image.open` read PSD and PSB documents through stratafile, in
    place of Pillow's own PSD plugin. Calling it again changes nothing."""
    # Pillow's own plugins register themselves on first use; loaded first,
    # so that ours replaces theirs rather than theirs ours.
    Image.init()
    Image.register_open(FORMAT, StratafileImageFile, _accept)
    Image.register_extensions(FORMAT, [".psd", ".psb"])
    Image.register_mime(FORMAT, "image/vnd.adobe.photoshop")
