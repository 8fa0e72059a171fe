"""The layer types save() takes, and their checks: every error names the
field at fault, as layers[2].opacity or layers[0].layers[1].mask."""

from __future__ import annotations

from dataclasses import dataclass, field, fields
from typing import Any

# get_layers()'s keys and names, both accepted.
BLEND_MODES = {
    "pass": "pass through", "norm": "normal", "diss": "dissolve", "dark": "darken", "mul ": "multiply",
    "idiv": "color burn", "lbrn": "linear burn", "dkCl": "darker color", "lite": "lighten", "scrn": "screen",
    "div ": "color dodge", "lddg": "linear dodge", "lgCl": "lighter color", "over": "overlay",
    "sLit": "soft light", "hLit": "hard light", "vLit": "vivid light", "lLit": "linear light",
    "pLit": "pin light", "hMix": "hard mix", "diff": "difference", "smud": "exclusion", "fsub": "subtract",
    "fdiv": "divide", "hue ": "hue", "sat ": "saturation", "colr": "color", "lum ": "luminosity",
}
_KEYS_BY_NAME = {name: key for key, name in BLEND_MODES.items()}

# The 'lspf' flags.
LOCKS = {"transparency": 0x01, "pixels": 0x02, "position": 0x04, "all": 0x80000000}
# The 'lclr' colours, by their number.
COLOR_TAGS = ["none", "red", "orange", "yellow", "green", "blue", "violet", "gray"]


@dataclass
class Mask:
    """A layer mask: an "L" image (or a 2-D uint8 array) at `offset` (left,
    top; the layer's offset when None), `default_color` outside it."""

    image: Any
    offset: tuple[int, int] | None = None
    default_color: int = 0
    disabled: bool = False


@dataclass
class Layer:
    """One pixel layer. `image`: a Pillow image or a numpy array (colour
    channels, then an optional alpha); None for a layer without pixels."""

    image: Any = None
    name: str = ""
    offset: tuple[int, int] = (0, 0)
    opacity: int = 255
    fill_opacity: int = 255
    blend_mode: str = "normal"
    visible: bool = True
    clipping: bool = False
    mask: Any = None
    locks: Any = ()
    color_tag: Any = None


@dataclass
class Group:
    """A layer group holding `layers`, bottom first."""

    name: str
    layers: list[Any] = field(default_factory=list)
    blend_mode: str = "pass"
    opacity: int = 255
    visible: bool = True
    mask: Any = None
    fill_opacity: int = 255
    locks: Any = ()
    color_tag: Any = None
    closed: bool = False


def as_item(value: Any, where: str) -> Layer | Group:
    """A Layer or Group from itself or from a dict of the same fields (a
    dict with "layers" is a group)."""
    if isinstance(value, (Layer, Group)):
        return value
    if isinstance(value, dict):
        kind = Group if "layers" in value else Layer
        known = {f.name for f in fields(kind)}
        unknown = sorted(str(k) for k in value if k not in known)
        if unknown:
            raise TypeError(f"{where}: unknown field {unknown[0]!r} for a {kind.__name__.lower()}")
        try:
            return kind(**value)
        except TypeError as error:
            raise TypeError(f"{where}: {error}") from None
    raise TypeError(f"{where}: expected a stratafile.Layer, a stratafile.Group or a dict, not {type(value).__name__}")


def check_int(value: Any, where: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{where} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{where} must be {low} to {high}, not {value}")
    return value


def check_bool(value: Any, where: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{where} must be True or False, not {type(value).__name__}")
    return value


def check_point(value: Any, where: str) -> tuple[int, int]:
    if not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError(f"{where} must be a (left, top) pair of ints")
    limit = 2**31 - 1
    return (check_int(value[0], f"{where}[0]", -limit, limit), check_int(value[1], f"{where}[1]", -limit, limit))


def blend_key(value: Any, where: str, group: bool) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{where} must be a str, not {type(value).__name__}")
    key = value if value in BLEND_MODES else _KEYS_BY_NAME.get(value)
    if key is None:
        raise ValueError(f"{where}: unknown blend mode {value!r}")
    if key == "pass" and not group:
        raise ValueError(f"{where}: 'pass through' is for groups only")
    return key.encode("latin-1")


def lock_flags(value: Any, where: str) -> int:
    if value is None:
        return 0
    if isinstance(value, str):
        value = (value,)
    try:
        names = list(value)
    except TypeError:
        raise TypeError(f"{where} must be an iterable of lock names ({', '.join(LOCKS)})") from None
    flags = 0
    for name in names:
        if not isinstance(name, str) or name not in LOCKS:
            raise ValueError(f"{where}: unknown lock {name!r}; known: {', '.join(LOCKS)}")
        flags |= LOCKS[name]
    return flags


def color_tag_number(value: Any, where: str) -> int:
    if value is None:
        return 0
    if isinstance(value, str):
        if value not in COLOR_TAGS:
            raise ValueError(f"{where}: unknown colour {value!r}; known: {', '.join(COLOR_TAGS)}")
        return COLOR_TAGS.index(value)
    return check_int(value, where, 0, len(COLOR_TAGS) - 1)


def check_name(value: Any, where: str) -> tuple[bytes, bytes]:
    """The record's Pascal name (UTF-8, cut at 255 bytes on a character
    boundary) and the 'luni' name (UTF-16, any length)."""
    if not isinstance(value, str):
        raise TypeError(f"{where} must be a str, not {type(value).__name__}")
    legacy = value.encode("utf-8", "replace")
    if len(legacy) > 255:
        legacy = legacy[:255].decode("utf-8", "ignore").encode("utf-8")
    return legacy, value.encode("utf-16-be", "surrogatepass")
