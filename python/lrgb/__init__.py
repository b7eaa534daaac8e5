"""Read, check and write .rgb/.ipr image pairs as NumPy arrays and through Pillow.

A pair is two files side by side:

    name.rgb   the pixels: no header, `height` rows of `width` pixels, three bytes each
               (red, green, blue), rows back to back
    name.ipr   the header: text starting with the width and the height, e.g. "640 480 0 0"

The header file's name is the pixel file's name with its last four characters replaced by
".ipr"; a pair may be named by either file ("x.ipr" stands for "x.rgb"), and where names
differ by case the other case of the extension is tried when the first is missing ("x.RGB"
with "x.IPR"). Pairs are read with the same code as the Windows module and the `lrgb` command, so an
array holds exactly the pixels the host application shows.

    >>> import lrgb
    >>> lrgb.info("scan.rgb")["status"]            # the verdict `lrgb info` gives
    'ok'
    >>> pixels = lrgb.read("scan.rgb")             # (height, width, 3) uint8, red-green-blue
    >>> view = lrgb.read("huge.rgb", mmap=True)    # read-only, memory-mapped: slice at will
    >>> lrgb.write("copy.rgb", pixels[::2, ::2])   # copy.rgb and copy.ipr, both or neither
    >>> lrgb.convert("scan.rgb", "scan.png")       # lrgb convert's own writers, GIL released
    >>> lrgb.pack("photo.png", "photo.rgb")        # and lrgb pack's

    >>> lrgb.register_pillow()                     # then Pillow opens and saves pairs
    >>> from PIL import Image
    >>> Image.open("scan.ipr").convert("L").save("gray.rgb")

Errors: a pair that cannot be read raises PairError (a ValueError) whose `status` is the
verdict; a pixel file shorter than the header promises reads with zeros past its end and warns
with ShortPairWarning (a UserWarning); a failed write raises OSError and leaves nothing behind.
A conversion or a pack that fails raises a subclass of lrgb.Error (itself both an OSError and a
ValueError) that says how: Interrupted, NoMemory, Damaged, CutShort, Unsupported, TooLarge,
IOFailure or Refused.

convert and pack never replace a file that exists unless asked (overwrite=True; skip_existing=True
leaves it and returns None), and raise FileExistsError otherwise; write replaces the pair it is
given, as numpy.save and Image.save replace their files.
"""

import os
import sys
import warnings
from typing import Any, Dict, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy
from numpy.typing import NDArray

from . import _lrgb
from ._version import __version__ as __version__

__all__ = ["PairError", "ShortPairWarning", "Written", "info", "read", "write", "convert", "pack", "formats",
           "register_pillow",
           "FORMAT", "Error", "Interrupted", "NoMemory", "Damaged", "CutShort", "Unsupported", "TooLarge",
           "IOFailure", "Refused"]

# The name the Pillow plug-in registers, for Image.save(..., format=FORMAT).
FORMAT = "LRGB"

# What the functions take as a file name, as open() does.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# lrgb.info's fields: path, header, width, height, expected_bytes, actual_bytes, status, message.
Inspection = Dict[str, Any]


class Error(OSError, ValueError):
    """A convert or pack that failed; the subclass says how.

    Both an OSError and a ValueError, since a failed conversion raised OSError and a picture that
    would not open ValueError before these classes told them apart.
    """


class Interrupted(Error):
    """The work was cancelled."""


class NoMemory(Error):
    """The machine, or the run's budget, has not the memory the work needs."""


class Damaged(Error):
    """The input contradicts its own format."""


class CutShort(Error):
    """The input ends before its data does."""


class Unsupported(Error):
    """A kind of file, or a variant of a format, this build does not handle."""


class TooLarge(Error):
    """An image beyond what the format, the machine or the size guard allows."""


class IOFailure(Error):
    """The system failed a read or a write."""


class Refused(Error):
    """An input or an output the work may not touch (a device, a file not to be replaced)."""


class PairError(ValueError):
    """A pair that cannot be read.

    `status` is the verdict: "header_missing", "header_invalid", "size_invalid",
    "pixels_missing", "empty" (a pixel file of no bytes), "path_invalid" or "picture" (a picture of another format, such as a JPEG,
    given as a pixel file: lrgb.pack makes a pair from it); `path` the pixel file; `info` the whole inspection as
    lrgb.info gives it. The message names the file and the reason.
    """

    info: Inspection
    status: str
    path: Optional[str]

    def __init__(self, inspection: Inspection) -> None:
        self.info = inspection
        self.status = inspection["status"]
        self.path = inspection["path"]
        super().__init__(f"{_shown(self.path)}: {inspection['message']}")


class ShortPairWarning(UserWarning):
    """The pixel file is shorter than its header promises; the missing pixels read as zeros."""


def _encoded(path):
    """The path as bytes for the reader; TypeError for anything that is not a path."""
    try:
        encoded = os.fsencode(path)
    except TypeError:
        raise TypeError(f"expected a path (str, bytes or os.PathLike), got {type(path).__name__}") from None
    # The reader takes C strings: a NUL would silently cut the name short.
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in path {path!r}")
    return encoded


def _shown(path):
    """The path for a message: any byte the file system's encoding cannot decode escaped, so the
    message prints anywhere (the path itself, from os.fsdecode, may not)."""
    return os.fsencode(path).decode(sys.getfilesystemencoding(), "backslashreplace")


def _decoded(inspection):
    for key in ("path", "header"):
        if inspection[key] is not None:
            inspection[key] = os.fsdecode(inspection[key])
    return inspection


def info(path: PathArg) -> Inspection:
    """Inspect a pair without reading its pixels.

    `path` names either file of the pair. Returns a dict with the fields of `lrgb info --json`:
    path (the pixel file used), header (the header file used, or None), width, height, expected_bytes, actual_bytes (each None when unknown),
    status and message. status is "ok", "short", "long" (bytes beyond the image, ignored),
    "empty" (a pixel file of no bytes: a failed copy, refused), "header_missing", "header_invalid",
    "size_invalid", "pixels_missing", "path_invalid" or
    "picture" (a file whose name does not end in .rgb and which starts as a PNG, JPEG, GIF, TIFF,
    BMP, WebP or netpbm picture does: it is never read as pixels, whatever header lies beside it).
    Never raises for a bad pair; TypeError when `path` is not a path.
    """
    return _decoded(_lrgb.inspect(_encoded(path)))


def read(path: PathArg, *, mmap: bool = False) -> NDArray[numpy.uint8]:
    """Read a pair's pixels as a (height, width, 3) uint8 array, red-green-blue.

    `path` names either file of the pair (str, bytes or os.PathLike). A short pixel file reads with zeros
    past its end, as the host shows it, and warns with ShortPairWarning; bytes beyond the image
    are ignored. With mmap=True a pixel file that holds the whole image comes back as a
    read-only numpy.memmap view of it, at once whatever its size, so an image larger than memory
    can be sliced (or given to dask.array.from_array); a short one still comes back as a
    zero-padded copy, with the warning. The view goes wrong if the file is cut while mapped.

    Raises PairError for a pair that cannot be read, TypeError for a path of another type,
    MemoryError when the image does not fit in memory.
    """
    encoded = _encoded(path)
    if mmap:
        inspection = _lrgb.inspect(encoded)
        if inspection["status"] in ("ok", "long"):
            shape = (inspection["height"], inspection["width"], 3)
            return numpy.memmap(inspection["path"], dtype=numpy.uint8, mode="r", shape=shape)
    inspection, pixels = _lrgb.read(encoded)
    if pixels is None:
        raise PairError(_decoded(inspection))
    if inspection["status"] == "short":
        warnings.warn(f"{_shown(inspection['path'])}: {inspection['message']}", ShortPairWarning, stacklevel=2)
    return pixels


def write(path: PathArg, array: NDArray[numpy.uint8], *, background: str = "black") -> None:
    """Write `array` as a pair: the pixel file `path` and its header file beside it.

    `path` must end in ".rgb" (any case), as `lrgb pack -o` requires. `array` is a uint8 NumPy
    array of shape (height, width, 3), red-green-blue, C-contiguous or strided (a slice, a
    transpose); (height, width, 4), red-green-blue-alpha, laid over `background` as `lrgb pack
    --background` lays a picture with alpha ("black", the default, "white" or "#rrggbb": each
    channel times alpha plus the background's times what alpha leaves, to the nearest value); or
    (height, width) gray, written as three equal channels. The header file holds
    "width height 0 0" and a newline and is named as the reader names it (the pixel file's name
    with its last four characters replaced by ".ipr"). Both files go to temporary names and are
    renamed into place only when complete, so a failure leaves any earlier pair of that name as
    it was and nothing half-written. A pair that exists under `path` is replaced, as numpy.save
    and Image.save replace the file they are given; convert and pack do not replace unless asked.

    Raises TypeError for a path or an array of the wrong type, ValueError for a wrong shape, a
    background it cannot read or a path that cannot name a pair, OSError (with the file and the
    reason) when writing fails.
    """
    background = _background(background)
    encoded = _encoded(path)
    # Checked first, by the pair writer's own rule: nothing is opened for a name it refuses.
    refusal = _lrgb.pixel_name_refusal(encoded)
    if refusal:
        raise ValueError(f"{_shown(encoded)}: {refusal}")
    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"expected a numpy.ndarray of uint8, got {type(array).__name__}")
    if array.dtype != numpy.uint8:
        raise TypeError(f"expected a uint8 array, got dtype {array.dtype}")
    if not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (3, 4))):
        raise ValueError(f"expected shape (height, width, 3), (height, width, 4) or (height, width), got {array.shape}")
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"expected at least one row and one column, got shape {array.shape}")
    _lrgb.write(encoded, array, background)


class Written(NamedTuple):
    """What convert or pack wrote.

    source: the file read (convert: the pair's pixel file); output: the file written (pack: the
    pixel file); header: the pair's header file (convert: the one read; pack: the one written);
    status: the pair's verdict ("ok", "short" or "long"; "ok" for pack); bytes_written: the
    size of what was written (pack: both files).
    """

    source: str
    output: str
    header: Optional[str]
    status: str
    bytes_written: int


def formats() -> "list[Dict[str, Any]]":
    """The formats convert writes in this build, from the writers' own table: for each its
    "name" ("PNG"), "extensions" (the first is the one written: ["jpg", "jpeg"]), "streams"
    (written front to back) and "options", each a dict of its "name" and either "low", "high"
    and "default" (level, quality), "words" and "default" (subsampling, compression), or
    "flag" (True) and "default" (False: lossless)."""
    return _lrgb.formats()


def _option(name):
    """The option of that name in the writers' table, or None where this build has no format that takes it."""
    return next((o for f in _lrgb.formats() for o in f["options"] if o["name"] == name), None)


def _whole(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, got {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, got {value}")
    return value


def _size_argument(name, value, square):
    """resize= or fit= as (width, height); fit= also takes one int, a square box. The range is checked natively."""
    if value is None:
        return None
    if square and isinstance(value, int) and not isinstance(value, bool):
        value = (value, value)
    if (not isinstance(value, (tuple, list)) or len(value) != 2
            or any(isinstance(v, bool) or not isinstance(v, int) for v in value)):
        raise TypeError(f"{name} must be {'an int or ' if square else ''}a (width, height) pair of ints, got {value!r}")
    return tuple(value)


def _convert(src, dst, level, threads, allow_large, quality=None, subsampling=None,
             compression=None, overwrite=False, skip_existing=False, lossless=False, resize=None, fit=None,
             linear=False, icc=None) -> Tuple[Optional[Written], str]:
    """convert() without the warning: (what was written or None when skipped, the warning's text or "")."""
    png_level = _option("level")
    level = png_level["default"] if level is None else _whole("level", level, png_level["low"], png_level["high"])
    threads = 0 if threads is None else _whole("threads", threads, *_lrgb.THREADS)
    if quality is not None and (isinstance(quality, bool) or not isinstance(quality, int)):
        raise TypeError(f"quality must be an int, got {type(quality).__name__}")
    for name, value in (("subsampling", subsampling), ("compression", compression)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} must be a str, got {type(value).__name__}")
    # The profile's bytes, or a path to its file (bytes are the profile, never a path).
    icc_bytes = bytes(icc) if isinstance(icc, (bytes, bytearray, memoryview)) else None
    icc_path = _encoded(icc) if icc is not None and icc_bytes is None else None
    outcome = _lrgb.convert(_encoded(src), _encoded(dst), level, threads, bool(allow_large), quality,
                            subsampling, compression, bool(overwrite), bool(skip_existing), bool(lossless),
                            _size_argument("resize", resize, False), _size_argument("fit", fit, True), bool(linear),
                            icc_path, icc_bytes)
    written = _written(outcome)
    if written is None:
        return None, ""
    warning = f"{_shown(written.source)}: {outcome['warning']}" if written.status == "short" else ""
    return written, warning


def _written(outcome) -> Optional[Written]:
    """The native convert's dict as what was written, None when skipped; PairError for a pair
    not converted. The dict keeps its "warning"."""
    if outcome.get("skipped"):
        return None
    outcome = _decoded(outcome)
    if "refusal" in outcome:
        outcome["message"] = outcome.pop("refusal")
        raise PairError(outcome)
    return Written(outcome["path"], os.fsdecode(outcome["output"]), outcome["header"], outcome["status"],
                   outcome["bytes_written"])


# Without skip_existing a call always gives what it wrote; with it, None for an output left as it was.
@overload
def convert(src: PathArg, dst: PathArg, *, level: Optional[int] = ..., threads: Optional[int] = ...,
            allow_large: bool = ..., quality: Optional[int] = ..., subsampling: Optional[str] = ...,
            compression: Optional[str] = ..., overwrite: bool = ..., skip_existing: Literal[False] = ...,
            lossless: bool = ..., resize: Optional[Tuple[int, int]] = ...,
            fit: Union[int, Tuple[int, int], None] = ..., linear: bool = ...,
            icc: Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, None] = ...) -> Written: ...
@overload
def convert(src: PathArg, dst: PathArg, *, level: Optional[int] = ..., threads: Optional[int] = ...,
            allow_large: bool = ..., quality: Optional[int] = ..., subsampling: Optional[str] = ...,
            compression: Optional[str] = ..., overwrite: bool = ..., skip_existing: bool,
            lossless: bool = ..., resize: Optional[Tuple[int, int]] = ...,
            fit: Union[int, Tuple[int, int], None] = ..., linear: bool = ...,
            icc: Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, None] = ...) -> Optional[Written]: ...


def convert(src: PathArg, dst: PathArg, *, level: Optional[int] = None, threads: Optional[int] = None,
            allow_large: bool = False, quality: Optional[int] = None, subsampling: Optional[str] = None,
            compression: Optional[str] = None, overwrite: bool = False,
            skip_existing: bool = False, lossless: bool = False, resize: Optional[Tuple[int, int]] = None,
            fit: Union[int, Tuple[int, int], None] = None, linear: bool = False,
            icc: Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, None] = None) -> Optional[Written]:
    """Convert a pair to a picture, as `lrgb convert SRC -o DST` does, with the same code.

    `src` names either file of the pair; `dst`'s extension (.png, .bmp, .ppm, .jpg, .jpeg, .tif,
    .tiff or .webp, any case, as lrgb.formats() lists them) gives the format (JPEG at lrgb
    convert's default quality 90 and 4:2:0, TIFF with its default deflate, WebP at quality 90),
    and its folder is made when missing. `level` is the PNG
    compression level, 0 to 9 (default 1, fast); `threads` the threads the writer uses (default:
    every core); the GIL is released meanwhile. The output goes to a temporary name and appears
    only when complete, so a failure or Ctrl-C leaves nothing behind. A short pixel file
    converts with black past its end and warns with ShortPairWarning, as read() does;
    `allow_large` lifts the limit on outputs far larger than the bytes the pair holds, as lrgb's
    --allow-large does. `quality` (JPEG 1 to 100, WebP 0 to 100, default 90) is the JPEG's and
    the WebP's, `subsampling` ("420", the default, "422" or "444") the JPEG's, `compression`
    ("deflate", the default, "lzw" or "none") the TIFF's, and `lossless` makes a WebP that keeps
    every pixel (`quality` is then libwebp's effort), as lrgb convert's --quality, --subsampling,
    --compression and --lossless, refused as they are.
    A `dst` that exists is never replaced unless `overwrite` (then atomically, once the new file
    is complete); with `skip_existing` it is left as it is and None is returned, as lrgb convert's
    --overwrite and --skip-existing. `resize=(width, height)` makes exactly that size, larger or
    smaller; `fit=n` or `fit=(width, height)` shrinks the picture to fit that box with its aspect
    kept and never enlarges it, as --resize and --fit: Lanczos 3 as vips resizes (after a box
    pre-shrink where the reduction is large; Catmull-Rom where a side grows), in the pair's sRGB
    values, or with `linear` in linear light; the same bytes for any `threads`. `icc`, an ICC
    profile's file or its bytes (bytes are always the profile, never a path), is embedded as lrgb
    convert's --icc embeds it (PNG, JPEG, TIFF, WebP), the values taken to be in it, not
    converted; without it a PNG says sRGB. A profile that cannot be embedded raises Damaged or
    TooLarge, a file that cannot be read IOFailure, and a BMP or PPM `dst` ValueError.

    Raises PairError for a pair that cannot be converted, FileExistsError when `dst` exists (and
    neither keyword was given), ValueError for a `dst` with another extension or naming the input
    or for an option out of its range, a subclass of lrgb.Error (an OSError, with the file and the
    reason) when the conversion fails: IOFailure for a failed write, TooLarge for an image the
    format cannot hold (or a resize far larger than the pair, unless `allow_large`), Refused for
    an output it may not touch, and so on.
    """
    written, warning = _convert(src, dst, level, threads, allow_large, quality, subsampling, compression,
                                overwrite, skip_existing, lossless, resize, fit, linear, icc)
    if written is None:
        return None
    if warning:
        warnings.warn(warning, ShortPairWarning, stacklevel=2)
    return written


def _background(background: str) -> str:
    # The spelling itself is read by lrgb pack's own parser, in the native module.
    if not isinstance(background, str):
        raise TypeError(f"background: expected a str such as 'white' or '#rrggbb', got {type(background).__name__}")
    return background


@overload
def pack(src: PathArg, dst: PathArg, *, allow_large: bool = ..., overwrite: bool = ...,
         skip_existing: Literal[False] = ..., keep_values: bool = ..., background: str = ...) -> Written: ...
@overload
def pack(src: PathArg, dst: PathArg, *, allow_large: bool = ..., overwrite: bool = ...,
         skip_existing: bool, keep_values: bool = ..., background: str = ...) -> Optional[Written]: ...


def pack(src: PathArg, dst: PathArg, *, allow_large: bool = False, overwrite: bool = False,
         skip_existing: bool = False, keep_values: bool = False, background: str = "black") -> Optional[Written]:
    """Make a pair from a picture (PNG, JPEG, TIFF, BMP or netpbm), as `lrgb pack SRC -o DST` does.

    `dst` is the pixel file and must end in ".rgb" (any case); the header file is named from
    it and both appear only when complete. Colours are converted to sRGB by the picture's colour
    profile unless `keep_values` (lrgb pack --keep-values), alpha is laid over `background`
    ("black", the default, "white" or "#rrggbb", as --background) and a photograph turned upright
    by its EXIF orientation, as lrgb pack does. Neither file of a pair that exists
    is replaced unless `overwrite`; with `skip_existing` a whole pair that exists is left and None
    returned (half a pair still raises).
    Raises ValueError for a `dst` that cannot name a pair or a background it cannot read,
    TypeError for a background that is no str, FileExistsError when a file of the pair
    exists, and a subclass of lrgb.Error (both a ValueError and an OSError) for a picture that
    cannot be read or a pair that cannot be written: Unsupported, Damaged, CutShort, TooLarge,
    NoMemory, IOFailure or Refused, as the cause is. A picture whose
    data ends early still packs, black past the end, and warns with a UserWarning.
    """
    outcome = _lrgb.pack(_encoded(src), _encoded(dst), bool(allow_large), bool(overwrite), bool(skip_existing),
                         bool(keep_values), _background(background))
    if outcome.get("skipped"):
        return None
    if outcome["warning"]:
        warnings.warn(f"{_shown(src)}: {outcome['warning']}", UserWarning, stacklevel=2)
    return Written(os.fsdecode(src), os.fsdecode(outcome["output"]), os.fsdecode(outcome["header"]), "ok",
                   outcome["bytes_written"])


def register_pillow() -> None:
    """Teach Pillow to open and save pairs; safe to call more than once.

    Afterwards PIL.Image.open opens a pair from either of its files, found as read() finds
    them (a pixel file of any other name, too, when its header file is there and it does not
    start like a picture of another kind), lazily, in mode "RGB", with the short-file behaviour
    of read(). Files that are not pairs (an SGI image named ".rgb", anything without a header
    file) are left to Pillow's other plug-ins. img.save("y.rgb") or img.save("y.ipr") (or
    format=lrgb.FORMAT with a name ending in ".rgb") writes a pair through write(), converting
    other modes to RGB; an image with alpha (RGBA, LA, PA, or a transparent colour in
    img.info) is composited onto black as write() composites (h, w, 4). It needs a file name,
    not a file object. Pillow opens, and so empties, the named file before any plug-in runs: to
    replace an existing pair safely, use write(path, numpy.asarray(img.convert("RGBA"))).
    """
    from . import _pillow

    _pillow.register()
