"""The deepest and widest trees a document can hold: the most layers the
layer count can say, groups nested as deep as those records allow, and
descriptors nested far deeper than any real one, for the tests that readers
stay bounded on them."""

from __future__ import annotations

from .blocks import section_divider, tagged_block
from .descriptors import desc_body, desc_id
from .fields import u32
from .image_data import raw_data
from .layers import layer_extra, layer_record

# The layer count is a signed 16-bit number.
MOST_LAYERS = 32_767
# Each group takes two records: its folder and the divider that ends it.
DEEPEST_GROUPS = MOST_LAYERS // 2


def empty_layer(blocks: bytes = b"", name: bytes = b"", **record) -> tuple[bytes, bytes]:
    """A layer with an empty box and one colour channel holding no rows."""
    return (layer_record(top=0, left=0, bottom=0, right=0, channels=[(0, 2)],
                         extra=layer_extra(name=name, blocks=[blocks] if blocks else ()), **record), raw_data(b""))


def many_empty_layers(count: int = MOST_LAYERS) -> list[tuple[bytes, bytes]]:
    layer = empty_layer(name=b"e")
    return [layer] * count


def nested_groups(depth: int = DEEPEST_GROUPS) -> list[tuple[bytes, bytes]]:
    """`depth` groups each inside the last, bottom first: every group's end
    divider, then their folders from the innermost out."""
    end = empty_layer(section_divider(3), b"</Layer group>")
    folder = empty_layer(section_divider(1), b"g")
    return [end] * depth + [folder] * depth


def nested_descriptor(depth: int, kind: bytes = b"Objc") -> bytes:
    """A versioned descriptor whose one item is an object holding one such
    item, and so on, `depth` objects deep; with `kind` b"VlLs", lists each
    holding one list."""
    empty = desc_body(b"null", {})[:-4]  # a name and a class id, before the count
    key = desc_id(b"in  ")
    if kind == b"VlLs":
        body = key + (b"VlLs" + u32(1)) * (depth - 1) + b"VlLs" + u32(0)
    else:
        body = (key + b"Objc" + empty + u32(1)) * (depth - 1) + key + b"Objc" + empty + u32(0)
    return u32(16) + empty + u32(1) + body


def nested_effects_block(depth: int, kind: bytes = b"Objc") -> bytes:
    """An 'lfx2' block around `nested_descriptor`."""
    return tagged_block(b"lfx2", u32(0) + nested_descriptor(depth, kind))
