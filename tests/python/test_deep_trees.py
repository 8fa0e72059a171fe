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
