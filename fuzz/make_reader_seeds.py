"""Seeds for the reader fuzz targets, cut from real documents.

Walks each document's layer records and global blocks and writes every block
a reader target reads, framed as that target takes its input (see
reader_fuzzer.cpp), into OUT/<target>/. Damaged documents are walked as far
as they go. With --render, the layered documents themselves go to
OUT/render/ too, with psd_fuzzer's tail for its layer loads and renders.

    python3 fuzz/make_reader_seeds.py [--render] OUT DOCUMENT_OR_FOLDER...
"""

import hashlib
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import psdwriter as w  # noqa: E402

# Keys whose length is 8 bytes in a large document.
LONG_KEYS = {b"LMsk", b"Lr16", b"Lr32", b"Layr", b"Mt16", b"Mt32", b"Mtrn", b"Alph", b"FMsk",
             b"lnk2", b"FEid", b"FXid", b"PxSD"}
FILL_KEYS = {b"SoCo": 0, b"GdFl": 1, b"PtFl": 2}
PATTERN_KEYS = {b"Patt", b"Pat2", b"Pat3"}
COLOUR_MAP_KEYS = {b"clrL": 0, b"grdm": 1, b"selc": 2}
# Colour modes to the colour map target's spaces: grey, RGB, CMYK.
COLOUR_MAP_SPACES = {1: 0, 3: 1, 4: 2}
LINKED_KEYS = {b"lnk2": 0, b"lnk3": 1, b"lnkD": 2, b"lnkE": 3}
PLACED_KEYS = {b"SoLd": 0, b"SoLE": 1, b"PlLd": 2}
ARTBOARD_KEYS = {b"artb", b"artd", b"abdd"}
LAYER_COMPS = 1065
# Larger documents make a render target slow without reaching more code.
MAX_RENDER_SEED = 1 << 20


class Cut(Exception):
    pass


class Reader:
    def __init__(self, data, pos=0, end=None):
        self.data, self.pos, self.end = data, pos, len(data) if end is None else end

    def take(self, n):
        if n < 0 or self.pos + n > self.end:
            raise Cut
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u(self, n):
        return int.from_bytes(self.take(n), "big")


def blocks(r, large):
    """(key, body) of each tagged block up to r.end."""
    while r.end - r.pos >= 12:
        sig = r.take(4)
        if sig not in (b"8BIM", b"8B64"):
            return
        key = r.take(4)
        # PSB marks some 8-byte lengths by the signature ('8B64' 'lnkE').
        length = r.u(8 if large and (key in LONG_KEYS or sig == b"8B64") else 4)
        yield key, r.take(length)
        if length % 2 and r.pos < r.end and r.data[r.pos] == 0:
            r.pos += 1


def image_resources(r):
    """(id, data) of each image resource."""
    while r.end - r.pos >= 12:
        if r.take(4) != b"8BIM":
            return
        resource_id = r.u(2)
        name_length = r.u(1)
        r.take(name_length + (1 - name_length % 2))
        length = r.u(4)
        yield resource_id, r.take(length)
        r.take(min(length % 2, r.end - r.pos))


def layer_blocks(r, large):
    count = abs(struct.unpack(">h", r.take(2))[0])
    for _ in range(count):
        r.take(16)
        channels = r.u(2)
        r.take(channels * (10 if large else 6))
        r.take(12)
        length = r.u(4)
        extra = Reader(r.data, r.pos, r.pos + length)
        r.pos = extra.end
        extra.take(extra.u(4))
        extra.take(extra.u(4))
        name_length = extra.u(1)
        extra.take(name_length + (3 - name_length % 4) % 4)
        yield from blocks(extra, large)


def document_blocks(data):
    """(key, body) of every layer record's and global block, (id, data) of
    every image resource, and the document's mode."""
    r = Reader(data)
    if r.take(4) != b"8BPS":
        return 0, []
    large = r.u(2) == 2
    r.take(6 + 2 + 8 + 2)
    mode = r.u(2)
    r.take(r.u(4))
    found = []
    resources = Reader(data, r.pos + 4, r.pos + 4 + r.u(4))
    r.pos = resources.end
    try:
        for resource_id, body in image_resources(resources):
            found.append((resource_id, body))
    except Cut:
        pass
    try:
        length = r.u(8 if large else 4)
        section = Reader(data, r.pos, r.pos + length)
        layers_length = section.u(8 if large else 4)
        layers = Reader(data, section.pos, section.pos + layers_length)
        section.pos = layers.end
        if layers_length:
            found += layer_blocks(layers, large)
        section.take(section.u(4))
        for key, body in blocks(section, large):
            found.append((key, body))
            if key in (b"Lr16", b"Lr32", b"Layr"):
                found += layer_blocks(Reader(body), large)
    except Cut:
        pass
    return mode, found


def seeds(data, render=False):
    """(target, bytes) for each block a reader target takes, and for a layered
    document the document itself with psd_fuzzer's layer and render tail."""
    mode, found = document_blocks(data)
    large = data[4:6] == b"\x00\x02"
    if render and any(key == b"luni" for key, _ in found) and len(data) <= MAX_RENDER_SEED:
        # psd_fuzzer's layer tail: the layers and a render, compared with
        # another thread count and with a reduced render (1 in 2 pixels).
        yield "render", data + bytes([0, 0, 0, 0, 0x88])
        yield "render", data + bytes([0, 1, 0, 1, 0x89])
    for key, body in found:
        if key == b"lfx2":
            yield "effects", bytes([mode]) + body
            yield "descriptor", body[4:]
        elif key in FILL_KEYS:
            yield "fill", bytes([FILL_KEYS[key], mode]) + body
            yield "descriptor", body
        elif key in COLOUR_MAP_KEYS:
            yield "colour_map", bytes([COLOUR_MAP_KEYS[key], COLOUR_MAP_SPACES.get(mode, 1)]) + body
        elif key in LINKED_KEYS:
            yield "linked", bytes([LINKED_KEYS[key]]) + body
        elif key in PLACED_KEYS:
            yield "placed", bytes([PLACED_KEYS[key]]) + body
            if key != b"PlLd":
                yield "descriptor", body[8:]
        elif key == LAYER_COMPS:
            yield "comps", bytes([0, mode]) + body
            yield "descriptor", body
        elif key == b"shmd":
            yield "comps", bytes([1, mode]) + body
        elif key == b"tySh":
            yield "legacy_type", body
        elif key in ARTBOARD_KEYS:
            yield "artboard", bytes([mode]) + body
            yield "descriptor", body
        elif key == b"vstk":
            yield "vstroke", bytes([mode]) + body
            yield "descriptor", body
        elif key in (b"vmsk", b"vsms"):
            # The document's size, and a box at its top left and at its middle.
            width, height = (int.from_bytes(data[18:22], "big"), int.from_bytes(data[14:18], "big"))
            size = (min(width, 0xFFFF).to_bytes(2, "big") + min(height, 0xFFFF).to_bytes(2, "big"))
            yield "vector", size + bytes([0, 0, 40]) + body
            yield "vector", size + bytes([128, 128, 47]) + body
        elif key in PATTERN_KEYS:
            for pattern_id in pattern_ids(body):
                yield "pattern", bytes([mode, int(large), len(pattern_id)]) + pattern_id + body


def pattern_ids(block):
    r = Reader(block)
    ids = []
    try:
        while r.end - r.pos >= 4:
            length = r.u(4)
            pattern = Reader(r.take(length))
            r.take(min((4 - length % 4) % 4, r.end - r.pos))
            pattern.take(12)
            pattern.take(pattern.u(4) * 2)
            ids.append(pattern.take(pattern.u(1))[:255])
    except Cut:
        pass
    return ids


def _effect(key, **items):
    base = {"enab": w.desc_bool(True), "present": w.desc_bool(True), "Md  ": w.desc_enum(b"BlnM", b"Nrml"),
            "Opct": w.desc_unit(b"#Prc", 80), "Clr ": w.desc_rgb(10, 200, 30)}
    return w.desc_obj(key, {k.encode(): v for k, v in {**base, **items}.items()})


def noise_gradient(model):
    """A noise gradient with every setting Photoshop stores for one."""
    return w.desc_obj(b"Grdn", {
        b"Nm  ": b"TEXT" + w.desc_text("Custom"), b"GrdF": w.desc_enum(b"GrdF", b"ClNs"), b"ShTr": w.desc_bool(True),
        b"VctC": w.desc_bool(True), b"ClrS": w.desc_enum(b"ClrS", model), b"RndS": w.desc_long(2126732),
        b"Smth": w.desc_long(2048), b"Mnm ": w.desc_list([w.desc_long(v) for v in (10, 0, 20, 0)]),
        b"Mxm ": w.desc_list([w.desc_long(v) for v in (90, 100, 60, 100)])})


def noise_fill_seeds():
    """Gradient fill blocks of noise gradients in each colour model, for the
    fill target (kind 1, 'GdFl')."""
    for model in (b"RGBC", b"HSBC", b"LbCl"):
        body = w.descriptor(b"null", {b"Angl": w.desc_unit(b"#Ang", 90), b"Type": w.desc_enum(b"GrdT", b"Lnr "),
                                      b"Grad": noise_gradient(model)})
        for mode in (3, 1, 4, 9):
            yield bytes([1, mode]) + body


def multi_effect_seeds():
    """Effects blocks with several effects of each kind Photoshop lists more
    than once, in every paint a stroke takes: what the documents seldom hold."""
    stop = lambda loc: w.desc_obj(b"Clrt", {b"Clr ": w.desc_rgb(loc % 256, 0, 90), b"Lctn": w.desc_long(loc),
                                           b"Mdpn": w.desc_long(50)})
    grad = w.desc_obj(b"Grdn", {b"GrdF": w.desc_enum(b"GrdF", b"CstS"), b"Intr": w.desc_doub(4096),
                                b"Clrs": w.desc_list([stop(0), stop(2000), stop(4096)]),
                                b"Trns": w.desc_list([w.desc_obj(b"TrnS", {b"Opct": w.desc_unit(b"#Prc", 50),
                                                                           b"Lctn": w.desc_long(100)})])})
    noise = w.desc_obj(b"Grdn", {b"GrdF": w.desc_enum(b"GrdF", b"ClNs"), b"RndS": w.desc_long(7)})
    full_noise = noise_gradient(b"HSBC")
    ptrn = w.desc_obj(b"Ptrn", {b"Idnt": b"TEXT" + w.desc_text("tile-1")})
    strokes = [
        _effect(b"FrFX", Styl=w.desc_enum(b"FStl", b"OutF"), PntT=w.desc_enum(b"FrFl", b"SClr"),
                **{"Sz  ": w.desc_unit(b"#Pxl", 3)}),
        _effect(b"FrFX", Styl=w.desc_enum(b"FStl", b"CtrF"), PntT=w.desc_enum(b"FrFl", b"GrFl"), Grad=grad,
                Type=w.desc_enum(b"GrdT", b"Rdl "), Algn=w.desc_bool(True), **{"Sz  ": w.desc_unit(b"#Pxl", 5)}),
        _effect(b"FrFX", Styl=w.desc_enum(b"FStl", b"InsF"), PntT=w.desc_enum(b"FrFl", b"Ptrn"), Ptrn=ptrn,
                Lnkd=w.desc_bool(False), **{"Sz  ": w.desc_unit(b"#Pxl", 2), "Scl ": w.desc_unit(b"#Prc", 50)}),
        _effect(b"FrFX", PntT=w.desc_enum(b"FrFl", b"GrFl"), Grad=noise),
        _effect(b"FrFX", PntT=w.desc_enum(b"FrFl", b"GrFl"), Grad=full_noise),
    ]
    shadow = lambda distance, conceals: _effect(
        b"DrSh", lagl=w.desc_unit(b"#Ang", 30), uglg=w.desc_bool(False), Dstn=w.desc_unit(b"#Pxl", distance),
        Ckmt=w.desc_unit(b"#Pxl", 20), blur=w.desc_unit(b"#Pxl", 4), layerConceals=w.desc_bool(conceals))
    lists = {
        b"frameFXMulti": w.desc_list(strokes),
        b"dropShadowMulti": w.desc_list([shadow(3, True), shadow(9, False), shadow(1e9, True)]),
        b"innerShadowMulti": w.desc_list([_effect(b"IrSh", Dstn=w.desc_unit(b"#Pxl", d)) for d in (2, 6)]),
        b"solidFillMulti": w.desc_list([_effect(b"SoFi"), _effect(b"SoFi", enab=w.desc_bool(False))]),
        b"gradientFillMulti": w.desc_list([_effect(b"GrFl", Grad=grad), _effect(b"GrFl", Grad=noise),
                                           _effect(b"GrFl", Grad=noise_gradient(b"LbCl"))]),
    }
    contour = w.desc_obj(b"ShpC", {b"Nm  ": w.desc_text("ring"), b"Crv ": w.desc_list([
        w.desc_obj(b"CrPt", {b"Hrzn": w.desc_doub(x), b"Vrtc": w.desc_doub(y)}) for x, y in ((0, 0), (128, 255), (255, 0))])})
    bevel = lambda style, technique, **items: _effect(
        b"ebbl", bvlS=w.desc_enum(b"BESl", style), bvlT=w.desc_enum(b"bvlT", technique),
        hglM=w.desc_enum(b"BlnM", b"Scrn"), hglC=w.desc_rgb(255, 255, 200), hglO=w.desc_unit(b"#Prc", 75),
        sdwM=w.desc_enum(b"BlnM", b"Mltp"), sdwC=w.desc_rgb(0, 0, 40), sdwO=w.desc_unit(b"#Prc", 75),
        srgR=w.desc_unit(b"#Prc", 300), blur=w.desc_unit(b"#Pxl", 4), Sftn=w.desc_unit(b"#Pxl", 2),
        uglg=w.desc_bool(False), lagl=w.desc_unit(b"#Ang", 45), Lald=w.desc_unit(b"#Ang", 20), TrnS=contour,
        bvlD=w.desc_enum(b"BESs", b"Out "), **items)
    styled = [bevel(b"InrB", b"SfBL"), bevel(b"OtrB", b"PrBL"), bevel(b"Embs", b"Slmt"),
              bevel(b"PlEb", b"PrBL", useTexture=w.desc_bool(True)), bevel(b"strokeEmboss", b"SfBL")]
    satin = _effect(b"ChFX", lagl=w.desc_unit(b"#Ang", -60), Dstn=w.desc_unit(b"#Pxl", 3),
                    blur=w.desc_unit(b"#Pxl", 5), Invr=w.desc_bool(False), MpgS=contour)
    root = {b"Scl ": w.desc_unit(b"#Prc", 100), b"masterFXSwitch": w.desc_bool(True)}
    for mode in (3, 1):
        for one in styled:
            yield bytes([mode]) + w.effects_block({**root, b"ebbl": one, b"ChFX": satin})[12:]
    for mode in (3, 1, 4):
        yield bytes([mode]) + w.effects_block({**root, **lists})[12:]
        for key, value in lists.items():
            yield bytes([mode]) + w.effects_block({**root, key: value})[12:]


def main(out, paths, render=False):
    written = 0
    made = [("effects", data) for data in multi_effect_seeds()] + [("fill", data) for data in noise_fill_seeds()]
    for target, data in made:
        folder = Path(out) / target
        folder.mkdir(parents=True, exist_ok=True)
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
        written += 1
    for path in paths:
        files = sorted(p for p in Path(path).rglob("*") if p.suffix in (".psd", ".psb")) if Path(path).is_dir() \
            else [Path(path)]
        for file in files:
            try:
                items = list(seeds(file.read_bytes(), render))
            except Cut:
                continue
            for target, data in items:
                folder = Path(out) / target
                folder.mkdir(parents=True, exist_ok=True)
                (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
                written += 1
    print(f"{written} seeds in {out}")


if __name__ == "__main__":
    args = sys.argv[1:]
    render = "--render" in args
    args = [a for a in args if a != "--render"]
    if len(args) < 2:
        sys.exit(__doc__)
    main(args[0], args[1:], render)
