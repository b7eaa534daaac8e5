"""Convert every pair under a folder into the same tree under another, on a Dask cluster.

    python -m lrgb.archive SRC DST --to png                      # a LocalCluster on this machine
    python -m lrgb.archive SRC DST --scheduler tcp://host:8786   # a cluster already running

Each pair is one task running lrgb.convert, that is lrgb convert's own code. An output appears
only when complete (the writer's temporary file is renamed into place), so a pair whose output
is there, a file that starts as a picture does, is done: a run that was stopped, or that lost
a machine, is simply run again and skips it. Anything else at an output's name fails its pair
and is left as it is: a folder (never replaced, --overwrite or not), an empty file or one that
is no picture (--overwrite replaces it). --overwrite converts every pair again, replacing each
output once its new file is complete. No output is written outside DST: a pair whose output's
folder leads out of it through a link fails, checked before any task and again just before
writing. A task on a worker that dies is given to another by Dask itself (up to its
distributed.scheduler.allowed-failures); a bad pair is a result, not an error, so it is
reported once and never retried. The exit status is lrgb convert's: 0 when every pair is
converted or skipped, 1 when any failed, 2 for wrong arguments.

Threads: every task slot of a worker gets cores/slots threads for the PNG writer, counting the
slots of every worker on the same host, so the host's cores are used once, not oversubscribed.
"""

import argparse
import contextlib
import json
import logging
import os
import stat
import sys
import tempfile
import threading
import time
from dataclasses import asdict, dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import PairError, _convert, _encoded, _lrgb, _option, _shown, _size_argument, formats, info

__all__ = ["Outcome", "Report", "find_pairs", "convert_archive", "main"]

# Each format by the extension it is written with, from the writers' table.
FORMATS = tuple(f["extensions"][0] for f in formats())
# lrgb convert's exit statuses.
EXIT_FAILED = 1
EXIT_USAGE = 2


@dataclass
class Outcome:
    """One pair's fate. `source` and `output` are relative to SRC and DST; `result` is
    "converted", "skipped" or "failed"; `status` the pair's verdict as lrgb.info gives it;
    `reason` why it failed, or the warning it converted with (a short pixel file)."""

    source: str
    output: str
    result: str
    status: Optional[str] = None
    reason: str = ""
    bytes_in: int = 0
    bytes_out: int = 0


@dataclass
class Report:
    """What a run did: every pair's Outcome, by result, and the totals."""

    converted: List[Outcome] = field(default_factory=list)
    skipped: List[Outcome] = field(default_factory=list)
    failed: List[Outcome] = field(default_factory=list)
    seconds: float = 0.0
    workers: int = 0
    threads_per_task: Dict[str, int] = field(default_factory=dict)

    @property
    def bytes_in(self) -> int:
        return sum(o.bytes_in for o in self.converted)

    @property
    def bytes_out(self) -> int:
        return sum(o.bytes_out for o in self.converted)

    @property
    def exit_status(self) -> int:
        return EXIT_FAILED if self.failed else 0

    def as_dict(self) -> Dict[str, Any]:
        return {"converted": [asdict(o) for o in self.converted], "skipped": [asdict(o) for o in self.skipped],
                "failed": [asdict(o) for o in self.failed], "bytes_in": self.bytes_in, "bytes_out": self.bytes_out,
                "seconds": round(self.seconds, 3), "workers": self.workers,
                "threads_per_task": self.threads_per_task, "exit_status": self.exit_status}


class ArchiveError(OSError):
    """SRC or DST cannot be used: nothing was converted."""


def find_pairs(src: str, skip: Optional[str] = None) -> List[str]:
    """Every pair under `src`, relative to it, sorted: each pixel file (.rgb, any case), and each
    header file whose pixel file is missing (it fails, as lrgb convert fails it). `skip` is a
    folder left out (DST, when it lies inside SRC)."""
    found = []
    skip_real = os.path.realpath(skip) if skip else None
    for folder, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(folder, d)) != skip_real)
        for name in sorted(files):
            path = os.path.join(folder, name)
            lower = name.lower()
            if lower.endswith(".rgb") or (lower.endswith(".ipr") and
                                          not os.path.exists(_lrgb.pixel_path_for_either(_encoded(path)))):
                found.append(os.path.relpath(path, src))
    return found


def _leaves(real_dst: str, output: str, seen: Optional[Dict[str, str]] = None) -> str:
    """Why `output` would be written outside DST, whose real path is `real_dst`, or "": its
    folder resolved as the system resolves it when writing (every link followed, a missing
    part taken as it is). `seen` keeps each folder's real path for the next output in it."""
    folder = os.path.dirname(output)
    real = seen.get(folder) if seen is not None else None
    if real is None:
        real = os.path.realpath(folder)
        if seen is not None:
            seen[folder] = real
    try:
        inside = os.path.commonpath([real_dst, real]) == real_dst
    except ValueError:  # another drive
        inside = False
    return "" if inside else f"{_shown(output)} leaves DST through a link, to {_shown(real)}: nothing is written there"


def _finished(output: str) -> Tuple[Optional[os.stat_result], str]:
    """What is at an output's name: (its status, "") for a finished output, a file that starts
    as a picture does (by the reader's table of signatures); (None, why) for a file there that
    is not one; (None, "") for nothing there, or for what lrgb.convert refuses in its own words
    (a folder, a device, a file where a folder should be)."""
    try:
        found: Optional[os.stat_result] = os.stat(output)
    except OSError:
        found = None
    if found is not None and stat.S_ISREG(found.st_mode):
        if found.st_size == 0:
            why = "is empty"
        elif info(output)["status"] != "picture":
            why = "is not a picture"
        else:
            return found, ""
    elif os.path.islink(output):
        # lrgb.convert takes any link for a file that exists, and would skip it.
        why = "is a link to no file"
    else:
        return None, ""
    return None, f"{_shown(output)} exists but {why}: not a finished output (--overwrite replaces it)"


def _said(error: BaseException, output: str = "") -> str:
    """An exception as one plain line: an OSError's file and reason, a ValueError's message (both
    lrgb's ways to fail a pair), anything else its class and message."""
    if isinstance(error, OSError) and error.strerror:
        text = error.strerror if error.filename is None else f"{_shown(error.filename)}: {error.strerror}"
    elif isinstance(error, (OSError, ValueError)) and str(error):
        text = str(error)
    else:
        text = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    # lrgb.convert names the output before a reason that may name it again.
    named = f"{_shown(output)}: "
    if output and text.startswith(named + _shown(output)):
        text = text[len(named):]
    return " ".join(text.splitlines())


def _cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


def _host(address: str) -> str:
    from distributed.comm import get_address_host

    return get_address_host(address)


def _convert_one(source: str, output: str, shown: Tuple[str, str], dst: str, options: Dict[str, Any],
                 threads_by_host: Dict[str, int], since: float, overwrite: bool = False) -> Outcome:
    """A task: one pair through lrgb.convert. Never raises for a bad pair or a failed write: that
    is an outcome, so Dask does not retry it. A finished output is complete (it appears only by
    a rename): made before `since` (the run's start), it was an earlier run's; after, this task
    ran before on a worker that died before its result was taken. The planning's looks at DST
    are made again here: a link or a file may have appeared since."""
    from distributed import get_worker

    def failed(why: str) -> Outcome:
        return Outcome(*shown, "failed", info(source)["status"], why)

    leaves = _leaves(os.path.realpath(dst), output)
    if leaves:
        return failed(leaves)
    # With overwrite every task converts: one run again after its worker died writes the same file.
    if not overwrite:
        made, unfinished = _finished(output)
        if unfinished:
            return failed(unfinished)
        if made is not None and made.st_mtime >= since:
            pair = info(source)
            warning = pair["message"] if pair["status"] == "short" else ""
            return Outcome(*shown, "converted", pair["status"], warning, pair["actual_bytes"], made.st_size)
        if made is not None:
            return Outcome(*shown, "skipped", bytes_out=made.st_size)
    threads = threads_by_host.get(_host(get_worker().address), 1)
    try:
        # skip_existing: an output that appeared since the look above is another run's.
        written, warning = _convert(source, output, threads=threads, allow_large=False, overwrite=overwrite,
                                    skip_existing=not overwrite, **options)
        if written is None:
            made, unfinished = _finished(output)
            if made is None:
                return failed(unfinished or f"{_shown(output)} appeared meanwhile and is not a finished output")
            return Outcome(*shown, "skipped", bytes_out=made.st_size)
    except PairError as e:
        return Outcome(*shown, "failed", e.status, e.info["message"])
    except (OSError, ValueError) as e:
        return failed(_said(e, output))
    bytes_in = os.path.getsize(written.source)
    # The warning without the path it starts with: the report names the pair.
    warning = warning[len(_shown(written.source)) + 2:] if warning else ""
    return Outcome(*shown, "converted", written.status, warning, bytes_in, written.bytes_written)


def _threads_by_host(client, cores: Optional[int]) -> Dict[str, int]:
    """Threads per task on each host: its cores over the task slots of all its workers."""
    workers = client.scheduler_info()["workers"]
    found = client.run(_cores) if cores is None else {}
    slots: Dict[str, int] = {}
    host_cores: Dict[str, int] = {}
    for address, worker in workers.items():
        host = worker["host"]
        slots[host] = slots.get(host, 0) + worker["nthreads"]
        host_cores[host] = max(host_cores.get(host, 0), cores or found.get(address, 1))
    return {host: max(1, host_cores[host] // slots[host]) for host in slots}


def _local_cluster(workers: int, cores: int, threads_per_task: int):
    from distributed import LocalCluster

    tasks = max(1, cores // (workers * threads_per_task))
    # The dashboard (without bokeh, just its HTTP server) on any free port; the workers' logs only when something is wrong.
    return LocalCluster(n_workers=workers, threads_per_worker=tasks, processes=True, dashboard_address=":0",
                        silence_logs=logging.ERROR)


def _draw_progress(client, keys):
    from distributed.diagnostics.progressbar import TextProgressBar

    # The bar writes to stdout; stdout is left for the report.
    with contextlib.redirect_stdout(sys.stderr):
        TextProgressBar(keys, scheduler=client.scheduler.address)


def _clear_unfinished(dst: str, outputs: List[str]) -> None:
    """Removes what a worker killed between naming its finished output and renaming it into
    place leaves: a hidden temporary file for one of this run's outputs, whose task ran again."""
    by_folder: Dict[str, set] = {}
    real_dst = os.path.realpath(dst)
    seen: Dict[str, str] = {}
    for output in outputs:
        path = os.path.join(dst, output)
        # A folder that leads out of DST now is none of this run's: nothing is removed there.
        if not _leaves(real_dst, path, seen):
            folder, name = os.path.split(path)
            by_folder.setdefault(folder, set()).add(os.fsencode(name))
    for folder, names in by_folder.items():
        with contextlib.suppress(OSError), os.scandir(os.fsencode(folder)) as entries:
            for entry in entries:
                if entry.name.startswith(b".") and _lrgb.target_of_temporary(entry.name) in names:
                    with contextlib.suppress(OSError):
                        os.remove(entry.path)


def _check_folders(src: str, dst: str) -> None:
    if not os.path.isdir(src):
        raise ArchiveError(f"{_shown(src)}: no such folder")
    try:
        os.makedirs(dst, exist_ok=True)
        # A file made and removed: an unwritable DST fails here, before any cluster starts.
        with tempfile.TemporaryFile(dir=dst, prefix=".lrgb-archive-"):
            pass
    except OSError as e:
        raise ArchiveError(f"{_shown(dst)}: cannot write there: {e.strerror or e}") from None


def _plan(src: str, dst: str, to: str, overwrite: bool = False) -> Tuple[List[Tuple[str, str]], Report]:
    """Each pair under `src` and its output under `dst`: the jobs, each (source, output) relative
    to them, and a Report of the pairs settled without a task, skipped or failed."""
    report = Report()
    jobs, claimed = [], set()
    real_dst = os.path.realpath(dst)
    seen: Dict[str, str] = {}
    for relative in find_pairs(src, skip=dst):
        output = os.path.splitext(relative)[0] + "." + to
        shown, path = (relative, output), os.path.join(dst, output)
        # x.rgb and x.RGB: the first takes x.png, as lrgb convert -d has it.
        why = f"another input already writes {output}" if output in claimed else _leaves(real_dst, path, seen)
        made = None
        if not why and not overwrite:
            made, why = _finished(path)
        if why:
            report.failed.append(Outcome(*shown, "failed", info(os.path.join(src, relative))["status"], why))
        elif made is not None:
            report.skipped.append(Outcome(*shown, "skipped", bytes_out=made.st_size))
        else:
            # Nothing there, or what lrgb.convert refuses on the worker in its own words (a folder).
            claimed.add(output)
            jobs.append(shown)
    return jobs, report


def convert_archive(src: str, dst: str, to: str = "png", *, scheduler: Optional[str] = None, client=None,
                    workers: Optional[int] = None, cores: Optional[int] = None, threads_per_task: int = 1,
                    level: Optional[int] = None, quality: Optional[int] = None, subsampling: Optional[str] = None,
                    compression: Optional[str] = None, progress: bool = False, overwrite: bool = False,
                    lossless: bool = False, resize: Optional[Tuple[int, int]] = None,
                    fit: Union[int, Tuple[int, int], None] = None, linear: bool = False) -> Report:
    """Convert every pair under `src` into the same tree under `dst`, in format `to`.

    On `client` (a distributed.Client), else on the cluster at `scheduler`, else on a
    LocalCluster of `workers` processes (default: 4, fewer on fewer than 8 cores) sharing
    `cores` (default: this machine's), each task writing with `threads_per_task` threads.
    `level` is the PNG level; `quality` the JPEG's and WebP's, `subsampling` the JPEG's,
    `compression` the TIFF's and `lossless` the WebP's, and `resize`, `fit` and `linear` as
    lrgb.convert takes them (a wrong one raises ValueError before anything starts). A pair whose
    output is there (a file that starts as a picture does) is skipped, unless `overwrite`: then
    it is converted again and its output replaced once the new one is complete. A pair fails,
    and what is there is left, when its output's name holds a folder, or without `overwrite` a
    file that is no finished output (an empty one, say), or when its output's folder leads out
    of `dst` through a link. `progress` shows Dask's progress bar on stderr. Raises ArchiveError
    (an OSError) at once when `src` is no folder or `dst` cannot be written; every pair's own
    failure is in the Report instead.
    """
    import dask
    from distributed import Client, as_completed

    if to not in FORMATS:
        raise ValueError(f"to must be one of {', '.join(FORMATS)}, got {to!r}")
    options = {"level": level, "quality": quality, "subsampling": subsampling, "compression": compression,
               "lossless": lossless, "resize": resize, "fit": fit, "linear": linear}
    _lrgb.check_resize(_size_argument("resize", resize, False), _size_argument("fit", fit, True), bool(linear))
    _lrgb.check_writer_options(_option("level")["default"] if level is None else level, quality, subsampling, compression,
                               to)
    src, dst = os.fspath(src), os.fspath(dst)
    _check_folders(src, dst)
    started = time.monotonic()
    # Whole seconds: a file system may keep modification times no finer.
    since = float(int(time.time()))
    jobs, report = _plan(src, dst, to, overwrite)

    with contextlib.ExitStack() as stack:
        if client is None:
            if scheduler is None:
                # Every task goes to a worker at once rather than a slot's worth at a time: a
                # slot then never waits on the scheduler between two pairs. A result held by a
                # worker that died is asked of it until the connect timeout before it is made
                # again: 30 s by default, far too long for a process on this machine.
                stack.enter_context(dask.config.set({"distributed.scheduler.worker-saturation": float("inf"),
                                                     "distributed.comm.timeouts.connect": "5s"}))
                local_cores = cores or _cores()
                # Measured: 4 processes beat 1 or 2 by a tenth (less of one process's GIL for each).
                local_workers = workers or max(1, min(4, local_cores // 2))
                cluster = stack.enter_context(_local_cluster(local_workers, local_cores, threads_per_task))
                client = stack.enter_context(Client(cluster))
            else:
                client = stack.enter_context(Client(scheduler))
        plan = _threads_by_host(client, cores)
        report.workers = len(client.scheduler_info()["workers"])
        report.threads_per_task = plan
        futures = client.map(_convert_one, [os.path.join(src, j[0]) for j in jobs],
                             [os.path.join(dst, j[1]) for j in jobs], jobs, dst=dst, options=options,
                             threads_by_host=plan, since=since, overwrite=overwrite, pure=False)
        index = {f.key: i for i, f in enumerate(futures)}
        bar, finished = None, None
        if progress and futures:
            bar = threading.Thread(target=_draw_progress, args=(client, list(index)), daemon=True)
            bar.start()
        try:
            # Each result is taken as it comes and its future let go, so a worker that dies later
            # loses only what it still held: Dask recomputes lost results that are still wanted.
            finished = as_completed(futures, with_results=True, raise_errors=False)
            futures = []
            for future, outcome in finished:
                shown = jobs[index[future.key]]
                if isinstance(outcome, Outcome):
                    getattr(report, outcome.result).append(outcome)
                else:
                    # Not a bad pair (that is an outcome): the worker died each time it held the
                    # task, as often as distributed.scheduler.allowed-failures allows, or the task
                    # raised. Dask gives an error as (type, exception, traceback), a cancel as
                    # the exception alone.
                    error = outcome[1] if isinstance(outcome, tuple) else outcome
                    report.failed.append(Outcome(*shown, "failed", None, _said(error)))
                del future, outcome
        except BaseException:
            if finished is not None:
                client.cancel(list(finished.futures))
            raise
        finally:
            if bar is not None:
                bar.join(timeout=1)
    _clear_unfinished(dst, [j[1] for j in jobs])
    for kind in (report.converted, report.skipped, report.failed):
        kind.sort(key=lambda o: o.source)
    report.seconds = time.monotonic() - started
    return report


def _parsed_size(square: bool):
    """--resize's and --fit's type: lrgb convert's own reading of a size, and its message."""
    def parsed(text: str) -> Tuple[int, int]:
        try:
            return _lrgb.parse_size(text, square)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None
    return parsed


def _size(count: int) -> str:
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count} bytes"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m lrgb.archive",
        description="Convert every pair under SRC into the same tree under DST, on a Dask cluster. "
                    "A pair whose output exists is skipped, so an interrupted run is simply run again.")
    parser.add_argument("src", metavar="SRC", help="folder of pairs, searched with its subfolders")
    parser.add_argument("dst", metavar="DST", help="folder for the outputs, made when missing")
    parser.add_argument("--to", choices=FORMATS, default="png", help="output format (default: png)")
    level, quality = _option("level"), _option("quality")
    parser.add_argument("--level", type=int, choices=range(level["low"], level["high"] + 1),
                        metavar=f"{level['low']}-{level['high']}", help=f"PNG level (default: {level['default']}, fast)")
    if quality:
        # Each format's own range is checked once --to is known.
        ranges = {f["name"]: o for f in formats() for o in f["options"] if o["name"] == "quality"}
        low, high = min(o["low"] for o in ranges.values()), max(o["high"] for o in ranges.values())
        parser.add_argument("--quality", type=int, metavar=f"{low}-{high}",
                            help=", ".join(f"{name} {o['low']}-{o['high']}" for name, o in ranges.items())
                            + f" quality (default: {quality['default']})")
    for name, what in (("subsampling", "JPEG colour resolution"), ("compression", "TIFF compression")):
        words = _option(name)
        if words:
            parser.add_argument(f"--{name}", metavar="|".join(words["words"]), help=f"{what} (default: {words['default']})")
    if _option("lossless"):
        parser.add_argument("--lossless", action="store_true", help="WebP without loss (--quality is then its effort)")
    sizing = parser.add_mutually_exclusive_group()
    sizing.add_argument("--resize", type=_parsed_size(False), metavar="WxH",
                        help="resize to exactly WIDTHxHEIGHT, as lrgb convert --resize")
    sizing.add_argument("--fit", type=_parsed_size(True), metavar="N|WxH",
                        help="shrink to fit inside N x N or WIDTHxHEIGHT, never enlarged, as lrgb convert --fit")
    parser.add_argument("--linear", action="store_true", help="resize in linear light, as lrgb convert --linear")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler (default: a "
                        "LocalCluster on this machine)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="LocalCluster: worker processes (default: 4, fewer on fewer than 8 cores)")
    parser.add_argument("--cores", type=int, metavar="N", help="LocalCluster: cores in all (default: all)")
    parser.add_argument("--threads-per-task", type=int, default=1, metavar="N",
                        help="LocalCluster: threads each conversion writes with (default: 1)")
    parser.add_argument("--overwrite", action="store_true",
                        help="convert pairs whose output exists again, replacing it (default: skip them)")
    parser.add_argument("--json", action="store_true", help="the report as JSON on stdout")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    for name in ("workers", "cores", "threads_per_task"):
        value = getattr(args, name)
        if value is not None and value < 1:
            parser.error(f"--{name.replace('_', '-')} must be at least 1")

    try:
        report = convert_archive(args.src, args.dst, args.to, scheduler=args.scheduler, workers=args.workers,
                                 cores=args.cores, threads_per_task=args.threads_per_task, level=args.level,
                                 quality=getattr(args, "quality", None), subsampling=getattr(args, "subsampling", None),
                                 compression=getattr(args, "compression", None),
                                 progress=not args.quiet and not args.json and sys.stderr.isatty(),
                                 overwrite=args.overwrite, lossless=getattr(args, "lossless", False),
                                 resize=args.resize, fit=args.fit, linear=args.linear)
    except ArchiveError as e:
        print(f"lrgb.archive: {e}", file=sys.stderr)
        return EXIT_FAILED
    except ValueError as e:
        parser.error(str(e))
    except KeyboardInterrupt:
        print("lrgb.archive: interrupted; what was converted is complete, run again to go on", file=sys.stderr)
        return 130
    if args.json:
        json.dump(report.as_dict(), sys.stdout)
        print()
    for o in report.converted:
        if o.reason:
            print(f"lrgb.archive: warning: {o.source}: {o.reason}", file=sys.stderr)
    for o in report.failed:
        print(f"lrgb.archive: {o.source}: {o.reason}", file=sys.stderr)
    total = len(report.converted) + len(report.skipped) + len(report.failed)
    summary = (f"{len(report.converted)} converted, {len(report.skipped)} skipped, {len(report.failed)} failed "
               f"of {total}; {_size(report.bytes_in)} in, {_size(report.bytes_out)} out; {report.seconds:.1f} s "
               f"on {report.workers} workers")
    print(f"lrgb.archive: {summary}", file=sys.stderr if args.json else sys.stdout)
    return report.exit_status


if __name__ == "__main__":
    # Through the package's module, not __main__: the tasks must be pickled by a name the
    # workers can import.
    from lrgb.archive import main as archive_main

    sys.exit(archive_main())
