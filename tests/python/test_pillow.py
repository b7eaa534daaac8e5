import io
import os
import subprocess

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import lrgb
from conftest import patterned
from test_read import lrgb_cli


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
    img.save(tmp_path / "named.RGB", format=lrgb.FORMAT)
    assert (tmp_path / "named.ipr").read_text() == "2 2 0 0\n"
    assert lrgb.read(tmp_path / "named.RGB").tobytes() == bytes([1, 2, 3]) * 4
    with pytest.raises(ValueError, match="file name"):
        img.save(io.BytesIO(), format=lrgb.FORMAT)


@pytest.mark.parametrize("name", ["named.raw", "named.png", "named"])
def test_save_refuses_a_name_that_is_not_a_pixel_file_and_leaves_nothing(tmp_path, name):
    with pytest.raises(ValueError, match="must end in .rgb"):
        Image.new("RGB", (2, 2)).save(tmp_path / name, format=lrgb.FORMAT)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", ["pair.ipr", "pair.IPR", "pair.rgb"])
def test_save_to_either_file_of_a_pair_writes_the_pair(tmp_path, name):
    source = Image.frombytes("RGB", (5, 2), patterned(5 * 2 * 3))
    source.save(tmp_path / name)
    files = sorted(os.listdir(tmp_path))
    pixel_files = [f for f in files if f.lower() == "pair.rgb"]
    assert len(files) == 2 and len(pixel_files) == 1 and "pair.ipr" in files, f"saw {files}, expected a pixel file and pair.ipr"
    assert (tmp_path / "pair.ipr").read_text() == "5 2 0 0\n"
    assert lrgb.read(tmp_path / pixel_files[0]).tobytes() == source.tobytes()
    with Image.open(tmp_path / "pair.ipr") as reopened:
        assert reopened.tobytes() == source.tobytes()


def with_transparency(img, transparency):
    img.info["transparency"] = transparency
    return img


def palette_image(mode, size, seed):
    """A palette image ("P" or "PA", whose second band is alpha) of random indices into a palette
    of 256 random colours."""
    indices = numpy.frombuffer(patterned(size[0] * size[1], seed), numpy.uint8)
    bands = [indices, numpy.frombuffer(patterned(indices.size, seed + 1), numpy.uint8)][: len(mode)]
    img = Image.frombytes(mode, size, numpy.stack(bands, axis=1).tobytes())
    img.putpalette(patterned(768, seed + 2))
    return img


SIZE = (23, 11)
RGBA_SOURCE = Image.frombytes("RGBA", SIZE, patterned(SIZE[0] * SIZE[1] * 4, 3))
ALPHA_CASES = {
    "RGBA": lambda: RGBA_SOURCE,
    "LA": lambda: RGBA_SOURCE.convert("LA"),
    "PA": lambda: palette_image("PA", SIZE, 5),
    "P, one transparent index": lambda: with_transparency(palette_image("P", SIZE, 7), 9),
    "P, alpha for every index": lambda: with_transparency(palette_image("P", SIZE, 9), patterned(256, 10)),
    "L, one transparent grey": lambda: with_transparency(RGBA_SOURCE.convert("L"), int(RGBA_SOURCE.convert("L").getpixel((0, 0)))),
    "RGB, one transparent colour": lambda: with_transparency(RGBA_SOURCE.convert("RGB"), RGBA_SOURCE.getpixel((1, 0))[:3]),
}


@pytest.mark.parametrize("make", ALPHA_CASES.values(), ids=ALPHA_CASES.keys())
def test_save_composites_alpha_onto_black_as_lrgb_pack_does(tmp_path, make):
    source = make()
    source.save(tmp_path / "saved.rgb")
    # The same picture as PNG (PNG has no PA: its RGBA is the same picture), packed by lrgb.
    (source if source.mode != "PA" else source.convert("RGBA")).save(tmp_path / "picture.png")
    packed = subprocess.run([lrgb_cli(), "pack", tmp_path / "picture.png", "-o", tmp_path / "packed.rgb"],
                            capture_output=True, text=True)
    assert packed.returncode == 0, packed.stderr
    assert (tmp_path / "saved.ipr").read_text() == (tmp_path / "packed.ipr").read_text()
    seen = numpy.frombuffer((tmp_path / "saved.rgb").read_bytes(), numpy.uint8)
    expected = numpy.frombuffer((tmp_path / "packed.rgb").read_bytes(), numpy.uint8)
    assert seen.size == expected.size, f"saw {seen.size} bytes, expected {expected.size}"
    differ = numpy.flatnonzero(seen != expected)
    assert differ.size == 0, (f"{differ.size} bytes differ; the first at {differ[0]}: saw {seen[differ[0]]}, "
                              f"expected {expected[differ[0]]}")
    # Not vacuous: the picture really has see-through pixels, which come out darker.
    assert numpy.array(source.convert("RGBA"))[..., 3].min() < 255
