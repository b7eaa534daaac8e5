"""lrgb.convert and lrgb.pack: the bytes lrgb writes, its refusals, and nothing half-written."""

import os
import subprocess
import threading
import time
import warnings

import numpy
import pytest

import lrgb
from conftest import patterned
from test_read import lrgb_cli


def cli(*args):
    done = subprocess.run([str(lrgb_cli()), *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize(
    "header, pixel_bytes, output, level, status",
    [
        ("5 3 0 0", 45, "out.png", None, "ok"),
        ("5 3 0 0", 45, "out.PNG", 9, "ok"),
        ("5 3 0 0", 45, "out.png", 0, "ok"),
        ("5 3 0 0", 45, "out.bmp", None, "ok"),
        ("5 3 0 0", 45, "out.ppm", None, "ok"),
        ("5 3 0 0", 45, "out.jpg", None, "ok"),
        ("4 4 0 0", 20, "out.JPEG", None, "short"),
        ("4 4 0 0", 20, "out.png", None, "short"),  # black past the end
        ("2 1 0 0", 10, "out.bmp", None, "long"),  # the bytes beyond are left out
        ("3000 7", 3000 * 7 * 3, "out.png", 1, "ok"),  # several pieces for the parallel writer
    ],
)
def test_outputs_are_lrgb_converts_byte_for_byte(make_pair, tmp_path, header, pixel_bytes, output, level, status):
    pair = make_pair("in.rgb", header, patterned(pixel_bytes, 2))
    wanted = tmp_path / "cli" / output
    cli("convert", "-q", pair, "-o", wanted, *(["--level", level] if level is not None else []))
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        written = lrgb.convert(pair, tmp_path / "py" / output, level=level, threads=3)
    assert (tmp_path / "py" / output).read_bytes() == wanted.read_bytes()
    assert written == lrgb.Written(str(pair), str(tmp_path / "py" / output), str(tmp_path / "in.ipr"), status,
                                   wanted.stat().st_size)
    assert [w.category for w in said] == ([lrgb.ShortPairWarning] if status == "short" else [])
    assert os.listdir(tmp_path / "py") == [output]


def test_a_png_says_srgb_before_its_image_data(make_pair, tmp_path):
    pair = make_pair("in.rgb", "2 2", patterned(12, 1))
    lrgb.convert(pair, tmp_path / "out.png")
    data = (tmp_path / "out.png").read_bytes()
    # The signature and IHDR, then sRGB with rendering intent 0 (perceptual) and its CRC, then IDAT.
    assert (data[33:46], data[50:54]) == (b"\0\0\0\1sRGB\0\xae\xce\x1c\xe9", b"IDAT"), data[:60]


def test_a_pair_named_by_its_header_file_converts_from_its_pixel_file(make_pair, tmp_path):
    pair = make_pair("in.rgb", "1 1", b"\1\2\3")
    assert lrgb.convert(tmp_path / "in.ipr", tmp_path / "out.ppm").source == str(pair)
    assert (tmp_path / "out.ppm").read_bytes() == b"P6\n1 1\n255\n\1\2\3"


@pytest.mark.parametrize(
    "header, pixels, output, error, says",
    [
        (None, b"\0" * 3, "out.png", lrgb.PairError, "header_missing"),
        ("x y", b"\0" * 3, "out.png", lrgb.PairError, "header_invalid"),
        ("1 1", None, "out.png", lrgb.PairError, "pixels_missing"),
        ("1 1", b"", "out.png", lrgb.PairError, "empty"),  # nothing to convert
        ("100000 100000", b"\0" * 3, "out.png", lrgb.PairError, "allow_large=True makes it anyway"),
        ("1 1", b"\0" * 3, "out.gif", ValueError, ".png, .bmp, .ppm, .jpg, .jpeg, .tif, .tiff or .webp"),
        ("1 1", b"\0" * 3, "in.rgb", ValueError, ".png, .bmp, .ppm, .jpg, .jpeg, .tif, .tiff or .webp"),
    ],
)
def test_refusals_leave_nothing(make_pair, tmp_path, header, pixels, output, error, says):
    make_pair("in.rgb", header, pixels)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error) as raised:
        lrgb.convert(tmp_path / "in.rgb", tmp_path / "new" / output)
    shown = f"{getattr(raised.value, 'status', '')} {raised.value}"
    assert says in shown
    assert sorted(os.listdir(tmp_path)) == before


def test_an_output_that_names_the_input_is_refused(make_pair, tmp_path):
    # A pixel file may have any name, a picture's too.
    pair = make_pair("in.png", "1 1", b"\1\2\3", header_name="in.ipr")
    with pytest.raises(ValueError, match="would overwrite the input"):
        lrgb.convert(pair, pair)
    assert pair.read_bytes() == b"\1\2\3"


def test_a_failed_write_raises_oserror_and_keeps_the_earlier_output(make_pair, tmp_path):
    pair = make_pair("in.rgb", "1 1", b"\1\2\3")
    (tmp_path / "file").write_text("")
    with pytest.raises(OSError, match="file"):
        lrgb.convert(pair, tmp_path / "file" / "out.png")
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir()
        (locked / "out.png").write_bytes(b"earlier")
        locked.chmod(0o500)
        try:
            with pytest.raises(OSError, match="out.png"):
                lrgb.convert(pair, locked / "out.png")
            assert os.listdir(locked) == ["out.png"] and (locked / "out.png").read_bytes() == b"earlier"
        finally:
            locked.chmod(0o700)


@pytest.mark.parametrize("level, threads", [(10, None), (-1, None), (None, 0), ("1", None), (True, None), (None, 1.5)])
def test_level_and_threads_are_checked(make_pair, tmp_path, level, threads):
    pair = make_pair("in.rgb", "1 1", b"\1\2\3")
    with pytest.raises((TypeError, ValueError)):
        lrgb.convert(pair, tmp_path / "out.png", level=level, threads=threads)
    assert not (tmp_path / "out.png").exists()


def test_the_gil_is_released_while_converting(make_pair, tmp_path):
    # About a second's work on one thread at the slowest level: the main thread must run meanwhile.
    pair = make_pair("big.rgb", "2000 1500", patterned(2000 * 1500 * 3, 5))
    worker = threading.Thread(target=lrgb.convert, args=(pair, tmp_path / "big.png"), kwargs={"level": 9, "threads": 1})
    worker.start()
    turns = 0
    while worker.is_alive():
        turns += 1
        time.sleep(0.001)
    worker.join()
    assert (tmp_path / "big.png").is_file()
    assert turns > 20, f"the main thread ran {turns} times while converting"


def test_pack_is_lrgb_pack_byte_for_byte(tmp_path):
    rgba = numpy.frombuffer(patterned(6 * 4 * 4, 3), numpy.uint8).reshape(6, 4, 4)
    picture = tmp_path / "pic.pam.png"
    lrgb.write(tmp_path / "src.rgb", rgba[..., :3])
    lrgb.convert(tmp_path / "src.rgb", picture)
    cli("pack", "-q", picture, "-o", tmp_path / "cli" / "p.rgb")
    written = lrgb.pack(picture, tmp_path / "py" / "p.rgb")
    assert written == lrgb.Written(str(picture), str(tmp_path / "py/p.rgb"), str(tmp_path / "py/p.ipr"), "ok",
                                   6 * 4 * 3 + len("4 6 0 0\n"))
    for name in ("p.rgb", "p.ipr"):
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()
    assert numpy.array_equal(lrgb.read(tmp_path / "py/p.rgb"), rgba[..., :3])


@pytest.mark.parametrize("compression", [None, "tiff_lzw", "tiff_adobe_deflate", "packbits"])
def test_pack_reads_tiff(tmp_path, compression):
    from PIL import Image

    rgb = numpy.frombuffer(patterned(7 * 5 * 3, 11), numpy.uint8).reshape(5, 7, 3)
    picture = tmp_path / "pic.tif"
    Image.fromarray(rgb).save(picture, compression=compression)
    lrgb.pack(picture, tmp_path / "p.rgb")
    assert numpy.array_equal(lrgb.read(tmp_path / "p.rgb"), rgb)


@pytest.mark.parametrize(
    "contents, output, says",
    [
        (b"not a picture", "p.rgb", "pic"),
        (b"\x89PNG\r\n\x1a\n" + b"\0" * 20, "p.rgb", "pic"),
        (None, "p.png", ".rgb"),  # a pair's pixel file must end in .rgb
        (None, "p.ipr", ".rgb"),
    ],
)
def test_pack_refusals_leave_nothing(tmp_path, contents, output, says):
    picture = tmp_path / "pic"
    if contents is None:
        lrgb.write(tmp_path / "src.rgb", numpy.zeros((1, 1, 3), numpy.uint8))
        lrgb.convert(tmp_path / "src.rgb", tmp_path / "pic.png")
        picture = tmp_path / "pic.png"
    else:
        picture.write_bytes(contents)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match=says):
        lrgb.pack(picture, tmp_path / "out" / output)
    assert sorted(os.listdir(tmp_path)) == before


def decoded(path):
    from PIL import Image

    with Image.open(path) as img:
        return img.mode, img.size, numpy.asarray(img.convert("RGB"), dtype=numpy.int16)


# A smooth gradient, so that JPEG's error stays small at every setting.
def gradient(width, height):
    y, x = numpy.mgrid[0:height, 0:width]
    return numpy.dstack([x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 255 // (width + height - 2)]
                        ).astype(numpy.uint8)


@pytest.mark.parametrize(
    "output, options, cli_options, worst",
    [
        ("out.tif", {}, [], 0),
        ("out.TIFF", {"compression": "lzw"}, ["--compression", "lzw"], 0),
        ("out.tif", {"compression": "NONE"}, ["--compression", "none"], 0),
        ("out.jpg", {}, [], 12),
        ("out.jpeg", {"quality": 100, "subsampling": "444"}, ["--quality", "100", "--subsampling", "444"], 4),
        ("out.jpg", {"quality": 40, "subsampling": "422"}, ["--quality", "40", "--subsampling", "422"], 24),
    ],
)
def test_jpeg_and_tiff_options_reach_the_writer(make_pair, tmp_path, output, options, cli_options, worst):
    pixels = gradient(97, 61)
    pair = make_pair("in.rgb", "97 61", pixels.tobytes())
    lrgb.convert(pair, tmp_path / "py" / output, threads=3, **options)
    cli("convert", "-q", pair, "-o", tmp_path / "cli" / output, *cli_options)
    assert (tmp_path / "py" / output).read_bytes() == (tmp_path / "cli" / output).read_bytes()
    mode, size, got = decoded(tmp_path / "py" / output)
    assert (mode, size) == ("RGB", (97, 61))
    error = int(numpy.abs(got - pixels.astype(numpy.int16)).max())
    assert error <= worst, f"largest difference {error}, expected at most {worst}"


@pytest.mark.parametrize(
    "options, error, says",
    [
        ({"quality": 0}, ValueError, "quality must be 1 to 100, got 0"),
        ({"quality": 101}, ValueError, "quality must be 1 to 100, got 101"),
        ({"quality": 9.5}, TypeError, "quality must be an int, got float"),
        ({"subsampling": "411"}, ValueError, "subsampling must be 420, 422 or 444, got '411'"),
        ({"subsampling": 420}, TypeError, "subsampling must be a str, got int"),
        ({"compression": "zip"}, ValueError, "compression must be deflate, lzw or none, got 'zip'"),
    ],
)
def test_wrong_writer_options_are_refused_before_anything_is_written(make_pair, tmp_path, options, error, says):
    pair = make_pair("in.rgb", "2 2", bytes(12))
    with pytest.raises(error) as raised:
        lrgb.convert(pair, tmp_path / "out" / "x.jpg", **options)
    assert str(raised.value) == says
    assert not (tmp_path / "out").exists()


def lcms_profile():
    """Little CMS's own sRGB profile: a valid RGB profile, made here rather than taken from the system."""
    ImageCms = pytest.importorskip("PIL.ImageCms")
    return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


@pytest.mark.parametrize("output", ["out.png", "out.jpg", "out.tif", "out.webp"])
@pytest.mark.parametrize("given", ["path", "bytes"])
def test_icc_embeds_the_profile_as_lrgb_convert_does(make_pair, tmp_path, output, given):
    Image = pytest.importorskip("PIL.Image")
    if not any(output.endswith("." + e) for f in lrgb.formats() for e in f["extensions"]):
        pytest.skip(f"this build does not write {output}")
    profile = lcms_profile()
    (tmp_path / "p.icc").write_bytes(profile)
    pair = make_pair("in.rgb", "9 7", patterned(9 * 7 * 3, 3))
    cli("convert", "-q", pair, "-o", tmp_path / "cli" / output, "--icc", tmp_path / "p.icc")
    lrgb.convert(pair, tmp_path / "py" / output, icc=tmp_path / "p.icc" if given == "path" else profile)
    assert (tmp_path / "py" / output).read_bytes() == (tmp_path / "cli" / output).read_bytes()
    with Image.open(tmp_path / "py" / output) as picture:
        assert picture.info.get("icc_profile") == profile


@pytest.mark.parametrize(
    "icc, output, error, says",
    [
        (b"\0" * 200, "out.png", lrgb.Damaged, "icc: not an ICC profile: no 'acsp' signature at byte 36"),
        ("missing.icc", "out.jpg", lrgb.IOFailure, "missing.icc: No such file or directory"),
        ("valid", "out.bmp", ValueError, "out.bmp: icc: a BMP has no place for an ICC profile"),
    ],
)
def test_icc_refusals_leave_nothing(make_pair, tmp_path, icc, output, error, says):
    pair = make_pair("in.rgb", "2 2", bytes(12))
    if icc == "valid":
        icc = lcms_profile()
    elif isinstance(icc, str):
        icc = tmp_path / icc
    with pytest.raises(error) as raised:
        lrgb.convert(pair, tmp_path / "out" / output, icc=icc)
    assert str(raised.value).endswith(says), str(raised.value)
    assert not (tmp_path / "out").exists()
