"""PackBits, row by row, in pure Python (see arrays.py for large pictures)."""

from __future__ import annotations


def packbits(data: bytes, min_run: int = 2) -> bytes:
    """Encode one row with PackBits: runs of `min_run`..128 equal bytes become
    a repeat pair, everything else literal runs of at most 128 bytes.
    Photoshop repeats runs from 2 bytes; some writers wait for 3."""
    data = bytes(data)
    out = bytearray()
    literal = bytearray()
    i, n = 0, len(data)

    def flush() -> None:
        while literal:
            chunk = literal[:128]
            del literal[:128]
            out.append(len(chunk) - 1)
            out.extend(chunk)

    while i < n:
        run = 1
        while i + run < n and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= min_run:
            flush()
            out.append(257 - run)
            out.append(data[i])
            i += run
        else:
            literal.append(data[i])
            i += 1
    flush()
    return bytes(out)
