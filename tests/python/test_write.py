import os
import pathlib
import subprocess
import sys
import tempfile

import numpy
import pytest

import lrgb
from conftest import patterned


def image(height, width, seed=1):
    return numpy.frombuffer(patterned(height * width * 3, seed), numpy.uint8).reshape(height, width, 3)


WIDE = image(3, 40000)
SMALL = image(5, 7)
STRIDED_CASES = {
    "contiguous": SMALL,
    "1x1": image(1, 1),
    "every other row and third column": image(9, 20)[::2, ::3],
    "mirrored": SMALL[::-1, ::-1],
    "channels reversed": SMALL[..., ::-1],
    "transposed": SMALL.transpose(1, 0, 2),
    "wide row, channels reversed": WIDE[..., ::-1],
    "Fortran order": numpy.asfortranarray(SMALL),
}


@pytest.mark.parametrize("array", STRIDED_CASES.values(), ids=STRIDED_CASES.keys())
def test_written_pairs_read_back_as_the_array(tmp_path, array):
    path = tmp_path / "out.rgb"
    lrgb.write(path, array)
    height, width = array.shape[:2]
    assert (tmp_path / "out.ipr").read_text() == f"{width} {height} 0 0\n"
    assert path.read_bytes() == numpy.ascontiguousarray(array).tobytes()
    assert sorted(os.listdir(tmp_path)) == ["out.ipr", "out.rgb"]
    assert numpy.array_equal(lrgb.read(path), array)


@pytest.mark.parametrize("gray", [SMALL[..., 1], WIDE[:, ::-2, 0]], ids=["contiguous", "strided, wide"])
def test_gray_arrays_are_written_as_three_equal_channels(tmp_path, gray):
    lrgb.write(tmp_path / "gray.RGB", gray)
    assert (tmp_path / "gray.ipr").is_file()
    assert numpy.array_equal(lrgb.read(tmp_path / "gray.RGB"), numpy.repeat(gray[..., None], 3, axis=2))


@pytest.mark.parametrize(
    "name, array, error, says",
    [
        ("x.rgb", [[[0, 0, 0]]], TypeError, "numpy.ndarray"),
        ("x.rgb", numpy.zeros((2, 2, 3), numpy.float32), TypeError, "uint8"),
        ("x.rgb", numpy.zeros((2, 2, 3), numpy.uint16), TypeError, "uint8"),
        ("x.rgb", numpy.zeros((2, 2, 2), numpy.uint8), ValueError, "(height, width, 3)"),
        ("x.rgb", numpy.zeros((2, 2, 5), numpy.uint8), ValueError, "(height, width, 3)"),
        ("x.rgb", numpy.zeros((2, 2, 3, 1), numpy.uint8), ValueError, "(height, width, 3)"),
        ("x.rgb", numpy.zeros(6, numpy.uint8), ValueError, "(height, width, 3)"),
        ("x.rgb", numpy.zeros((0, 2, 3), numpy.uint8), ValueError, "at least one row"),
        ("x.ipr", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        ("x.png", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        ("x.raw", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        ("x.rgb.png", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        ("rgb", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        ("x", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
        (".rgb", numpy.zeros((1, 1, 3), numpy.uint8), ValueError, "must end in .rgb"),
    ],
)
def test_arrays_and_names_that_are_not_a_pair_are_refused(tmp_path, name, array, error, says):
    with pytest.raises(error) as raised:
        lrgb.write(tmp_path / name, array)
    assert says in str(raised.value), str(raised.value)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", ["x.rgb", "x.RGB", "x.Rgb", "x.y.rgb"])
def test_any_case_of_rgb_names_a_pixel_file(tmp_path, name):
    lrgb.write(tmp_path / name, SMALL)
    assert sorted(os.listdir(tmp_path)) == sorted([name, name[:-4] + ".ipr"])


def over_black(rgba):
    """Each pixel's colour composited onto black: c * a / 255 to the nearest 8-bit value (never
    a tie: 2 * c * a is even, 255 times an odd number is not)."""
    return numpy.rint(rgba[..., :3] * (rgba[..., 3:] / 255.0)).astype(numpy.uint8)


RGBA, ALPHA = image(6, 40), image(6, 40, seed=2)[..., :1]
RGBA_CASES = {
    "contiguous": numpy.dstack([RGBA, ALPHA]),
    "every alpha with every colour extreme": numpy.array(
        [[[c, 255 - c, 128, a] for c in (0, 1, 127, 128, 254, 255)] for a in range(256)], numpy.uint8),
    "strided": numpy.dstack([RGBA, ALPHA])[::2, ::-3],
    "channels reversed": numpy.dstack([ALPHA, RGBA[..., ::-1]])[..., ::-1],
}


@pytest.mark.parametrize("rgba", RGBA_CASES.values(), ids=RGBA_CASES.keys())
def test_four_channels_are_composited_onto_black(tmp_path, rgba):
    lrgb.write(tmp_path / "over.rgb", rgba)
    height, width = rgba.shape[:2]
    assert (tmp_path / "over.ipr").read_text() == f"{width} {height} 0 0\n"
    seen, expected = lrgb.read(tmp_path / "over.rgb"), over_black(rgba)
    differ = numpy.argwhere(seen != expected)
    assert differ.size == 0, f"first differing sample {differ[0]}: saw {seen[tuple(differ[0])]}, expected {expected[tuple(differ[0])]} (rgba {rgba[tuple(differ[0][:2])]})"


def write_in_child(folder, limit_bytes=None, user=None):
    """lrgb.write of a 1000 x 1000 image into folder/old.rgb, in a child process that may run as
    another user or under a file size limit; returns what the child printed."""
    code = f"""
import resource, signal, numpy, lrgb
if {limit_bytes!r}:
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, ({limit_bytes!r}, {limit_bytes!r}))
try:
    lrgb.write({str(folder / "old.rgb")!r}, numpy.full((1000, 1000, 3), 7, numpy.uint8))
except OSError as e:
    print("OSError", e)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, user=user)
    assert done.returncode == 0, done.stderr
    return done.stdout


def why_user_cannot_try(user, folder):
    """None when user can start this Python, import lrgb and reach folder; else why not (a
    checkout or venv in a folder only root may enter, say: the interpreter cannot even start)."""
    code = f"import os, lrgb; os.stat({str(folder)!r})"
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, user=user)
    except PermissionError as e:
        return str(e)
    if done.returncode != 0:
        return (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
    return None


@pytest.mark.parametrize("failure", ["unwritable folder", "file size limit mid-write"])
def test_a_failed_write_leaves_the_old_pair_and_nothing_else(failure):
    base = pathlib.Path(tempfile.mkdtemp(prefix="lrgb-write-"))
    folder = base / "pairs"
    folder.mkdir()
    (folder / "old.rgb").write_bytes(b"\1\2\3")
    (folder / "old.ipr").write_text("1 1 0 0\n")
    try:
        if failure == "unwritable folder":
            folder.chmod(0o555)
            # root writes anywhere: the child then runs as nobody.
            user = "nobody" if os.geteuid() == 0 else None
            base.chmod(0o755)
            if user:
                unreachable = why_user_cannot_try(user, folder)
                if unreachable:
                    pytest.skip(f"{user} cannot run this Python with lrgb on {folder}: {unreachable}")
            printed = write_in_child(folder, user=user)
            assert "Permission denied" in printed and "old.rgb" in printed
        else:
            printed = write_in_child(folder, limit_bytes=512 * 1024)
            assert "File too large" in printed
        assert sorted(os.listdir(folder)) == ["old.ipr", "old.rgb"]
        assert (folder / "old.rgb").read_bytes() == b"\1\2\3"
        assert (folder / "old.ipr").read_text() == "1 1 0 0\n"
    finally:
        folder.chmod(0o755)
        for f in folder.iterdir():
            f.unlink()
        folder.rmdir()
        base.rmdir()
