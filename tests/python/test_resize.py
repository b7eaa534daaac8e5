"""lrgb.convert's resize= and fit= and the archive's --resize and --fit: lrgb convert's bytes, its
sizes, and its refusals, raised before anything is written."""

import subprocess

import pytest
from PIL import Image

import lrgb
import lrgb.archive
from conftest import patterned
from test_read import lrgb_cli


@pytest.fixture
def photo(make_pair):
    return make_pair("photo.rgb", "700 460 0 0", patterned(700 * 460 * 3, 5))


@pytest.mark.parametrize(
    "keywords, flags, size",
    [
        ({"resize": (333, 211)}, ["--resize", "333x211"], (333, 211)),
        ({"resize": [1401, 919]}, ["--resize", "1401x919"], (1401, 919)),
        ({"fit": 100}, ["--fit", "100"], (100, 66)),
        ({"fit": (350, 100)}, ["--fit", "350x100"], (152, 100)),
        ({"fit": 1000}, ["--fit", "1000"], (700, 460)),
        ({"fit": 100, "linear": True}, ["--fit", "100", "--linear"], (100, 66)),
    ],
)
def test_resizes_as_lrgb_convert_does_byte_for_byte(photo, tmp_path, keywords, flags, size):
    ours, theirs = tmp_path / "ours.png", tmp_path / "theirs.png"
    lrgb.convert(photo, ours, threads=3, **keywords)
    subprocess.run([str(lrgb_cli()), "convert", str(photo), "-o", str(theirs), *flags], check=True)
    assert ours.read_bytes() == theirs.read_bytes()
    with Image.open(ours) as image:
        assert image.size == size


def test_the_same_bytes_for_any_threads(photo, tmp_path):
    made = []
    for threads in (1, 2, 15):
        out = tmp_path / f"{threads}.jpg"
        lrgb.convert(photo, out, threads=threads, fit=(300, 200))
        made.append(out.read_bytes())
    assert made[0] == made[1] == made[2]


@pytest.mark.parametrize(
    "keywords, error, said",
    [
        ({"resize": (0, 5)}, ValueError, "resize: each side must be 1 to 715827882, got (0, 5)"),
        ({"fit": -3}, ValueError, "fit: each side must be 1 to 715827882, got (-3, -3)"),
        ({"resize": (10**30, 5)}, ValueError, f"resize: each side must be 1 to 715827882, got ({10**30}, 5)"),
        ({"resize": (10, 10), "fit": 5}, ValueError, "resize and fit cannot both be given"),
        ({"linear": True}, ValueError, "linear is how a resize works: give resize or fit with it"),
        ({"resize": 100}, TypeError, "resize must be a (width, height) pair of ints, got 100"),
        ({"resize": (1.5, 2)}, TypeError, "resize must be a (width, height) pair of ints, got (1.5, 2)"),
        ({"fit": True}, TypeError, "fit must be an int or a (width, height) pair of ints, got True"),
        ({"fit": (1, 2, 3)}, TypeError, "fit must be an int or a (width, height) pair of ints, got (1, 2, 3)"),
    ],
)
def test_a_wrong_size_is_refused_before_anything_is_written(photo, tmp_path, keywords, error, said):
    with pytest.raises(error) as raised:
        lrgb.convert(photo, tmp_path / "out" / "x.png", **keywords)
    assert str(raised.value) == said
    assert not (tmp_path / "out").exists()


def test_a_resize_far_beyond_its_pair_is_too_large(make_pair, tmp_path):
    pair = make_pair("tiny.rgb", "10 10", patterned(300))
    with pytest.raises(lrgb.TooLarge) as raised:
        lrgb.convert(pair, tmp_path / "huge.png", resize=(30000, 30000))
    assert "resized to 30000 x 30000, 2.7 GB from 300 bytes of input is over 1000 times its size; " \
           "allow_large=True makes it anyway" in str(raised.value)
    assert not (tmp_path / "huge.png").exists()


def test_the_archive_refuses_a_wrong_size_before_any_cluster_starts(tmp_path, capsys):
    (tmp_path / "src").mkdir()
    with pytest.raises(ValueError, match=r"^fit: each side must be 1 to 715827882, got \(0, 0\)$"):
        lrgb.archive.convert_archive(tmp_path / "src", tmp_path / "dst", "png", fit=0)
    for flags, said in ((["--resize", "0x5"], "argument --resize: '0x5' is not a size: give WIDTHxHEIGHT"),
                        (["--fit", "x"], "argument --fit: 'x' is not a size: give N or WIDTHxHEIGHT"),
                        (["--fit", "5", "--resize", "5x5"], "argument --resize: not allowed with argument --fit")):
        with pytest.raises(SystemExit) as exited:
            lrgb.archive.main([str(tmp_path / "src"), str(tmp_path / "dst"), *flags])
        assert exited.value.code == 2
        assert said in capsys.readouterr().err
    assert not (tmp_path / "dst").exists()
