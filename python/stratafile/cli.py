"""Command line tool: ``stratafile info``, ``convert`` and ``thumbnail``.

Exit status: 0 when every file went through, 1 when any input failed (it
does not open, it does not decode, or its output could not be written or
already exists), 2 for a usage error (bad arguments, an output format Pillow
cannot write).
"""

from __future__ import annotations

import argparse
import io
import json
import math
import os
import sys
import tempfile
import threading
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, TextIO, TypeVar

from PIL import Image

import stratafile

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

PSD_SUFFIXES = (".psd", ".psb")

# Tried in this order when the output format cannot store the decoded mode.
_FALLBACK_MODES = ("RGB", "L", "P", "1")

_RES_UNITS = {1: "pixels/inch", 2: "pixels/cm"}

T = TypeVar("T")


class UsageError(Exception):
    """A problem with the command line itself; exit status 2."""


@dataclass
class Failure(Exception):
    """One input that could not be processed.

    `code` is the document's status code when the reader reported one, and
    None when the file never opened (the reader gives no code then) or the
    failure is on the output side.
    """

    path: str
    message: str
    code: int | None = None

    def __str__(self) -> str:
        if self.code is None:
            return f"{self.path}: {self.message}"
        return f"{self.path}: code {self.code}: {self.message}"


# ---------------------------------------------------------------- reading

def open_failure_reason(path: str) -> str:
    """Why `stratafile.open` refused a file, found by looking at it ourselves."""
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except FileNotFoundError:
        return "no such file"
    except IsADirectoryError:
        return "is a directory"
    except PermissionError:
        return "permission denied"
    except OSError as e:
        return e.strerror or str(e)
    if head != b"8BPS":
        return "not a PSD/PSB document (no 8BPS signature)"
    return "not a readable PSD/PSB document (damaged or unsupported header or sections)"


def open_document(path: str) -> stratafile.PSDImage:
    doc = stratafile.open(path)
    if doc is None:
        raise Failure(path, "cannot open: " + open_failure_reason(path))
    return doc


def _reader_failure(path: str, doc: stratafile.PSDImage) -> Failure:
    code, description = doc.stat()
    return Failure(path, description, code)


def decode(path: str, doc: stratafile.PSDImage, skip: int) -> Image.Image:
    im = doc.load(skip, skip)
    if im is None:
        raise _reader_failure(path, doc)
    return im


def skip_for(size: tuple[int, int], target: int) -> int:
    """The largest skip whose decimated image still has a longer side of at
    least `target` (0 when the image is no larger than that)."""
    longest = max(size)
    if longest <= target:
        return 0
    # Taking one pixel in `step` gives ceil(longest / step) pixels.
    step = max(1, longest // target)
    while step < longest and math.ceil(longest / (step + 1)) >= target:
        step += 1
    return step - 1


def fit_size(size: tuple[int, int], target: int) -> tuple[int, int]:
    """`size` scaled so its longer side is `target`, keeping the aspect ratio.
    Never enlarges."""
    w, h = size
    longest = max(w, h)
    if longest <= target:
        return size
    return (max(1, round(w * target / longest)), max(1, round(h * target / longest)))


def decode_fitted(path: str, target: int | None, skip: int = 0) -> Image.Image:
    """Decode the composite; with `target`, the cheapest decimated decode
    followed by one resize to a longer side of exactly `target`."""
    doc = open_document(path)
    if target is None:
        return decode(path, doc, skip)
    size = doc.get_size()
    im = decode(path, doc, skip_for(size, target))
    want = fit_size(size, target)
    if im.size != want:
        if im.mode in ("P", "1"):
            # Palette images resize nearest-neighbour only.
            im = im.convert("RGB")
        im = im.resize(want, Image.Resampling.LANCZOS)
    return im


# ---------------------------------------------------------------- writing

def output_format(path: str) -> str:
    """Pillow's format name for a file name, checked before any decoding."""
    ext = os.path.splitext(path)[1].lower()
    if not ext:
        raise UsageError(f"{path}: no file extension to choose an output format from")
    fmt = Image.registered_extensions().get(ext)
    if fmt is None or fmt not in Image.SAVE or _writable_mode(fmt, _FALLBACK_MODES) is None:
        raise UsageError(f"{path}: unknown output format {ext!r}: Pillow cannot write it "
                         f"(it writes {', '.join(writable_extensions())})")
    return fmt


def writable_extensions() -> list[str]:
    exts = Image.registered_extensions()
    return sorted(e for e, f in exts.items()
                  if f in Image.SAVE and _writable_mode(f, _FALLBACK_MODES) is not None)


_probe_cache: dict[tuple[str, str], bool] = {}
_probe_lock = threading.Lock()


def _accepts(fmt: str, mode: str) -> bool:
    """Whether Pillow's writer for `fmt` takes an image of `mode`, tried on a
    tiny image in memory since writers do not declare their modes."""
    key = (fmt, mode)
    with _probe_lock:
        if key in _probe_cache:
            return _probe_cache[key]
    try:
        Image.new(mode, (2, 2)).save(io.BytesIO(), format=fmt)
        ok = True
    except Exception:
        ok = False
    with _probe_lock:
        _probe_cache[key] = ok
    return ok


def _writable_mode(fmt: str, modes: Iterable[str]) -> str | None:
    for mode in modes:
        if _accepts(fmt, mode):
            return mode
    return None


def fit_mode(im: Image.Image, fmt: str) -> Image.Image:
    """Convert to a mode the format can store: the image's own if possible,
    else the first of RGB, L, P, 1 that it takes."""
    candidates = [im.mode] + [m for m in _FALLBACK_MODES if m != im.mode]
    mode = _writable_mode(fmt, candidates)
    if mode is None:
        raise ValueError(f"{fmt} cannot store any of the modes {', '.join(candidates)}")
    if mode == im.mode:
        return im
    if im.mode == "CMYK" and mode in ("L", "P", "1"):
        im = im.convert("RGB")
    return im.convert(mode)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


_UMASK = _umask()


def check_output(path: str, force: bool) -> None:
    if os.path.lexists(path) and not force:
        raise Failure(path, "output exists (use --force to overwrite)")
    if os.path.isdir(path):
        raise Failure(path, "output is a directory")


def write_image(im: Image.Image, path: str, fmt: str, force: bool,
                make_dirs: bool = False) -> None:
    """Write through a temporary file beside the target, so the target is
    either the complete new image or untouched."""
    directory = os.path.dirname(path) or "."
    if make_dirs:
        os.makedirs(directory, exist_ok=True)
    elif not os.path.isdir(directory):
        raise Failure(path, "cannot write: no such directory")
    im = fit_mode(im, fmt)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part",
                               dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            im.save(f, format=fmt)
        os.chmod(tmp, 0o666 & ~_UMASK)
        if force:
            os.replace(tmp, path)
        else:
            _link_no_clobber(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def _link_no_clobber(tmp: str, path: str) -> None:
    # A hard link fails when the target appeared meanwhile, which a rename
    # would silently overwrite.
    try:
        os.link(tmp, path)
    except FileExistsError:
        raise Failure(path, "output exists (use --force to overwrite)") from None
    except OSError:
        if os.path.lexists(path):
            raise Failure(path, "output exists (use --force to overwrite)") from None
        os.replace(tmp, path)
        return
    os.unlink(tmp)


# ---------------------------------------------------------------- batches

class Progress:
    """A one-line progress bar redrawn with a carriage return; silent unless
    the stream is a terminal."""

    def __init__(self, total: int, stream: TextIO, enabled: bool | None = None) -> None:
        self.total = total
        self.done = 0
        self.failed = 0
        self.stream = stream
        self.enabled = _isatty(stream) if enabled is None else enabled
        self.lock = threading.Lock()
        self.shown = False
        self.label = ""

    def _width(self) -> int:
        try:
            columns = os.get_terminal_size(self.stream.fileno()).columns
        except (OSError, ValueError, AttributeError):
            columns = 0
        # A fresh pseudo-terminal may report no width at all.
        return columns if columns > 0 else 80

    def _line(self) -> str:
        width = self._width()
        counts = f" {self.done}/{self.total}"
        if self.failed:
            counts += f" ({self.failed} failed)"
        bar_len = max(10, min(30, width // 3))
        filled = bar_len * self.done // max(1, self.total)
        line = "[" + "#" * filled + "." * (bar_len - filled) + "]" + counts + " " + self.label
        return line[:max(1, width - 1)]

    def _draw(self) -> None:
        line = self._line()
        self.stream.write("\r" + line + " " * max(0, self._width() - 1 - len(line)))
        self.stream.flush()
        self.shown = True

    def _clear(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * (self._width() - 1) + "\r")
            self.stream.flush()
            self.shown = False

    def advance(self, label: str, failed: bool = False) -> None:
        with self.lock:
            self.done += 1
            self.failed += failed
            self.label = os.path.basename(label)
            if self.enabled:
                self._draw()

    def emit(self, stream: TextIO, text: str) -> None:
        """Write a line of output without tearing the bar."""
        with self.lock:
            if self.enabled:
                self._clear()
            stream.write(text + "\n")
            stream.flush()
            if self.enabled and self.done < self.total:
                self._draw()

    def close(self) -> None:
        with self.lock:
            if self.enabled:
                self._clear()


def _isatty(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


@dataclass
class Outcome:
    path: str
    value: Any = None
    failure: Failure | None = None


def run_batch(paths: Sequence[str], work: Callable[[str], T], jobs: int,
              on_result: Callable[[Outcome, Progress], None]) -> int:
    """Run `work` on every path over a thread pool (the reader drops the
    interpreter lock while decoding), report results in input order and
    return the exit status."""
    progress = Progress(len(paths), sys.stderr)
    jobs = max(1, min(jobs, len(paths))) if paths else 1
    status = EXIT_OK
    saved_threads = stratafile.get_threads()
    if jobs > 1:
        # Parallel files already fill the cores; don't multiply threads.
        stratafile.set_threads(max(1, (os.cpu_count() or 1) // jobs))

    def run(path: str) -> Outcome:
        try:
            return Outcome(path, value=work(path))
        except Failure as f:
            return Outcome(path, failure=f)
        except Exception as e:
            return Outcome(path, failure=Failure(path, f"{type(e).__name__}: {e}"))

    def finished(fut: Future[Outcome]) -> None:
        if not fut.cancelled():
            out = fut.result()
            progress.advance(out.path, out.failure is not None)

    executor = ThreadPoolExecutor(max_workers=jobs)
    try:
        futures = []
        for path in paths:
            fut = executor.submit(run, path)
            fut.add_done_callback(finished)
            futures.append(fut)
        for fut in futures:
            out = fut.result()
            if out.failure is not None:
                status = EXIT_FAILED
                progress.emit(sys.stderr, str(out.failure))
            on_result(out, progress)
    except KeyboardInterrupt:
        executor.shutdown(wait=True, cancel_futures=True)
        progress.close()
        raise
    finally:
        executor.shutdown(wait=True)
        progress.close()
        stratafile.set_threads(saved_threads)
    return status


def collect_inputs(args: Iterable[str]) -> Iterator[tuple[str, str]]:
    """(file, path relative to the output directory without suffix) for every
    input: files as given, directories walked for .psd/.psb."""
    for arg in args:
        if os.path.isdir(arg):
            for root, dirs, files in os.walk(arg):
                dirs.sort()
                for name in sorted(files):
                    if name.lower().endswith(PSD_SUFFIXES):
                        full = os.path.join(root, name)
                        yield full, os.path.relpath(full, arg)
        else:
            yield arg, os.path.basename(arg)


# ---------------------------------------------------------------- info

def _display(value: bytes) -> str:
    """IPTC bytes as one printable line: UTF-8 when it decodes, else Latin-1;
    control characters escaped."""
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        text = value.decode("latin-1")
    out = []
    for ch in text:
        cp = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif cp < 0x20 or 0x7F <= cp < 0xA0:
            out.append(f"\\x{cp:02x}")
        else:
            out.append(ch)
    return "".join(out)


def document_info(path: str) -> dict[str, Any]:
    doc = open_document(path)
    info = doc.get_info()
    if info is None:
        raise _reader_failure(path, doc)
    iptc = doc.get_exif_data()
    if iptc is None:
        raise _reader_failure(path, doc)
    record: dict[str, Any] = {"file": path}
    record.update(info)
    text: dict[str, str] = {}
    encoding: dict[str, str] = {}
    for name, value in iptc.items():
        try:
            text[name] = value.decode("utf-8")
            encoding[name] = "utf-8"
        except UnicodeDecodeError:
            text[name] = value.hex()
            encoding[name] = "hex"
    record["iptc"] = text
    record["iptc_encoding"] = encoding
    record["_iptc_raw"] = iptc
    return record


def format_info(rec: dict[str, Any]) -> str:
    rows: list[tuple[str, str]] = []
    rows.append(("format", f"{rec['format']} (version {rec['version']})"))
    rows.append(("size", f"{rec['width']} x {rec['height']}"))
    rows.append(("colour mode", f"{rec['color_mode_name']} ({rec['color_mode']})"))
    rows.append(("depth", f"{rec['depth']} bits per channel"))
    rows.append(("channels", str(rec["channels"])))
    if rec["compression"] is None:
        rows.append(("compression", "none (no composite image data)"))
    else:
        rows.append(("compression", f"{rec['compression_name']} ({rec['compression']})"))
    res = rec["resolution"]
    if res is None:
        rows.append(("resolution", "not recorded"))
    else:
        hu = _RES_UNITS.get(res["h_res_unit"], f"unit {res['h_res_unit']}")
        vu = _RES_UNITS.get(res["v_res_unit"], f"unit {res['v_res_unit']}")
        if hu == vu:
            rows.append(("resolution", f"{res['h_res']:g} x {res['v_res']:g} {hu}"))
        else:
            rows.append(("resolution", f"{res['h_res']:g} {hu} x {res['v_res']:g} {vu}"))
    rows.append(("layers", str(rec["layer_count"])))
    rows.append(("merged alpha", "yes" if rec["has_merged_alpha"] else "no"))
    raw: dict[str, bytes] = rec["_iptc_raw"]
    if not raw:
        rows.append(("IPTC", "none"))
    for name, value in raw.items():
        rows.append((f"IPTC {name}", _display(value)))
    width = max(len(k) for k, _ in rows) + 1
    return "\n".join([rec["file"]] + [f"  {k + ':':<{width}} {v}" for k, v in rows])


def cmd_info(args: argparse.Namespace) -> int:
    paths = [p for p, _ in collect_inputs(args.files)]
    if not paths:
        raise UsageError("no .psd/.psb files found")
    records: list[dict[str, Any]] = []
    first = [True]

    def on_result(out: Outcome, progress: Progress) -> None:
        if args.json:
            if out.failure is None:
                rec = dict(out.value)
                del rec["_iptc_raw"]
                records.append(rec)
            else:
                assert out.failure is not None
                records.append({"file": out.path, "error": {
                    "code": out.failure.code, "message": out.failure.message}})
        elif out.failure is None:
            text = format_info(out.value)
            progress.emit(sys.stdout, text if first[0] else "\n" + text)
            first[0] = False

    status = run_batch(paths, document_info, args.jobs, on_result)
    if args.json:
        json.dump(records, sys.stdout, indent=2, ensure_ascii=False)
        sys.stdout.write("\n")
    return status


# ---------------------------------------------------------------- convert

def cmd_convert(args: argparse.Namespace) -> int:
    fmt = output_format(args.output)
    try:
        check_output(args.output, args.force)
        im = decode_fitted(args.input, args.max_size, args.skip)
        write_image(im, args.output, fmt, args.force)
    except Failure as f:
        print(f, file=sys.stderr)
        return EXIT_FAILED
    except OSError as e:
        print(f"{args.output}: cannot write: {e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as e:
        print(f"{args.output}: cannot write: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK


# ---------------------------------------------------------------- thumbnail

def cmd_thumbnail(args: argparse.Namespace) -> int:
    ext = "." + args.format.lower().lstrip(".")
    fmt = output_format("thumbnail" + ext)
    if args.size < 1:
        raise UsageError("--size must be at least 1")
    targets: dict[str, str] = {}
    claimed: dict[str, str] = {}
    seen: set[str] = set()
    paths: list[str] = []
    clashes: dict[str, str] = {}
    for path, rel in collect_inputs(args.inputs):
        key = os.path.realpath(path)
        if key in seen:
            continue
        seen.add(key)
        out = os.path.join(args.out, rel + ext)
        if out in claimed:
            clashes[path] = claimed[out]
        claimed.setdefault(out, path)
        targets[path] = out
        paths.append(path)
    if not paths:
        raise UsageError("no .psd/.psb files found")

    def work(path: str) -> str:
        out = targets[path]
        if path in clashes:
            raise Failure(path, f"cannot write {out}: also the thumbnail of {clashes[path]}")
        try:
            check_output(out, args.force)
        except Failure as f:
            raise Failure(path, f"{out}: {f.message}") from None
        im = decode_fitted(path, args.size)
        try:
            write_image(im, out, fmt, args.force, make_dirs=True)
        except Failure as f:
            raise Failure(path, f"{out}: {f.message}") from None
        except OSError as e:
            raise Failure(path, f"cannot write {out}: {e.strerror or e}") from None
        return out

    def on_result(out: Outcome, progress: Progress) -> None:
        if out.failure is None and args.verbose:
            progress.emit(sys.stdout, f"{out.path} -> {out.value}")

    return run_batch(paths, work, args.jobs, on_result)


# ---------------------------------------------------------------- parser

def _nonneg(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def build_parser() -> argparse.ArgumentParser:
    cores = os.cpu_count() or 1
    parser = argparse.ArgumentParser(
        prog="stratafile",
        description="Read Adobe Photoshop documents (PSD and PSB).",
        epilog="Exit status: 0 all files done, 1 any file failed, 2 usage error. "
               "Failures print as 'FILE: code N: description' (N is the reader's "
               "status code) or 'FILE: cannot open: reason' when the file does not "
               "open at all.")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    info = sub.add_parser(
        "info", help="print header facts and IPTC fields",
        description="Print size, colour mode, depth, channels, compression, version, "
                    "resolution, layer count, merged alpha and IPTC fields. IPTC values "
                    "are shown as UTF-8, or Latin-1 when they are not valid UTF-8, with "
                    "control characters escaped. With --json: a list with one object per "
                    "file; 'iptc' maps each field to its UTF-8 text, or to the hex of its "
                    "bytes when it is not valid UTF-8, and 'iptc_encoding' says which "
                    "('utf-8' or 'hex'); a file that failed has only 'file' and 'error' "
                    "({'code': N or null, 'message': ...}).")
    info.add_argument("files", nargs="+", metavar="FILE",
                      help="documents; directories are searched for .psd/.psb")
    info.add_argument("--json", action="store_true", help="machine-readable output")
    info.add_argument("--jobs", "-j", type=_positive, default=cores,
                      help=f"files read at once (default: {cores}, the core count)")
    info.set_defaults(handler=cmd_info)

    conv = sub.add_parser(
        "convert", help="write the composite image in another format",
        description="Write the composite image to OUT in the format its extension names "
                    "(any format Pillow writes). When the format cannot store the "
                    "document's mode the image is converted to the first of RGB, L, P, 1 "
                    "it accepts: CMYK becomes RGB for PNG, GIF or BMP, a palette image "
                    "becomes RGB for JPEG; the CMYK to RGB step is a plain conversion "
                    "without colour management. The output is written to a temporary "
                    "file and renamed into place, so a failure leaves nothing behind.")
    conv.add_argument("input", metavar="IN")
    conv.add_argument("output", metavar="OUT")
    size = conv.add_mutually_exclusive_group()
    size.add_argument("--skip", type=_nonneg, default=0, metavar="N",
                      help="keep one column and row in N+1 (a faster, smaller decode)")
    size.add_argument("--max-size", type=_positive, metavar="PIXELS",
                      help="scale so the longer side is PIXELS (never enlarges): the "
                           "decode drops as many rows and columns as it can while staying "
                           "at least that large, then one resize fits it exactly")
    conv.add_argument("--force", "-f", action="store_true", help="overwrite OUT")
    conv.set_defaults(handler=cmd_convert)

    thumb = sub.add_parser(
        "thumbnail", help="write thumbnails of many documents",
        description="Write a thumbnail whose longer side is N pixels for each input "
                    "(smaller images keep their size). The decode keeps only every k-th "
                    "row and column, k as large as still gives at least N pixels, and one "
                    "resize fits the result. Each is written to DIR as the "
                    "input's file name plus the format's extension (a.psd -> a.psd.png); "
                    "files found in a directory keep their path below it. Modes the "
                    "format cannot store are converted as for 'convert'.")
    thumb.add_argument("inputs", nargs="+", metavar="IN",
                       help="documents; directories are searched for .psd/.psb "
                            "(any letter case)")
    thumb.add_argument("--size", "-s", type=_positive, required=True, metavar="N",
                       help="longer side of the thumbnails in pixels")
    thumb.add_argument("--out", "-o", required=True, metavar="DIR",
                       help="output directory (created when needed)")
    thumb.add_argument("--format", default="png", metavar="EXT",
                       help="output format by extension (default: png)")
    thumb.add_argument("--force", "-f", action="store_true",
                       help="overwrite existing thumbnails")
    thumb.add_argument("--jobs", "-j", type=_positive, default=cores,
                       help=f"files decoded at once (default: {cores}, the core count)")
    thumb.add_argument("--verbose", "-v", action="store_true",
                       help="print 'IN -> OUT' for each thumbnail written")
    thumb.set_defaults(handler=cmd_thumbnail)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        status: int = args.handler(args)
    except UsageError as e:
        parser.exit(EXIT_USAGE, f"stratafile {args.command}: error: {e}\n")
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # Output piped into a closed reader (e.g. `| head`); stay quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    return status


if __name__ == "__main__":
    sys.exit(main())
