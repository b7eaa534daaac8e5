"""Paths of every kind Python has, including names that are not UTF-8: pairs read and write under
them, the paths given back decode with os.fsdecode, and messages show the name escaped."""

import os
import pathlib

import numpy
import pytest

import lrgb

PIXELS = numpy.arange(2 * 3 * 3, dtype=numpy.uint8).reshape(2, 3, 3)
NAMES = {"utf-8": "café".encode(), "latin-1, not utf-8": b"caf\xe9"}
# How a caller may spell the path to the pixel file, given its folder and its name as bytes.
KINDS = {
    "bytes": lambda folder, name: os.fsencode(folder) + b"/" + name + b".rgb",
    "str": lambda folder, name: os.fsdecode(os.fsencode(folder) + b"/" + name + b".rgb"),
    "PathLike": lambda folder, name: pathlib.Path(os.fsdecode(os.fsencode(folder) + b"/" + name + b".rgb")),
}
CASES = [(kind, name) for kind in KINDS for name in NAMES]
IDS = [f"{kind}, {name}" for kind, name in CASES]


def spelled(tmp_path, kind, name, folder=""):
    return KINDS[kind](tmp_path / folder if folder else tmp_path, NAMES[name])


@pytest.mark.parametrize("kind,name", CASES, ids=IDS)
def test_a_pair_writes_reads_and_names_its_files(tmp_path, kind, name):
    path = spelled(tmp_path, kind, name)
    lrgb.write(path, PIXELS)
    raw = os.fsencode(tmp_path) + b"/" + NAMES[name]
    assert sorted(os.listdir(os.fsencode(tmp_path))) == [NAMES[name] + b".ipr", NAMES[name] + b".rgb"]
    assert numpy.array_equal(lrgb.read(path), PIXELS)
    assert numpy.array_equal(lrgb.read(path, mmap=True), PIXELS)
    seen = lrgb.info(path)
    assert (seen["status"], os.fsencode(seen["path"]), os.fsencode(seen["header"])) == ("ok", raw + b".rgb", raw + b".ipr")


def escaped(name):
    return NAMES[name].decode("utf-8", "backslashreplace")


@pytest.mark.parametrize("kind,name", CASES, ids=IDS)
def test_messages_show_the_name_escaped(tmp_path, kind, name):
    # No header file: info reports it, read raises PairError, both naming the file.
    path = spelled(tmp_path, kind, name)
    with open(path, "wb") as f:
        f.write(PIXELS.tobytes())
    seen = lrgb.info(path)
    assert seen["status"] == "header_missing"
    assert escaped(name) + ".ipr" in seen["message"], seen["message"]
    with pytest.raises(lrgb.PairError) as error:
        lrgb.read(path)
    assert str(error.value).startswith(str(tmp_path)) and escaped(name) + ".rgb:" in str(error.value), str(error.value)
    str(error.value).encode("utf-8")  # prints anywhere: no lone surrogates

    # A folder that does not exist: OSError with the name and the reason, nothing written.
    missing = spelled(tmp_path, kind, name, folder="none")
    with pytest.raises(OSError) as error:
        lrgb.write(missing, PIXELS)
    assert escaped(name) + ".rgb" in str(error.value) and "No such file" in str(error.value), str(error.value)
    assert os.listdir(tmp_path) == [os.fsdecode(NAMES[name] + b".rgb")]
