"""Times converting an archive of pairs to PNG: `lrgb convert -j N` against `python -m lrgb.archive`
on the same N cores (all pinned to them with taskset), side by side in one run: on a LocalCluster
of 1, 2 and 4 worker processes (no more than N) and on a running cluster (a scheduler and N
worker processes of one thread, started here by hand on loopback, as `dask scheduler` and
`dask worker` start them). With --before, the same again with the lrgb package in that folder
(an earlier build, copied aside), each run of it beside the others. Then lrgb.convert from
Python against the command line on one pair. Prints seconds, throughput over the pixel bytes,
the ratio to lrgb convert (higher is better, 1.00x is as fast) and the cost per pair beyond it.

The pairs are made in a temporary folder (removed afterwards) from a photograph, tiled and
shifted for each of 20 variants, or, without one, from scans of a kind (smooth shading with
noise); each pair is its own file, read from the page cache (a run of lrgb convert first warms
it): the figures are the tools', not the disk's. Each round runs every tool once, in turn, so a
busy machine slows them alike; the best of the rounds is printed.

Usage: archive_compare.py [PAIRS [WIDTH HEIGHT [CORES]]] [--photo JPEG] [--before DIR] [--rounds N]
       (default 1000 pairs of 1920 x 1740, 10 MB each; 8 cores, or fewer where there are fewer)
Run it with the venv's Python: build/python-venv/bin/python bench/archive_compare.py
"""

import argparse
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy

import lrgb

ROOT = pathlib.Path(__file__).resolve().parents[1]
CLI = os.environ.get("LRGB_CLI", str(ROOT / "build/native/bin/lrgb"))
PHOTO = ROOT.parent / "shared/peer-suites/exif-orientation/Landscape_1.jpg"


def scan(width, height, seed):
    rng = numpy.random.default_rng(seed)
    ramp = numpy.add.outer(numpy.arange(height) // 3, numpy.arange(width) // 5)[..., None] * [1, 2, 3]
    return (ramp + rng.integers(0, 12, (height, width, 3))).astype(numpy.uint8)


def photo_tiles(photo, width, height, count):
    """`count` images of width x height from a photograph, tiled with every other copy mirrored
    (no seams) and each shifted its own way."""
    from PIL import Image

    with Image.open(photo) as img:
        pixels = numpy.asarray(img.convert("RGB"))
    row = numpy.concatenate([pixels, pixels[:, ::-1]], axis=1)
    block = numpy.concatenate([row, row[::-1]], axis=0)
    reps = (-(-(height * 2) // block.shape[0]), -(-(width * 2) // block.shape[1]), 1)
    big = numpy.tile(block, reps)
    rng = numpy.random.default_rng(0)
    for _ in range(count):
        y, x = int(rng.integers(0, big.shape[0] - height)), int(rng.integers(0, big.shape[1] - width))
        yield numpy.ascontiguousarray(big[y:y + height, x:x + width])


def make_archive(src, pairs, width, height, photo):
    src.mkdir(parents=True)
    bases = list(photo_tiles(photo, width, height, 20)) if photo else [scan(width, height, s) for s in range(20)]
    for i in range(pairs):
        lrgb.write(src / f"scan{i:05}.rgb", bases[i % len(bases)])


def timed(command, env=None):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr[-2000:]}")
    return elapsed, done.stdout


@contextlib.contextmanager
def running_cluster(pin, workers, env, work):
    """A scheduler and `workers` worker processes of one thread each, on loopback, as a cluster
    that runs apart from any client: its address."""
    address_file = work / f"scheduler-{os.getpid()}-{time.monotonic_ns()}.json"
    python = [sys.executable, "-m"]
    started = [subprocess.Popen(pin + python + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                                                "0", "--no-dashboard", "--scheduler-file", str(address_file)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        while not address_file.exists():
            time.sleep(0.05)
        time.sleep(0.2)  # the file is written whole just after it appears
        address = json.loads(address_file.read_text())["address"]
        started.append(subprocess.Popen(pin + python + ["distributed.cli.dask_worker", address, "--nthreads", "1",
                                                        "--nworkers", str(workers), "--no-dashboard", "--host",
                                                        "127.0.0.1"],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(address) as client:
            client.wait_for_workers(workers, timeout=60)
        yield address
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
        address_file.unlink(missing_ok=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pairs", type=int, nargs="?", default=1000)
    parser.add_argument("size", type=int, nargs="*", default=[1920, 1740], metavar="WIDTH HEIGHT")
    parser.add_argument("--cores", type=int, default=min(8, len(os.sched_getaffinity(0))))
    parser.add_argument("--photo", default=str(PHOTO) if PHOTO.exists() else None,
                        help="a photograph to tile the pairs from (default: the peer suites' landscape, if there)")
    parser.add_argument("--before", help="a folder holding an earlier lrgb package, timed beside this one")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("RUNS", "3")))
    args = parser.parse_args()
    if len(args.size) == 3:  # the old positional form: PAIRS WIDTH HEIGHT CORES
        args.cores = args.size.pop()
    width, height = args.size
    pairs, cores = args.pairs, args.cores
    pin = ["taskset", "-c", f"0-{cores - 1}"]
    pixel_bytes = pairs * width * height * 3

    with tempfile.TemporaryDirectory(prefix="lrgb-archive-bench-") as temporary:
        work = pathlib.Path(temporary)
        src, dst = work / "src", work / "dst"
        make_archive(src, pairs, width, height, args.photo)
        inputs = sorted(str(p) for p in src.glob("*.rgb"))
        packages = [("", None)]
        if args.before:
            before_env = dict(os.environ, PYTHONPATH=os.path.abspath(args.before))
            packages.append((", before", before_env))

        print(f"{pairs} pairs of {width} x {height} ({pixel_bytes / pairs / 1e6:.1f} MB each, "
              f"{pixel_bytes / 1e9:.1f} GB; {'tiled from ' + os.path.basename(args.photo) if args.photo else 'scans'}"
              f"), PNG level 1, {cores} cores (taskset), best of {args.rounds} rounds")
        cli_command = pin + [CLI, "convert", "-q", "-j", str(cores), "-d", str(dst), *inputs]
        timed(cli_command)  # warms the page cache
        shutil.rmtree(dst, ignore_errors=True)

        with contextlib.ExitStack() as clusters:
            # name: (command, environment)
            runs = {f"lrgb convert -j {cores}": (cli_command, None)}
            for suffix, env in packages:
                archive = [sys.executable, "-m", "lrgb.archive", str(src), str(dst), "--json"]
                for workers in (w for w in (1, 2, 4) if w <= cores):
                    runs[f"archive, Local {workers} x {cores // workers}{suffix}"] = (
                        pin + archive + ["--workers", str(workers), "--cores", str(cores)], env)
                address = clusters.enter_context(running_cluster(pin, cores, env, work))
                runs[f"archive, running {cores} x 1{suffix}"] = (pin + archive + ["--scheduler", address], env)

            best = {}
            for _ in range(args.rounds):
                for name, (command, env) in runs.items():
                    shutil.rmtree(dst, ignore_errors=True)
                    elapsed, printed = timed(command, env)
                    inside = None
                    if printed:
                        report = json.loads(printed)
                        assert len(report["converted"]) == pairs, report["failed"][:3]
                        inside = report["seconds"]
                    if name not in best or elapsed < best[name][0]:
                        best[name] = (elapsed, inside)
        shutil.rmtree(dst, ignore_errors=True)

        cli = best[f"lrgb convert -j {cores}"][0]
        print(f"{'':34} {'seconds':>8} {'MB/s':>7} {'vs lrgb':>8} {'per pair':>9}  (inside the run: s, vs lrgb)")
        for name, (seconds, inside) in best.items():
            extra = "" if inside is None else f"  ({inside:.2f} s, {cli / inside:.2f}x)"
            print(f"{name:34} {seconds:8.2f} {pixel_bytes / seconds / 1e6:7.0f} {cli / seconds:7.2f}x "
                  f"{(seconds - cli) / pairs * 1000:+7.2f} ms{extra}")

        # One pair, from Python and from the command line, each with the same threads.
        one, out = inputs[0], str(work / "one.png")
        for threads in sorted({1, cores}):
            cli_one = min(timed([CLI, "convert", "-q", "--overwrite", "-j", str(threads), one, "-o", out])[0]
                          for _ in range(5))
            python_one = None
            for _ in range(5):
                start = time.perf_counter()
                lrgb.convert(one, out, threads=threads, overwrite=True)
                elapsed = time.perf_counter() - start
                python_one = elapsed if python_one is None else min(python_one, elapsed)
            print(f"one pair, {threads:2} threads: lrgb convert {cli_one * 1000:6.1f} ms (the process included), "
                  f"lrgb.convert {python_one * 1000:6.1f} ms: {python_one / cli_one:.2f}x the time")


if __name__ == "__main__":
    main()
