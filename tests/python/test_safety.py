"""No call replaces a file it was not asked to: convert and pack refuse an output that exists
(FileExistsError) unless overwrite or skip_existing says otherwise, and a picture is never read
as a pixel file. write replaces the pair it names, as numpy.save does."""

import errno

import numpy
import pytest
from PIL import Image

import lrgb
from conftest import patterned


@pytest.fixture
def photo(tmp_path):
    path = tmp_path / "autumn.jpg"
    Image.fromarray(numpy.full((8, 12, 3), (200, 120, 40), numpy.uint8)).save(path, quality=90)
    return path


def fingerprint(*paths):
    return [p.read_bytes() if p.exists() else None for p in paths]


@pytest.mark.parametrize("call", ["convert", "pack"])
@pytest.mark.parametrize(
    "keywords, outcome",
    [
        ({}, FileExistsError),
        ({"skip_existing": True}, None),
        ({"overwrite": True}, lrgb.Written),
    ],
    ids=["refused", "skipped", "replaced"],
)
def test_an_existing_output_is_replaced_only_when_asked(make_pair, photo, tmp_path, call, keywords, outcome):
    if call == "convert":
        source, output = make_pair("in.rgb", "12 8 0 0", patterned(12 * 8 * 3)), tmp_path / "in.png"
        outputs = [output]
    else:
        source, output = photo, tmp_path / "p.rgb"
        outputs = [output, tmp_path / "p.ipr"]
    for o in outputs:
        o.write_bytes(b"the user's own")
    before = fingerprint(*outputs)
    run = getattr(lrgb, call)
    if outcome is FileExistsError:
        with pytest.raises(FileExistsError) as raised:
            run(source, output, **keywords)
        assert raised.value.errno == errno.EEXIST and raised.value.filename == str(output), raised.value
        assert "overwrite=True" in str(raised.value), str(raised.value)
    else:
        result = run(source, output, **keywords)
        assert result is None if outcome is None else isinstance(result, outcome), result
    after = fingerprint(*outputs)
    assert (after == before) == (outcome is not lrgb.Written), after


def test_half_a_pair_is_not_skipped(photo, tmp_path):
    (tmp_path / "p.ipr").write_text("1 1 0 0\n")
    with pytest.raises(FileExistsError, match="not the rest of its pair"):
        lrgb.pack(photo, tmp_path / "p.rgb", skip_existing=True)
    assert not (tmp_path / "p.rgb").exists()


def test_overwrite_and_skip_existing_exclude_each_other(make_pair, tmp_path):
    source = make_pair("in.rgb", "1 1 0 0", b"abc")
    with pytest.raises(ValueError, match="cannot both"):
        lrgb.convert(source, tmp_path / "in.png", overwrite=True, skip_existing=True)


def test_an_input_is_never_its_own_output_even_with_overwrite(make_pair, tmp_path):
    source = make_pair("self.png", "1 1 0 0", b"abc")
    with pytest.raises(ValueError, match="would overwrite the input"):
        lrgb.convert(source, source, overwrite=True)
    assert source.read_bytes() == b"abc"


def test_a_picture_beside_a_header_is_a_picture(photo, tmp_path):
    lrgb.pack(photo, tmp_path / "autumn.rgb")  # leaves autumn.ipr beside autumn.jpg
    assert lrgb.info(photo)["status"] == "picture"
    with pytest.raises(lrgb.PairError) as raised:
        lrgb.read(photo)
    assert raised.value.status == "picture" and "JPEG picture" in str(raised.value), str(raised.value)
    with pytest.raises(lrgb.PairError):
        lrgb.convert(photo, tmp_path / "x.png")
    assert not (tmp_path / "x.png").exists()
    lrgb.register_pillow()
    with Image.open(photo) as img:
        assert img.format == "JPEG"


def test_a_rgb_file_that_starts_as_a_jpeg_is_still_pixels(make_pair):
    pixels = b"\xff\xd8\xff" + patterned(3 * 4 - 3)
    source = make_pair("starts.rgb", "2 2 0 0", pixels)
    assert lrgb.read(source).tobytes() == pixels


def test_write_replaces_the_pair_it_names(tmp_path):
    target = tmp_path / "y.rgb"
    lrgb.write(target, numpy.zeros((1, 1, 3), numpy.uint8))
    lrgb.write(target, numpy.full((2, 1, 3), 7, numpy.uint8))
    assert target.read_bytes() == b"\x07" * 6 and (tmp_path / "y.ipr").read_text() == "1 2 0 0\n"
