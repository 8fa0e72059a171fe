import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The test documents' writer lives in tools/, beside the package, not in it.
sys.path.insert(0, str(ROOT / "tools"))

import psdwriter as w  # noqa: E402

CORPUS = ROOT / ".." / "shared" / "corpus"


def pytest_terminal_summary(terminalreporter):
    # Without the documents the corpus tests skip quietly; say so, even
    # under -q, where the session header is not shown.
    if not (CORPUS / "manifest.json").is_file():
        terminalreporter.write_line(
            f"corpus: not found at {CORPUS.resolve()} (../shared/corpus beside the "
            "project), so the tests on real files were skipped", yellow=True)


def pytest_configure(config):
    """A run against an installed wheel (tests/wheels.sh names its
    environment) must test that copy, never another on the path."""
    expected = os.environ.get("STRATAFILE_TEST_INSTALLED_IN")
    if expected:
        import stratafile._stratafile as module
        where = Path(module.__file__).resolve()
        if not where.is_relative_to(Path(expected).resolve()):
            raise pytest.UsageError(f"testing {where}, not the package installed in {expected}")


@pytest.fixture
def sf():
    import stratafile
    return stratafile


@pytest.fixture
def make(tmp_path):
    """Write a crafted document and return its path."""
    counter = iter(range(1_000_000))

    def _make(data: bytes, name: str | None = None) -> Path:
        return w.write(tmp_path / (name or f"doc{next(counter)}.psd"), data)

    return _make


@pytest.fixture
def opened(make, sf):
    """Write a crafted document and open it; the open must succeed."""
    def _opened(data: bytes):
        doc = sf.open(str(make(data)))
        assert doc is not None, "crafted document did not open"
        return doc

    return _opened


@pytest.fixture
def loaded(opened):
    """Open and load a crafted document, returning the image; the load must
    succeed."""
    def _loaded(data: bytes, *skips):
        doc = opened(data)
        im = doc.load(*skips)
        assert im is not None, f"load failed: {doc.stat()}"
        return im

    return _loaded


@pytest.fixture
def load_error(opened):
    """Open a crafted document, expect load() to fail and return stat()."""
    def _load_error(data: bytes, *skips):
        doc = opened(data)
        assert doc.load(*skips) is None
        return doc.stat()

    return _load_error


def direct_write_hook(sf):
    """The test hook that switches off writing into Pillow's memory; the
    package may leave it on its compiled module only."""
    hook = getattr(sf, "_set_direct_write", None)
    if hook is None:
        hook = getattr(getattr(sf, "_stratafile", None), "_set_direct_write", None)
    return hook


@pytest.fixture(params=["direct", "fallback"])
def write_path(request, sf):
    """Run a decoding test both writing into Pillow's memory and through the
    buffer-and-frombytes fallback."""
    hook = direct_write_hook(sf)
    if hook is None:
        if request.param == "fallback":
            pytest.skip("module has no _set_direct_write hook")
        yield request.param
        return
    hook(request.param == "direct")
    try:
        yield request.param
    finally:
        hook(True)
