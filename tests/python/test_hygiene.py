"""Every entry point, succeeding and failing, called many times over: no
reference, file descriptor or memory may pile up. And no module of the
package imports itself in a circle."""

import ast
import gc
import os
import sys
from pathlib import Path

import pytest
from PIL import Image

import psdwriter as w

# Fewer rounds under a sanitizer, which runs everything many times slower.
ROUNDS = 1_000 if os.environ.get("STRATAFILE_SANITIZED") else 10_000
WARM_UP = 300
RSS_SLACK = 4 << 20     # bytes of resident memory allowed to appear after warm-up
# Interpreter memory blocks, likewise. Attribute lookups by names the
# interpreter has not interned (what C code calling into Pillow makes) fill
# some of its caches over thousands of rounds before they level off: up to
# +740 blocks seen on CPython 3.13 after the corpus tests. A leak on any path
# of a round grows by at least ROUNDS blocks.
BLOCK_SLACK = ROUNDS // 5
COUNT_SLACK = 100       # references to None / True / False held by the frame


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def gradient(columns, rows, k):
    return [bytes((x * 3 + y * 5 + k) & 0xFF for x in range(columns)) for y in range(rows)]


@pytest.fixture
def documents(make):
    # Big enough that leaking one image, value or scratch buffer per call
    # shows in the resident size.
    planes = [gradient(64, 64, k) for k in range(3)]
    caption = bytes(range(32, 127)) * 40
    resources = [w.resolution_block(300.0, 150.0), w.iptc_block([(2, 120, caption), (2, 5, b"name")])]
    pal = w.planar_palette([(i, 255 - i, i // 2) for i in range(256)])
    return {
        "raw": str(make(w.psd(columns=64, rows=64, resources=resources, image=w.raw_image(planes)))),
        "rle": str(make(w.psd(columns=64, rows=64, resources=resources, image=w.rle_image(planes)))),
        "indexed": str(make(w.psd(columns=64, rows=64, channels=1, mode=w.INDEXED, color_data=pal,
                                  image=w.rle_image(planes[:1])))),
        "bad_palette": str(make(w.psd(columns=64, rows=64, channels=1, mode=w.INDEXED, color_data=bytes(769),
                                      image=w.raw_image(planes[:1])))),
        "short": str(make(w.psd(columns=64, rows=64, image=w.raw_image(planes)[:-1]))),
        "bad_mode": str(make(w.psd(columns=2, rows=2, mode=6, image=w.raw_image([gradient(2, 2, 0)] * 3)))),
        "not_psd": str(make(b"just some text, not a document\n" * 4, "note.txt")),
        "truncated_header": str(make(w.header()[:10])),
        "missing": str(make(b"", "gone.psd")) + ".missing",
    }


def exercise(sf, docs, bad_arg, bad_object, attribute_name, limit):
    """One round over every method and failure path."""
    good = sf.open(docs["raw"])
    assert good.get_size() == (64, 64)
    assert good.stat() == (0, "No error")
    assert good.get_exif_data()["Caption"][:3] == b" !\""
    assert good.get_info()["resolution"]["v_res"] == 150.0
    assert good.load().size == (64, 64)
    assert good.load(1, 3).size == (32, 16)
    assert good.load(-5, 1000).size == (64, 64)

    assert good.load_array().shape == (64, 64, 3)
    assert good.load_array(1, 3, channels=[2, 0], threads=2).shape == (16, 32, 2)
    with pytest.raises(ValueError):
        good.load_array(channels=[0, 7])
    with pytest.raises(TypeError):
        good.load_array(channels=bad_arg)
    with pytest.raises(TypeError):
        good.load_array(bad_arg)

    rle = sf.open(docs["rle"])
    assert rle.load(2).size == (22, 64)
    indexed = sf.open(docs["indexed"])
    assert len(indexed.load().getpalette()) == 768

    for name in ("bad_palette", "short", "bad_mode"):
        doc = sf.open(docs[name])
        assert doc.load() is None
        assert doc.stat()[0] != 0
        # A load after a failed one answers as on a fresh document: a cut
        # past the rows a stepped load reads does not fail it.
        assert (doc.load(1, 1) is None) == (name != "short")
        if name != "bad_palette":
            assert doc.load_array() is None
    # Pillow's pixel limit refuses the load before any decoding.
    Image.MAX_IMAGE_PIXELS = 100
    assert good.load() is None and good.stat()[0] == -1
    assert good.load_array() is None and good.stat()[0] == -1
    Image.MAX_IMAGE_PIXELS = limit

    for name in ("not_psd", "truncated_header", "missing"):
        assert sf.open(docs[name]) is None
    for args in ((), (1,), (docs["raw"], docs["rle"]), (bad_object,)):
        with pytest.raises(TypeError):
            sf.open(*args)
    with pytest.raises(ValueError):
        sf.open("bad\0name.psd")

    with pytest.raises(TypeError):
        good.load(bad_arg)
    with pytest.raises(TypeError):
        good.load(1, 2, 3)
    with pytest.raises(TypeError):
        good.get_size(bad_arg)
    with pytest.raises(AttributeError):
        getattr(good, attribute_name)
    with pytest.raises(AttributeError):
        good.load = None
    assert good.stat.__self__ is good

    threads = sf.get_threads()
    sf.set_threads(threads)
    with pytest.raises(ValueError):
        sf.set_threads(-1)
    with pytest.raises(TypeError):
        sf.set_threads(bad_arg)
    return good


def test_no_references_files_or_memory_pile_up(sf, documents):
    bad_arg = "".join(["not", "-an-int"])   # a string of our own to count references to
    bad_object = object()
    attribute_name = "".join(["no_such", "_method"])
    limit = Image.MAX_IMAGE_PIXELS
    watched = {"bad argument": bad_arg, "bad object": bad_object, "attribute name": attribute_name, "PIL.Image": Image,
               "pixel limit": limit, "stratafile": sf, "PSDImage type": None,
               **{f"path {k}": v for k, v in documents.items()}}

    def snapshot(doc):
        watched["PSDImage type"] = type(doc)
        gc.collect()
        return {
            "refs": {k: sys.getrefcount(v) for k, v in watched.items()},
            "doc refs": sys.getrefcount(doc),
            "singletons": {k: sys.getrefcount(v) for k, v in (("None", None), ("True", True), ("False", False))},
            "fds": open_fds(),
            "rss": rss(),
            "blocks": sys.getallocatedblocks(),
            "objects": len(gc.get_objects()),
        }

    try:
        for _ in range(WARM_UP):
            keep = exercise(sf, documents, bad_arg, bad_object, attribute_name, limit)
        before = snapshot(keep)
        del keep
        for _ in range(ROUNDS):
            keep = exercise(sf, documents, bad_arg, bad_object, attribute_name, limit)
        after = snapshot(keep)
    finally:
        Image.MAX_IMAGE_PIXELS = limit

    assert after["refs"] == before["refs"]
    assert after["doc refs"] == before["doc refs"]
    # From CPython 3.12 on None, True and False are immortal (PEP 683): their
    # counts mean nothing, and a module built for 3.11's stable ABI moves them
    # without the interpreter moving them back.
    if sys.version_info < (3, 12):
        for name, count in after["singletons"].items():
            assert abs(count - before["singletons"][name]) < COUNT_SLACK, name
    assert after["fds"] == before["fds"]
    assert after["objects"] - before["objects"] < COUNT_SLACK
    assert after["blocks"] - before["blocks"] < BLOCK_SLACK
    if not os.environ.get("STRATAFILE_SANITIZED"):  # the sanitizer's quarantine holds freed memory
        assert after["rss"] - before["rss"] < RSS_SLACK, (before["rss"], after["rss"])


def test_documents_and_images_are_freed(sf, documents):
    """Dropping a document closes its file; its images stay usable and are
    freed with their last reference."""
    gc.collect()
    fds = open_fds()
    docs = [sf.open(documents["rle"]) for _ in range(200)]
    assert open_fds() == fds + 200
    images = [d.load() for d in docs]
    del docs
    gc.collect()
    assert open_fds() == fds
    assert all(im.getpixel((1, 1)) == (8, 9, 10) for im in images)
    rss_with_images = rss()
    del images
    gc.collect()
    if not os.environ.get("STRATAFILE_SANITIZED"):
        assert rss() <= rss_with_images


PACKAGE = Path(__file__).resolve().parents[2] / "python" / "stratafile"


def package_modules(root):
    """{dotted name: source file or None} of every module below `root`;
    None for a compiled module known by its stub."""
    modules = {}
    for path in sorted(root.rglob("*.py*")):
        if path.suffix not in (".py", ".pyi"):
            continue
        parts = (root.name, *path.relative_to(root).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts = parts[:-1]
        name = ".".join(parts)
        if path.suffix == ".py" or name not in modules:
            modules[name] = path if path.suffix == ".py" else None
    return modules


def import_graph(root):
    """Which modules of the package each one imports, wherever in it the
    import is (a function's late import closes a circle as well), counting
    the packages an import runs on the way (`from ..cli.errors import x` runs
    `cli/__init__.py` too) but the importer's own, already under way."""
    modules = package_modules(root)
    graph = {}
    for name, path in modules.items():
        if path is None:
            continue
        is_package = path.name == "__init__.py"
        here = name.split(".") if is_package else name.split(".")[:-1]
        own = {".".join(name.split(".")[:i]) for i in range(1, name.count(".") + 2)}
        targets = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
            if isinstance(node, ast.Import):
                targets.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom):
                base = ".".join(here[:len(here) - node.level + 1]) if node.level else ""
                source = ".".join(p for p in (base, node.module or "") if p)
                for alias in node.names:
                    sub = f"{source}.{alias.name}"
                    targets.add(sub if sub in modules else source)
        edges = set()
        for target in targets:
            if target not in modules:
                continue  # another package's
            edges.add(target)
            parts = target.split(".")
            edges.update(p for p in (".".join(parts[:i]) for i in range(1, len(parts)))
                         if p not in own)
        edges.discard(name)
        graph[name] = edges
    return graph


def import_circle(graph):
    """A circle of imports as a list of module names, or None."""
    state = {}
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for target in sorted(graph.get(name, ())):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[name] = "done"
        return None

    for name in sorted(graph):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def test_no_module_imports_in_a_circle():
    graph = import_graph(PACKAGE)
    assert len(graph) > 20 and "stratafile.cli.commands.thumbnail" in graph  # the package was found
    assert import_circle(graph) is None, " -> ".join(import_circle(graph))


@pytest.mark.parametrize("files, circle", [
    # A late import in a function closes the circle as a top-level one would.
    ({"a.py": "from . import b\n", "b.py": "def f():\n    from .a import x\n"},
     ["pkg.a", "pkg.b", "pkg.a"]),
    # Importing a module runs its package first: `sub/__init__.py` imports
    # `c`, which needs `a`, which needs `sub.d`.
    ({"a.py": "from .sub.d import y\n", "sub/__init__.py": "from ..c import z\n",
      "sub/d.py": "", "c.py": "import pkg.a\n"},
     ["pkg.a", "pkg.sub", "pkg.c", "pkg.a"]),
    # A package's own modules importing each other's package is no circle.
    ({"__init__.py": "from .sub import d\n", "sub/__init__.py": "from .d import y\n",
      "sub/d.py": "from .. import e\nfrom ..sub import f\n", "e.py": "import os\n",
      "sub/f.py": ""}, None),
])
def test_import_circles_are_found(tmp_path, files, circle):
    root = tmp_path / "pkg"
    for name, text in {"__init__.py": "", **files}.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    assert import_circle(import_graph(root)) == circle
