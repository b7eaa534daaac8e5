"""The Pillow plug-in: opens pairs from either file, saves images as pairs."""

import os

import numpy
from PIL import Image, ImageFile

from . import FORMAT, PairError, _encoded, _lrgb, _shown, info, read, write

_DECODER = "lrgb"
# Verdicts that mean there is no pair here at all, so the file is some other plug-in's: a
# picture beside a header file of its name ("x.png" beside "x.rgb" and "x.ipr") is that picture.
_NOT_A_PAIR = ("header_missing", "path_invalid", "picture")
# Modes whose last band is alpha; other modes may have a transparent colour in info.
_ALPHA_MODES = ("RGBA", "LA", "PA")


def _accept(prefix):
    # Pixel files have no signature: whether a file is a pair depends on its header file, which
    # only _open can look for.
    return True


class LrgbImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "RGB pixel file with an .ipr header file"

    def _open(self):
        name = self.filename or getattr(self.fp, "name", None)
        if not isinstance(name, (str, bytes, os.PathLike)):
            raise SyntaxError("not a pair: no file name to find the header file by")
        encoded = _encoded(name)
        inspection = info(encoded)
        pixel_path = os.fsencode(inspection["path"])
        if inspection["status"] in _NOT_A_PAIR:
            raise SyntaxError(f"not a pair: {inspection['message']}")
        if inspection["status"] not in ("ok", "short", "long"):
            # A header file is there, so this was meant as a pair: say why it cannot be read.
            raise PairError(inspection)
        # Pillow 9 sets the mode as an attribute, later versions through _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"
        else:
            self.mode = "RGB"
        self._size = (inspection["width"], inspection["height"])
        self.tile = [(_DECODER, (0, 0) + self._size, 0, (pixel_path,))]


class LrgbDecoder(ImageFile.PyDecoder):
    # The pixels come through lrgb.read from the pixel file, whichever file Pillow opened.
    _pulls_fd = True
    # Pillow's raw decoder takes only bytes, so rows go to it copied in pieces of this size.
    _PIECE_BYTES = 4 << 20

    def decode(self, buffer):
        pixels = read(self.args[0])
        if pixels.shape[:2] != (self.state.ysize, self.state.xsize):
            raise OSError(f"{_shown(self.args[0])}: the pair changed size since it was opened")
        raw = Image._getdecoder(self.mode, "raw", "RGB")
        raw.setimage(self.im, self.state.extents())
        height, width = pixels.shape[:2]
        rows = max(1, self._PIECE_BYTES // (3 * width))
        for first in range(0, height, rows):
            consumed, error = raw.decode(pixels[first : first + rows].tobytes())
            if error < 0:
                return -1, error
        return -1, 0


def _pixels(im):
    """The image as write() takes it: RGB, or RGBA for write() to composite onto black, the one
    alpha rule for every picture that becomes a pair."""
    if im.mode in _ALPHA_MODES or "transparency" in im.info:
        return numpy.asarray(im if im.mode == "RGBA" else im.convert("RGBA"))
    return numpy.asarray(im if im.mode == "RGB" else im.convert("RGB"))


def _save(im, fp, filename):
    if not filename:
        raise ValueError("a pair is two files: save it to a file name, not a file object")
    # Saved as it opens: a header file's name stands for its pair.
    pixel_path = _lrgb.pixel_path_for_either(_encoded(filename))
    write(pixel_path, _pixels(im))
    # Pillow made (or emptied) the named file before this ran. When that is neither file just
    # written (x.IPR beside the x.ipr written, on a case-sensitive file system), the empty file
    # would be left beside the pair, and found first as its header.
    written = [f for f in (pixel_path, _lrgb.header_name_for(pixel_path)) if f is not None and os.path.exists(f)]
    made_empty = os.path.exists(filename) and os.path.getsize(filename) == 0
    if made_empty and not any(os.path.samefile(filename, f) for f in written):
        os.remove(filename)


def register():
    # Pillow's own plug-ins register first, so ".rgb" saves as a pair rather than as SGI.
    Image.init()
    Image.register_open(FORMAT, LrgbImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, [".rgb", ".ipr"])
    Image.register_decoder(_DECODER, LrgbDecoder)
    # First in line: pixel bytes are arbitrary and may pass another format's signature check.
    while FORMAT in Image.ID:
        Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)
