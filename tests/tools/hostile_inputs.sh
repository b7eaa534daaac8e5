#!/usr/bin/env bash
# Small files that claim huge images, and inputs that are not files: each is refused (or, where
# the format allows it, made with a warning) with one line, quickly, within a few GB of memory,
# and leaves nothing behind. Every case runs under limits on memory, time and output size, so a
# fault shows as a failed case instead of a machine out of memory or disk.
# Usage: hostile_inputs.sh LRGB [bmp-ppm-only|wic]   (bmp-ppm-only for a build that reads no PNG,
# wic for the Windows build, which reads PNG through the Windows Imaging Component; LRGB.exe runs
# under Wine, without the cases for pipes, FIFOs and signals)
set -uo pipefail
lrgb_program=$(realpath "$1")  # the suite works in folders of its own
with_png=yes wic=no
[ "${2-}" = bmp-ppm-only ] && with_png=no
[ "${2-}" = wic ] && wic=yes
case "$lrgb_program" in *.exe) on_wine=yes ;; *) on_wine=no ;; esac
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Generous next to what a correct run needs (a few MB), far below what a fault takes (a chunk's
# claim allocated, a tile zeroed: gigabytes). Wine
# itself reserves more address space than the limit allows, so there memory goes unlimited;
# AddressSanitizer reserves terabytes for its shadow, so under it its own limit on resident
# memory stands in.
memory_kb=600000 output_kb=100000 seconds=60
if ldd "$lrgb_program" 2>/dev/null | grep -q libasan; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=$((memory_kb / 1000))"
  memory_kb=unlimited
fi

run_limited() {  # run_limited ARGS...: lrgb under the limits; sets run_status, run_stdout, run_stderr
  local out err
  out=$(mktemp) err=$(mktemp)
  (
    ulimit -f "$output_kb"
    if [ "$on_wine" = yes ]; then
      exec timeout -k 5 "$seconds" "$checks_wine_run" "$lrgb_program" "$@"
    else
      ulimit -v "$memory_kb"
      exec timeout -k 5 "$seconds" "$lrgb_program" "$@"
    fi
  ) >"$out" 2>"$err"
  run_status=$?
  run_stdout=$(tr -d '\r' <"$out")
  run_stderr=$(tr -d '\r' <"$err" | without_wine_lines)
  rm -f "$out" "$err"
}

# Makes the fixture FILE for case NAME in the current folder: PNGs of a 715827882-pixel row
# (1 bit each, 89 MB of rows) with garbage or with real, deflated data; an interlaced PNG of
# 32000 x 32000 at 1 bit; a 2000 x 2000 run-length BMP whose data ends the image at once; and
# a whole 3 x 2 BMP, bottom row first; a small PNG with a text chunk claiming 2 GB, and one
# with 320 MB of text chunks beside its pixels.
make_fixture() {  # make_fixture NAME FILE
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import random, struct, sys, zlib
name, path = sys.argv[1], sys.argv[2]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(width, height, interlace, idat):
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")

def adam7_bytes(width, height):
    total = 0
    for x0, dx, y0, dy in ((0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)):
        cols = max(0, (width - x0 + dx - 1) // dx)
        rows = max(0, (height - y0 + dy - 1) // dy)
        if cols:
            total += rows * (1 + (cols + 7) // 8)
    return total

def bmp(width, height, bits, compression, palette, pixels):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels

wide = 715827882
if name == "garbage.png":
    data = png(wide, 1, 0, random.Random(1).randbytes(100000))
elif name == "valid.png":
    data = png(wide, 1, 0, zlib.compress(bytes(1 + (wide + 7) // 8), 9))
elif name == "adam7.png":
    data = png(32000, 32000, 1, zlib.compress(bytes(adam7_bytes(32000, 32000)), 9))
elif name in ("huge-text.png", "much-text.png"):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
    pixels = chunk(b"IDAT", zlib.compress(bytes(4 * 13)))
    if name == "huge-text.png":
        data = b"\x89PNG\r\n\x1a\n" + ihdr + struct.pack(">I", 0x7FFFFF00) + b"zTXt" + b"k\0\0" + bytes(10)
    else:
        text = chunk(b"zTXt", b"k\0\0" + bytes(8 << 20))
        data = b"\x89PNG\r\n\x1a\n" + ihdr + text * 40 + pixels + chunk(b"IEND", b"")
elif name == "ends.bmp":
    data = bmp(2000, 2000, 8, 1, b"\0\0\0\0\xff\xff\xff\0", b"\0\1")
elif name == "whole.bmp":
    # Rows of 9 bytes padded to 12, blue, green, red in each pixel.
    bottom = b"\0\0\xff" + b"\0\xff\0" + b"\xff\0\0" + b"\0\0\0"
    top = b"\xff\xff\xff" + b"\x80\x80\x80" + b"\x10\x20\x30" + b"\0\0\0"
    data = bmp(3, 2, 24, 0, b"", bottom + top)
elif name == "huge.gif":
    # 100 bytes: a screen and an interlaced image of 65535 x 65535, a table of 2 colours, 67 bytes of LZW data.
    data = (b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + bytes(6) +
            b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0x40) + b"\2\x43" + bytes(67) + b"\0;")
elif name == "huge.webp":
    # 100 bytes: an animation's canvas of 65535 x 65535 (VP8X), then chunks of zeros.
    vp8x = b"VP8X" + struct.pack("<IB3x", 10, 2) + (65534).to_bytes(3, "little") * 2
    body = b"WEBP" + vp8x + b"ANIM" + struct.pack("<I", 6) + bytes(6) + b"ANMF" + struct.pack("<I", 48) + bytes(48)
    data = b"RIFF" + struct.pack("<I", len(body)) + body
else:
    sys.exit("no fixture " + name)
open(path, "wb").write(data)
EOF
}

# The guard's refusal of a pair of PAIR (as lrgb writes sizes) from the case's input, whose
# size (compressed data varies with zlib's version) is put in once it is made.
guard_says() { echo "$1 from @input size@ of input is over 1000 times its size; --allow-large makes it anyway"; }
size_text() { awk -v n="$(stat -c %s "$1")" 'BEGIN { printf "%.1f KB", n / 1000 }'; }

# Case: name | fixture files (made in a fresh folder, NAME:FILE or "pair:W:H" for an empty pixel
# file test.rgb with test.ipr) | lrgb's arguments | exit status | its first line on stderr |
# the folder's files afterwards.
cases=()
if [ "$with_png" = yes ]; then
  cases+=(
    "garbage PNG row|garbage.png:in.png|pack -q in.png|1|lrgb: in.png: $(guard_says "2.1 GB")|in.png"
    "valid PNG row|valid.png:in.png|pack -q in.png|1|lrgb: in.png: $(guard_says "2.1 GB")|in.png"
    "interlaced 32000 x 32000|adam7.png:in.png|pack -q in.png|1|lrgb: in.png: $(guard_says "3.1 GB")|in.png"
    "a text chunk claiming 2 GB|huge-text.png:in.png|pack -q in.png|1|lrgb: in.png: the file ends early|in.png"
  )
  # Windows' decoder reads its chunks itself.
  [ "$wic" = yes ] || cases+=(
    "320 MB of text chunks|much-text.png:in.png|pack -q in.png|1|lrgb: in.png: damaged PNG data: its chunks besides the pixels pass 67.1 MB, far beyond any picture's|in.png"
  )
fi
# GIF and WebP through giflib and libwebp (Windows' decoder reads GIF itself, and no WebP): no
# memory is taken for what the file cannot hold, even with the guard lifted.
[ "$wic" = yes ] || cases+=(
  "GIF of 65535 x 65535 in 100 bytes|huge.gif:in.gif|pack -q in.gif|1|lrgb: in.gif: the file ends early: it is too small to hold the pixels of a 65535 x 65535 image|in.gif"
  "the same, the guard lifted|huge.gif:in.gif|pack -q --allow-large in.gif|1|lrgb: in.gif: the file ends early: it is too small to hold the pixels of a 65535 x 65535 image|in.gif"
  "WebP canvas of 65535 x 65535 in 100 bytes|huge.webp:in.webp|pack -q in.webp|1|lrgb: in.webp: 12.9 GB from 100 bytes of input is over 1000 times its size; --allow-large makes it anyway|in.webp"
)
cases+=(
  "run-length BMP ending at once|ends.bmp:in.bmp|pack -q in.bmp|0|lrgb: warning: in.bmp: the run-length data ends the image after 1 of its 2000 rows; the other 1999 are black|in.bmp in.ipr in.rgb"
  "empty pixel file, 100 x 100|pair:100:100|convert test.rgb|1|lrgb: test.rgb: the pixel file is empty (0 bytes)|test.ipr test.rgb"
  "empty pixel file, 30000 x 30000|pair:30000:30000|convert test.rgb --to ppm|1|lrgb: test.rgb: the pixel file is empty (0 bytes)|test.ipr test.rgb"
  "empty pixel file, 715827882 x 2147483647|pair:715827882:2147483647|convert test.rgb|1|lrgb: test.rgb: the pixel file is empty (0 bytes)|test.ipr test.rgb"
)

n=0
for row in "${cases[@]}"; do
  IFS='|' read -r what fixture arguments status first_line left <<<"$row"
  n=$((n + 1))
  mkdir "$work/$n" && cd "$work/$n" || exit 1
  case "$fixture" in
    pair:*) IFS=: read -r _ w h <<<"$fixture"; printf '%s %s 0 0\n' "$w" "$h" >test.ipr; : >test.rgb ;;
    *) make_fixture "${fixture%%:*}" "${fixture#*:}"; first_line=${first_line//@input size@/$(size_text "${fixture#*:}")} ;;
  esac
  # shellcheck disable=SC2086  # the arguments are words
  run_limited $arguments
  expect_eq "$what: exit status" "$run_status" "$status"
  said=${run_stderr%%$'\n'*}
  # Wine's PNG decoder decodes the whole image as the file opens, so a PNG may be refused by it
  # before its size reaches the guard (Windows' own gives the size first).
  if [ "$wic" = yes ] && [ "$said" = "lrgb: in.png: the PNG is damaged, cut short or of a kind Windows cannot decode (error 0x88982F07)" ]; then
    said=$first_line
  fi
  expect_eq "$what: what it says" "$said" "$first_line"
  expect_eq "$what: the files afterwards" "$(ls -A | tr '\n' ' ' | sed 's/ $//')" "$left"
done

# Inputs that are not files: pipes are read whole first, FIFOs never make open wait, and a run
# waiting on one still hears a signal. Not under Wine, whose pipes and signals are its own.
if [ "$on_wine" = no ]; then
  mkdir "$work/pipes" && cd "$work/pipes" || exit 1
  printf 'P6 715827882 1 65535\n' >header.ppm
  run_limited pack -q /dev/stdin -o huge.rgb < <(cat header.ppm)
  expect_eq "a PPM header through a pipe: exit status" "$run_status" 1
  expect_eq "a PPM header through a pipe: what it says" "${run_stderr%%$'\n'*}" \
    "lrgb: /dev/stdin: the file ends early: its pixels need 4294967292 bytes, 0 are there"

  make_fixture whole.bmp whole.bmp
  run_limited pack -q whole.bmp -o from-file.rgb
  run_limited pack -q /dev/stdin -o from-pipe.rgb < <(cat whole.bmp)
  expect_eq "a whole BMP through a pipe: exit status" "$run_status" 0
  expect_eq "a whole BMP through a pipe: what it says" "$run_stderr" ""
  expect_eq "a whole BMP through a pipe: its pixels" "$(od -An -tx1 from-pipe.rgb 2>&1)" "$(od -An -tx1 from-file.rgb)"
  expect_eq "the pipes leave only their pairs" "$(ls -A | tr '\n' ' ')" \
    "from-file.ipr from-file.rgb from-pipe.ipr from-pipe.rgb header.ppm whole.bmp "

  # A header file that is a FIFO no one writes: info reads it as empty, at once.
  printf '' >lonely.rgb
  mkfifo lonely.ipr
  run_limited info lonely.rgb
  expect_eq "info with a FIFO for a header: exit status" "$run_status" 1
  expect_match "info with a FIFO for a header: the verdict" "$run_stdout" "verdict: +the header file does not start with two numbers"

  # A picture that is a FIFO no one writes: pack waits for it, and SIGTERM or SIGINT ends the wait.
  for signal in TERM INT; do
    mkfifo "silent-$signal.ppm"
    (ulimit -v "$memory_kb"; ulimit -f "$output_kb"; exec "$lrgb_program" pack -q "silent-$signal.ppm" -o silent.rgb) 2>err.txt &
    pid=$!
    sleep 0.5
    kill -"$signal" "$pid"
    for ((tenths = 0; tenths < 50; ++tenths)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    wait "$pid"
    expect_eq "a FIFO no one writes, then SIG$signal: exit status" "$?" $((128 + $(kill -l "$signal")))
    expect_eq "a FIFO no one writes, then SIG$signal: what it says" "$(head -n 1 err.txt)" \
      "lrgb: interrupted: 0 of 1 packed, 1 left, no partial output"
    expect_eq "a FIFO no one writes, then SIG$signal: no pair" "$(ls silent.* 2>&1 | tr '\n' ' ')" \
      "ls: cannot access 'silent.*': No such file or directory "
  done
fi

checks_summary hostile_inputs
