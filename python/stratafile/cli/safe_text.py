"""Text from documents made safe to use: on one printable line for messages,
and as file names. Names come from the document, so a name can hold
anything: separators, "..", NUL, control characters, or more bytes than a
file system takes. A file name that comes out is always one plain component
of a path."""

from __future__ import annotations

import unicodedata

# More than this (in UTF-8) is cut, so an index, a dash and an extension still
# fit the 255 bytes common file systems take.
MAX_NAME_BYTES = 200
# Characters some file system refuses or gives a meaning to.
_RESERVED = frozenset('/\\:*?"<>|')
_SPACES = frozenset("\t\n\r\v\f")


def safe_name(name: str) -> str:
    """`name` with separators, reserved and invisible characters as "_",
    spaces collapsed, no leading or trailing dots and spaces, at most
    MAX_NAME_BYTES bytes of UTF-8; "" when nothing is left."""
    kept = []
    for ch in unicodedata.normalize("NFC", name):
        category = unicodedata.category(ch)
        if ch in _SPACES or category == "Zs":
            kept.append(" ")
        elif ch in _RESERVED or category in ("Cc", "Cf", "Cs", "Zl", "Zp"):
            # Control and format characters (NUL, bidirectional overrides),
            # line separators, lone surrogates (bytes no decoding took).
            kept.append("_")
        else:
            kept.append(ch)
    text = " ".join("".join(kept).split()).strip(" .")
    encoded = text.encode("utf-8")
    if len(encoded) > MAX_NAME_BYTES:
        text = encoded[:MAX_NAME_BYTES].decode("utf-8", "ignore").rstrip(" .")
    return text


def layer_file_name(index: int, name: str, extension: str, digits: int = 4) -> str:
    """The file of layer `index`: its index, then its safe name, then the
    extension ("0003-Sky.png"); the index alone when the name leaves nothing."""
    safe = safe_name(name)
    stem = f"{index:0{digits}d}" + (f"-{safe}" if safe else "")
    return stem + extension


def index_file_name(index: int, extension: str, digits: int = 4) -> str:
    """The fallback when a file system cannot hold the named form."""
    return f"{index:0{digits}d}{extension}"


_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


# Format characters that join letters (emoji sequences, Persian and Indic
# words) and cannot reorder or hide text: kept in messages.
_JOINERS = frozenset("\u200c\u200d")


def printable(text: str) -> str:
    """`text` on one printable line: control characters escaped (\\n, \\r,
    \\t, \\xNN), format characters (bidirectional overrides and isolates,
    invisible marks; not the joiners) and line separators as \\uNNNN, so a
    name cannot reorder or hide the rest of its line, and the bytes a file
    name's decoding could not take (lone surrogates) shown as \\xNN of the
    byte."""
    out = []
    for ch in text:
        cp = ord(ch)
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif cp < 0x20 or 0x7F <= cp < 0xA0:
            out.append(f"\\x{cp:02x}")
        elif 0xDC80 <= cp <= 0xDCFF:
            out.append(f"\\x{cp - 0xDC00:02x}")
        elif 0xD800 <= cp < 0xE000:
            out.append(f"\\u{cp:04x}")
        elif ch not in _JOINERS and unicodedata.category(ch) in ("Cf", "Zl", "Zp"):
            out.append(f"\\u{cp:04x}" if cp <= 0xFFFF else f"\\U{cp:08x}")
        else:
            out.append(ch)
    return "".join(out)
