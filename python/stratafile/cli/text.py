"""Text from documents, made safe to print on one line."""

from __future__ import annotations

_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def printable(text: str) -> str:
    """`text` on one printable line: control characters escaped (\\n, \\r,
    \\t, \\xNN), and the bytes a file name's decoding could not take (lone
    surrogates) shown as \\xNN of the byte."""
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
        else:
            out.append(ch)
    return "".join(out)
