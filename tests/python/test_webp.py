"""lrgb.convert to WebP: lrgb convert's bytes, its options from the formats table, a lossless
file that Pillow decodes to the pair's pixels, and refusals that leave nothing."""

import os

import numpy
import pytest

import lrgb
from test_convert import cli, decoded, gradient


def test_the_formats_table_offers_webp_with_its_quality_and_lossless():
    webp = next(f for f in lrgb.formats() if f["name"] == "WebP")
    assert webp["extensions"] == ["webp"] and webp["streams"]
    assert webp["options"] == [{"name": "quality", "low": 0, "high": 100, "default": 90},
                               {"name": "lossless", "flag": True, "default": False}]


@pytest.mark.parametrize(
    "output, options, cli_options, worst",
    [
        ("out.webp", {}, [], 40),
        ("out.WEBP", {"quality": 0}, ["--quality", "0"], 80),
        ("out.webp", {"quality": 100}, ["--quality", "100"], 24),
        ("out.webp", {"lossless": True}, ["--lossless"], 0),
        ("out.webp", {"lossless": True, "quality": 0}, ["--lossless", "--quality", "0"], 0),
    ],
)
def test_webp_options_reach_the_writer(make_pair, tmp_path, output, options, cli_options, worst):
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
        ({"quality": 101}, ValueError, "quality must be 0 to 100, got 101"),
        ({"quality": -1}, ValueError, "quality must be 0 to 100, got -1"),
        ({"quality": 9.5}, TypeError, "quality must be an int, got float"),
    ],
)
def test_wrong_webp_options_are_refused_before_anything_is_written(make_pair, tmp_path, options, error, says):
    pair = make_pair("in.rgb", "2 2", bytes(12))
    with pytest.raises(error) as raised:
        lrgb.convert(pair, tmp_path / "out" / "x.webp", **options)
    assert str(raised.value) == says
    assert not (tmp_path / "out").exists()


def test_a_picture_wider_than_webp_holds_is_too_large(make_pair, tmp_path):
    pair = make_pair("in.rgb", "16384 1", bytes(16384 * 3))
    with pytest.raises(lrgb.TooLarge, match=r"a WebP cannot hold 16384 x 1 pixels \(at most 16383 a side"):
        lrgb.convert(pair, tmp_path / "out.webp")
    assert sorted(os.listdir(tmp_path)) == ["in.ipr", "in.rgb"]
