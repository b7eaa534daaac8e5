#!/usr/bin/python3
# lrgb pack's colour: pictures in Adobe RGB, Display P3, ProPhoto and CMYK (JPEG, PNG and TIFF,
# made from one sRGB picture by ImageMagick) each held against vips icc_transform and ImageMagick's
# -profile sRGB.icc (relative intent, black point compensation): within 1 in every channel for
# RGB, 2 for CMYK, the worst difference printed with where it is. An sRGB-tagged picture, a
# damaged profile (with its warning) and --keep-values give the stored values exactly, as djpeg and
# Pillow read them; alpha goes over the background after the colours are converted
# (pack_background.sh has the background's exact values and refusals).
# Usage: /usr/bin/python3 pack_colour.py LRGB
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy
from PIL import Image

COLORD = "/usr/share/color/icc/colord"
SRGB = f"{COLORD}/sRGB.icc"
# Debian's CMYK profiles: Ghostscript's SWOP (libgs-common, which ImageMagick brings).
CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def run(*command, **options):
    done = subprocess.run(command, capture_output=True, **options)
    if done.returncode:
        raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def photo(width=96, height=64):
    """Ramps of every hue and a little noise, kept 40 steps inside sRGB's edges: there, colours
    that another space (SWOP's inks above all) cannot hold come back clipped, and the converters'
    grids of precalculated colours round them apart by up to 26 steps (vips, ImageMagick and
    pack alike), which says nothing of the profile being applied."""
    y, x = numpy.mgrid[0:height, 0:width]
    base = numpy.dstack([x * 255 // (width - 1), y * 255 // (height - 1), 255 - (x + y) * 255 // (width + height - 2)])
    noise = numpy.random.default_rng(7).integers(0, 24, (height, width, 3))
    return (40 + numpy.clip(base + noise - 12, 0, 255) * 175 // 255).astype(numpy.uint8)


def pixels_of(path):
    with Image.open(path) as picture:
        return numpy.asarray(picture.convert("RGB"), dtype=numpy.int64)


def vips_reference(path, folder):
    out = os.path.join(folder, "vips.png")
    run("vips", "icc_transform", path, out, "srgb", "--intent", "relative", "--black-point-compensation")
    return pixels_of(out)


def magick_reference(path, folder):
    out = os.path.join(folder, "magick.png")
    run("/usr/bin/convert", path, "-black-point-compensation", "-intent", "relative", "-profile", SRGB,
        "-depth", "8", out)
    return pixels_of(out)


def djpeg(path):
    """The stored values as libjpeg's own tool decodes them, profile ignored (CMYK not read here)."""
    data = run("/usr/bin/djpeg", "-pnm", path)
    header_end = 0
    for _ in range(3):  # P6, size, maxval
        header_end = data.index(b"\n", header_end) + 1
    width, height = map(int, data.split(b"\n")[1].split())
    return numpy.frombuffer(data[header_end:], numpy.uint8).reshape(height, width, 3).astype(numpy.int64)


class Pack:
    def __init__(self, lrgb, folder):
        self.lrgb, self.folder = lrgb, folder

    def __call__(self, path, *options):
        """The pair's pixels (or None), pack's exit status and its lines of standard error."""
        out = os.path.join(self.folder, "pair.rgb")
        for leftover in (out, out[:-4] + ".ipr"):
            if os.path.exists(leftover):
                os.remove(leftover)
        done = subprocess.run([self.lrgb, "pack", "-q", path, "-o", out, *options], capture_output=True)
        said = done.stderr.decode(errors="replace").splitlines()
        if done.returncode:
            return None, done.returncode, said
        width, height = map(int, open(out[:-4] + ".ipr").read().split()[:2])
        return numpy.fromfile(out, numpy.uint8).reshape(height, width, 3).astype(numpy.int64), 0, said


def worst(seen, expected):
    """The largest difference in any channel, and the first pixel (x, y) where it is."""
    difference = numpy.abs(seen - expected).max(axis=2)
    y, x = numpy.unravel_index(numpy.argmax(difference), difference.shape)
    return int(difference[y, x]), (int(x), int(y)), tuple(seen[y, x]), tuple(expected[y, x])


# --- The pictures -------------------------------------------------------------------------------

def p3_profile(folder):
    """vips' own Display P3 profile, taken out of a TIFF it embeds it in."""
    tiff = os.path.join(folder, "p3-carrier.tif")
    run("vips", "icc_transform", os.path.join(folder, "base.png"), tiff, "p3")
    path = os.path.join(folder, "p3.icc")
    with open(path, "wb") as out:
        out.write(run("exiftool", "-icc_profile", "-b", tiff))
    return path


def converted(folder, name, profile, *options, source="base.png"):
    """`source` as sRGB, converted by ImageMagick into `profile` and saved (with it) as `name`."""
    path = os.path.join(folder, name)
    run("/usr/bin/convert", os.path.join(folder, source), "-profile", SRGB, "-profile", profile, *options, path)
    return path


def copied(source, path):
    shutil.copy(source, path)
    return path


def png_chunks(path, chunks):
    """The PNG at `path` with the given (type, data) chunks put right after IHDR."""
    data = open(path, "rb").read()
    extra = b"".join(struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
                     for kind, body in chunks)
    at = 8 + 25  # the signature, then IHDR's length, type, 13 bytes and CRC
    with open(path, "wb") as out:
        out.write(data[:at] + extra + data[at:])
    return path


def jpeg_app2(path, payload):
    """The JPEG at `path` with an APP2 segment of `payload` right after SOI."""
    data = open(path, "rb").read()
    with open(path, "wb") as out:
        out.write(data[:2] + b"\xff\xe2" + struct.pack(">H", len(payload) + 2) + payload + data[2:])
    return path


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pack_colour.py LRGB")
    lrgb = os.path.abspath(sys.argv[1])
    for needed in (SRGB, CMYK, f"{COLORD}/AdobeRGB1998.icc", "/usr/bin/vips", "/usr/bin/exiftool"):
        if not os.path.exists(needed):
            print(f"pack_colour: skipped, {needed} is missing (scripts/setup.sh installs it)")
            return 0
    if "--keep-values" not in run(lrgb, "pack", "--help").decode():
        print("pack_colour: skipped, this build converts no colours")
        return 0
    failures = []
    checks = 0

    def expect(what, ok, seen, expected):
        nonlocal checks
        checks += 1
        if not ok:
            failures.append(what)
            print(f"FAILED {what}: {seen}, expected {expected}")

    with tempfile.TemporaryDirectory() as folder:
        pack = Pack(lrgb, folder)
        Image.fromarray(photo()).save(os.path.join(folder, "base.png"))
        # What SWOP's inks can print: sRGB's middle, where no colour is clipped on the way in.
        Image.fromarray((64 + photo().astype(int) * 128 // 255).astype(numpy.uint8)).save(
            os.path.join(folder, "inks.png"))
        p3 = p3_profile(folder)

        # Profiles converted by pack, each against both references.
        adobe, prophoto = f"{COLORD}/AdobeRGB1998.icc", f"{COLORD}/ProPhotoRGB.icc"
        profiled = [
            ("Adobe RGB JPEG", converted(folder, "adobe.jpg", adobe, "-quality", "95"), 1),
            ("Adobe RGB PNG", converted(folder, "adobe.png", adobe), 1),
            ("Adobe RGB TIFF", converted(folder, "adobe.tif", adobe), 1),
            ("Display P3 JPEG", converted(folder, "p3.jpg", p3, "-quality", "95"), 1),
            ("Display P3 PNG", converted(folder, "p3.png", p3), 1),
            ("Display P3 TIFF", converted(folder, "p3.tif", p3), 1),
            ("ProPhoto JPEG", converted(folder, "prophoto.jpg", prophoto, "-quality", "95"), 1),
            # vips converts 16-bit samples through Little CMS's grid of precalculated colours, which
            # misses dark saturated ProPhoto colours by up to 13 steps: there the sRGB original is
            # the second reference, and vips' difference is only shown.
            ("ProPhoto 16-bit PNG", converted(folder, "prophoto16.png", prophoto, "-depth", "16"), 1),
            ("ProPhoto 16-bit TIFF", converted(folder, "prophoto16.tif", prophoto, "-depth", "16"), 1),
            # ImageMagick writes a CMYK JPEG as Adobe's inverted inks, a TIFF as plain ones.
            ("CMYK JPEG", converted(folder, "cmyk.jpg", CMYK, "-quality", "95", source="inks.png"), 2),
            ("CMYK TIFF", converted(folder, "cmyk.tif", CMYK, source="inks.png"), 2),
        ]
        for what, path, allowed in profiled:
            seen, status, said = pack(path)
            if seen is None:
                expect(f"{what}: packs", False, f"exit {status}: {' / '.join(said)}", "exit 0")
                continue
            expect(f"{what}: standard error", said == [], " / ".join(said), "nothing")
            kept, _, _ = pack(path, "--keep-values")
            expect(f"{what}: converted at all", kept is not None and numpy.abs(seen - kept).max() > 2,
                   "the stored values", "colours moved by the profile")
            sixteen = "16-bit" in what
            references = [("vips icc_transform", vips_reference(path, folder), not sixteen),
                          ("ImageMagick -profile", magick_reference(path, folder), True)]
            if sixteen:
                references.append(("the sRGB original", pixels_of(os.path.join(folder, "base.png")), True))
            for reference, expected, held in references:
                most, where, value, wanted = worst(seen, expected)
                print(f"pack_colour: {what} against {reference}: worst difference {most} at {where} "
                      f"({value} against {wanted}){'' if held else ', shown only'}")
                if held:
                    expect(f"{what} against {reference}", most <= allowed, f"{most} at {where}", f"at most {allowed}")

        # Alpha: the colours converted first, then laid over the background.
        rgba = numpy.dstack([photo(), numpy.tile(numpy.linspace(0, 255, 96).astype(numpy.uint8), (64, 1))])
        Image.fromarray(rgba).save(os.path.join(folder, "alpha.png"))
        alpha_path = os.path.join(folder, "adobe-alpha.png")
        run("/usr/bin/convert", os.path.join(folder, "alpha.png"), "-profile", SRGB, "-profile", adobe, alpha_path)
        run("vips", "icc_transform", alpha_path, os.path.join(folder, "alpha-vips.png"), "srgb", "--intent",
            "relative", "--black-point-compensation")
        with Image.open(os.path.join(folder, "alpha-vips.png")) as picture:
            converted_rgba = numpy.asarray(picture.convert("RGBA"), dtype=numpy.int64)
        for spelling, background in (("black", (0, 0, 0)), ("white", (255, 255, 255))):
            a = converted_rgba[:, :, 3:]
            expected = (2 * (converted_rgba[:, :, :3] * a + numpy.array(background) * (255 - a)) + 255) // 510
            seen, status, said = pack(alpha_path, "--background", spelling)
            most, where, value, wanted = worst(seen, expected) if seen is not None else (None, None, None, None)
            print(f"pack_colour: Adobe RGB PNG with alpha over {spelling} against vips: worst difference {most} "
                  f"at {where}")
            expect(f"Adobe RGB PNG with alpha over {spelling}", seen is not None and most <= 1,
                   f"{most} at {where} ({value} against {wanted})", "at most 1")

        # The stored values exactly: sRGB said in any of its ways, --keep-values, and damaged or
        # mismatched profiles (with a warning).
        plain_png = os.path.join(folder, "base.png")
        plain_jpg = os.path.join(folder, "base.jpg")
        run("/usr/bin/convert", plain_png, "-quality", "95", plain_jpg)
        base = pixels_of(plain_png)
        cmyk_path = dict((w, p) for w, p, _ in profiled)["CMYK JPEG"]
        png_srgb_chunk = png_chunks(copied(plain_png, os.path.join(folder, "srgb-chunk.png")), [(b"sRGB", b"\0")])
        png_srgb_tags = png_chunks(copied(plain_png, os.path.join(folder, "srgb-tags.png")),
            [(b"gAMA", struct.pack(">I", 45455)),
             (b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))])
        garbage = bytes(range(256)) * 4
        png_damaged = png_chunks(copied(plain_png, os.path.join(folder, "damaged.png")),
            [(b"iCCP", b"broken\0\0" + zlib.compress(garbage))])
        jpeg_damaged = jpeg_app2(copied(plain_jpg, os.path.join(folder, "damaged.jpg")), b"ICC_PROFILE\0\1\1" + garbage)
        tiff_damaged = os.path.join(folder, "damaged.tif")
        Image.fromarray(photo()).save(tiff_damaged, icc_profile=garbage)
        jpeg_mismatched = jpeg_app2(copied(plain_jpg, os.path.join(folder, "mismatched.jpg")),
            b"ICC_PROFILE\0\1\1" + open(CMYK, "rb").read()[:65519 - 14])
        damaged = "its colour profile is damaged"
        stored = [
            # what, path, options, the stored values, the warning's start (or None)
            ("sRGB-tagged JPEG", converted(folder, "srgb.jpg", SRGB, "-quality", "95"), (), djpeg, None),
            ("sRGB-tagged PNG", converted(folder, "srgb.png", SRGB), (), pixels_of, None),
            # icc-profiles-free's sRGB: tone curves of 1024 entries, not a formula.
            ("sRGB-tagged JPEG (a tabled sRGB)", converted(folder, "srgb-table.jpg", "/usr/share/color/icc/sRGB.icc"),
             (), djpeg, None),
            ("sRGB-tagged TIFF", converted(folder, "srgb.tif", SRGB), (), pixels_of, None),
            ("PNG's sRGB chunk", png_srgb_chunk, (), pixels_of, None),
            ("PNG's gAMA and cHRM of sRGB", png_srgb_tags, (), pixels_of, None),
            ("Adobe RGB JPEG, --keep-values", dict((w, p) for w, p, _ in profiled)["Adobe RGB JPEG"],
             ("--keep-values",), djpeg, None),
            ("Display P3 PNG, --keep-values", dict((w, p) for w, p, _ in profiled)["Display P3 PNG"],
             ("--keep-values",), pixels_of, None),
            ("damaged PNG profile", png_damaged, (), pixels_of, damaged),
            ("damaged JPEG profile", jpeg_damaged, (), djpeg, damaged),
            ("damaged TIFF profile", tiff_damaged, (), pixels_of, damaged),
            ("CMYK profile on an RGB JPEG", jpeg_mismatched, (), djpeg,
             "its colour profile is for CMYK colours, its pixels are RGB"),
        ]
        for what, path, options, reading, warning in stored:
            seen, status, said = pack(path, *options)
            if seen is None:
                expect(f"{what}: packs", False, f"exit {status}: {' / '.join(said)}", "exit 0")
                continue
            wanted = f"lrgb: warning: {path}: {warning}" if warning else None
            ok = (not said) if wanted is None else (len(said) == 1 and said[0].startswith(wanted)
                                                   and said[0].endswith("the colours are as stored"))
            expect(f"{what}: standard error", ok, " / ".join(said) or "nothing", wanted or "nothing")
            expected = reading(path)
            differ = numpy.argwhere((seen != expected).any(axis=2))
            where = tuple(differ[0][::-1]) if len(differ) else None
            expect(f"{what}: the stored values exactly", where is None,
                   f"{len(differ)} pixels differ, first at {where}", "none")
        expect("the stored values are the plain picture's", numpy.array_equal(pixels_of(png_srgb_chunk), base),
               "other pixels", "base.png's")
        kept_cmyk, _, _ = pack(cmyk_path, "--keep-values")
        expect("a CMYK JPEG with --keep-values packs", kept_cmyk is not None, "a refusal", "a pair")

        # A picture cut short a few batches of rows in (the next batch is read while one is
        # converted): refused in one line, nothing left.
        big = os.path.join(folder, "big.png")
        Image.fromarray(numpy.random.default_rng(3).integers(0, 256, (900, 1200, 3), numpy.uint8)).save(big)
        whole = os.path.join(folder, "big-adobe.jpg")
        run("/usr/bin/convert", big, "-profile", SRGB, "-profile", adobe, "-quality", "90", whole)
        cut = os.path.join(folder, "cut-adobe.jpg")
        with open(cut, "wb") as out:
            out.write(open(whole, "rb").read()[:os.path.getsize(whole) * 3 // 5])
        seen, status, said = pack(cut)
        expect("a profiled JPEG cut short: refused", seen is None and status == 1 and said == [
            f"lrgb: {cut}: the file ends early"], f"exit {status}: {' / '.join(said)}", "exit 1: the file ends early")
        expect("a profiled JPEG cut short: no pair", not os.path.exists(os.path.join(folder, "pair.rgb")),
               "a pair", "none")

    print(f"pack_colour: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
