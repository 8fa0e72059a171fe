"""Writes sample.psd: a small RGB document with PackBits rows, a resolution
block and an IPTC caption, for trying the module and the command."""

import math
import struct
from pathlib import Path

WIDTH, HEIGHT = 320, 200


def packbits(row: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes([257 - run, row[i]])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128:
            if i + 2 < len(row) and row[i] == row[i + 1] == row[i + 2]:
                break
            i += 1
        out.append(i - start - 1)
        out += row[start:i]
    return bytes(out)


def pixel(x: int, y: int) -> tuple[int, int, int]:
    # A sky gradient with a sun and a checkered ground.
    if y > HEIGHT * 0.7:
        return (60, 140, 60) if (x // 20 + y // 20) % 2 else (40, 110, 40)
    if math.hypot(x - WIDTH * 0.7, y - HEIGHT * 0.3) < 35:
        return (250, 210, 60)
    t = y / (HEIGHT * 0.7)
    return (int(90 + 120 * t), int(150 + 80 * t), 240)


def resource(resource_id: int, data: bytes) -> bytes:
    block = b"8BIM" + struct.pack(">HBx", resource_id, 0) + struct.pack(">I", len(data)) + data
    return block + (b"\0" if len(data) % 2 else b"")


def main() -> None:
    planes = [bytearray() for _ in range(3)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            for c, value in enumerate(pixel(x, y)):
                planes[c].append(value)
    rows = [packbits(bytes(plane[y * WIDTH:(y + 1) * WIDTH])) for plane in planes for y in range(HEIGHT)]

    caption = b"Sample document"
    iptc = b"\x1c\x02\x00\x00\x02\x00\x04" + b"\x1c\x02\x78" + struct.pack(">H", len(caption)) + caption
    resolution = struct.pack(">IhhIhh", 72 << 16, 1, 1, 72 << 16, 1, 1)
    resources = resource(1005, resolution) + resource(1028, iptc)

    document = bytearray(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, HEIGHT, WIDTH, 8, 3))
    document += struct.pack(">I", 0)
    document += struct.pack(">I", len(resources)) + resources
    document += struct.pack(">I", 0)
    document += struct.pack(">H", 1)
    document += b"".join(struct.pack(">H", len(row)) for row in rows)
    document += b"".join(rows)
    Path(__file__).with_name("sample.psd").write_bytes(bytes(document))


if __name__ == "__main__":
    main()
