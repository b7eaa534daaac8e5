"""lrgb.archive on a LocalCluster of worker processes: lrgb convert's outputs, a true report,
nothing lost or written twice when a worker is killed mid-batch, pairs batched by their bytes,
one converter per worker process, and a second run that only skips."""

import io
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402

from lrgb import archive  # noqa: E402
from lrgb import info as lrgb_info  # noqa: E402
from test_read import lrgb_cli  # noqa: E402

FOLDERS = ["", "a", "a/b", "a/b/c", "d", "d/e", "d/e/f/g"]
# Relative path: (header text or None, pixel bytes or None, the verdict it fails with).
BAD = {
    "a/no_header.rgb": (None, b"\0" * 3, "header_missing"),
    "a/b/garbage.rgb": ("x y", b"\0" * 3, "header_invalid"),
    "d/orphan.ipr": ("2 2", None, "pixels_missing"),
    "d/e/empty.rgb": ("3 3", b"", "empty"),  # no pixel to convert
    "huge.rgb": ("-1 3", b"\0" * 3, "size_invalid"),
}
SHORT = ["a/short.rgb", "d/e/f/g/short.RGB"]


def write_pair(root, relative, header, pixels):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    if header is not None:
        path.with_suffix(".ipr").write_text(header)
    if pixels is not None:
        path.write_bytes(pixels)


def make_tree(root, count, most_width, most_height, seed):
    """`count` good pairs of random sizes over FOLDERS, the BAD ones and the SHORT ones; returns
    the good and short pairs' relative paths."""
    rng = numpy.random.default_rng(seed)
    good = []
    for i in range(count):
        width, height = int(rng.integers(1, most_width)), int(rng.integers(1, most_height))
        relative = os.path.join(FOLDERS[i % len(FOLDERS)], f"scan{i:04}.rgb")
        # Smooth with noise, as scans are: the PNG filters and deflate have work to do.
        ramp = numpy.add.outer(numpy.arange(height), numpy.arange(width))[..., None] * [1, 2, 3]
        pixels = (ramp + rng.integers(0, 8, (height, width, 3))).astype(numpy.uint8)
        write_pair(root, relative, f"{width} {height} 0 0\n", pixels.tobytes())
        good.append(relative)
    for relative, (header, pixels, _) in BAD.items():
        write_pair(root, relative, header, pixels)
    for relative in SHORT:
        write_pair(root, relative, "6 5", bytes(range(40)))
    return good + SHORT


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True, dashboard_address=":0",
                                  silence_logs=40) as local, distributed.Client(local) as client:
        yield client


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    convertible = make_tree(root / "src", 300, 60, 40, seed=1)
    return root, convertible


def cli_outputs(src, dst):
    """lrgb convert, folder by folder, into the same tree: {relative output: bytes}, and the
    reason it gives for each input it does not convert or warns about."""
    reasons = {}
    for folder, _, files in os.walk(src):
        inputs = sorted(os.path.join(folder, f) for f in files if f.lower().endswith(".rgb") or
                        (f.endswith(".ipr") and not os.path.exists(os.path.join(folder, f[:-4] + ".rgb"))))
        if not inputs:
            continue
        out = os.path.join(dst, os.path.relpath(folder, src))
        done = subprocess.run([str(lrgb_cli()), "convert", "-q", "-d", out, *inputs], capture_output=True, text=True)
        for line in done.stderr.splitlines():
            line = line.replace("lrgb: warning: ", "lrgb: ")
            if line.startswith("lrgb: ") and ": " in line[6:]:
                path, reason = line[6:].split(": ", 1)
                if os.path.exists(path) or path.endswith((".rgb", ".ipr")):
                    reasons[os.path.relpath(path, src)] = reason
    return tree_files(dst), reasons


def tree_files(root):
    """Every file under root, hidden ones too, by relative path: their bytes."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = open(path, "rb").read()
    return found


def pixels_of(png_bytes):
    from PIL import Image

    with Image.open(io.BytesIO(png_bytes)) as img:
        return img.mode, img.size, img.tobytes()


def differing(got, wanted):
    """The outputs whose bytes differ: every output, a PNG too, is a function of its pair and the
    options alone, whatever process or thread made it."""
    return [r for r in wanted if got[r] != wanted[r]]


def outputs(root):
    """The finished outputs under root so far."""
    return sum(not name.startswith(".") for _, _, files in os.walk(root) for name in files)


def test_a_tree_converts_as_lrgb_convert_does_and_again_skips_all(cluster, tree):
    root, convertible = tree
    src, dst = str(root / "src"), str(root / "dst")
    wanted, cli_reasons = cli_outputs(src, str(root / "cli"))
    report = archive.convert_archive(src, dst, client=cluster)

    got = tree_files(dst)
    assert sorted(got) == sorted(wanted)  # every output, and nothing else: no partial file
    assert differing(got, wanted) == []
    assert sorted(o.source for o in report.converted) == sorted(convertible)
    assert {o.source: o.status for o in report.failed} == {r: s for r, (_, _, s) in BAD.items()}
    # lrgb names a pair given by its header file by its pixel file.
    assert {o.source: o.reason for o in report.failed} == {r: cli_reasons[r[:-4] + ".rgb"] for r in BAD}
    assert [o.source for o in report.converted if o.status == "short"] == sorted(SHORT)
    assert {o.source: o.reason for o in report.converted if o.reason} == {r: cli_reasons[r] for r in SHORT}
    assert report.skipped == [] and report.exit_status == 1
    assert report.bytes_in == sum(os.path.getsize(os.path.join(src, r)) for r in convertible)
    assert report.bytes_out == sum(len(b) for b in got.values())

    stamps = {r: os.stat(os.path.join(dst, r)).st_mtime_ns for r in wanted}
    again = archive.convert_archive(src, dst, client=cluster)
    assert again.converted == []
    assert sorted(o.source for o in again.skipped) == sorted(convertible)
    assert [(o.source, o.reason) for o in again.failed] == [(o.source, o.reason) for o in report.failed]
    assert {r: os.stat(os.path.join(dst, r)).st_mtime_ns for r in wanted} == stamps

    # --overwrite converts every pair again, each output replaced by the same pixels.
    redone = archive.convert_archive(src, dst, client=cluster, overwrite=True)
    assert sorted(o.source for o in redone.converted) == sorted(convertible) and redone.skipped == []
    assert differing(tree_files(dst), wanted) == []
    assert all(os.stat(os.path.join(dst, r)).st_mtime_ns != stamps[r] for r in wanted)


def test_the_command_prints_the_report_as_json_with_lrgb_converts_status(cluster, tmp_path):
    write_pair(tmp_path / "src" / "x", "ok.rgb", "2 1", b"\1\2\3\4\5\6")
    write_pair(tmp_path / "src", "bad.rgb", "no numbers", b"")
    command = [sys.executable, "-m", "lrgb.archive", tmp_path / "src", tmp_path / "dst", "--to", "ppm", "--json",
               "--scheduler", cluster.scheduler.address]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    printed = json.loads(done.stdout)
    assert [(o["source"], o["output"], o["status"]) for o in printed["converted"]] == [
        ("x/ok.rgb", "x/ok.ppm", "ok")]
    assert [(o["source"], o["status"]) for o in printed["failed"]] == [("bad.rgb", "header_invalid")]
    assert printed["bytes_in"] == 6 and printed["bytes_out"] == len(b"P6\n2 1\n255\n") + 6
    assert "lrgb.archive: bad.rgb: the header file" in done.stderr
    assert (tmp_path / "dst/x/ok.ppm").read_bytes() == b"P6\n2 1\n255\n\1\2\3\4\5\6"

    good = subprocess.run([sys.executable, "-m", "lrgb.archive", tmp_path / "src/x", tmp_path / "dst2", "--scheduler",
                           cluster.scheduler.address], capture_output=True, text=True)
    assert good.returncode == 0, good.stderr
    assert "1 converted, 0 skipped, 0 failed of 1" in good.stdout


@pytest.mark.parametrize("dst", ["file/sub", "file"])
def test_an_unwritable_destination_fails_before_any_cluster(tmp_path, dst):
    (tmp_path / "src").mkdir()
    write_pair(tmp_path / "src", "ok.rgb", "1 1", b"\0\0\0")
    (tmp_path / "file").write_text("")
    # No scheduler listens there: only a check made before connecting returns at all.
    with pytest.raises(archive.ArchiveError, match="cannot write there"):
        archive.convert_archive(tmp_path / "src", tmp_path / dst, scheduler="tcp://127.0.0.1:9")
    done = subprocess.run([sys.executable, "-m", "lrgb.archive", tmp_path / "src", tmp_path / dst],
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"lrgb.archive: {tmp_path / dst}: cannot write there: ")
    assert done.stderr.count("\n") == 1


def test_a_missing_source_and_a_wrong_format_are_refused(tmp_path):
    with pytest.raises(archive.ArchiveError, match="no such folder"):
        archive.convert_archive(tmp_path / "none", tmp_path / "dst", scheduler="tcp://127.0.0.1:9")
    with pytest.raises(ValueError, match="png, bmp, ppm, jpg, tif"):
        archive.convert_archive(tmp_path, tmp_path / "dst", to="gif")
    # Refused as lrgb.convert refuses it, before any cluster is asked for.
    with pytest.raises(ValueError, match="quality must be 1 to 100, got 0"):
        archive.convert_archive(tmp_path, tmp_path / "dst", to="jpg", quality=0, scheduler="tcp://127.0.0.1:9")
    with pytest.raises(ValueError, match="quality must be 0 to 100, got 101"):
        archive.convert_archive(tmp_path, tmp_path / "dst", to="webp", quality=101, scheduler="tcp://127.0.0.1:9")
    done = subprocess.run([sys.executable, "-m", "lrgb.archive", tmp_path, tmp_path / "d", "--to", "tif",
                           "--compression", "zip"], capture_output=True, text=True)
    assert done.returncode == 2 and "compression must be deflate, lzw or none, got 'zip'" in done.stderr, done.stderr
    done = subprocess.run([sys.executable, "-m", "lrgb.archive", tmp_path, tmp_path / "d", "--workers", "0"],
                          capture_output=True, text=True)
    assert done.returncode == 2 and "--workers must be at least 1" in done.stderr


@pytest.mark.parametrize(
    "to, options, worst",
    [
        ("tif", [], 0),
        ("tif", ["--compression", "lzw"], 0),
        ("jpg", [], 40),
        ("jpg", ["--quality", "100", "--subsampling", "444"], 8),
        ("webp", [], 40),
        ("webp", ["--lossless", "--quality", "0"], 0),
    ],
)
def test_jpeg_tiff_and_webp_outputs_hold_the_pairs_pixels(cluster, tmp_path, to, options, worst):
    from PIL import Image

    rng = numpy.random.default_rng(3)
    # Smooth enough for JPEG to stay close: a gradient with a little noise.
    pixels = (numpy.linspace(0, 200, 40 * 30 * 3).reshape(30, 40, 3) + rng.integers(0, 8, (30, 40, 3))).astype(numpy.uint8)
    write_pair(tmp_path / "src" / "sub", "a.rgb", "40 30", pixels.tobytes())
    done = subprocess.run([sys.executable, "-m", "lrgb.archive", tmp_path / "src", tmp_path / "dst", "--to", to,
                           *options, "--scheduler", cluster.scheduler.address], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with Image.open(tmp_path / "dst" / "sub" / f"a.{to}") as img:
        assert (img.mode, img.size) == ("RGB", (40, 30))
        got = numpy.asarray(img, dtype=numpy.int16)
    error = int(numpy.abs(got - pixels.astype(numpy.int16)).max())
    assert error <= worst, f"largest difference {error}, expected at most {worst}"


class CountStarts(distributed.WorkerPlugin):
    """Appends the key of every task a worker starts to a file, the restarted worker's too."""

    def __init__(self, log):
        self.log = log

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing":
            with open(self.log, "a") as f:
                f.write(f"{key}\n")


def test_a_worker_killed_mid_batch_loses_nothing(tmp_path):
    convertible = make_tree(tmp_path / "src", 240, 400, 300, seed=2)
    src, dst, log = str(tmp_path / "src"), str(tmp_path / "dst"), str(tmp_path / "starts")
    wanted, _ = cli_outputs(src, str(tmp_path / "cli"))
    workers = 3
    # A result the dead worker held is first asked of it, again and again until this timeout
    # (30 s by default) before Dask computes it again.
    with dask.config.set({"distributed.comm.timeouts.connect": "5s"}), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=2, processes=True, dashboard_address=":0",
                                  silence_logs=50) as local, distributed.Client(local) as client:
        client.register_worker_plugin(CountStarts(log))
        pids = client.run(os.getpid)
        ran = {}
        # Batches of about 10 pairs, 24 or more: the kill comes in the middle of those running.
        batch_bytes = sum(os.path.getsize(os.path.join(src, r)) for r in convertible) // 24
        run = threading.Thread(target=lambda: ran.update(report=archive.convert_archive(
            src, dst, client=client, batch_bytes=batch_bytes)), daemon=True)
        run.start()
        while run.is_alive() and outputs(dst) < len(wanted) // 4:
            time.sleep(0.005)
        processing, results = client.processing(), client.has_what()
        victim = max(processing, key=lambda address: len(processing[address]))
        held = len(processing[victim]) + len(results.get(victim, ()))
        os.kill(pids[victim], signal.SIGKILL)
        killed_at = outputs(dst)
        run.join(timeout=120)
        # The nanny starts the worker again; closing the cluster before it is back waits long.
        back = time.monotonic() + 60
        while time.monotonic() < back and (victim in client.scheduler_info()["workers"] or
                                           len(client.scheduler_info()["workers"]) < workers):
            time.sleep(0.05)
    report = ran["report"]

    assert 0 < killed_at < len(wanted), "the worker was killed before the run's end"
    assert held > 0
    got = tree_files(dst)
    assert sorted(got) == sorted(wanted)  # every output, and nothing else: no partial file
    assert differing(got, wanted) == []
    # A task that ran on the dead worker and had renamed its output into place finds it when it
    # runs again, and counts it as converted by this run.
    assert sorted(o.source for o in report.converted) == sorted(convertible) and report.skipped == []
    assert sorted(o.source for o in report.failed) == sorted(BAD)
    starts = open(log).read().split()
    jobs = len(set(starts))
    assert jobs >= 24, f"{jobs} batches for {len(convertible) + len(BAD)} pairs, expected 24 or more"
    # The dead worker's batches run again (those it was given, and those whose results it still
    # held): nothing else, give or take the batches that moved in the moment before the kill.
    assert max(starts.count(key) for key in set(starts)) <= 2
    assert len(starts) - jobs <= held + workers, f"{len(starts)} batches run for {jobs}; it held {held}"


# What may be at an output's name, or on its way, when a run starts. Each is made by a function
# of (dst, away), `away` being a folder outside DST that must stay empty; the pair sub/b.rgb
# writes dst/sub/b.png.
def link_out_of_dst(dst, away):
    dst.mkdir(exist_ok=True)
    (dst / "sub").symlink_to(os.path.relpath(away, dst), target_is_directory=True)


def link_inside_dst(dst, away):
    (dst / "real").mkdir(parents=True, exist_ok=True)
    (dst / "sub").symlink_to("real", target_is_directory=True)


def folder(dst, away):
    (dst / "sub" / "b.png").mkdir(parents=True, exist_ok=True)


def empty_file(dst, away):
    (dst / "sub").mkdir(parents=True, exist_ok=True)
    (dst / "sub" / "b.png").write_bytes(b"")


def not_a_picture(dst, away):
    (dst / "sub").mkdir(parents=True, exist_ok=True)
    (dst / "sub" / "b.png").write_text("notes, not a picture")


def link_to_nothing(dst, away):
    (dst / "sub").mkdir(parents=True, exist_ok=True)
    (dst / "sub" / "b.png").symlink_to(away / "gone.png")


def file_for_folder(dst, away):
    dst.mkdir(exist_ok=True)
    (dst / "sub").write_bytes(b"")


def finished_output(dst, away):
    from PIL import Image

    (dst / "sub").mkdir(parents=True, exist_ok=True)
    Image.new("RGB", (2, 1)).save(dst / "sub" / "b.png")


UNFINISHED = "{out} exists but {why}: not a finished output \\(--overwrite replaces it\\)"
# Obstacle, what becomes of sub/b.rgb without --overwrite and the reason it fails with ({out} is
# dst/sub/b.png, {away} the folder outside), and what becomes of it with --overwrite.
OBSTACLES = [
    (link_out_of_dst, "failed", "{out} leaves DST through a link, to {away}: nothing is written there", "failed"),
    (link_inside_dst, "converted", "", "converted"),
    (folder, "failed", "{out} exists and is not a file \\(a folder, say\\), so it is never replaced", "failed"),
    (empty_file, "failed", UNFINISHED.replace("{why}", "is empty"), "converted"),
    (not_a_picture, "failed", UNFINISHED.replace("{why}", "is not a picture"), "converted"),
    (link_to_nothing, "failed", UNFINISHED.replace("{why}", "is a link to no file"), "converted"),
    (file_for_folder, "failed", "{out}: cannot create the folder {dst}/sub: Not a directory", "failed"),
    (finished_output, "skipped", "", "converted"),
]
FAILING = [case for case in OBSTACLES if case[1] == "failed"]


def obstacle_tree(tmp_path):
    """src holding a.rgb and sub/b.rgb; returns (src, dst, away)."""
    src, dst, away = tmp_path / "src", tmp_path / "dst", tmp_path / "away"
    write_pair(src, "a.rgb", "2 1", b"\1\2\3\4\5\6")
    write_pair(src, "sub/b.rgb", "2 1", b"\7\10\11\12\13\14")
    away.mkdir()
    return src, dst, away


def what_is_at(path):
    """What is at a name, to tell it was left as it was."""
    if os.path.islink(path):
        return "link", os.readlink(path)
    if path.is_dir():
        return "folder", sorted(os.listdir(path))
    return ("file", path.read_bytes()) if path.exists() else None


def outcome_of(report, source):
    found = [o for kind in (report.converted, report.skipped, report.failed) for o in kind if o.source == source]
    assert len(found) == 1, f"{source}: {found}"
    return found[0]


def check_outcome(report, dst, away, result, reason):
    b = outcome_of(report, "sub/b.rgb")
    assert b.result == result, b
    if reason:
        wanted = reason.format(out=re.escape(str(dst / "sub/b.png")), dst=re.escape(str(dst)),
                               away=re.escape(str(away.resolve())))
        assert re.fullmatch(wanted, b.reason), f"reason {b.reason!r}, expected to match {wanted!r}"
    # The others go on.
    assert outcome_of(report, "a.rgb").result in ("converted", "skipped")
    assert report.exit_status == (1 if result == "failed" else 0)
    outside = tree_files(away)
    assert outside == {}, f"written outside DST: {sorted(outside)}"
    if result == "converted":
        assert pixels_of((dst / "sub/b.png").read_bytes()) == ("RGB", (2, 1), b"\7\10\11\12\13\14")


@pytest.mark.parametrize("overwrite", [False, True], ids=["without_overwrite", "with_overwrite"])
@pytest.mark.parametrize("make, result, reason, overwritten", OBSTACLES, ids=[c[0].__name__ for c in OBSTACLES])
def test_what_is_at_an_outputs_name_decides_its_pair_alone(cluster, tmp_path, make, result, reason, overwritten,
                                                            overwrite):
    src, dst, away = obstacle_tree(tmp_path)
    make(dst, away)
    before = what_is_at(dst / "sub"), what_is_at(dst / "sub/b.png")
    report = archive.convert_archive(src, dst, client=cluster, overwrite=overwrite)
    result = overwritten if overwrite else result
    check_outcome(report, dst, away, result, "" if overwrite else reason)
    if result != "converted":
        assert (what_is_at(dst / "sub"), what_is_at(dst / "sub/b.png")) == before


@pytest.mark.parametrize(
    "link, leaves",
    [("../away", True), ("{away}", True), ("..", True), ("../away/deeper", True), ("../missing", True),
     (".", False), ("../dst/inner", False)],
)
def test_the_planning_refuses_a_link_out_of_dst_and_follows_one_within(tmp_path, link, leaves):
    src, dst, away = obstacle_tree(tmp_path)
    (dst / "inner").mkdir(parents=True)
    (dst / "sub").symlink_to(link.format(away=away), target_is_directory=True)
    jobs, report = archive._plan(str(src), str(dst), "png")
    refused = [(o.source, o.reason) for o in report.failed]
    if leaves:
        assert jobs == [("a.rgb", "a.png")]
        assert [source for source, _ in refused] == ["sub/b.rgb"], refused
        assert f"{dst / 'sub/b.png'} leaves DST through a link, to " in refused[0][1], refused
    else:
        assert (jobs, refused) == ([("a.rgb", "a.png"), ("sub/b.rgb", "sub/b.png")], [])


class MakeOnStart(distributed.WorkerPlugin):
    """Makes an obstacle in DST when a worker starts a task: after the run's planning looked."""

    def __init__(self, make, dst, away):
        self.make, self.dst, self.away = make, dst, away

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing" and not os.path.lexists(self.dst / "sub"):
            self.make(self.dst, self.away)


@pytest.mark.parametrize("make, result, reason, overwritten", FAILING, ids=[c[0].__name__ for c in FAILING])
def test_a_task_looks_again_just_before_writing(cluster, tmp_path, make, result, reason, overwritten):
    src, dst, away = obstacle_tree(tmp_path)
    cluster.register_worker_plugin(MakeOnStart(make, dst, away), name="make-on-start")
    try:
        report = archive.convert_archive(src, dst, client=cluster)
    finally:
        cluster.unregister_worker_plugin("make-on-start")
    check_outcome(report, dst, away, result, reason)


@pytest.mark.parametrize("make", [folder, link_out_of_dst], ids=lambda make: make.__name__)
def test_the_command_says_why_in_one_line_and_fails(cluster, tmp_path, make):
    src, dst, away = obstacle_tree(tmp_path)
    make(dst, away)
    done = subprocess.run([sys.executable, "-m", "lrgb.archive", src, dst, "--scheduler", cluster.scheduler.address],
                          capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    said = [line for line in done.stderr.splitlines() if "sub/b.rgb" in line]
    assert len(said) == 1 and said[0].startswith(f"lrgb.archive: sub/b.rgb: {dst / 'sub/b.png'} "), done.stderr
    assert "1 converted, 0 skipped, 1 failed of 2" in done.stdout
    assert sorted(tree_files(away)) == []


@pytest.mark.parametrize(
    "error, said",
    [
        (NotADirectoryError(20, "Not a directory", "/data/dst/sub/b.png"), "/data/dst/sub/b.png: Not a directory"),
        (MemoryError(), "MemoryError"),
        (RuntimeError("the worker\nwent away"), "RuntimeError: the worker went away"),
    ],
    ids=["os_error", "no_message", "two_lines"],
)
def test_a_task_that_raises_fails_its_pair_with_a_plain_message(cluster, tmp_path, monkeypatch, error, said):
    src, dst, away = obstacle_tree(tmp_path)

    def raising(*args, **kwargs):
        raise error

    monkeypatch.setattr(archive, "_convert_batch", raising)
    report = archive.convert_archive(src, dst, client=cluster)
    assert [(o.source, o.result, o.reason) for o in report.failed] == [
        ("a.rgb", "failed", said), ("sub/b.rgb", "failed", said)]
    assert report.exit_status == 1


MB = 1_000_000


@pytest.mark.parametrize(
    "sizes, slots, target, lengths",
    [
        ([], 4, 100, []),
        # A second's work each, a multiple of the slots, and the last round in halves.
        ([6 * MB] * 600, 2, 180 * MB, [30] * 18 + [15] * 4),
        ([6 * MB] * 600, 15, 150 * MB, [20] * 15 + [10] * 30),
        # A small archive still goes to every slot; never more batches than pairs.
        ([100] * 10, 4, 10**9, [2, 3, 2, 3]),
        ([100] * 3, 8, 10**9, [1, 1, 1]),
        # Even by bytes, not by count: the large pair alone, the small ones together.
        ([10, 10, 10, 10, 10, 50], 2, 10**9, [5, 1]),
        ([5000, 10, 10, 10, 10, 10, 10], 3, 10**9, [1, 1, 5]),
        # A pair of no bytes (a header file alone) still counts.
        ([0] * 5, 1, 2, [2, 1, 1, 1]),
    ],
    ids=["empty", "600_of_6MB_2_slots", "600_of_6MB_15_slots", "small_4_slots", "fewer_than_slots",
         "by_bytes", "one_huge", "no_bytes"],
)
def test_pairs_are_batched_by_their_bytes_each_once_in_order(sizes, slots, target, lengths):
    batches = archive._batches(sizes, slots, target)
    assert [len(b) for b in batches] == lengths, batches
    assert [i for b in batches for i in b] == list(range(len(sizes)))


@pytest.fixture(scope="module")
def one_slot():
    """One worker process of one thread: every batch on the same converter."""
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=40) as local, distributed.Client(local) as client:
        yield client


def test_a_bad_pair_in_a_batch_fails_alone(one_slot, tmp_path):
    src, dst, away = obstacle_tree(tmp_path)
    for i in range(3):
        write_pair(src, f"sub/good{i}.rgb", "2 1", bytes(range(i, i + 6)))
    write_pair(src, "sub/bad.rgb", "x y", b"\0" * 6)
    write_pair(src, "sub/short.rgb", "2 2", b"\5" * 9)
    # Fails as its batch's converter plans it: its folder is a file.
    write_pair(src, "blocked/c.rgb", "1 1", b"\1\2\3")
    (dst / "blocked").parent.mkdir(parents=True, exist_ok=True)
    (dst / "blocked").write_bytes(b"")
    # All in one batch: the one slot, and bytes far below a batch's.
    report = archive.convert_archive(src, dst, client=one_slot)

    assert sorted(o.source for o in report.converted) == [
        "a.rgb", "sub/b.rgb", "sub/good0.rgb", "sub/good1.rgb", "sub/good2.rgb", "sub/short.rgb"]
    for i in range(3):
        assert pixels_of((dst / f"sub/good{i}.png").read_bytes()) == ("RGB", (2, 1), bytes(range(i, i + 6)))
    short = outcome_of(report, "sub/short.rgb")
    assert (short.status, short.reason) == ("short", lrgb_info(src / "sub/short.rgb")["message"])
    failed = {o.source: (o.status, o.reason) for o in report.failed}
    assert failed == {
        "sub/bad.rgb": ("header_invalid", lrgb_info(src / "sub/bad.rgb")["message"]),
        "blocked/c.rgb": ("ok", f"{dst / 'blocked/c.png'}: cannot create the folder {dst / 'blocked'}: "
                                "Not a directory"),
    }, failed
    assert not (dst / "sub/bad.png").exists()
    assert outputs(dst) == 6 + 1  # and the file in blocked's way, as it was
    assert (dst / "blocked").read_bytes() == b""


def test_a_worker_process_makes_its_converter_once(one_slot, cluster, tmp_path):
    convertible = make_tree(tmp_path / "src", 40, 30, 20, seed=4)
    src, dst = str(tmp_path / "src"), str(tmp_path / "dst")
    # A batch for every pair, on the one slot; then all again, replacing them.
    first = archive.convert_archive(src, dst, client=one_slot, batch_bytes=1)
    again = archive.convert_archive(src, dst, client=one_slot, batch_bytes=1, overwrite=True)
    assert len(first.converted) == len(again.converted) == len(convertible)
    assert list(one_slot.run(archive._converters_made).values()) == [1]
    # Two slots a process: a converter for each batch running at once, at most, kept from run to run.
    archive.convert_archive(src, str(tmp_path / "dst2"), client=cluster, batch_bytes=1)
    made = cluster.run(archive._converters_made)
    archive.convert_archive(src, str(tmp_path / "dst2"), client=cluster, batch_bytes=1, overwrite=True)
    assert cluster.run(archive._converters_made) == made
    assert all(1 <= n <= 2 for n in made.values()), made
