#!/usr/bin/python3
# lrgb pack over the public test-image suites kept beside the checkout (../shared/peer-suites):
# every picture in them packed one at a time, each pair held against another decoder's reading
# of the same file made 8-bit RGB over black by the rule pack follows, or the file refused with
# one line and nothing left behind, as peer_suites.table says file by file. Packed with
# --keep-values: the references decode the stored values, whatever gAMA, cHRM or profile the
# suites' files carry (pack_colour.py holds pack's conversion by them). Each run's peak
# memory and wall time are recorded, and bounds far above what a file needs catch a runaway.
# Without the suites (a user's clone) the stage says so and passes.
# Usage: /usr/bin/python3 peer_suites.py LRGB [SUITES]   (LRGB.exe runs under Wine, in the build
# tree's own prefix through scripts/wine-run.sh, against the table's rows for Windows)
import concurrent.futures
import fnmatch
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy

# Pillow's words on the damaged files it is handed for their EXIF.
warnings.simplefilter("ignore")

here = os.path.dirname(os.path.abspath(__file__))
wine_run = os.path.normpath(os.path.join(here, "..", "..", "scripts", "wine-run.sh"))
table_path = os.path.join(here, "peer_suites.table")

# Not pictures: the suites' licences and notes, and the BMP Suite's reference renderings.
not_pictures = re.compile(r"(^|/)(LICENSE[^/]*|[^/]*\.(md|txt|sha256|LICENSE))$|^bmpsuite/ref/")



class Bounds:
    """What a run may take before it counts as a runaway: far above what a correct one needs (a
    reader holds about a row, at most a few whole images; the slowest file here takes 0.3 s)."""

    def __init__(self, sanitized):
        # AddressSanitizer's shadow and quarantine, and its slower code.
        scale = 2 if sanitized else 1
        self.base_kb, self.pair_factor, self.seconds = scale * 512 * 1024, scale * 4, (3 if sanitized else 1) * 20

    def memory_kb(self, pair_bytes):
        return self.base_kb + self.pair_factor * pair_bytes // 1024


def fail_usage(text):
    sys.exit("peer_suites: " + text)


# --- The table ---------------------------------------------------------------------------------

class Row:
    def __init__(self, number, fields):
        self.number = number
        self.on, self.pattern, self.expect, self.reference, self.says, self.known = fields
        if self.on not in ("all", "linux", "windows"):
            fail_usage(f"{table_path}:{number}: builds are all, linux or windows, not {self.on!r}")
        if self.expect not in ("exact", "within1", "packs", "refused") and not re.fullmatch(r"psnr:\d+", self.expect):
            fail_usage(f"{table_path}:{number}: expectations are exact, within1, psnr:DB, packs or refused, "
                       f"not {self.expect!r}")
        if (self.expect == "refused") != (self.reference is None):
            fail_usage(f"{table_path}:{number}: a refusal names no reference, a pair names one")
        if self.pattern.startswith("re:"):
            self.matcher = re.compile(self.pattern[3:])
            self.matches = lambda path: self.matcher.fullmatch(path) is not None
        else:
            self.matches = lambda path: fnmatch.fnmatchcase(path, self.pattern)
        self.says_pattern = re.compile(self.says) if self.says else None


def read_table():
    rows = []
    with open(table_path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            # Columns stand two or more spaces apart, "-" for none.
            fields = [None if field == "-" else field for field in re.split(r"\s{2,}|\t", line)]
            if len(fields) != 6:
                fail_usage(f"{table_path}:{number}: six columns (on, pattern, expect, reference, says, known), "
                           f"not {len(fields)}")
            rows.append(Row(number, fields))
    return rows


def row_for(rows, build, path):
    for row in rows:
        if row.on in ("all", build) and row.matches(path):
            return row
    return None


# --- Pictures as arrays ------------------------------------------------------------------------

class NoReference(Exception):
    pass


def parse_netpbm(data):
    """A binary netpbm image (P4, P5, P6 or P7, as netpbm's tools, djpeg and ImageMagick write
    them) as an array of rows, columns and channels, with its maxval."""
    magic = data[:2]
    if magic == b"P7":
        header, _, body = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
        width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        depth, maxval = int(fields[b"DEPTH"]), int(fields[b"MAXVAL"])
        kind = fields.get(b"TUPLTYPE", b"").strip()
        if kind not in (b"BLACKANDWHITE", b"GRAYSCALE", b"RGB", b"BLACKANDWHITE_ALPHA", b"GRAYSCALE_ALPHA",
                        b"RGB_ALPHA"):
            raise NoReference(f"a PAM of tuple type {kind.decode(errors='replace')!r}")
    else:
        if magic not in (b"P4", b"P5", b"P6"):
            raise NoReference(f"not a binary netpbm image: {data[:16]!r}")
        words, at = [], 2
        while len(words) < (2 if magic == b"P4" else 3):
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            words.append(int(data[start:at]))
        body = data[at + 1:]
        width, height = words[0], words[1]
        maxval = 1 if magic == b"P4" else words[2]
        depth = 3 if magic == b"P6" else 1
        if magic == b"P4":
            bits = numpy.unpackbits(numpy.frombuffer(body, numpy.uint8)[:height * ((width + 7) // 8)])
            black = bits.reshape(height, -1)[:, :width]
            return (1 - black).reshape(height, width, 1).astype(numpy.int64), 1
    dtype = numpy.dtype(">u2") if maxval > 255 else numpy.uint8
    samples = numpy.frombuffer(body, dtype, width * height * depth)
    return samples.reshape(height, width, depth).astype(numpy.int64), maxval


def over_black(samples, maxval):
    """8-bit RGB from grey, grey and alpha, RGB or RGB and alpha of any maxval: the nearest 8-bit
    value to colour times alpha (as layouts/SampleRules.h does it)."""
    channels = samples.shape[2]
    colour = samples[:, :, :1 if channels < 3 else 3]
    if channels in (2, 4):
        full = maxval * maxval
        result = (2 * 255 * colour * samples[:, :, channels - 1:] + full) // (2 * full)
    else:
        result = (colour * 255 * 2 + maxval) // (maxval * 2)
    if result.shape[2] == 1:
        result = numpy.repeat(result, 3, axis=2)
    return result.astype(numpy.uint8)


def turned(pixels, orientation):
    """The rows turned upright by an EXIF or TIFF orientation, 1 to 8."""
    if orientation in (5, 6, 7, 8):
        pixels = pixels.transpose(1, 0, 2)  # a quarter turn is a transpose and a flip
        orientation = {5: 1, 6: 2, 7: 3, 8: 4}[orientation]
    if orientation in (2, 3):
        pixels = pixels[:, ::-1]
    if orientation in (3, 4):
        pixels = pixels[::-1]
    return numpy.ascontiguousarray(pixels)


# --- The references ----------------------------------------------------------------------------

def tool(*command, stdin=None, warnings_exit=None):
    """A decoder's output on its standard output; WARNINGS_EXIT is the status it gives for a
    picture it made with a warning (djpeg's 2, for extraneous bytes and the like)."""
    done = subprocess.run(command, capture_output=True, stdin=stdin)
    if done.returncode not in (0, warnings_exit) or not done.stdout:
        said = done.stderr.decode(errors="replace").strip().splitlines()
        raise NoReference(f"{os.path.basename(command[0])} exit {done.returncode}: {said[-1] if said else ''}")
    return done.stdout


def exif_orientation(path):
    from PIL import Image  # Pillow's own EXIF reading, not the one lrgb shares with its writers
    with Image.open(path) as picture:
        return picture.getexif().get(0x0112, 1)


tiff_orientations = {"row 0 top, col 0 lhs": 1, "row 0 top, col 0 rhs": 2, "row 0 bottom, col 0 rhs": 3,
                     "row 0 bottom, col 0 lhs": 4, "row 0 lhs, col 0 top": 5, "row 0 rhs, col 0 top": 6,
                     "row 0 rhs, col 0 bottom": 7, "row 0 lhs, col 0 bottom": 8}


def tiff_orientation(path):
    said = subprocess.run(["/usr/bin/tiffinfo", path], capture_output=True, text=True, errors="replace").stdout
    first = said.split("=== TIFF directory 1")[0]
    found = re.search(r"Orientation: (.*)", first)
    return tiff_orientations.get(found.group(1).strip(), 1) if found else 1


def reference(kind, path, suites, scratch):
    """The picture as the reference decoder KIND reads it, over black: an array of rows of RGB."""
    full = os.path.join(suites, path)
    if kind == "djpeg":
        # libjpeg-turbo's own decoder at its defaults, turned as the file's EXIF says.
        return turned(over_black(*parse_netpbm(tool("/usr/bin/djpeg", full, warnings_exit=2))), exif_orientation(full))
    if kind in ("magick", "magick-srgb"):
        # ImageMagick (libpng, libtiff) at 16 bits: the samples as stored, sBIT and gAMA aside;
        # magick-srgb makes CMYK colours first.
        srgb = ["-colorspace", "sRGB"] if kind == "magick-srgb" else []
        return over_black(*parse_netpbm(tool("/usr/bin/convert", full + "[0]", *srgb, "-depth", "16", "pam:-")))
    if kind == "libtiff":
        # libtiff's RGBA reading, which leaves colour times alpha without its alpha. It flips by
        # the Orientation tag but never transposes, so the tag is set to 1 in a copy and the
        # whole turn made here.
        orientation = tiff_orientation(full)
        source = full
        if orientation != 1:
            source = os.path.join(scratch, "upright.tif")
            shutil.copyfile(full, source)
            if subprocess.run(["/usr/bin/tiffset", "-s", "274", "1", source], capture_output=True).returncode:
                raise NoReference("tiffset could not set the orientation in a copy")
        rgb = os.path.join(scratch, "libtiff.tif")
        done = subprocess.run(["/usr/bin/tiff2rgba", "-c", "none", "-n", source, rgb], capture_output=True)
        if done.returncode != 0 or not os.path.exists(rgb):
            raise NoReference("tiff2rgba: " + done.stderr.decode(errors="replace").strip())
        return turned(over_black(*parse_netpbm(tool("/usr/bin/convert", rgb + "[0]", "-depth", "8", "ppm:-"))),
                      orientation)
    if kind == "pngtopam":
        # libpng itself through netpbm; it takes sBIT for the samples' depth, so not for those.
        return over_black(*parse_netpbm(tool("/usr/bin/pngtopam", "-alphapam", full)))
    if kind == "pillow":
        # Pillow's own decoders (its BMP reader is its own code, not a library's).
        from PIL import Image
        with Image.open(full) as picture:
            rgba = numpy.asarray(picture.convert("RGBA"), dtype=numpy.int64)
        return over_black(rgba, 255)
    if kind == "bmptopnm":
        return over_black(*parse_netpbm(tool("/usr/bin/bmptopnm", full)))
    if kind == "netpbm":
        with open(full, "rb") as picture:
            return over_black(*parse_netpbm(tool("/usr/bin/pamtopam", stdin=picture)))
    if kind.startswith("bmpsuite"):
        # The suite's own rendering of how the file should look, a PNG beside it.
        name = kind.partition(":")[2] or os.path.splitext(os.path.basename(path))[0]
        rendering = os.path.join(suites, "bmpsuite", "ref", name + ".png")
        if not os.path.exists(rendering):
            raise NoReference(f"no rendering bmpsuite/ref/{name}.png")
        return reference("magick", os.path.relpath(rendering, suites), suites, scratch)
    raise NoReference(f"no reference decoder {kind!r}")


# --- One file ----------------------------------------------------------------------------------

class Outcome:
    def __init__(self, path, row):
        self.path, self.row = path, row
        self.problems = []  # (what, seen, expected)
        self.fatal = []  # a crash, a run stopped by the clock, a reference that gives nothing: never known
        self.memory_kb = self.seconds = 0
        self.pair_bytes = self.bound_kb = 0

    def problem(self, what, seen, expected, fatal=False):
        (self.fatal if fatal else self.problems).append((what, seen, expected))


def describe_difference(seen, expected, expect):
    """None when SEEN is as near EXPECTED as EXPECT asks, else what differs and what was wanted."""
    difference = numpy.abs(seen.astype(numpy.int16) - expected.astype(numpy.int16))
    worst = int(difference.max())
    mean_square = float(numpy.mean(difference.astype(numpy.float64) ** 2))
    psnr = float("inf") if mean_square == 0 else 10 * math.log10(255 * 255 / mean_square)
    if expect.startswith("psnr:"):
        if psnr >= int(expect[5:]):
            return None
        return f"{psnr:.1f} dB, samples off by up to {worst}", f"at least {expect[5:]} dB"
    most = 0 if expect == "exact" else 1
    if worst <= most:
        return None
    over = numpy.argwhere(difference.max(axis=2) > most)
    y, x = (int(v) for v in over[0])
    return (f"{len(over)} pixels off by up to {worst} ({psnr:.1f} dB), first at ({x}, {y}): "
            f"{tuple(int(v) for v in seen[y, x])}", f"{tuple(int(v) for v in expected[y, x])}"
            f"{'' if most == 0 else ' within 1'}")


def run_one(lrgb, on_wine, suites, path, row, work, bounds, sanitized):
    outcome = Outcome(path, row)
    folder = tempfile.mkdtemp(dir=work)
    out = os.path.join(folder, "out")
    os.mkdir(out)
    scratch = os.path.join(folder, "scratch")
    os.mkdir(scratch)

    expected = None
    if row.expect != "refused":
        try:
            expected = reference(row.reference, path, suites, scratch)
        except Exception as why:  # a decoder that fails, or Pillow refusing a file for its EXIF
            outcome.problem("reference", f"{row.reference} gives nothing ({why})", "a picture", fatal=True)
            return outcome
        outcome.pair_bytes = expected.size + len(f"{expected.shape[1]} {expected.shape[0]} 0 0\n")
    outcome.bound_kb = bounds.memory_kb(outcome.pair_bytes)

    def limits():
        # Far above the bound, so that a runaway shows its real size, yet three at once leave
        # the machine room. Wine and AddressSanitizer reserve more address space than that.
        if not on_wine and not sanitized:
            size = (6 << 30) + bounds.pair_factor * outcome.pair_bytes
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))

    timing = os.path.join(folder, "time")
    command = ["/usr/bin/time", "-f", "%M %e", "-o", timing, "timeout", "-k", "5", str(bounds.seconds + 10)]
    command += [wine_run, lrgb] if on_wine else [lrgb]
    command += ["pack", "-q", "--keep-values", path, "-o", os.path.join(out, "out.rgb")]
    done = subprocess.run(command, cwd=suites, capture_output=True, preexec_fn=limits, stdin=subprocess.DEVNULL)
    with open(timing) as measured:
        last = measured.read().split("\n")
    figures = [line for line in last if re.fullmatch(r"\d+ [\d.]+", line)]
    if figures:
        memory, elapsed = figures[-1].split()
        outcome.memory_kb, outcome.seconds = int(memory), float(elapsed)
    status = done.returncode
    stdout = done.stdout.decode(errors="replace").replace("\r", "")
    stderr = [line for line in done.stderr.decode(errors="replace").replace("\r", "").split("\n")
              if line and not re.match(r"^([0-9a-f]{4}:)?(err|fixme|warn|trace):|^wine: ", line)]
    left = sorted(os.listdir(out))

    if status not in (0, 1):
        outcome.problem("exit status", f"{status}{' (timed out)' if status == 124 else ''}"
                        f"{': ' + stderr[0] if stderr else ''}", "0 or 1", fatal=True)
    if outcome.memory_kb > outcome.bound_kb:
        outcome.problem("peak memory", f"{outcome.memory_kb / 1024:.0f} MB",
                        f"at most {outcome.bound_kb / 1024:.0f} MB")
    if outcome.seconds > bounds.seconds:
        outcome.problem("wall time", f"{outcome.seconds:.1f} s", f"at most {bounds.seconds} s")
    if stdout:
        outcome.problem("standard output", stdout.strip()[:200], "nothing (-q)")
    if status == 1 and left:
        outcome.problem("files left by a refusal", " ".join(left), "none")
    if status not in (0, 1):
        return outcome

    if row.expect == "refused":
        if status != 1:
            outcome.problem("verdict", f"packed {describe_pair(out)}", f"refused: {row.says}")
            return outcome
        check_refusal(outcome, path, stderr, row)
        return outcome

    if status != 0:
        outcome.problem("verdict", "refused: " + (stderr[0] if stderr else "(nothing said)"),
                        f"a pair, {row.expect} against {row.reference}")
        return outcome
    if row.says_pattern:
        prefix = f"lrgb: warning: {path}: "
        if len(stderr) != 1 or not stderr[0].startswith(prefix) or not row.says_pattern.search(stderr[0][len(prefix):]):
            outcome.problem("warning", " / ".join(stderr) or "nothing", f"one line: {prefix}... {row.says}")
    elif stderr:
        outcome.problem("standard error", " / ".join(stderr)[:300], "nothing")
    if left != ["out.ipr", "out.rgb"]:
        outcome.problem("files made", " ".join(left) or "none", "out.ipr out.rgb")
        return outcome
    height, width = expected.shape[:2]
    with open(os.path.join(out, "out.ipr"), "rb") as header:
        header_text = header.read()
    wanted_header = f"{width} {height} 0 0\n".encode()
    if header_text != wanted_header:
        outcome.problem("header", repr(header_text.decode(errors="replace")), repr(wanted_header.decode()))
        return outcome
    pixels = numpy.fromfile(os.path.join(out, "out.rgb"), numpy.uint8)
    if pixels.size != expected.size:
        outcome.problem("pixel file", f"{pixels.size} bytes", f"{expected.size} bytes")
        return outcome
    difference = row.expect != "packs" and describe_difference(pixels.reshape(expected.shape), expected, row.expect)
    if difference:
        outcome.problem(f"pixels against {row.reference}", *difference)
    return outcome


def describe_pair(out):
    try:
        with open(os.path.join(out, "out.ipr")) as header:
            return "(" + header.read().strip() + ")"
    except OSError:
        return "(no header)"


def check_refusal(outcome, path, stderr, row):
    # One line naming the file and the reason, and nothing more: one picture's failure is its
    # own total.
    prefix = f"lrgb: {path}: "
    if not stderr or not stderr[0].startswith(prefix):
        outcome.problem("refusal", " / ".join(stderr) or "nothing said", f"{prefix}REASON")
        return
    reason = stderr[0][len(prefix):]
    if stderr[1:]:
        outcome.problem("lines on standard error", " / ".join(stderr), stderr[0])
    if row.says_pattern and not row.says_pattern.search(reason):
        outcome.problem("reason", reason, row.says)


# --- The stage ---------------------------------------------------------------------------------

def pictures_in(suites):
    found = []
    for folder, folders, files in os.walk(suites):
        folders.sort()
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), suites)
            if not not_pictures.search(path):
                found.append(path)
    return found


def every_file(suites):
    return {os.path.join(folder, name) for folder, _, files in os.walk(suites) for name in files}


def table_text(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows)


def main():
    if len(sys.argv) not in (2, 3):
        fail_usage("usage: peer_suites.py LRGB [SUITES]")
    lrgb = os.path.abspath(sys.argv[1])
    suites = os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else
                             os.environ.get("LRGB_PEER_SUITES",
                                            os.path.join(here, "..", "..", "..", "shared", "peer-suites")))
    if not os.path.isdir(suites):
        print(f"peer_suites: skipped: the peer suites are not at {suites} (they sit beside the project's own "
              "checkout as ../shared/peer-suites; a clone without them has nothing to run)")
        return 0
    on_wine = lrgb.endswith(".exe")
    build = "windows" if on_wine else "linux"
    sanitized = not on_wine and "libasan" in subprocess.run(["ldd", lrgb], capture_output=True, text=True).stdout
    bounds = Bounds(sanitized)
    rows = read_table()
    paths = pictures_in(suites)
    before = every_file(suites)

    outcomes, unmatched = [], []
    work = tempfile.mkdtemp(prefix="peer_suites.")
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            jobs = []
            for path in paths:
                row = row_for(rows, build, path)
                if row is None:
                    unmatched.append(path)
                    continue
                jobs.append(pool.submit(run_one, lrgb, on_wine, suites, path, row, work, bounds, sanitized))
            outcomes = [job.result() for job in jobs]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    strays = sorted(every_file(suites) - before)
    # A row for another build, or one an earlier row shadows here, still names pictures.
    stale = [row for row in rows if not any(row.matches(path) for path in paths)]

    failed = [o for o in outcomes if o.fatal or (o.problems and not o.row.known)]
    known = [o for o in outcomes if o.row.known and not o.fatal and o.problems]
    fixed = [o for o in outcomes if o.row.known and not o.fatal and not o.problems]
    passed = [o for o in outcomes if not o.fatal and not o.problems and not o.row.known]

    # What each suite gave.
    suite_rows = [("suite", "files", "passed", "known", "failed")]
    for suite in sorted({p.split("/")[0] for p in paths}):
        mine = [o for o in outcomes if o.path.split("/")[0] == suite]
        suite_rows.append((suite, str(len(mine) + sum(p.split("/")[0] == suite for p in unmatched)),
                           str(sum(o in passed or o in fixed for o in mine)), str(sum(o in known for o in mine)),
                           str(sum(o in failed for o in mine) + sum(p.split("/")[0] == suite for p in unmatched))))
    print(f"peer_suites: {len(paths)} pictures in {suites}, {build} build ({lrgb})")
    print(table_text(suite_rows))

    for title, key in (("largest peak memory", lambda o: o.memory_kb), ("longest wall time", lambda o: o.seconds),
                       ("largest pairs", lambda o: o.pair_bytes)):
        print(title + f" (bounds: {bounds.base_kb // 1024} MB and {bounds.pair_factor} times the pair, "
              f"{bounds.seconds} s):")
        print(table_text([("file", "peak memory", "bound", "wall time", "pair")] +
                         [(o.path, f"{o.memory_kb / 1024:.1f} MB", f"{o.bound_kb / 1024:.0f} MB", f"{o.seconds:.2f} s",
                           f"{o.pair_bytes / 1e6:.2f} MB") for o in sorted(outcomes, key=key, reverse=True)[:5]]))

    if known:
        print("known, not yet fixed (they do not fail the stage):")
        print(table_text([("file", "why", "seen")] +
                         [(o.path, o.row.known, f"{o.problems[0][0]}: {o.problems[0][1]}") for o in known]))
    if fixed:
        print("known failures that now pass (drop their mark in peer_suites.table):")
        print(table_text([("file", "row")] + [(o.path, f"line {o.row.number}") for o in fixed]))
    problems = [("file", "row", "check", "seen", "expected")]
    for o in failed:
        for what, seen, expected in o.fatal + o.problems:
            problems.append((o.path, f"line {o.row.number}", what, seen, expected))
    for path in unmatched:
        problems.append((path, "-", "table", "no row matches", "a row for every picture"))
    for row in stale:
        problems.append((row.pattern, f"line {row.number}", "table", "matches no picture", "one or more"))
    for path in strays:
        problems.append((os.path.relpath(path, suites), "-", "suites folder", "made by a run", "nothing written there"))
    if len(problems) > 1:
        print("FAILED:")
        print(table_text(problems))
    print(f"peer_suites: {len(known)} known, not yet fixed")
    failures = len(failed) + len(unmatched) + len(stale) + len(strays)
    print(f"peer_suites: {len(passed) + len(fixed)} passed, {failures} failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
