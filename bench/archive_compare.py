"""Times converting an archive of pairs to PNG: `lrgb convert -j N` against `python -m lrgb.archive`
on a LocalCluster of 1, 2 and 4 worker processes sharing the same N cores (both pinned to them
with taskset), and lrgb.convert from Python against the command line on one pair. Prints seconds,
throughput over the pixel bytes, the ratio to lrgb convert and the engine's cost per pair.

The pairs are scans of a kind (smooth shading with noise), each its own file, read from the
page cache (a run of lrgb convert first warms it): the figures are the tools', not the disk's.

Usage: archive_compare.py [PAIRS [WIDTH HEIGHT [CORES [WORKDIR]]]]
       (default 1000 pairs of 1920 x 1740, 10 MB each; 8 cores; build/bench-archive)
Run it with the venv's Python: build/python-venv/bin/python bench/archive_compare.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import numpy

import lrgb

ROOT = pathlib.Path(__file__).resolve().parents[1]
RUNS = int(os.environ.get("RUNS", "3"))
CLI = os.environ.get("LRGB_CLI", str(ROOT / "build/native/bin/lrgb"))


def scan(width, height, seed):
    rng = numpy.random.default_rng(seed)
    ramp = numpy.add.outer(numpy.arange(height) // 3, numpy.arange(width) // 5)[..., None] * [1, 2, 3]
    return (ramp + rng.integers(0, 12, (height, width, 3))).astype(numpy.uint8)


def make_archive(src, pairs, width, height):
    marker = src / f"made-{pairs}-{width}x{height}"
    if marker.exists():
        return
    shutil.rmtree(src, ignore_errors=True)
    src.mkdir(parents=True)
    bases = [scan(width, height, seed) for seed in range(20)]
    for i in range(pairs):
        lrgb.write(src / f"scan{i:05}.rgb", bases[i % len(bases)])
    marker.write_text("")


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr[-2000:]}")
    return elapsed, done.stdout


def best_of(command, dst):
    best, printed = None, ""
    for _ in range(RUNS):
        shutil.rmtree(dst, ignore_errors=True)
        elapsed, out = timed(command)
        if best is None or elapsed < best:
            best, printed = elapsed, out
    return best, printed


def main():
    args = sys.argv[1:]
    pairs = int(args[0]) if args else 1000
    width, height = (int(args[1]), int(args[2])) if len(args) > 2 else (1920, 1740)
    cores = int(args[3]) if len(args) > 3 else 8
    work = pathlib.Path(args[4]) if len(args) > 4 else ROOT / "build/bench-archive"
    src, dst = work / "src", work / "dst"
    make_archive(src, pairs, width, height)
    pixel_bytes = pairs * width * height * 3
    pin = ["taskset", "-c", f"0-{cores - 1}"]
    inputs = sorted(str(p) for p in src.glob("*.rgb"))

    print(f"{pairs} pairs of {width} x {height} ({pixel_bytes / pairs / 1e6:.1f} MB each, {pixel_bytes / 1e9:.1f} GB), "
          f"PNG level 1, {cores} cores (taskset), best of {RUNS}")
    timed(pin + [CLI, "convert", "-q", "-j", str(cores), "-d", str(dst), *inputs])  # warms the page cache
    cli, _ = best_of(pin + [CLI, "convert", "-q", "-j", str(cores), "-d", str(dst), *inputs], dst)
    rows = [("lrgb convert -j %d" % cores, cli, None)]
    for workers in (1, 2, 4):
        command = pin + [sys.executable, "-m", "lrgb.archive", str(src), str(dst), "--json", "--workers",
                         str(workers), "--cores", str(cores)]
        elapsed, printed = best_of(command, dst)
        report = json.loads(printed)
        assert len(report["converted"]) == pairs, report["failed"][:3]
        tasks = cores // workers
        rows.append((f"lrgb.archive, {workers} x {tasks} tasks", elapsed, report["seconds"]))

    print(f"{'':32} {'seconds':>8} {'MB/s':>7} {'vs lrgb':>8} {'per pair':>9}  (inside the run: s, per pair)")
    for name, seconds, inside in rows:
        extra = "" if inside is None else f"  ({inside:.2f} s, {(inside - cli) / pairs * 1000:+.2f} ms)"
        print(f"{name:32} {seconds:8.2f} {pixel_bytes / seconds / 1e6:7.0f} {cli / seconds:7.2f}x "
              f"{(seconds - cli) / pairs * 1000:+7.2f} ms{extra}")

    # One pair, from Python and from the command line, each with the same threads.
    one, out = inputs[0], str(work / "one.png")
    for threads in (1, cores):
        cli_one, _ = best_of([CLI, "convert", "-q", "--overwrite", "-j", str(threads), one, "-o", out],
                             work / "none")
        python_one = None
        for _ in range(max(RUNS, 5)):
            start = time.perf_counter()
            lrgb.convert(one, out, threads=threads, overwrite=True)
            elapsed = time.perf_counter() - start
            python_one = elapsed if python_one is None else min(python_one, elapsed)
        print(f"one pair, {threads:2} threads: lrgb convert {cli_one * 1000:6.1f} ms (the process included), "
              f"lrgb.convert {python_one * 1000:6.1f} ms: {python_one / cli_one:.2f}x the time")
    shutil.rmtree(dst, ignore_errors=True)


if __name__ == "__main__":
    main()
