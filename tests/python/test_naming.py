"""The names a pair is given, answered by lrgb.info, lrgb.read and Pillow as by the lrgb command:
the cases and their files come from tests/naming/pair_names.sh, shared by every tool's suite."""

import pathlib
import subprocess

import pytest
from PIL import Image, UnidentifiedImageError

import lrgb

TABLE = pathlib.Path(__file__).resolve().parents[1] / "naming" / "pair_names.sh"
CASES = [
    line.split("|")
    for line in subprocess.run(["bash", str(TABLE)], check=True, capture_output=True, text=True).stdout.splitlines()
]
DECODABLE = ("ok", "short", "long")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    made = tmp_path_factory.mktemp("names")
    subprocess.run(["bash", str(TABLE), str(made)], check=True, capture_output=True)
    return made


def named(folder, name):
    return None if name == "-" else str(folder / name)


@pytest.fixture(autouse=True)
def pillow():
    lrgb.register_pillow()


@pytest.mark.parametrize("given, status, pixels, header, byte, message", CASES, ids=[c[0] for c in CASES])
def test_info_reports_the_files_used_and_the_verdict(folder, given, status, pixels, header, byte, message):
    seen = lrgb.info(folder / given)
    assert (seen["path"], seen["header"], seen["status"]) == (named(folder, pixels), named(folder, header), status)
    assert message in seen["message"], seen["message"]


@pytest.mark.parametrize("given, status, pixels, header, byte, message", CASES, ids=[c[0] for c in CASES])
def test_read_gives_the_pixel_files_bytes_or_the_verdict(folder, given, status, pixels, header, byte, message):
    for mmap in (False, True):
        if status in DECODABLE:
            array = lrgb.read(folder / given, mmap=mmap)
            assert (array.shape, int(array[0, 0, 0])) == ((1, 2, 3), int(byte)), f"mmap={mmap}"
        else:
            with pytest.raises(lrgb.PairError) as raised:
                lrgb.read(folder / given, mmap=mmap)
            assert raised.value.status == status and message in str(raised.value), str(raised.value)


@pytest.mark.parametrize("given, status, pixels, header, byte, message", CASES, ids=[c[0] for c in CASES])
def test_pillow_opens_the_pair_or_leaves_the_file_to_others(folder, given, status, pixels, header, byte, message):
    path = folder / given
    if status in DECODABLE:
        with Image.open(path) as img:
            assert (img.format, img.size, img.getpixel((0, 0))[0]) == (lrgb.FORMAT, (2, 1), int(byte))
    elif status in ("header_missing", "picture"):
        # Not a pair: another plug-in's file (a picture opens as the picture it is), or nobody's.
        try:
            with Image.open(path) as img:
                opened = img.format
        except (UnidentifiedImageError, IsADirectoryError):
            opened = None
        kind = next((k for k in ("PNG", "JPEG", "WEBP") if f"A {k} PICTURE" in message.upper()), None)
        assert opened == kind
    else:
        with pytest.raises(lrgb.PairError) as raised:
            Image.open(path)
        assert raised.value.status == status and message in str(raised.value), str(raised.value)
