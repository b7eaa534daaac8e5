"""pack's colour profiles (keep_values) and the background alpha is laid over (pack and write)."""

import os
import subprocess
import warnings

import numpy
import pytest

import lrgb
from test_read import lrgb_cli

ADOBE = "/usr/share/color/icc/colord/AdobeRGB1998.icc"
# Colour (200, 100, 50) at alpha 0, 128 and 255, and what each background makes of it by the rule.
RGBA = numpy.array([[[200, 100, 50, 0], [200, 100, 50, 128], [200, 100, 50, 255]]], numpy.uint8)
OVER = {
    "black": [[0, 0, 0], [100, 50, 25], [200, 100, 50]],
    "white": [[255, 255, 255], [227, 177, 152], [200, 100, 50]],
    "WHITE": [[255, 255, 255], [227, 177, 152], [200, 100, 50]],
    "#123456": [[18, 52, 86], [109, 76, 68], [200, 100, 50]],
}
REFUSED = ["pink", "#12345", "#12345g", "", "white "]


def saved(path, array, **options):
    from PIL import Image

    Image.fromarray(array).save(path, **options)
    return path


@pytest.fixture
def adobe_png(tmp_path):
    """A picture whose values are Adobe RGB, as its profile says."""
    if not os.path.exists(ADOBE):
        pytest.skip(f"{ADOBE} is missing (scripts/setup.sh installs colord-data)")
    y, x = numpy.mgrid[0:6, 0:8]
    rgb = numpy.dstack([x * 30, y * 40, 255 - x * 20]).astype(numpy.uint8)
    return saved(tmp_path / "adobe.png", rgb, icc_profile=open(ADOBE, "rb").read()), rgb


def test_keep_values_gives_the_stored_values_and_the_default_converts_as_lrgb_pack(tmp_path, adobe_png):
    picture, stored = adobe_png
    lrgb.pack(picture, tmp_path / "kept.rgb", keep_values=True)
    assert numpy.array_equal(lrgb.read(tmp_path / "kept.rgb"), stored)
    lrgb.pack(picture, tmp_path / "py.rgb")
    converted = lrgb.read(tmp_path / "py.rgb")
    # Adobe RGB's values mean more saturated colours than sRGB's: the pair's move.
    assert numpy.abs(converted.astype(int) - stored).max() > 10
    done = subprocess.run([str(lrgb_cli()), "pack", "-q", str(picture), "-o", str(tmp_path / "cli.rgb")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "cli.rgb").read_bytes() == (tmp_path / "py.rgb").read_bytes()


def test_a_damaged_profile_warns_and_keeps_the_values(tmp_path):
    stored = numpy.arange(4 * 5 * 3, dtype=numpy.uint8).reshape(4, 5, 3)
    picture = saved(tmp_path / "damaged.tif", stored, icc_profile=bytes(300))
    with pytest.warns(UserWarning, match="its colour profile is damaged .*; the colours are as stored"):
        lrgb.pack(picture, tmp_path / "p.rgb")
    assert numpy.array_equal(lrgb.read(tmp_path / "p.rgb"), stored)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lrgb.pack(picture, tmp_path / "kept.rgb", keep_values=True)


@pytest.mark.parametrize("spelling", OVER.keys())
def test_write_and_pack_lay_alpha_over_the_background(tmp_path, spelling):
    expected = numpy.array([OVER[spelling]], numpy.uint8)
    lrgb.write(tmp_path / "written.rgb", RGBA, background=spelling)
    assert numpy.array_equal(lrgb.read(tmp_path / "written.rgb"), expected)
    lrgb.pack(saved(tmp_path / "alpha.png", RGBA), tmp_path / "packed.rgb", background=spelling)
    assert numpy.array_equal(lrgb.read(tmp_path / "packed.rgb"), expected)


def test_black_is_the_default_background(tmp_path):
    lrgb.write(tmp_path / "written.rgb", RGBA)
    lrgb.pack(saved(tmp_path / "alpha.png", RGBA), tmp_path / "packed.rgb")
    for name in ("written.rgb", "packed.rgb"):
        assert lrgb.read(tmp_path / name).tolist() == [OVER["black"]]


@pytest.mark.parametrize("spelling", REFUSED)
def test_a_background_that_is_no_colour_is_refused_before_anything_is_written(tmp_path, spelling):
    picture = saved(tmp_path / "alpha.png", RGBA)
    message = f"'{spelling}' is not a background colour \\(black, white or #rrggbb\\)"
    with pytest.raises(ValueError, match=message):
        lrgb.write(tmp_path / "written.rgb", RGBA, background=spelling)
    with pytest.raises(ValueError, match=message):
        lrgb.pack(picture, tmp_path / "packed.rgb", background=spelling)
    assert sorted(os.listdir(tmp_path)) == ["alpha.png"]


@pytest.mark.parametrize("background", [None, 0xFFFFFF, (255, 255, 255), b"white"])
def test_a_background_of_another_type_is_a_type_error(tmp_path, background):
    with pytest.raises(TypeError, match="background: expected a str"):
        lrgb.write(tmp_path / "written.rgb", RGBA, background=background)
    with pytest.raises(TypeError, match="background: expected a str"):
        lrgb.pack(saved(tmp_path / "alpha.png", RGBA), tmp_path / "packed.rgb", background=background)
    assert sorted(os.listdir(tmp_path)) == ["alpha.png"]
