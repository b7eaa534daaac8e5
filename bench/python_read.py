"""Times lrgb's Python package on one page-cached pair against the plain NumPy calls that read
and write the same bytes, Pillow's raw decoder on the file's bytes, and ImageMagick piping the
pixels into Python. Prints one table: best wall time of several runs, throughput over the
pixel bytes, and the ratio to the NumPy call doing the same job.

Usage: python_read.py [WIDTH HEIGHT [WORKDIR]]  (default 10000 x 10000, build/bench-python)
Run it with the venv's Python: build/python-venv/bin/python bench/python_read.py
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time

import numpy
from PIL import Image

import lrgb

ROOT = pathlib.Path(__file__).resolve().parents[1]
RUNS = int(os.environ.get("RUNS", "5"))


def best_of(job, before=None):
    """Best wall time of RUNS calls of job(); before() runs untimed ahead of each call."""
    best = None
    for _ in range(RUNS):
        if before:
            before()
        start = time.perf_counter()
        job()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def imagemagick_read(path, width, height):
    # Debian's convert, not a stand-in earlier on PATH; raw RGB out on a pipe, as a script would.
    out = subprocess.run(
        ["/usr/bin/convert", "-size", f"{width}x{height}", "-depth", "8", f"rgb:{path}", "rgb:-"],
        capture_output=True, check=True,
    ).stdout
    return numpy.frombuffer(out, numpy.uint8).reshape(height, width, 3)


def main():
    width, height = (int(sys.argv[1]), int(sys.argv[2])) if len(sys.argv) > 2 else (10000, 10000)
    work = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else ROOT / "build/bench-python"
    work.mkdir(parents=True, exist_ok=True)
    os.environ["MAGICK_CONFIGURE_PATH"] = str(ROOT / "tests/tools/magick-policy")
    try:
        run(width, height, work)
    finally:
        shutil.rmtree(work)


def run(width, height, work):
    nbytes = width * height * 3
    source = work / "in.rgb"
    source.write_bytes(numpy.random.default_rng(1).integers(0, 256, nbytes, dtype=numpy.uint8).tobytes())
    (work / "in.ipr").write_text(f"{width} {height} 0 0\n")
    source.read_bytes()  # into the page cache
    # A pair far larger than memory, as a sparse file: mapping it must cost the same.
    huge = work / "huge.rgb"
    with open(huge, "wb") as f:
        f.truncate(100000 * 100000 * 3)
    (work / "huge.ipr").write_text("100000 100000 0 0\n")

    pixels = lrgb.read(source)
    assert pixels.tobytes() == numpy.fromfile(source, numpy.uint8).tobytes()
    target = work / "out.rgb"

    def clean_target():
        for name in ("out.rgb", "out.ipr"):
            (work / name).unlink(missing_ok=True)
        # Earlier runs' dirty pages would otherwise be written back during this one.
        os.sync()

    results = []  # (what, seconds, baseline name)
    fromfile = best_of(lambda: numpy.fromfile(source, numpy.uint8).reshape(height, width, 3))
    results.append(("numpy.fromfile", fromfile, None))
    results.append(("lrgb.read", best_of(lambda: lrgb.read(source)), "numpy.fromfile"))
    results.append(("lrgb.read mmap=True", best_of(lambda: lrgb.read(source, mmap=True)), "numpy.fromfile"))
    results.append(("lrgb.read mmap, 30 GB", best_of(lambda: lrgb.read(huge, mmap=True)), "numpy.fromfile"))
    results.append((
        "Pillow frombuffer",
        best_of(lambda: Image.frombuffer("RGB", (width, height), source.read_bytes(), "raw", "RGB", 0, 1)),
        "numpy.fromfile",
    ))
    if os.access("/usr/bin/convert", os.X_OK):
        results.append(("ImageMagick pipe", best_of(lambda: imagemagick_read(source, width, height)), "numpy.fromfile"))
    tofile = best_of(lambda: pixels.tofile(target), clean_target)
    results.append(("ndarray.tofile", tofile, None))
    results.append(("lrgb.write", best_of(lambda: lrgb.write(target, pixels), clean_target), "ndarray.tofile"))
    mirrored = pixels[:, ::-1]
    results.append(("lrgb.write mirrored", best_of(lambda: lrgb.write(target, mirrored), clean_target), "ndarray.tofile"))
    clean_target()

    seconds = dict((what, s) for what, s, _ in results)
    print(f"A {width} x {height} pair ({nbytes / 1e6:.0f} MB of pixels), page-cached, best of {RUNS}:")
    print(f"{'what':<22} {'ms':>9} {'MB/s':>8} {'vs NumPy':>9}")
    for what, s, baseline in results:
        # A mapping reads nothing yet: no throughput to speak of.
        rate = f"{'-':>8}" if "mmap" in what else f"{nbytes / 1e6 / s:8.0f}"
        print(f"{what:<22} {s * 1000:9.2f} {rate} {s / seconds[baseline] if baseline else 1:8.2f}x")

if __name__ == "__main__":
    main()
