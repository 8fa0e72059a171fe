"""Opening a document for the command, and the words for why it did not
open or decode. Apart from the decoding, so that `info` needs no Pillow."""

from __future__ import annotations

import os
import stat

import stratafile

from .errors import Failure


def _kind_problem(mode: int) -> str | None:
    if stat.S_ISDIR(mode):
        return "is a directory"
    if not stat.S_ISREG(mode):
        return "not a regular file"
    return None


def open_failure_reason(path: str) -> str:
    """Why `stratafile.open` refused a file, found by looking at it ourselves."""
    # Non-blocking, so a FIFO put in the file's place meanwhile cannot hang us.
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
    try:
        fd = os.open(path, flags)
    except FileNotFoundError:
        return "no such file"
    except IsADirectoryError:
        return "is a directory"
    except PermissionError:
        return "permission denied"
    except OSError as e:
        return e.strerror or str(e)
    try:
        problem = _kind_problem(os.fstat(fd).st_mode)
        if problem is not None:
            return problem
        head = os.read(fd, 4)
    except OSError as e:
        return e.strerror or str(e)
    finally:
        os.close(fd)
    if head != b"8BPS":
        return "not a PSD/PSB document (no 8BPS signature)"
    return "not a readable PSD/PSB document (damaged or unsupported header or sections)"


def open_document(path: str) -> stratafile.PSDImage:
    """The opened document; only regular files are handed to the reader, since
    opening a FIFO or a device would block or never end."""
    try:
        problem = _kind_problem(os.stat(path).st_mode)
    except OSError:
        problem = None  # the reader fails too, and the reason is found then
    if problem is not None:
        raise Failure(path, "cannot open: " + problem)
    doc = stratafile.open(path)
    if doc is None:
        raise Failure(path, "cannot open: " + open_failure_reason(path))
    return doc


def reader_failure(path: str, doc: stratafile.PSDImage) -> Failure:
    code, description = doc.stat()
    return Failure(path, description, code)
