#!/usr/bin/env python3
"""Fuzzing stratafile.save through its API with hostile arguments.

Each case draws a random document: sizes (zero, negative, past PSD's and
PSB's limits), offsets (to the ends of 32 bits), names (any code point, lone
surrogates, NULs, very long), arrays (every dtype, shape and stride, empty,
non-contiguous), Pillow images of every mode, masks, nested groups, dicts with
stray fields, composites, and out-of-range facts. A save must either raise
TypeError or ValueError (and leave nothing behind) or write a file that then
reads back: it opens, lists the layers it was given, every layer given as a
valid array loads back to the same samples, and the composite and render
load. Anything else is a finding. Run it against the AddressSanitizer build
(fuzz/sanitize_python.sh save SECONDS) so that every read of a written file
is checked too.

    python fuzz/save_driver.py --seconds 300 [--seed N] [--jobs 4]
    python fuzz/save_driver.py --replay SEED
"""

from __future__ import annotations

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
import traceback

import numpy as np
from PIL import Image

import stratafile
from stratafile import Group, Layer, Mask

MODES = ["RGB", "Grayscale", "CMYK"]
COLORS = {"RGB": 3, "Grayscale": 1, "CMYK": 4}
DTYPES = {8: np.uint8, 16: np.uint16, 32: np.float32}
PILLOW_MODES = ["RGB", "RGBA", "L", "LA", "CMYK", "I;16", "P", "1", "F", "I", "RGBX", "YCbCr"]
BLENDS = ["normal", "norm", "multiply", "mul ", "screen", "pass", "pass through", "luminosity", "hue ", "Normal",
          "", "mul", "xxxx", None, 3]


class Finding(Exception):
    pass


# Most cases keep every argument valid (only the values a valid save may meet
# at its edges: extreme offsets, odd names, strides, byte orders), so that
# files get written and read back; the rest draw anything.
WILD = False


def wild(r: random.Random, chance: float) -> bool:
    return WILD and r.random() < chance


def pick_int(r: random.Random, usual: tuple[int, int]) -> object:
    if not wild(r, 0.15):
        return r.randint(*usual)
    return r.choice([-1, 0, 2**31 - 1, -(2**31), 2**31, 2**63, 256, 65536, 1.5, "3", None, True])


def random_name(r: random.Random) -> object:
    roll = r.random()
    if wild(r, 0.05):
        return r.choice([None, 5, b"bytes"])
    if roll < 0.05:
        return "x" * r.choice([255, 256, 100_000])
    alphabet = [chr(r.randint(0, 0x10FFFF)) for _ in range(8)] + ["\0", "\ud800", "\udfff", "é", "☃", "😀", "a"]
    return "".join(r.choice(alphabet) for _ in range(r.randint(0, 40)))


def random_array(r: random.Random, mode: str, depth: int) -> np.ndarray:
    colors = COLORS[mode]
    rows, columns = r.choice([0, 1, 2, 7, 33]), r.choice([0, 1, 3, 16, 41])
    channels = r.choice([colors, colors + 1, colors + 1, 1, 2, 5, 6]) if WILD else r.choice([colors, colors + 1])
    dtype = DTYPES[depth] if r.random() < 0.7 else r.choice(
        [np.uint8, np.uint16, np.float32, np.int16, np.float64, np.bool_, np.int32, np.dtype(">u2"), np.dtype(">f4")]
        if WILD else [np.uint8, np.dtype(">u2") if depth == 16 else np.uint8, np.dtype(">f4") if depth == 32 else np.uint8])
    rng = np.random.default_rng(r.getrandbits(32))
    shape: tuple[int, ...] = (rows, columns, channels)
    if r.random() < 0.1:
        shape = r.choice([(rows, columns), (rows,), (), (rows, columns, channels, 2)] if WILD else [(rows, columns)])
        if shape == (rows, columns) and colors != 1 and not WILD:
            shape = (rows, columns, channels)
    if np.dtype(dtype).kind == "f":
        array = rng.standard_normal(shape).astype(dtype)
        if r.random() < 0.2 and array.size:
            array.flat[0] = r.choice([np.nan, np.inf, -np.inf])
    else:
        array = rng.integers(0, 256 if np.dtype(dtype).itemsize == 1 else 65536, shape).astype(dtype)
    roll = r.random()
    if array.ndim >= 2 and roll < 0.1:
        array = array[::-1]  # negative strides
    elif array.ndim >= 2 and roll < 0.2:
        array = np.asfortranarray(array)
    elif array.ndim == 3 and roll < 0.3:
        array = np.repeat(array, 2, axis=1)[:, ::2]  # a view with steps
    return array


VALID_PILLOW = {"RGB": ["RGB", "RGBA"], "Grayscale": ["L", "LA"], "CMYK": ["CMYK"]}


def random_pillow(r: random.Random, mode_of_document: str = "RGB") -> Image.Image:
    mode = r.choice(PILLOW_MODES) if WILD else r.choice(VALID_PILLOW[mode_of_document])
    size = (r.choice([0, 1, 5, 17]), r.choice([0, 1, 4, 9]))
    image = Image.new(mode, size)
    if size[0] and size[1] and mode not in ("P", "1"):
        data = bytes(r.getrandbits(8) for _ in range(len(image.tobytes())))
        image = Image.frombytes(mode, size, data)
    return image


def random_image(r: random.Random, mode: str, depth: int) -> object:
    roll = r.random()
    if roll < 0.6:
        return random_array(r, mode, depth)
    if roll < 0.9 or not WILD:
        return random_pillow(r, mode)
    return r.choice([None, "image.png", b"\0" * 12, [1, 2, 3]])


def random_mask(r: random.Random) -> object:
    roll = r.random()
    if roll < 0.6:
        return None
    image: object
    if r.random() < 0.5:
        image = Image.new(r.choice(["L", "L", "RGB", "1"] if WILD else ["L"]), (r.choice([0, 1, 6]), r.choice([0, 2, 5])),
                          128)
    else:
        image = np.random.default_rng(r.getrandbits(32)).integers(0, 256, (r.choice([0, 3]), r.choice([0, 4])),
                                                                  ).astype(r.choice([np.uint8, np.uint16] if WILD
                                                                                    else [np.uint8]))
    if roll < 0.7:
        return image
    fields = {"image": image, "offset": r.choice([None, (pick_int(r, (-20, 20)), pick_int(r, (-20, 20)))]
                                                 + ([(1,)] if WILD else [])),
              "default_color": pick_int(r, (0, 255)), "disabled": r.choice([False, True, 0] if WILD else [False, True])}
    return fields if roll < 0.8 else Mask(**fields)  # type: ignore[arg-type]


def random_layer(r: random.Random, mode: str, depth: int) -> object:
    fields: dict[str, object] = {
        "image": random_image(r, mode, depth),
        "name": random_name(r),
        "offset": (pick_int(r, (-10, 40)), pick_int(r, (-10, 40))) if not wild(r, 0.05) else r.choice([None, (1,)]),
        "opacity": pick_int(r, (0, 255)),
        "fill_opacity": pick_int(r, (0, 255)),
        "blend_mode": r.choice(BLENDS if WILD else BLENDS[:5] + BLENDS[7:9]) if r.random() < 0.3 else "normal",
        "visible": r.choice([True, False]) if not wild(r, 0.05) else 1,
        "clipping": r.choice([True, False]),
        "mask": random_mask(r),
        "locks": r.choice([(), ("transparency",), ("all", "position"), "pixels", None] + (["nope", 3] if WILD else [])),
        "color_tag": r.choice([None, "red", "gray", 7] + ([8, "pink"] if WILD else [])),
    }
    if wild(r, 0.05):
        fields["colour"] = 1  # a stray field
    return fields if r.random() < 0.3 else Layer(**{k: v for k, v in fields.items() if k != "colour"})  # type: ignore[arg-type]


def random_items(r: random.Random, mode: str, depth: int, level: int = 0) -> list[object]:
    items: list[object] = []
    for _ in range(r.randint(0, 5 if level == 0 else 3)):
        if level < 4 and r.random() < 0.2:
            items.append(Group(random_name(r), random_items(r, mode, depth, level + 1),  # type: ignore[arg-type]
                               blend_mode=r.choice(["pass", "normal", "multiply", "pass through", "bad"]),
                               opacity=pick_int(r, (0, 255)), visible=r.choice([True, False]),  # type: ignore[arg-type]
                               mask=random_mask(r), closed=r.choice([True, False])))
        elif wild(r, 0.02):
            items.append(r.choice([None, 42, "layer"]))
        else:
            items.append(random_layer(r, mode, depth))
    return items


def random_case(r: random.Random) -> dict[str, object]:
    global WILD
    WILD = r.random() < 0.3
    mode = r.choice(MODES) if not wild(r, 0.05) else r.choice(["Lab", "rgb", None])
    depth = r.choice([8, 16, 32]) if not wild(r, 0.05) else r.choice([1, 12, 64, "8"])
    if mode == "CMYK" and depth == 32 and not WILD:
        depth = 16
    known_mode = mode if mode in COLORS else "RGB"
    known_depth = depth if depth in DTYPES else 8
    arguments: dict[str, object] = {
        "layers": random_items(r, known_mode, known_depth),  # type: ignore[arg-type]
        "mode": mode, "depth": depth,
        "compression": r.choice(["raw", "rle", "zip"]) if not wild(r, 0.05) else r.choice(["lzw", None, 1]),
        "psb": r.choice([None, None, True, False]) if not wild(r, 0.05) else "yes",
        "threads": r.choice([0, 1, 2, 3]) if not wild(r, 0.05) else r.choice([-1, 1.5, 10**6]),
        "thumbnail": r.choice([True, False]),
    }
    roll = r.random()
    if roll < 0.3:
        arguments["size"] = (pick_int(r, (1, 50)), pick_int(r, (1, 50)))
    elif roll < 0.35:
        arguments["size"] = r.choice([(30_001, 1), (1, 30_001)] + ([(300_001, 1), (0, 0), (5,), "big", (10**12, 1)]
                                                                    if WILD else []))
    if wild(r, 0.1):
        arguments["composite"] = random_image(r, known_mode, known_depth)
    if r.random() < 0.1:
        arguments["resolution"] = r.choice([72, 300.5, (72, 96)] + ([0, -1, 1e9, "dpi", (1, 2, 3)] if WILD else []))
    if r.random() < 0.1:
        arguments["icc_profile"] = r.choice([b"", b"\0" * 500] + (["text", 5] if WILD else []))
    if r.random() < 0.1:
        arguments["xmp"] = r.choice(["<x/>", b"\xff\xfe"] + ([5, "\ud800"] if WILD else []))
    return arguments


def flatten(items: list[object]) -> list[object]:
    """The records a valid save writes: a group is its end, its contents, itself."""
    out: list[object] = []
    for item in items:
        if isinstance(item, dict):
            item = Group(**item) if "layers" in item else Layer(**item)  # type: ignore[arg-type]
        if isinstance(item, Group):
            out.append(None)
            out.extend(flatten(list(item.layers)))
            out.append(None)
        else:
            out.append(item)
    return out


def readable_name(name: str) -> str:
    """The name as a reader gives it back from its UTF-16: surrogates that
    pair up joined, a lone one as U+FFFD, and without trailing NULs (writers
    end names with them)."""
    return name.encode("utf-16-be", "surrogatepass").decode("utf-16-be", "replace").rstrip("\0")


def expected_samples(image: object, depth: int, mode: str) -> np.ndarray | None:
    """What load_layer_array must give for a layer given as a valid array."""
    if not isinstance(image, np.ndarray) or image.size == 0:
        return None
    array = image[:, :, None] if image.ndim == 2 else image
    if array.dtype == np.uint8 and depth == 16:
        array = array.astype(np.uint16) * 257
    elif array.dtype == np.uint8 and depth == 32:
        array = (array / np.float32(255)).astype(np.float32)
    else:
        array = array.astype(DTYPES[depth])
    if array.shape[2] == COLORS[mode]:  # no alpha given: opaque
        top = {8: 255, 16: 65535, 32: 1.0}[depth]
        array = np.concatenate([array, np.full(array.shape[:2] + (1,), top, array.dtype)], axis=2)
    return array


def check_written(path: str, arguments: dict[str, object]) -> None:
    doc = stratafile.open(path)
    if doc is None:
        raise Finding("a written file does not open")
    if doc.stat()[0] != 0:
        raise Finding(f"a written file opens with {doc.stat()}")
    mode, depth = arguments["mode"], arguments["depth"]
    records = flatten(list(arguments["layers"]))  # type: ignore[arg-type]
    layers = doc.get_layers()
    if len(layers) != len(records):
        raise Finding(f"{len(records)} records given, {len(layers)} read")
    for index, item in enumerate(records):
        if item is None:
            continue
        assert isinstance(item, Layer)
        if layers[index]["name"] != readable_name(item.name):
            raise Finding(f"layer {index}: name {item.name!r} read as {layers[index]['name']!r}")
        expected = expected_samples(item.image, depth, mode)  # type: ignore[arg-type]
        got = doc.load_layer_array(index)
        if expected is not None:
            if got is None or got.shape != expected.shape:
                raise Finding(f"layer {index}: {None if got is None else got.shape} for {expected.shape}")
            same = np.array_equal(got, expected, equal_nan=True) if depth == 32 else np.array_equal(got, expected)
            if not same:
                raise Finding(f"layer {index}: samples differ")
        if layers[index]["mask"] is not None:
            doc.load_layer(index, mask=True)
        doc.load_layer(index)
    if doc.load_array() is None:
        raise Finding(f"the composite does not load: {doc.stat()}")
    doc.load()
    doc.render()
    doc.get_thumbnail()


def run_case(seed: int, folder: str) -> bool:
    """One case; True when it wrote a file (then read back)."""
    r = random.Random(seed)
    arguments = random_case(r)
    target = os.path.join(folder, f"case{seed}.psd")
    before = set(os.listdir(folder))
    try:
        stratafile.save(target, **arguments)  # type: ignore[arg-type]
    except (TypeError, ValueError) as error:
        if not str(error):
            raise Finding(f"an error without a message: {error!r}") from error
        if set(os.listdir(folder)) != before:
            raise Finding(f"a refused save left files: {set(os.listdir(folder)) - before}") from error
        return False
    except MemoryError:
        return False
    except RuntimeError as error:
        # A render over Pillow's pixel limit is the one runtime refusal.
        if "render" not in str(error):
            raise
        return False
    try:
        check_written(target, arguments)
    finally:
        os.unlink(target)
    left = set(os.listdir(folder)) - before
    if left:
        raise Finding(f"a save left files behind: {left}")
    return True


def fuzz(seconds: float, seed: int, log_path: str | None) -> int:
    end = time.monotonic() + seconds
    cases = written = 0
    with tempfile.TemporaryDirectory() as folder:
        log = open(log_path, "a", buffering=1) if log_path else None
        while time.monotonic() < end:
            case = seed + cases
            if log:
                log.write(f"{case}\n")  # the last line names the case that was running at a crash
            try:
                written += run_case(case, folder)
            except Exception:
                print(f"finding in case {case} (replay: --replay {case}):", file=sys.stderr)
                traceback.print_exc()
                return 1
            cases += 1
    print(f"{cases} cases from seed {seed} ({written} files written and read back), no finding")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=1, help="worker processes, each with its own seeds")
    parser.add_argument("--replay", type=int, metavar="SEED", help="run one case and show what it raises")
    options = parser.parse_args()
    Image.MAX_IMAGE_PIXELS = 40_000_000
    if options.replay is not None:
        with tempfile.TemporaryDirectory() as folder:
            run_case(options.replay, folder)
        print("no finding")
        return 0
    seed = options.seed if options.seed is not None else random.randrange(2**40)
    if options.jobs <= 1:
        return fuzz(options.seconds, seed, os.environ.get("SAVE_FUZZ_LOG"))
    workers = [subprocess.Popen([sys.executable, __file__, "--seconds", str(options.seconds),
                                 "--seed", str(seed + job * 10**9)]) for job in range(options.jobs)]
    return max(worker.wait() for worker in workers)


if __name__ == "__main__":
    sys.exit(main())
