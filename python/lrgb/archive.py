"""Convert every pair under a folder into the same tree under another, on a Dask cluster.

    python -m lrgb.archive SRC DST --to png                      # a LocalCluster on this machine
    python -m lrgb.archive SRC DST --scheduler tcp://host:8786   # a cluster already running

Pairs go to the workers in batches of about a second's work each (their pixel bytes over a
writer thread's throughput), never fewer batches than the cluster's task slots while there are
pairs enough, so Dask's cost per task is paid once a batch. Each worker process keeps one
converter for each of its task slots: lrgb convert's own code, with the writer's buffers and
memory budget made at its first batch and kept for the next. An output appears only when
complete (the writer's temporary file is renamed into place), so a pair whose output is there, a
file that starts as a picture does, is done: a run that was stopped, or that lost a machine, is
simply run again and skips it. Anything else at an output's name fails its pair
and is left as it is: a folder (never replaced, --overwrite or not), an empty file or one that
is no picture (--overwrite replaces it). --overwrite converts every pair again, replacing each
output once its new file is complete. No output is written outside DST: a pair whose output's
folder leads out of it through a link fails, checked before any task and again just before
writing. A batch on a worker that dies is given to another by Dask itself (up to its
distributed.scheduler.allowed-failures), and its pairs already converted are found complete and
counted; a bad pair is a result, not an error, so it is reported once and never retried. The
exit status is lrgb convert's: 0 when every pair is converted or skipped, 1 when any failed, 2
for wrong arguments.

Threads: every task slot of a worker gets cores/slots threads for the writer, counting the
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

from . import PairError, _encoded, _lrgb, _option, _shown, _size_argument, _written, formats, info

__all__ = ["Outcome", "Report", "find_pairs", "convert_archive", "main"]

# Each format by the extension it is written with, from the writers' table.
FORMATS = tuple(f["extensions"][0] for f in formats())
# Every name lrgb convert --to takes ("jpeg" as well as "jpg"), and the format's own.
_FORMAT_NAMED = {name: f["extensions"][0] for f in formats() for name in f["extensions"]}


def _format_named(name: str) -> str:
    """The format `name` stands for as lrgb convert --to reads it (any of its extensions, any
    case), by the extension it is written with; `name` as it is when it is none."""
    return _FORMAT_NAMED.get(name.lower(), name)


# lrgb convert's exit statuses.
EXIT_FAILED = 1
EXIT_USAGE = 2
# A batch is about this much work: Dask's cost per task (a few milliseconds) is then lost in it,
# and a worker that dies loses no more than that of each batch it held.
BATCH_SECONDS = 1.0
# The pixel bytes one writer thread converts in a second, PNG level 1 (measured, 6 MB pairs:
# bench/archive_compare.py); other formats and levels are slower, so their batches take longer.
BYTES_PER_THREAD_SECOND = 150_000_000
# The worker plugin that holds each worker process's converters.
CONVERTERS = "lrgb-converters"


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


class _Converters:
    """A worker plugin: the worker process's converters, one for each of its task slots running
    a batch at once, each made at its first batch and kept for every later one (with its
    writers' scratch buffers and memory budget). `made` counts the converters made."""

    def setup(self, worker) -> None:
        self._lock = threading.Lock()
        self._idle: Dict[int, List[Any]] = {}
        self.made = 0

    @contextlib.contextmanager
    def converter(self, threads: int):
        with self._lock:
            idle = self._idle.setdefault(threads, [])
            if idle:
                taken = idle.pop()
            else:
                taken = _lrgb.Converter(threads)
                self.made += 1
        try:
            yield taken
        finally:
            with self._lock:
                self._idle[threads].append(taken)


def _has_converters(dask_scheduler) -> bool:
    return CONVERTERS in dask_scheduler.worker_plugins


def _converters_made(dask_worker) -> int:
    """The converters a worker process has made (0 before its first batch)."""
    plugin = dask_worker.plugins.get(CONVERTERS)
    return getattr(plugin, "made", 0)


def _settled(source: str, output: str, shown: Tuple[str, str], dst: str, since: float,
             overwrite: bool) -> Optional[Outcome]:
    """A pair's outcome when it needs no conversion, else None. A finished output is complete (it
    appears only by a rename): made before `since` (the run's start), it was an earlier run's;
    after, this pair's batch ran before on a worker that died before its result was taken. The
    planning's looks at DST are made again here: a link or a file may have appeared since."""
    leaves = _leaves(os.path.realpath(dst), output)
    if leaves:
        return Outcome(*shown, "failed", info(source)["status"], leaves)
    # With overwrite every pair converts: one run again after its worker died writes the same file.
    if not overwrite:
        made, unfinished = _finished(output)
        if unfinished:
            return Outcome(*shown, "failed", info(source)["status"], unfinished)
        if made is not None and made.st_mtime >= since:
            pair = info(source)
            warning = pair["message"] if pair["status"] == "short" else ""
            return Outcome(*shown, "converted", pair["status"], warning, pair["actual_bytes"], made.st_size)
        if made is not None:
            return Outcome(*shown, "skipped", bytes_out=made.st_size)
    return None


def _outcome(source: str, output: str, shown: Tuple[str, str], done: Dict[str, Any]) -> Outcome:
    """A pair's outcome from what the converter says of it: lrgb.convert's result or error."""
    error = done.get("error")
    if error is not None:
        # The status as the converter inspected the pair, when it came that far.
        status = done["status"] if "status" in done else info(source)["status"]
        return Outcome(*shown, "failed", status, _said(error, output))
    try:
        written = _written(done)
    except PairError as e:
        return Outcome(*shown, "failed", e.status, e.info["message"])
    if written is None:
        # Skipped: an output that appeared since the look before is another run's.
        made, unfinished = _finished(output)
        if made is None:
            reason = unfinished or f"{_shown(output)} appeared meanwhile and is not a finished output"
            return Outcome(*shown, "failed", done["status"], reason)
        return Outcome(*shown, "skipped", bytes_out=made.st_size)
    warning = done["warning"] if written.status == "short" else ""
    return Outcome(*shown, "converted", written.status, warning, os.path.getsize(written.source),
                   written.bytes_written)


def _convert_batch(batch: Sequence[Tuple[str, str, Tuple[str, str]]], dst: str, options: Dict[str, Any],
                   threads_by_host: Dict[str, int], since: float, overwrite: bool = False) -> List[Outcome]:
    """A task: a batch of pairs, each (source, output, shown), through lrgb.convert's code on the
    worker's converter, all of the batch at once as lrgb convert -j converts its inputs. Never
    raises for a bad pair or a failed write: that is the pair's outcome, so Dask does not retry it,
    and the batch's other pairs are converted all the same."""
    from distributed import get_worker

    outcomes: List[Optional[Outcome]] = [_settled(source, output, shown, dst, since, overwrite)
                                         for source, output, shown in batch]
    todo = [i for i, o in enumerate(outcomes) if o is None]
    if todo:
        worker = get_worker()
        threads = threads_by_host.get(_host(worker.address), 1)
        # skip_existing: an output that appeared since the look above is another run's.
        pairs = [(_encoded(batch[i][0]), _encoded(batch[i][1])) for i in todo]
        plugin = worker.plugins.get(CONVERTERS)
        with plugin.converter(threads) if plugin is not None else contextlib.nullcontext(
                _lrgb.Converter(threads)) as converter:
            done = converter.convert(pairs, allow_large=False, overwrite=overwrite, skip_existing=not overwrite,
                                     **options)
        for i, result in zip(todo, done):
            outcomes[i] = _outcome(*batch[i], result)
    return [o for o in outcomes if o is not None]


def _batches(sizes: Sequence[int], slots: int, target: int) -> List[List[int]]:
    """The pairs, by their index in `sizes` (each one's pixel bytes), in batches of about `target`
    bytes: runs of neighbours (the tree's order), as even in bytes as whole pairs allow, a multiple
    of `slots` of them (a batch for every slot, every round) and never fewer than `slots` while
    there are pairs enough. Of two rounds or more, the last is cut into batches of half the size,
    so that the slots finish about together instead of one waiting out another's whole batch. A
    pair of no bytes (a failure) counts as one byte."""
    count = len(sizes)
    if count == 0:
        return []
    weights = [max(1, size) for size in sizes]
    total = sum(weights)
    slots = max(1, slots)
    wanted = max(1, -(-total // max(1, target)))
    batches = min(count, -(-wanted // slots) * slots)
    # Each batch's share, in halves of a whole batch's.
    shares = [2] * batches
    if batches >= 2 * slots and batches + slots <= count:
        shares = [2] * (batches - slots) + [1] * (2 * slots)
    whole = sum(shares)
    found: List[List[int]] = []
    start, before, share = 0, 0, 0
    for k, part in enumerate(shares):
        share += part
        if k == len(shares) - 1:
            end = count
        else:
            # The end nearest its share of the bytes (in whole numbers: total * share / whole),
            # keeping a pair for each batch to come.
            goal = total * share
            end, reached = start + 1, before + weights[start]
            while (end < count - (len(shares) - k - 1)
                   and abs((reached + weights[end]) * whole - goal) < abs(reached * whole - goal)):
                reached += weights[end]
                end += 1
        found.append(list(range(start, end)))
        before += sum(weights[start:end])
        start = end
    return found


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


def _pixel_bytes(src: str, relative: str) -> int:
    """A pair's pixel file's size, for its batch's share of the work: 0 for a header file alone."""
    try:
        return os.stat(os.path.join(src, relative)).st_size if relative.lower().endswith(".rgb") else 0
    except OSError:
        return 0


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
                    fit: Union[int, Tuple[int, int], None] = None, linear: bool = False,
                    batch_bytes: Optional[int] = None) -> Report:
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
    of `dst` through a link. `progress` shows Dask's progress bar on stderr. `batch_bytes` is the
    pixel bytes a task takes (default: BATCH_SECONDS of a task's writer threads at
    BYTES_PER_THREAD_SECOND), fewer when the cluster's slots need more tasks. Raises ArchiveError
    (an OSError) at once when `src` is no folder or `dst` cannot be written; every pair's own
    failure is in the Report instead.
    """
    import dask
    from distributed import Client, as_completed

    to = _format_named(to)
    if to not in FORMATS:
        raise ValueError(f"to must be one of {', '.join(FORMATS)}, got {to!r}")
    if batch_bytes is not None and (isinstance(batch_bytes, bool) or not isinstance(batch_bytes, int)
                                    or batch_bytes < 1):
        raise ValueError(f"batch_bytes must be a positive int, got {batch_bytes!r}")
    level = _option("level")["default"] if level is None else level
    resize, fit = _size_argument("resize", resize, False), _size_argument("fit", fit, True)
    options = {"level": level, "quality": quality, "subsampling": subsampling, "compression": compression,
               "lossless": bool(lossless), "resize": resize, "fit": fit, "linear": bool(linear)}
    _lrgb.check_resize(resize, fit, bool(linear))
    _lrgb.check_writer_options(level, quality, subsampling, compression, to)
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
        workers_info = client.scheduler_info()["workers"]
        report.workers = len(workers_info)
        report.threads_per_task = plan
        # Registered once on a cluster: its workers keep their converters from run to run.
        if jobs and not client.run_on_scheduler(_has_converters):
            client.register_worker_plugin(_Converters(), name=CONVERTERS)
        slots = sum(w["nthreads"] for w in workers_info.values())
        target = batch_bytes or int(BATCH_SECONDS * BYTES_PER_THREAD_SECOND * min(plan.values(), default=1))
        sizes = [_pixel_bytes(src, j[0]) for j in jobs]
        batches = [[jobs[i] for i in batch] for batch in _batches(sizes, slots, target)]
        futures = client.map(_convert_batch, [[(os.path.join(src, j[0]), os.path.join(dst, j[1]), j) for j in batch]
                                              for batch in batches],
                             dst=dst, options=options, threads_by_host=plan, since=since, overwrite=overwrite,
                             pure=False)
        index = {f.key: i for i, f in enumerate(futures)}
        bar, finished = None, None
        if progress and futures:
            bar = threading.Thread(target=_draw_progress, args=(client, list(index)), daemon=True)
            bar.start()
        try:
            # Each result is taken as it comes and its future let go, so a worker that dies later
            # loses only what it still held: Dask recomputes lost results that are still wanted.
            # On the client's own loop: by default as_completed takes the latest client's, which
            # never sees these futures finish when another client was made since.
            finished = as_completed(futures, loop=client.loop, with_results=True, raise_errors=False)
            futures = []
            for future, outcomes in finished:
                if isinstance(outcomes, list):
                    for outcome in outcomes:
                        getattr(report, outcome.result).append(outcome)
                else:
                    # Not a bad pair (that is an outcome): the worker died each time it held the
                    # batch, as often as distributed.scheduler.allowed-failures allows, or the task
                    # raised. Dask gives an error as (type, exception, traceback), a cancel as
                    # the exception alone. Each pair of the batch fails with it.
                    error = outcomes[1] if isinstance(outcomes, tuple) else outcomes
                    for shown in batches[index[future.key]]:
                        report.failed.append(Outcome(*shown, "failed", None, _said(error)))
                del future, outcomes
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
    parser.add_argument("--to", choices=FORMATS, default="png", type=_format_named,
                        help="output format (default: png; jpeg and tiff stand for jpg and tif, as for lrgb convert)")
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
