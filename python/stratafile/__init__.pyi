from collections.abc import Iterable
from os import PathLike
from typing import Literal, Protocol, SupportsIndex, TypedDict, final

from typing_extensions import Buffer

import numpy as np
import numpy.typing as npt
from PIL import Image

__version__: str

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> object: ...

class Resolution(TypedDict):
    h_res: float
    h_res_unit: int
    width_unit: int
    v_res: float
    v_res_unit: int
    height_unit: int

class DocumentInfo(TypedDict):
    version: int
    format: Literal["PSD", "PSB"]
    channels: int
    width: int
    height: int
    depth: int
    color_mode: int
    color_mode_name: str
    compression: int | None
    compression_name: str | None
    resolution: Resolution | None
    layer_count: int
    has_merged_alpha: bool
    has_composite: bool | None
    has_icc_profile: bool
    has_xmp: bool
    thumbnail_size: tuple[int, int] | None
    channel_names: list[str | None]

# What load_array gives: bool for 1-bit, uint8, uint16 and float32 (native
# byte order) for 8, 16 and 32 bits.
_Samples = npt.NDArray[np.bool_] | npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32]

class LayerMask(TypedDict):
    bbox: tuple[int, int, int, int]  # left, top, right, bottom
    default_color: int  # 0 or 255: the mask's value outside its box
    disabled: bool
    relative: bool  # positioned relative to the layer

class LayerChannel(TypedDict):
    id: int  # 0, 1, 2 ... colour channels; -1 transparency; -2 user mask; -3 real user mask
    compression: int | None  # 0 raw, 1 RLE, 2 ZIP, 3 ZIP with prediction; None when not stored
    compression_name: str | None
    length: int  # bytes of the channel's data, the compression field included

LayerKind = Literal["pixel", "group", "group end", "type", "shape", "smart object", "fill", "adjustment"]

# A colour in the document's colour channels at 8 bits, as layer channels
# store them: (r, g, b); (grey,) with 255 white; CMYK inverted (255 no ink);
# Lab as (L * 255 / 100, a + 128, b + 128).
Color = tuple[int, ...]

class SolidFill(TypedDict):
    type: Literal["solid"]
    color: Color

class ColorStop(TypedDict):
    location: float  # 0..1 along the gradient
    midpoint: float  # 0..1 of the way to the next stop
    color: Color

class OpacityStop(TypedDict):
    location: float
    midpoint: float
    opacity: float  # 0..1

class GradientFill(TypedDict):
    type: Literal["gradient"]
    gradient_type: Literal["linear", "radial", "angle", "reflected", "diamond"]
    angle: float  # degrees, counter-clockwise
    scale: float  # 1.0 is 100 %
    reverse: bool
    align_with_layer: bool
    dither: bool
    smoothness: float
    offset: tuple[float, float]  # percent of the width and height
    noise: bool  # a noise gradient: no stops
    name: str
    color_stops: list[ColorStop]
    opacity_stops: list[OpacityStop]

class PatternFill(TypedDict):
    type: Literal["pattern"]
    id: str
    name: str
    scale: float
    phase: tuple[float, float]  # pixels
    align_with_layer: bool

class ColorOverlay(TypedDict):
    enabled: bool
    blend_mode: str  # the four-letter key, as blend_mode of a layer
    opacity: float  # 0..1
    color: Color

class StrokeEffect(ColorOverlay):
    position: Literal["outside", "inside", "center"]
    size: float  # pixels
    paint: GradientFill | PatternFill | None  # a gradient or pattern stroke's; None: its colour

class GradientOverlay(ColorOverlay):
    gradient: GradientFill  # as a gradient fill layer's, aligned with the layer unless it says not

class PatternOverlay(ColorOverlay):
    pattern: PatternFill

class DropShadow(ColorOverlay):
    angle: float  # degrees: where the light comes from
    use_global_angle: bool
    distance: float  # pixels
    spread: float  # percent of the size
    size: float  # pixels of blur

class DropShadowEffect(DropShadow):
    knocked_out: bool  # "layer knocks out drop shadow"

class Glow(ColorOverlay):
    spread: float  # percent of the size (an inner glow's choke)
    size: float  # pixels of blur

class Satin(ColorOverlay):
    angle: float  # degrees
    distance: float  # pixels
    size: float  # pixels of blur
    invert: bool

class BevelEmboss(ColorOverlay):  # blend_mode, opacity and color are the highlight's
    style: str  # "inner bevel", "outer bevel", "emboss", "pillow emboss" or "stroke emboss"
    technique: str  # "smooth", "chisel hard" or "chisel soft"
    depth: float  # 1.0 is 100 %
    up: bool  # direction up (raised), else down
    size: float  # pixels
    soften: float  # pixels
    angle: float  # degrees: where the light comes from
    altitude: float  # degrees above the ground
    use_global_angle: bool  # the document's global light, angle and altitude
    shadow_blend_mode: str
    shadow_opacity: float
    shadow_color: Color

class LayerEffects(TypedDict):
    enabled: bool  # the master switch
    scale: float
    color_overlay: ColorOverlay | None
    gradient_overlay: GradientOverlay | None
    pattern_overlay: PatternOverlay | None
    stroke: StrokeEffect | None
    drop_shadow: DropShadowEffect | None
    inner_shadow: DropShadow | None  # spread is the choke
    outer_glow: Glow | None  # glows of one colour
    inner_glow: Glow | None  # glows of one colour from the edges
    satin: Satin | None
    bevel: BevelEmboss | None  # a stroke emboss is listed in "other"
    # Every effect of the kinds a layer may hold several of, in file order
    # (the first on top); the singular keys above show the first switched on.
    color_overlays: list[ColorOverlay]
    gradient_overlays: list[GradientOverlay]
    strokes: list[StrokeEffect]
    drop_shadows: list[DropShadowEffect]
    inner_shadows: list[DropShadow]
    other: list[str]  # enabled effects not read further, e.g. "stroke emboss", "shape burst gradient stroke"

class TextRun(TypedDict):
    start: int  # characters of "text"
    length: int
    font: str  # PostScript name, e.g. "ArialMT"
    size: float  # points, as stored
    size_px: float  # size times the transform's vertical scale
    color: tuple[int, ...]  # the engine's fill colour channels scaled to 0-255, without alpha
    tracking: float
    leading: float | None  # None for auto leading
    faux_bold: bool
    faux_italic: bool
    underline: bool
    strikethrough: bool

class TextParagraph(TypedDict):
    start: int
    length: int
    justification: Literal["left", "right", "center", "justify_left", "justify_right", "justify_center", "justify_all"]
    first_line_indent: float
    start_indent: float
    end_indent: float
    space_before: float
    space_after: float

class LayerText(TypedDict):
    """A type layer's text, from its type tool block."""

    text: str  # paragraphs separated by "\n"
    runs: list[TextRun]
    paragraphs: list[TextParagraph]
    transform: tuple[float, float, float, float, float, float]  # xx, xy, yx, yy, tx, ty
    box: tuple[float, float, float, float] | None  # a paragraph text's box; None for point text
    orientation: str  # "horizontal" or "vertical"
    anti_alias: str  # "none", "sharp", "crisp", "strong", "smooth", ...
    warp: str  # "none", "arc", "arc_lower", ...

class Slice(TypedDict):
    id: int
    group_id: int
    origin: Literal["auto", "layer", "user"]
    layer_id: int | None
    name: str
    type: Literal["image", "no_image"]
    bbox: tuple[int, int, int, int]  # left, top, right, bottom
    url: str
    target: str
    message: str
    alt_text: str
    cell_text_is_html: bool
    cell_text: str

class Guide(TypedDict):
    position: float  # pixels from the left (vertical guide) or top (horizontal guide)
    direction: Literal["vertical", "horizontal"]

class SmartObjectInfo(TypedDict):
    """One file of get_smart_objects(): what the linked-layer blocks say of it."""

    unique_id: str  # what load_smart_object and the placing layers' "smart_object" name it by
    file_name: str  # its original file name
    file_type: str  # the stored type, spaces dropped: "png", "8BPS", "JPEG", "PDF", ...
    creator: str
    # "embedded": the document holds the file; "linked": a link that holds a
    # copy of it; "external": a link that holds only where the file was
    kind: Literal["embedded", "linked", "external"]
    size: int  # the file's size in bytes (for an external link, as the link records it)
    path: str | None  # where an external link points, as stored
    layers: list[int]  # indexes of the layers placing it

class PlacedLayer(TypedDict):
    """A smart object layer's placement (get_layers()[i]["smart_object"])."""

    unique_id: str  # the file it shows (get_smart_objects())
    block: Literal["SoLd", "SoLE", "PlLd"]  # the block read
    # the corners in document pixels: x, y of top left, top right, bottom right, bottom left
    transform: tuple[float, float, float, float, float, float, float, float]
    non_affine_transform: tuple[float, float, float, float, float, float, float, float] | None
    warp: bool  # a warp other than none is set
    page: int | None  # the page shown of a multi-page file
    total_pages: int | None
    crop: str | None  # how a PDF page is cropped, as stored
    size: tuple[float, float] | None  # the placed content's own width and height
    resolution: float | None
class CompCaptured(TypedDict):
    visibility: bool
    position: bool
    appearance: bool  # blend mode, opacities, effects

class LayerComp(TypedDict):
    id: int  # what render(comp=...) takes
    name: str
    comment: str
    captured: CompCaptured

class Artboard(TypedDict):
    index: int  # the artboard group's layer index, what render(artboard=...) takes
    name: str
    bbox: tuple[int, int, int, int]  # left, top, right, bottom
    background: tuple[int, ...] | None  # in the document's channels; None when transparent

class LayerInfo(TypedDict):
    """One layer record of get_layers(): a plain dictionary."""

    index: int  # place in the list, bottom first, as load_layer takes it
    name: str
    name_bytes: bytes  # the stored name, as stored
    kind: LayerKind
    parent: int | None  # index of the enclosing group's record
    bbox: tuple[int, int, int, int]  # left, top, right, bottom of the stored pixels
    opacity: int
    fill_opacity: int
    blend_mode: str  # the four-letter key, e.g. "norm", "pass"
    blend_mode_name: str | None  # e.g. "normal", "pass through"; None for unknown keys
    visible: bool
    clipping: bool
    transparency_protected: bool
    mask: LayerMask | None
    channels: list[LayerChannel]
    fill: SolidFill | GradientFill | PatternFill | None  # a fill layer's content
    effects: LayerEffects | None  # the 'lfx2' layer effects
    text: LayerText | None  # a type layer's text
    id: int | None  # the layer's id ('lyid')
    color_tag: Literal["none", "red", "orange", "yellow", "green", "blue", "violet", "gray"]
    linked_group: int | None  # layers linked together share it (image resource 1026)
    smart_object: PlacedLayer | None  # a smart object layer's placement

class RenderNote(TypedDict):
    index: int
    name: str
    kind: Literal["stored pixels only", "skipped"]
    reason: str

@final
class PSDImage:
    """An opened document. Not constructible; `open` returns one."""

    def load(
        self, columnSkip: int = ..., rowSkip: int = ..., /, *, alpha: bool = False, threads: int | None = None,
        depth: Literal[8] | None = None
    ) -> Image.Image | None: ...
    def load_array(
        self, columnSkip: int = 0, rowSkip: int = 0, *, channels: Iterable[SupportsIndex] | None = None,
        threads: int | None = None
    ) -> _Samples | None: ...
    def load_layer(
        self,
        index: int,
        columnSkip: int = 0,
        rowSkip: int = 0,
        *,
        mask: bool = False,
        transparency: bool = False,
        threads: int | None = None,
    ) -> Image.Image | None: ...
    def load_layer_array(
        self,
        index: int,
        columnSkip: int = 0,
        rowSkip: int = 0,
        *,
        mask: bool = False,
        transparency: bool = False,
        threads: int | None = None,
    ) -> _Samples | None: ...
    def load_layers(
        self,
        indexes: Iterable[SupportsIndex] | None = None,
        columnSkip: int = 0,
        rowSkip: int = 0,
        *,
        mask: bool = False,
        transparency: bool = False,
        threads: int | None = None,
    ) -> list[Image.Image | None]: ...
    def load_layer_arrays(
        self,
        indexes: Iterable[SupportsIndex] | None = None,
        columnSkip: int = 0,
        rowSkip: int = 0,
        *,
        mask: bool = False,
        transparency: bool = False,
        threads: int | None = None,
    ) -> list[_Samples | None]: ...
    def get_layers(self) -> list[LayerInfo]: ...
    def get_slices(self) -> list[Slice]: ...
    def get_guides(self) -> list[Guide]: ...
    def get_smart_objects(self) -> list[SmartObjectInfo]: ...
    def load_smart_object(self, unique_id: str, /) -> bytes | None: ...
    def get_layer_comps(self) -> list[LayerComp]: ...
    def get_artboards(self) -> list[Artboard]: ...
    def render(
        self,
        columnSkip: int = 0,
        rowSkip: int = 0,
        *,
        hidden: Iterable[SupportsIndex] | None = None,
        alpha: bool = True,
        threads: int | None = None,
        comp: int | None = None,
        artboard: int | None = None,
    ) -> Image.Image | None: ...
    def render_notes(self) -> list[RenderNote]: ...
    def get_size(self) -> tuple[int, int]: ...
    def get_exif_data(self) -> dict[str, bytes] | None: ...
    def get_info(self) -> DocumentInfo | None: ...
    def get_icc_profile(self) -> bytes | None: ...
    def get_xmp(self) -> bytes | None: ...
    def get_resource(self, id: int, /) -> bytes | None: ...
    def get_thumbnail(self) -> Image.Image | None: ...
    def stat(self) -> tuple[int, str]: ...

def open(name: str | bytes | PathLike[str] | PathLike[bytes], /) -> PSDImage | None: ...
def open_bytes(data: Buffer, /) -> PSDImage | None: ...
def set_threads(count: int, /) -> None: ...
def get_threads() -> int: ...
def save_png(
    image: Image.Image,
    fp: str | bytes | PathLike[str] | PathLike[bytes] | _BinaryWriter,
    *,
    compress_level: int = 6,
    threads: int = 0,
) -> None: ...

# After it, Image.open reads PSD and PSB documents through stratafile
# (stratafile.pillow_opener.StratafileImageFile).
def register_pillow() -> None: ...

# stratafile.save: what a layer's image, a mask's image and a composite may be.
_Pixels = Image.Image | npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32]
BlendMode = str  # a four-letter key ("mul ") or its name ("multiply"), as get_layers() gives them
LockName = Literal["transparency", "pixels", "position", "all"]
ColorTag = Literal["none", "red", "orange", "yellow", "green", "blue", "violet", "gray"] | int

class Mask:
    image: Image.Image | npt.NDArray[np.uint8]  # "L", or 2-D uint8
    offset: tuple[int, int] | None  # left, top; None: the layer's offset
    default_color: int  # 0 to 255: the value outside the mask's box
    disabled: bool
    def __init__(
        self,
        image: Image.Image | npt.NDArray[np.uint8],
        offset: tuple[int, int] | None = None,
        default_color: int = 0,
        disabled: bool = False,
    ) -> None: ...

class Layer:
    image: _Pixels | None
    name: str
    offset: tuple[int, int]
    opacity: int
    fill_opacity: int
    blend_mode: BlendMode
    visible: bool
    clipping: bool
    mask: Mask | Image.Image | npt.NDArray[np.uint8] | dict[str, object] | None
    locks: Iterable[LockName] | LockName | None
    color_tag: ColorTag | None
    def __init__(
        self,
        image: _Pixels | None = None,
        name: str = "",
        offset: tuple[int, int] = (0, 0),
        opacity: int = 255,
        fill_opacity: int = 255,
        blend_mode: BlendMode = "normal",
        visible: bool = True,
        clipping: bool = False,
        mask: Mask | Image.Image | npt.NDArray[np.uint8] | dict[str, object] | None = None,
        locks: Iterable[LockName] | LockName | None = (),
        color_tag: ColorTag | None = None,
    ) -> None: ...

class Group:
    name: str
    layers: list[Layer | Group | dict[str, object]]
    blend_mode: BlendMode
    opacity: int
    visible: bool
    mask: Mask | Image.Image | npt.NDArray[np.uint8] | dict[str, object] | None
    fill_opacity: int
    locks: Iterable[LockName] | LockName | None
    color_tag: ColorTag | None
    closed: bool
    def __init__(
        self,
        name: str,
        layers: Iterable[Layer | Group | dict[str, object]] = ...,
        blend_mode: BlendMode = "pass",
        opacity: int = 255,
        visible: bool = True,
        mask: Mask | Image.Image | npt.NDArray[np.uint8] | dict[str, object] | None = None,
        fill_opacity: int = 255,
        locks: Iterable[LockName] | LockName | None = (),
        color_tag: ColorTag | None = None,
        closed: bool = False,
    ) -> None: ...

def save(
    path: str | bytes | PathLike[str] | PathLike[bytes],
    layers: Iterable[Layer | Group | dict[str, object]],
    *,
    size: tuple[int, int] | None = None,
    mode: Literal["RGB", "Grayscale", "CMYK"] = "RGB",
    depth: Literal[8, 16, 32] = 8,
    icc_profile: bytes | None = None,
    resolution: float | tuple[float, float] | None = None,
    xmp: bytes | str | None = None,
    composite: _Pixels | None = None,
    thumbnail: bool = True,
    compression: Literal["raw", "rle", "zip"] = "rle",
    psb: bool | None = None,
    threads: int | None = None,
) -> None: ...
