"""Failures raise the class of their cause, each still the OSError and ValueError raised before."""

import os

import numpy
import pytest

import lrgb


@pytest.mark.parametrize(
    "contents, error, says",
    [
        (b"not a picture", lrgb.Unsupported, "not a PNG"),
        (b"BM" + bytes(10), lrgb.CutShort, "the BMP header is cut short"),
        (b"P6 2 1 255\n\1\2\3", lrgb.CutShort, "its pixels need 6 bytes, 3 are there"),
        (b"P6 1 1 0\n", lrgb.Damaged, "the maxval 0 is outside 1 to 65535"),
        (b"P6 3000000000 1 255\n", lrgb.TooLarge, "too large for a pair"),
        (None, lrgb.IOFailure, "cannot open it"),
        ("folder", lrgb.Refused, "not a file or a pipe"),
    ],
)
def test_pack_raises_the_class_of_the_cause(tmp_path, contents, error, says):
    picture = tmp_path / "pic"
    if contents == "folder":
        picture.mkdir()
    elif contents is not None:
        picture.write_bytes(contents)
    with pytest.raises(error, match=says) as raised:
        lrgb.pack(picture, tmp_path / "out.rgb")
    assert isinstance(raised.value, lrgb.Error)
    assert isinstance(raised.value, OSError) and isinstance(raised.value, ValueError)
    assert str(raised.value).startswith(str(picture) + ": ")
    assert not (tmp_path / "out.rgb").exists()


def test_convert_raises_the_class_of_the_cause(make_pair, tmp_path):
    pair = make_pair("in.rgb", "1 1", b"\1\2\3")
    with pytest.raises(lrgb.Refused, match="the system's own folder"):
        lrgb.convert(pair, "/proc/in.png")
    # A small file claiming a huge image: the guard's refusal names Python's own way past it.
    big = make_pair("big.rgb", "60000 60000", b"\0" * 1000)
    with pytest.raises(lrgb.PairError, match="allow_large=True makes it anyway"):
        lrgb.convert(big, tmp_path / "big.png")


def test_a_picture_named_as_a_pair_names_pythons_own_way_on(tmp_path):
    lrgb.write(tmp_path / "src.rgb", numpy.zeros((2, 2, 3), numpy.uint8))
    lrgb.convert(tmp_path / "src.rgb", tmp_path / "photo.png")
    with pytest.raises(lrgb.PairError, match=r"not a pair's pixel file .*; lrgb\.pack makes a pair from a picture$"):
        lrgb.convert(tmp_path / "photo.png", tmp_path / "photo.bmp")
    assert lrgb.info(tmp_path / "photo.png")["message"].endswith("; lrgb.pack makes a pair from a picture")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file whatever its mode")
def test_a_header_that_cannot_be_read_says_why_not_that_it_is_missing(make_pair):
    pair = make_pair("locked.rgb", "1 1", b"\1\2\3")
    header = pair.with_suffix(".ipr")
    header.chmod(0)
    try:
        message = lrgb.info(pair)["message"]
    finally:
        header.chmod(0o600)
    assert message == f"cannot read the header file {header}: Permission denied"
