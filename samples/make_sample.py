"""Writes sample.psd: a small RGB document with PackBits rows, a resolution
block and an IPTC caption, for trying the module and the command."""

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402

WIDTH, HEIGHT = 320, 200


def pixel(x: int, y: int) -> tuple[int, int, int]:
    # A sky gradient with a sun and a checkered ground.
    if y > HEIGHT * 0.7:
        return (60, 140, 60) if (x // 20 + y // 20) % 2 else (40, 110, 40)
    if math.hypot(x - WIDTH * 0.7, y - HEIGHT * 0.3) < 35:
        return (250, 210, 60)
    t = y / (HEIGHT * 0.7)
    return (int(90 + 120 * t), int(150 + 80 * t), 240)


def main() -> None:
    planes = [bytearray() for _ in range(3)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            for c, value in enumerate(pixel(x, y)):
                planes[c].append(value)
    # Runs from 3 bytes, as the sample has always been packed.
    rows = [w.packbits(row, min_run=3) for plane in planes for row in w.split_rows(plane, WIDTH)]
    resources = [w.resolution_block(72.0, 72.0),
                 w.iptc_block([(2, 0, b"\x00\x04"), (2, 120, b"Sample document")])]
    document = w.psd(columns=WIDTH, rows=HEIGHT, resources=resources, image=w.rle_image_encoded(rows))
    w.write(Path(__file__).with_name("sample.psd"), document)


if __name__ == "__main__":
    main()
