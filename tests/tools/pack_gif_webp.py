#!/usr/bin/python3
# lrgb pack on GIFs and WebPs made by other encoders (Pillow, ImageMagick, libwebp's cwebp,
# img2webp and gif2webp), each pair held exactly against another decoder's reading made 8-bit
# RGB over black as pack does it: dwebp for a still WebP, Pillow for a GIF and for an animated
# WebP's first frame, drawn as browsers draw a first frame (a GIF's screen transparent around its
# first image). Files cut short are refused with one line and leave nothing behind.
# Usage: /usr/bin/python3 pack_gif_webp.py LRGB
import os
import struct
import subprocess
import sys
import tempfile

import numpy
from PIL import Image, ImageCms

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_suites import over_black, parse_netpbm, tool  # noqa: E402  (one reading of netpbm, one rule over black)


def noise(width, height, channels, seed):
    """Pixels that neither compress nor quantize into a pattern a shifted decoder could match."""
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, channels), dtype=numpy.uint8)


def smooth(width, height, seed):
    """A photograph's kind of picture: shading and a little noise, where lossy coding is exercised."""
    y, x = numpy.mgrid[0:height, 0:width]
    base = numpy.dstack([x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), (x + y) * 127 // (width + height)])
    return numpy.clip(base + noise(width, height, 3, seed) // 16, 0, 255).astype(numpy.uint8)


def run(*command):
    done = subprocess.run(command, capture_output=True)
    if done.returncode:
        raise RuntimeError(f"{' '.join(command)}: {done.stderr.decode(errors='replace').strip()}")


# --- References --------------------------------------------------------------------------------

def first_gif_image_box(path):
    """Where a GIF's first image lies on its screen: left, top, right, bottom."""
    data = open(path, "rb").read()
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions: a label, then sub-blocks
        at += 2
        while data[at]:
            at += 1 + data[at]
        at += 1
    left, top, width, height = struct.unpack("<4H", data[at + 1:at + 9])
    return left, top, left + width, top + height


def pillow_gif(path):
    """Pillow's first image, with the screen around it transparent, as browsers draw it (Pillow
    fills it with the first colour unless the image names a transparent one)."""
    with Image.open(path) as picture:
        rgba = numpy.asarray(picture.convert("RGBA"), dtype=numpy.int64).copy()
    left, top, right, bottom = first_gif_image_box(path)
    outside = numpy.ones(rgba.shape[:2], bool)
    outside[top:bottom, left:right] = False
    rgba[outside] = 0
    return over_black(rgba, 255)


def pillow_first(path):
    """Pillow's first frame (libwebp's animation decoder, the canvas transparent around it)."""
    with Image.open(path) as picture:
        picture.seek(0)
        return over_black(numpy.asarray(picture.convert("RGBA"), dtype=numpy.int64), 255)


def dwebp(path):
    return over_black(*parse_netpbm(tool("/usr/bin/dwebp", "-quiet", "-pam", path, "-o", "-")))


# --- The files ---------------------------------------------------------------------------------

def save(array, path, **options):
    Image.fromarray(array).save(path, **options)
    return path


def png(folder, name, array):
    return save(array, os.path.join(folder, name + ".png"))


def gif_made(folder, name, how):
    path = os.path.join(folder, name)
    how(path)
    return path


def cut(path, keep):
    data = open(path, "rb").read()
    stem, extension = os.path.splitext(path)
    out = stem + "-cut" + extension
    open(out, "wb").write(data[:keep(len(data))])
    return out


def cwebp(folder, name, source, *options):
    out = os.path.join(folder, name)
    run("/usr/bin/cwebp", "-quiet", *options, source, "-o", out)
    return out


def photo_with_metadata(folder):
    """A JPEG with an sRGB profile and EXIF, which cwebp -metadata all carries into ICCP and EXIF."""
    path = os.path.join(folder, "metadata.jpg")
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "lrgb"  # Make
    Image.fromarray(smooth(45, 31, 7)).save(path, quality=90, icc_profile=profile, exif=exif.tobytes())
    return path


def animation(folder, name, frames, maker, **options):
    path = os.path.join(folder, name)
    images = [Image.fromarray(f) for f in frames]
    images[0].save(path, save_all=True, append_images=images[1:], duration=80, **maker)
    return path


def cases(folder):
    """(what, file, reference or None for a refusal, the warning or the refusal's start)."""
    rgba = noise(41, 29, 4, 2)
    rgba[:, :, 3][rgba[:, :, 3] < 64] = 0  # fully transparent patches too
    opaque_png = png(folder, "opaque", smooth(61, 37, 1))
    alpha_png = png(folder, "alpha", rgba)
    two = "the file holds 2 images; the pair has the first"
    three = "the file holds 3 images; the pair has the first"
    magick = "/usr/bin/convert"

    quantized = Image.fromarray(noise(37, 23, 3, 3)).quantize(200)
    with_holes = Image.fromarray(rgba).quantize(63)
    gifs = [
        ("Pillow, sequential", gif_made(folder, "rows.gif", lambda p: quantized.save(p, interlace=False)),
         pillow_gif, None),
        ("Pillow, interlaced", gif_made(folder, "passes.gif", lambda p: quantized.save(p, interlace=True)),
         pillow_gif, None),
        ("Pillow, a transparent index",
         gif_made(folder, "holes.gif", lambda p: with_holes.save(p, transparency=0)), pillow_gif, None),
        ("Pillow, three frames", animation(folder, "frames.gif", [noise(30, 20, 3, s) for s in (4, 5, 6)], {}),
         pillow_gif, three),
        ("ImageMagick, an image inside its screen",
         gif_made(folder, "placed.gif",
                  lambda p: run(magick, "-size", "17x9", "plasma:", "-repage", "40x30+6+13", p)), pillow_gif, None),
        ("ImageMagick, frames of their own sizes",
         gif_made(folder, "sizes.gif",
                  lambda p: run(magick, "-delay", "10", "-size", "30x20", "gradient:red-blue", "-page", "+10+5",
                                "-size", "10x10", "xc:yellow", p)), pillow_gif, two),
        ("ImageMagick, 16 grey levels", gif_made(folder, "grey.gif",
                                                 lambda p: run(magick, "-size", "33x18", "gradient:", "-colors", "16",
                                                               p)), pillow_gif, None),
    ]
    webps = [
        ("cwebp, lossy", cwebp(folder, "lossy.webp", opaque_png, "-q", "80"), dwebp, None),
        ("cwebp, lossless", cwebp(folder, "lossless.webp", opaque_png, "-lossless"), dwebp, None),
        ("cwebp, lossy with alpha", cwebp(folder, "lossy-alpha.webp", alpha_png, "-q", "70"), dwebp, None),
        ("cwebp, lossless with alpha", cwebp(folder, "lossless-alpha.webp", alpha_png, "-lossless", "-exact"), dwebp,
         None),
        ("cwebp, a profile and EXIF kept",
         cwebp(folder, "metadata.webp", photo_with_metadata(folder), "-metadata", "all"), dwebp, None),
        ("Pillow, an animation of three lossy frames",
         animation(folder, "frames.webp", [smooth(34, 22, s) for s in (8, 9, 10)], {"quality": 70}), pillow_first,
         three),
        ("gif2webp, frames placed inside the canvas",
         gif_made(folder, "from-gif.webp", lambda p: run("/usr/bin/gif2webp", "-quiet", "-lossy",
                                                         os.path.join(folder, "sizes.gif"), "-o", p)),
         pillow_first, two),
    ]
    # After "sizes.gif" is made above; gif2webp keeps each frame's own rectangle.
    refusals = [
        ("a GIF cut in its first image", cut(os.path.join(folder, "rows.gif"), lambda n: n // 2), None,
         "the file ends early"),
        ("a GIF without its trailer", cut(os.path.join(folder, "frames.gif"), lambda n: n - 1), None,
         "the file ends early"),
        ("a WebP cut short", cut(os.path.join(folder, "lossy.webp"), lambda n: n - 100), None,
         "the file ends early: its header says"),
    ]
    return gifs + webps + refusals


def check(lrgb, folder, what, path, reference, says):
    """What is wrong with pack's pair of PATH, as (what, seen, expected) lines."""
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    for leftover in os.listdir(out):
        os.remove(os.path.join(out, leftover))
    name = os.path.relpath(path, folder)
    done = subprocess.run([lrgb, "pack", "-q", name, "-o", os.path.join(out, "pair.rgb")], capture_output=True,
                          cwd=folder)
    stderr = done.stderr.decode(errors="replace").splitlines()
    if reference is None:
        prefix = f"lrgb: {name}: {says}"
        problems = [] if done.returncode == 1 else [("exit status", done.returncode, 1)]
        if not stderr or not stderr[0].startswith(prefix):
            problems.append(("refusal", " / ".join(stderr), prefix + "..."))
        if os.listdir(out):
            problems.append(("files left", " ".join(os.listdir(out)), "none"))
        return problems
    if done.returncode:
        return [("exit status", f"{done.returncode}: {' / '.join(stderr)}", 0)]
    wanted = [f"lrgb: warning: {name}: {says}"] if says else []
    problems = [] if stderr == wanted else [("standard error", " / ".join(stderr) or "nothing", wanted or "nothing")]
    expected = reference(path)
    height, width = expected.shape[:2]
    header = open(os.path.join(out, "pair.ipr")).read()
    if header != f"{width} {height} 0 0\n":
        return problems + [("header", repr(header), f"{width} {height} 0 0")]
    pixels = numpy.fromfile(os.path.join(out, "pair.rgb"), numpy.uint8)
    if pixels.size != expected.size:
        return problems + [("pixel bytes", pixels.size, expected.size)]
    differ = numpy.argwhere((pixels.reshape(expected.shape) != expected).any(axis=2))
    if len(differ):
        y, x = differ[0]
        problems.append((f"pixels ({len(differ)} differ), first at ({x}, {y})",
                         tuple(pixels.reshape(expected.shape)[y, x]), tuple(expected[y, x])))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pack_gif_webp.py LRGB")
    lrgb = os.path.abspath(sys.argv[1])
    reads = subprocess.run([lrgb, "pack", "--help"], capture_output=True, text=True).stdout
    passed = failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for what, path, reference, says in cases(folder):
            kind = "GIF" if path.endswith(".gif") else "WebP"
            if f" {kind}," not in reads:
                print(f"pack_gif_webp: skipped, this build reads no {kind}: {what}")
                continue
            problems = check(lrgb, folder, what, path, reference, says)
            for problem, seen, expected in problems:
                print(f"FAILED {what} ({os.path.basename(path)}): {problem}: {seen}, expected {expected}")
            passed, failed = passed + (not problems), failed + bool(problems)
    print(f"pack_gif_webp: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
