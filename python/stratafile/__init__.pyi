from os import PathLike
from typing import Literal, Protocol, TypedDict, final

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

@final
class PSDImage:
    """An opened document. Not constructible; `open` returns one."""

    def load(
        self, columnSkip: int = ..., rowSkip: int = ..., /, *, alpha: bool = False, threads: int | None = None
    ) -> Image.Image | None: ...
    def get_size(self) -> tuple[int, int]: ...
    def get_exif_data(self) -> dict[str, bytes] | None: ...
    def get_info(self) -> DocumentInfo | None: ...
    def get_icc_profile(self) -> bytes | None: ...
    def get_xmp(self) -> bytes | None: ...
    def get_resource(self, id: int, /) -> bytes | None: ...
    def get_thumbnail(self) -> Image.Image | None: ...
    def stat(self) -> tuple[int, str]: ...

def open(name: str | bytes | PathLike[str] | PathLike[bytes], /) -> PSDImage | None: ...
def set_threads(count: int, /) -> None: ...
def get_threads() -> int: ...
def save_png(
    image: Image.Image,
    fp: str | bytes | PathLike[str] | PathLike[bytes] | _BinaryWriter,
    *,
    compress_level: int = 6,
    threads: int = 0,
) -> None: ...
