"""Thumbnails, conversions and layer exports into a full file system and
into a read-only one: each document fails with a line naming the output and
the system's reason, no partial or temporary file is left, the exit status
is 1. The file systems are small tmpfs mounts in a private mount namespace
(`unshare`) where the machine allows one; elsewhere the full disk is an
injected ENOSPC on every write, and the read-only case is skipped."""

import errno
import json
import os
import shutil
import subprocess
import sys

import pytest

import psdwriter as w
from stratafile import cli
from stratafile.cli import writing

# Run inside the namespace: mount, fill, run the commands, list what is left.
SCENE = r"""
import json, os, subprocess, sys
root, docs = sys.argv[1], sys.argv[2:]
full, readonly = os.path.join(root, "full"), os.path.join(root, "readonly")
for folder in (full, readonly):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder], check=True)
    os.makedirs(os.path.join(folder, "out"))
subprocess.run(["mount", "-o", "remount,ro", readonly], check=True)
fd = os.open(os.path.join(full, "filler"), os.O_WRONLY | os.O_CREAT)
try:
    while True:
        os.write(fd, bytes(512))
except OSError:
    os.close(fd)
results = {}
for name, folder in (("full", full), ("readonly", readonly)):
    out = os.path.join(folder, "out")
    runs = {
        "thumbnail": ["thumbnail", "--size", "64", "-o", out, *docs],
        "convert": ["convert", docs[0], os.path.join(out, "a.png")],
        "export-layers": ["export-layers", docs[0], "-o", out],
    }
    for command, argv in runs.items():
        proc = subprocess.run([sys.executable, "-m", "stratafile.cli", *argv], capture_output=True, text=True)
        left = sorted(n for d, _, files in os.walk(folder) for n in files if n != "filler")
        results[f"{name} {command}"] = [proc.returncode, proc.stderr, left]
print(json.dumps(results))
"""


def documents(folder):
    layer = w.layer({c: w.encode_channel([[5, 6], [7, 8]]) for c in (-1, 0, 1, 2)}, bottom=2, right=2,
                    name=b"one")
    data = w.psd(columns=2, rows=2, layers=w.layered([layer, layer]), image=w.composite([[[1, 2], [3, 4]]] * 3))
    return [str(w.write(folder / f"{name}.psd", data)) for name in ("a", "b", "c")]


def namespaces_work():
    unshare = shutil.which("unshare")
    if unshare is None or shutil.which("mount") is None:
        return False
    probe = subprocess.run([unshare, "-rm", "sh", "-c", "mount -t tmpfs tmpfs /mnt"], capture_output=True)
    return probe.returncode == 0


def expect_each_failed(status, err, left, reason):
    lines = [line for line in err.splitlines() if not line.startswith("stratafile:")]
    assert status == 1, err
    assert lines and all(reason in line for line in lines), err
    assert left == [], f"left behind: {left}"


@pytest.mark.skipif(not namespaces_work(), reason="no private mount namespace here (see the injected test)")
def test_full_and_read_only_tmpfs(tmp_path):
    docs = documents(tmp_path)
    proc = subprocess.run(["unshare", "-rm", sys.executable, "-c", SCENE, str(tmp_path / "mounts"), *docs],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    results = json.loads(proc.stdout)
    for key, (status, err, left) in results.items():
        reason = "No space left on device" if key.startswith("full") else "Read-only file system"
        expect_each_failed(status, err, left, reason)
        if key.endswith("thumbnail"):
            assert err.count(reason) == 3 and "0 done, 3 failed" in err
        if key.endswith("export-layers"):
            assert err.count(reason) == 2  # each layer alone


def test_injected_enospc(tmp_path, monkeypatch, capsys):
    """Every write fails as a full disk fails, wherever the tests run."""
    real = os.fdopen

    class Full:
        def __init__(self, f):
            self.f = f

        def write(self, data):
            self.f.write(bytes(memoryview(data)[:1]))
            self.f.flush()
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

        def __getattr__(self, name):
            return getattr(self.f, name)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.f.close()

    monkeypatch.setattr(writing.os, "fdopen", lambda fd, mode: Full(real(fd, mode)))
    docs = documents(tmp_path)
    out = tmp_path / "out"
    for argv in (["thumbnail", "--size", "64", "-o", out, "-j", "1", *docs],
                 ["convert", docs[0], out / "a.png"], ["export-layers", docs[0], "-o", out, "-j", "1"]):
        status = cli.main([str(a) for a in argv])
        _, err = capsys.readouterr()
        expect_each_failed(status, err, sorted(os.listdir(out)) if out.exists() else [], os.strerror(errno.ENOSPC))
