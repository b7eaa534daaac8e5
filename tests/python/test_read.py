import inspect
import json
import os
import pathlib
import re
import resource
import subprocess
import warnings

import numpy
import pytest

import lrgb
from conftest import patterned

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize(
    "width, height",
    [(1, 1), (7, 3), (33367, 2), (640, 5)],
    ids=["1x1", "odd width", "row wider than the host's buffer", "640x5"],
)
def test_read_gives_the_file_bytes_as_rows_of_rgb(make_pair, width, height):
    data = patterned(width * height * 3, seed=width)
    path = make_pair("img.rgb", f"{width} {height} 0 0\n", data)
    pixels = lrgb.read(path)
    assert pixels.shape == (height, width, 3) and pixels.dtype == numpy.uint8
    assert pixels.flags.c_contiguous and pixels.tobytes() == data
    view = lrgb.read(path, mmap=True)
    assert isinstance(view, numpy.memmap) and view.shape == (height, width, 3)
    assert not view.flags.writeable and view.tobytes() == data
    with pytest.raises(ValueError):
        view[0, 0, 0] = 1


@pytest.mark.parametrize(
    "name, header, pixels, status, reason",
    [
        ("img.rgb", None, b"\0" * 3, "header_missing", "no header file"),
        ("img.rgb", "640,480", b"\0" * 3, "header_invalid", "two numbers"),
        ("img.rgb", "4294967296 1", b"\0" * 3, "header_invalid", "32-bit range"),
        ("img.rgb", "0 5 0 0", b"\0" * 3, "size_invalid", "0 or less"),
        ("img.rgb", "715827883 1", b"\0" * 3, "size_invalid", "too large"),
        ("img.rgb", "1 1 0 0", None, "pixels_missing", "no readable pixel file"),
    ],
)
def test_every_unreadable_pair_raises_its_verdict(make_pair, name, header, pixels, status, reason):
    path = make_pair(name, header, pixels)
    assert lrgb.info(path)["status"] == status
    for mmap in (False, True):
        with pytest.raises(lrgb.PairError) as raised:
            lrgb.read(path, mmap=mmap)
        assert isinstance(raised.value, ValueError)
        assert raised.value.status == status
        assert str(path) in str(raised.value) and reason in str(raised.value)


def test_a_path_too_short_for_a_header_name_is_path_invalid():
    with pytest.raises(lrgb.PairError) as raised:
        lrgb.read("a.b")
    assert raised.value.status == "path_invalid"


def test_a_short_pixel_file_reads_with_zeros_and_warns(make_pair):
    data = patterned(4 * 3 * 3 - 7)  # two whole rows and most of the third
    path = make_pair("short.rgb", "4 3 0 0", data)
    for mmap in (False, True):
        with pytest.warns(lrgb.ShortPairWarning, match="short by 7 bytes"):
            pixels = lrgb.read(path, mmap=mmap)
        assert issubclass(lrgb.ShortPairWarning, UserWarning)
        assert not isinstance(pixels, numpy.memmap) and pixels.shape == (3, 4, 3)
        assert pixels.tobytes() == data + b"\0" * 7


def test_a_header_promising_far_more_than_the_file_holds_costs_no_memory(make_pair):
    # 1.2 GB promised, 3 bytes present: the rows past the file stay untouched zero pages.
    path = make_pair("huge.rgb", "20000 20000", b"\1\2\3")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.warns(lrgb.ShortPairWarning):
        pixels = lrgb.read(path)
    grown_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert pixels.shape == (20000, 20000, 3) and pixels[0, :2].tolist() == [[1, 2, 3], [0, 0, 0]]
    assert grown_kb < 100_000


def test_bytes_beyond_the_image_are_ignored_without_a_warning(make_pair):
    data = patterned(2 * 2 * 3 + 5)
    path = make_pair("long.rgb", "2 2", data)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert lrgb.read(path).tobytes() == data[:12]
        assert lrgb.read(path, mmap=True).tobytes() == data[:12]
    assert lrgb.info(path)["status"] == "long"


def test_paths_may_be_str_bytes_or_pathlike_and_nothing_else(make_pair):
    path = make_pair("img.rgb", "1 1", b"\1\2\3")
    for form in (path, str(path), os.fsencode(path)):
        assert lrgb.read(form).tobytes() == b"\1\2\3"
        assert lrgb.info(form)["path"] == str(path)
    for wrong in (5, None, [str(path)]):
        for call in (lrgb.info, lrgb.read, lambda p: lrgb.write(p, numpy.zeros((1, 1, 3), numpy.uint8))):
            with pytest.raises(TypeError, match="expected a path"):
                call(wrong)
    with pytest.raises(ValueError, match="null byte"):
        lrgb.read(str(path) + "\0.rgb")


def lrgb_cli():
    cli = pathlib.Path(os.environ.get("LRGB_CLI", ROOT / "build/native/bin/lrgb"))
    if not cli.is_file():
        pytest.skip(f"no lrgb command at {cli} (build the native preset, or set LRGB_CLI)")
    return cli


def test_info_is_what_lrgb_info_json_prints(make_pair, tmp_path):
    paths = [
        make_pair("ok.rgb", "2 1 0 0", b"\0" * 6),
        make_pair("short.rgb", "2 2", b"\0" * 7),
        make_pair("long.rgb", "1 1", b"\0" * 4),
        make_pair("bad.rgb", "x", b""),
        make_pair("huge.rgb", "-1 3", b""),
        make_pair("gone.rgb", "1 1", None),
        tmp_path / "alone.rgb",
    ]
    printed = subprocess.run([lrgb_cli(), "info", "--json", *paths], capture_output=True, text=True).stdout
    assert [lrgb.info(p) for p in paths] == [json.loads(line) for line in printed.splitlines()]


def test_the_shipped_sample_reads_as_its_bytes():
    pixels = lrgb.read(ROOT / "samples/rose.rgb")
    assert pixels.shape == (46, 70, 3)
    assert pixels.tobytes() == (ROOT / "samples/rose.rgb").read_bytes()


def test_the_documented_signatures_are_the_real_ones():
    # Each bullet of docs/python.md that starts with a call names a function as it is called.
    documented = re.findall(r"^- `lrgb\.(\w+)(\(.*?\))`", (ROOT / "docs/python.md").read_text(), re.MULTILINE)
    assert {name for name, _ in documented} >= {"info", "read", "write"}, documented
    for name, shown in documented:
        real = inspect.signature(getattr(lrgb, name))
        bare = real.replace(parameters=[p.replace(annotation=p.empty) for p in real.parameters.values()],
                            return_annotation=real.empty)
        assert shown == str(bare), f"docs/python.md shows lrgb.{name}{shown}, the function is lrgb.{name}{bare}"
