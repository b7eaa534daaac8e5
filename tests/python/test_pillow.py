import io

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import lrgb
from conftest import patterned


@pytest.fixture(autouse=True)
def pillow():
    lrgb.register_pillow()
    lrgb.register_pillow()  # twice does no harm


@pytest.mark.parametrize(
    "pixel_name, open_name",
    [("a.rgb", "a.rgb"), ("a.rgb", "a.ipr"), ("a.RGB", "a.ipr"), ("a.RGB", "a.RGB")],
)
def test_a_pair_opens_from_either_file_lazily(make_pair, tmp_path, pixel_name, open_name):
    data = patterned(6 * 4 * 3)
    make_pair(pixel_name, "6 4 0 0", data, header_name="a.ipr")
    with Image.open(tmp_path / open_name) as img:
        assert (img.format, img.mode, img.size) == (lrgb.FORMAT, "RGB", (6, 4))
        assert img.tile, "pixels are read on load, not on open"
        assert img.tobytes() == data


def test_a_short_pair_opens_with_zeros_and_the_warning(make_pair):
    path = make_pair("short.rgb", "2 2", b"\5" * 7)
    with Image.open(path) as img, pytest.warns(lrgb.ShortPairWarning):
        assert img.tobytes() == b"\5" * 7 + b"\0" * 5


def test_a_pair_that_changes_size_between_open_and_load_is_not_garbled(make_pair, tmp_path):
    path = make_pair("moving.rgb", "2 2", b"\0" * 12)
    with Image.open(path) as img:
        make_pair("moving.rgb", "3 1", b"\0" * 9)
        with pytest.raises(OSError, match="changed size"):
            img.load()


def test_a_pair_whose_header_is_unreadable_says_why(make_pair):
    path = make_pair("bad.rgb", "640,480", b"\0" * 6)
    with pytest.raises(lrgb.PairError, match="two numbers"):
        Image.open(path)


def test_files_that_are_not_pairs_are_left_to_pillow(tmp_path):
    sgi = tmp_path / "sgi.rgb"
    Image.new("RGB", (5, 4), (10, 20, 30)).save(sgi, format="SGI")
    with Image.open(sgi) as img:
        assert img.format == "SGI" and img.getpixel((0, 0)) == (10, 20, 30)
    (tmp_path / "noise.rgb").write_bytes(patterned(300))
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "noise.rgb")


@pytest.mark.parametrize("mode", ["RGB", "L", "RGBA", "P"])
def test_save_writes_a_pair_in_rgb(tmp_path, mode):
    source = Image.frombytes("RGB", (7, 3), patterned(7 * 3 * 3)).convert(mode)
    source.save(tmp_path / "saved.rgb")
    assert (tmp_path / "saved.ipr").read_text() == "7 3 0 0\n"
    assert lrgb.read(tmp_path / "saved.rgb").tobytes() == source.convert("RGB").tobytes()


def test_save_by_format_name_and_not_to_a_file_object(tmp_path):
    img = Image.new("RGB", (2, 2), (1, 2, 3))
    img.save(tmp_path / "named.raw", format=lrgb.FORMAT)
    assert (tmp_path / "named.ipr").read_text() == "2 2 0 0\n"
    assert lrgb.read(tmp_path / "named.raw").tobytes() == bytes([1, 2, 3]) * 4
    with pytest.raises(ValueError, match="file name"):
        img.save(io.BytesIO(), format=lrgb.FORMAT)
