"""python -m lrgb and the wheel's `lrgb` are the command line itself: the same command lines give
what the program gives, byte for byte (standard output, standard error, the files made) with
the same exit status; Ctrl-C stops them as it stops the program."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def program():
    cli = pathlib.Path(os.environ.get("LRGB_CLI", ROOT / "build/native/bin/lrgb"))
    if not cli.exists():
        pytest.skip(f"no lrgb program at {cli} (build the native preset, or set LRGB_CLI)")
    return [str(cli)]


def console_script():
    # pip puts the entry point beside the venv's python; a build tree's package has none.
    script = pathlib.Path(sys.executable).parent / "lrgb"
    if not script.exists():
        pytest.skip(f"no console script at {script} (the package is not installed by pip here)")
    return [str(script)]


FRONT_ENDS = {
    "python -m lrgb": lambda: [sys.executable, "-m", "lrgb"],
    "the lrgb console script": console_script,
}


def fixtures(folder):
    """A 3 x 2 pair, a pixel file without its header, and a 2 x 2 PPM."""
    folder.mkdir()
    (folder / "ok.rgb").write_bytes(bytes(range(0, 36, 2)))
    (folder / "ok.ipr").write_text("3 2 0 0\n")
    (folder / "nohdr.rgb").write_bytes(bytes(18))
    (folder / "pic.ppm").write_bytes(b"P6\n2 2\n255\n" + bytes(range(12)))
    return folder


def run(command, args, folder):
    done = subprocess.run(command + args, cwd=folder, capture_output=True, timeout=60)
    files = {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}
    return done.returncode, done.stdout, done.stderr, files


CASES = {
    "info of a good pair": ["info", "ok.rgb"],
    "info of a good and a bad pair": ["info", "--json", "ok.rgb", "nohdr.rgb"],
    "convert to PNG": ["convert", "ok.rgb", "-o", "out/ok.png"],
    "convert to standard output": ["convert", "ok.rgb", "--to", "bmp", "-o", "-"],
    "pack": ["pack", "pic.ppm", "-d", "pairs"],
    "an unknown option": ["convert", "ok.rgb", "--levl", "3"],
    "a value out of range": ["convert", "ok.rgb", "-j", "0"],
    "no arguments": [],
    "a command's help": ["thumbnail", "--help"],
}


@pytest.mark.parametrize("front_end", FRONT_ENDS)
@pytest.mark.parametrize("case", CASES)
def test_the_same_command_line_gives_the_same_result(tmp_path, front_end, case):
    args = CASES[case]
    expected = run(program(), args, fixtures(tmp_path / "program"))
    seen = run(FRONT_ENDS[front_end](), args, fixtures(tmp_path / "python"))
    names = ("exit status", "stdout", "stderr", "files")
    for name, got, want in zip(names, seen, expected):
        assert got == want, f"{front_end} {' '.join(args)}: {name}\n  saw:      {got!r}\n  expected: {want!r}"


def test_the_exit_statuses_are_the_command_lines(tmp_path):
    folder = fixtures(tmp_path / "files")
    statuses = {case: run([sys.executable, "-m", "lrgb"], CASES[case], folder)[0]
                for case in ("info of a good pair", "info of a good and a bad pair", "an unknown option")}
    assert statuses == {"info of a good pair": 0, "info of a good and a bad pair": 1, "an unknown option": 2}


def test_python_gets_its_own_signal_handlers_back():
    from lrgb import _lrgb

    before = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM)}
    assert _lrgb.main([b"lrgb", b"--version"]) == 0
    assert {s: signal.getsignal(s) for s in before} == before
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(1)


def test_standard_output_comes_back_after_a_thumbnail_in_place(tmp_path):
    # The command points standard output at the caller's file while it writes: a Python process
    # running it goes on printing to its own standard output afterwards.
    fixtures(tmp_path / "files")
    script = (
        "import os, sys\n"
        "from lrgb import _lrgb\n"
        "open('thumb', 'wb').close()\n"
        "status = _lrgb.main([b'lrgb', b'thumbnail', b'--in-place', b'-s', b'128', b'ok.rgb', b'thumb'])\n"
        "print('after', status, flush=True)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path / "files", capture_output=True, timeout=60)
    png = (tmp_path / "files" / "thumb").read_bytes()
    assert (done.returncode, done.stdout, png[:8]) == (0, b"after 0\n", b"\x89PNG\r\n\x1a\n"), done.stderr


def catches_sigterm(pid):
    """Whether the process has a handler for SIGTERM: the command's, which Python has not."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("SigCgt:"):
            return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
    return False


def test_ctrl_c_stops_a_conversion_as_it_stops_the_program(tmp_path):
    # 300 MB of zeros at PNG level 9 on one thread: seconds of work, so the signal lands mid-file.
    (tmp_path / "big.rgb").touch()
    os.truncate(tmp_path / "big.rgb", 300_000_000)
    (tmp_path / "big.ipr").write_text("10000 10000 0 0\n")
    started = subprocess.Popen([sys.executable, "-m", "lrgb", "convert", "big.rgb", "-o", "big.png", "--level", "9",
                                "-j", "1", "-q"], cwd=tmp_path, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not catches_sigterm(started.pid) and started.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert started.poll() is None, "the conversion ended before it could be interrupted"
    started.send_signal(signal.SIGINT)
    _, stderr = started.communicate(timeout=30)
    assert (started.returncode, stderr.decode()) == (
        130, "lrgb: interrupted: 0 of 1 converted, 1 left, no partial output\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.ipr", "big.rgb"]


@pytest.mark.parametrize("name", ["jpg", "jpeg", "JPEG", "tif", "tiff"])
def test_the_archive_takes_every_format_name_lrgb_convert_takes(tmp_path, name):
    pytest.importorskip("distributed")
    fixtures(tmp_path / "src")
    (tmp_path / "src/nohdr.rgb").unlink()
    by_program = subprocess.run(program() + ["convert", "src/ok.rgb", "--to", name, "-d", "converted", "-q"],
                                cwd=tmp_path, capture_output=True)
    assert by_program.returncode == 0, by_program.stderr
    archived = subprocess.run([sys.executable, "-m", "lrgb.archive", "src", "archived", "--to", name, "--workers", "1",
                               "--cores", "1", "-q"], cwd=tmp_path, capture_output=True)
    assert archived.returncode == 0, archived.stderr.decode()
    # The same name (ok.jpg, ok.tif), and the same bytes: lrgb convert's writer made both.
    made = {p.name: p.read_bytes() for p in (tmp_path / "archived").iterdir()}
    expected = {p.name: p.read_bytes() for p in (tmp_path / "converted").iterdir()}
    assert made == expected, f"--to {name}: made {sorted(made)}, lrgb convert made {sorted(expected)}"
