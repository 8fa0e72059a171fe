"""The widest and deepest trees a document can hold: 32,767 empty layers
(the most the count can say), 16,383 groups each inside the last, and
descriptors nested 100,000 deep in every block read as one. Opening,
get_layers, render and the style readers (the records' fills and effects)
finish, each document in its own process, within a hang check's time and a
bounded growth of memory: nothing recurses as deep as the file says.

Readers of more blocks add their key to DESCRIPTOR_BLOCKS."""

import json
import subprocess
import sys

import pytest

import psdwriter as w

HANG_SECONDS = 60           # a hang check, not a speed measurement
PEAK_GROWTH = 256 << 20     # resident memory a document may add

WORKER = r"""
import json, resource, sys
import stratafile
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
doc = stratafile.open(sys.argv[1])
layers = doc.get_layers()
rendered = doc.render()
out = {
    "layers": len(layers),
    "parents": sorted({layer["parent"] for layer in layers}, key=lambda p: -1 if p is None else p)[:3],
    "styles": [[layer["fill"], layer["effects"]] for layer in layers[:4]],
    "render": None if rendered is None else list(rendered.size),
    "notes": len(doc.render_notes() or []),
    "loaded": doc.load() is not None,
    "growth": (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before,
}
print(json.dumps(out))
"""

# Blocks whose body is a descriptor (after a version of their own for effects).
DESCRIPTOR_BLOCKS = {
    b"lfx2": lambda d: w.u32(0) + d,
    b"SoCo": lambda d: d,
    b"GdFl": lambda d: d,
    b"PtFl": lambda d: d,
}


def canvas(layers) -> bytes:
    return w.psd(columns=4, rows=4, layers=w.layered(layers), image=w.composite([[[7] * 4] * 4] * 3))


def run(path) -> dict:
    proc = subprocess.run([sys.executable, "-c", WORKER, str(path)], capture_output=True, text=True,
                          timeout=HANG_SECONDS)
    assert proc.returncode == 0, proc.stderr
    result = json.loads(proc.stdout)
    assert result["growth"] < PEAK_GROWTH
    assert result["loaded"]
    return result


def test_the_most_layers_the_count_can_say(make):
    result = run(make(canvas(w.many_empty_layers())))
    assert result["layers"] == w.MOST_LAYERS == 32_767
    assert result["parents"] == [None] and result["render"] == [4, 4]


def test_groups_nested_as_deep_as_the_records_allow(make):
    result = run(make(canvas(w.nested_groups())))
    assert result["layers"] == 2 * w.DEEPEST_GROUPS
    # The outermost group is the top record; every other record sits in one.
    assert result["parents"][:2] == [None, w.DEEPEST_GROUPS] and result["render"] == [4, 4]


RENDER_WORKER = r"""
import json, resource, sys
import stratafile
doc = stratafile.open(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
rendered = doc.render(threads=int(sys.argv[2]))
notes = doc.render_notes()
print(json.dumps({"centre": list(rendered.getpixel((32, 32))), "notes": len(notes), "reason": notes[0]["reason"] if notes else "",
                  "growth": (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before}))
"""


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("inner_visible", [True, False], ids=["shown", "hidden"])
def test_groups_nested_deep_render_with_bounded_memory(make, threads, inner_visible):
    """Normal groups compose on a canvas of their own: 16,383 of them, one in
    the next, each held while the next is drawn, took 16 KB a level for a
    64 x 64 layer (a gigabyte for 128 x 128). Past 32 levels, groups are
    drawn as part of the group around them, and say so."""
    side = 128
    end = w.trees.empty_layer(w.section_divider(3, b"norm"), b"</Layer group>")
    folder = w.trees.empty_layer(w.section_divider(1, b"norm"), b"g")
    hidden = folder if inner_visible else w.trees.empty_layer(w.section_divider(1, b"norm"), b"off", flags=2)
    pixels = w.layer({c: w.encode_channel([[200] * side] * side) for c in (-1, 0, 1, 2)}, bottom=side, right=side)
    depth = w.DEEPEST_GROUPS
    layers = [end] * depth + [pixels] + [hidden] + [folder] * (depth - 1)
    path = make(w.psd(columns=side, rows=side, layers=w.layered(layers), image=w.composite([[[7] * side] * side] * 3)))
    proc = subprocess.run([sys.executable, "-c", RENDER_WORKER, str(path), threads], capture_output=True, text=True,
                          timeout=HANG_SECONDS)
    assert proc.returncode == 0, proc.stderr
    result = json.loads(proc.stdout)
    assert result["growth"] < 64 << 20
    # The innermost group is hidden: its layer with it.
    assert result["centre"] == ([200, 200, 200, 200] if inner_visible else [0, 0, 0, 0])
    assert result["notes"] == depth - 32 and "nested more than 32 deep" in result["reason"]


@pytest.mark.parametrize("kind", [b"Objc", b"VlLs"])
@pytest.mark.parametrize("key", list(DESCRIPTOR_BLOCKS), ids=lambda k: k.decode())
def test_descriptors_nested_100000_deep(make, key, kind):
    block = w.tagged_block(key, DESCRIPTOR_BLOCKS[key](w.nested_descriptor(100_000, kind)))
    nested = w.layer({c: w.encode_channel([[9] * 4] * 4) for c in (0, 1, 2)}, bottom=4, right=4, blocks=[block])
    # Beside layers whose styles read, so a fault that skips the rest shows.
    fine = w.layer({c: w.encode_channel([[1] * 4] * 4) for c in (0, 1, 2)}, bottom=4, right=4,
                   blocks=[w.effects_block({b"masterFXSwitch": w.desc_bool(True)})])
    result = run(make(canvas([fine, nested, fine])))
    assert result["layers"] == 3 and result["render"] == [4, 4]
    assert result["styles"][1] == [None, None]  # refused whole, as any damaged block
    assert result["styles"][0][1] is not None and result["styles"][2][1] is not None
