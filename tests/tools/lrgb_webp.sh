#!/usr/bin/env bash
# lrgb convert to WebP against libwebp's own cwebp, decoded by dwebp and Pillow. Each output must
# be, byte for byte, the file cwebp writes from the same pixels at the same quality (lossy) or
# effort (lossless, -exact), and its PSNR against the pair no lower than cwebp's; a lossless one
# must decode to the pair's bytes. Then -j, names, standard output, a short pixel file, and
# refusals.
# Usage: lrgb_webp.sh LRGB
set -uo pipefail
lrgb=$1
source "$(dirname "$0")/../support/checks.sh"
export MAGICK_CONFIGURE_PATH=${MAGICK_CONFIGURE_PATH:-$(cd "$(dirname "$0")" && pwd)/magick-policy}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

psnr() {  # psnr PPM RAW: the PSNR of a decoded picture against the pair's pixels, in dB
  /usr/bin/python3 - "$1" "$2" <<'PY'
import math, re, sys
import numpy
ppm = open(sys.argv[1], "rb").read()
header = re.match(rb"P6\s+\d+\s+\d+\s+255\s", ppm)
if not header:
    sys.exit("%s is no 8-bit PPM" % sys.argv[1])
decoded = numpy.frombuffer(ppm, numpy.uint8, offset=header.end()).astype(numpy.float64)
raw = numpy.fromfile(sys.argv[2], numpy.uint8).astype(numpy.float64)
if decoded.size != raw.size:
    sys.exit("%s holds %d samples, the pair %d" % (sys.argv[1], decoded.size, raw.size))
mse = numpy.mean((decoded - raw) ** 2)
print("%.4f" % (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)))
PY
}
ppm_of() {  # ppm_of RAW WIDTH HEIGHT: the pair's pixels as a PPM, for cwebp
  { printf 'P6\n%s %s\n255\n' "$2" "$3"; cat "$1"; } >"$1.ppm"
}
pixels_of() {  # pixels_of WEBP: dwebp's decoding, without the PPM header, to compare with a pair
  dwebp -quiet "$1" -ppm -o "$1.ppm" && /usr/bin/python3 - "$1.ppm" <<'PY'
import re, sys
ppm = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(ppm[re.match(rb"P6\s+\d+\s+\d+\s+255\s", ppm).end():])
PY
}
pillow_opens() {  # pillow_opens WEBP WIDTH HEIGHT [RAW]: Pillow reads it as RGB of that size (and those pixels)
  /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image
with Image.open(sys.argv[1]) as image:
    image.load()
    seen = (image.format, image.mode, image.size)
    if seen != ("WEBP", "RGB", (int(sys.argv[2]), int(sys.argv[3]))):
        sys.exit("Pillow: %s" % (seen,))
    if len(sys.argv) > 4 and image.tobytes() != open(sys.argv[4], "rb").read():
        sys.exit("Pillow decodes other pixels than the pair's")
PY
}
leftovers() { find . -name '*.part' -o -name '.*.part'; }

# A real picture, 1200 x 900.
/usr/bin/convert logo: -resize '1200x900!' -depth 8 rgb:picture.rgb && echo '1200 900' >picture.ipr
ppm_of picture.rgb 1200 900
for quality in 0 50 90 100; do
  out=picture-$quality.webp
  check "picture, quality $quality, converts" "$lrgb" convert -q picture.rgb -o "$out" --quality "$quality"
  cwebp -quiet -q "$quality" picture.rgb.ppm -o "$out.cwebp"
  check "picture, quality $quality, is what cwebp -q $quality writes" cmp "$out" "$out.cwebp"
  check "picture, quality $quality, decodes in dwebp" dwebp -quiet "$out" -ppm -o "$out.ppm"
  check "picture, quality $quality, opens in Pillow" pillow_opens "$out" 1200 900
  dwebp -quiet "$out.cwebp" -ppm -o "$out.cwebp.ppm"
  ours=$(psnr "$out.ppm" picture.rgb) theirs=$(psnr "$out.cwebp.ppm" picture.rgb)
  if awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(a >= b - 0.05) }'; then passes=$((passes + 1)); else
    checks_failed "picture, quality $quality, PSNR against the pair" "$ours dB" "at least cwebp's $theirs dB"
  fi
done
check "--to webp" "$lrgb" convert -q picture.rgb --to webp -d named
check "--to webp is quality 90" cmp named/picture.webp picture-90.webp

for effort in 0 90; do
  out=lossless-$effort.webp
  check "lossless, effort $effort, converts" "$lrgb" convert -q picture.rgb -o "$out" --lossless --quality "$effort"
  cwebp -quiet -lossless -exact -q "$effort" picture.rgb.ppm -o "$out.cwebp"
  check "lossless, effort $effort, is what cwebp -lossless -exact writes" cmp "$out" "$out.cwebp"
  pixels_of "$out" >"$out.rgb"
  check "lossless, effort $effort, decodes in dwebp to the pair's bytes" cmp "$out.rgb" picture.rgb
  check "lossless, effort $effort, opens in Pillow with the pair's pixels" pillow_opens "$out" 1200 900 picture.rgb
done

for options in "" "--lossless"; do
  # shellcheck disable=SC2086
  "$lrgb" convert -q -j 1 picture.rgb -o one-thread.webp $options &&
    "$lrgb" convert -q -j 7 picture.rgb -o seven-threads.webp $options
  check "${options:-lossy}: -j 1 and -j 7 write the same bytes" cmp one-thread.webp seven-threads.webp
  rm -f one-thread.webp seven-threads.webp
done

check "-o x.WEBP" "$lrgb" convert -q picture.rgb -o upper.WEBP
check "-o x.WEBP is a WebP" cmp upper.WEBP picture-90.webp
"$lrgb" convert -q picture.rgb --to webp -o - >piped.webp
check "-o - --to webp: the same file on standard output" cmp piped.webp picture-90.webp

# Odd sides, and the widest and tallest a WebP holds.
while read -r name w h; do
  [ -z "$name" ] && continue
  /usr/bin/convert logo: -resize "${w}x$h!" -depth 8 "rgb:$name.rgb" && echo "$w $h" >"$name.ipr"
  check "$name ($w x $h) converts, lossless" "$lrgb" convert -q "$name.rgb" -o "$name.webp" --lossless
  pixels_of "$name.webp" >"$name.decoded"
  check "$name decodes to the pair's bytes" cmp "$name.decoded" "$name.rgb"
done <<'CASES'
one-pixel     1      1
odd-sides     17     33
widest        16383  2
tallest       3      16383
CASES

# A short pixel file converts, warned as for the other formats, with black past its end.
head -c 1000000 picture.rgb >short.rgb && cp picture.ipr short.ipr
run_program "$lrgb" convert -q short.rgb -o short.webp --lossless
expect_eq "short file converts" "$run_status" 0
expect_match "short file warns of its shortfall" "$run_stderr" '^lrgb: warning: short.rgb: short by 2240000 bytes'
{ cat short.rgb; head -c 2240000 /dev/zero; } >short-padded.rgb
pixels_of short.webp >short.decoded
check "short file decodes to the pixels padded with zeros" cmp short.decoded short-padded.rgb

# Refusals: one line (and, for bad usage, the parser's hint), the usual status, nothing left behind.
head -c $((16384 * 3)) /dev/zero >wide.rgb && echo '16384 1' >wide.ipr
run_program "$lrgb" convert -q wide.rgb -o wide.webp
expect_eq "16384 wide: exit status" "$run_status" 1
expect_eq "16384 wide: the reason, naming the limit" "$(head -1 <<<"$run_stderr")" \
  'lrgb: wide.rgb: a WebP cannot hold 16384 x 1 pixels (at most 16383 a side: its header has 14 bits for each); choose png or tiff'
expect_eq "16384 wide: no output" "$(ls wide.webp 2>/dev/null) $(leftovers)" " "
while read -r option value reason; do
  run_program "$lrgb" convert -q picture.rgb -o refused.webp "$option" "$value"
  expect_eq "$option $value: exit status" "$run_status" 2
  expect_eq "$option $value: the reason, its only line" "$run_stderr" "lrgb: $option: $reason"
  expect_eq "$option $value: no output" "$(ls refused.webp 2>/dev/null) $(leftovers)" " "
done <<'CASES'
--quality      101  value 101 not in range 0 to 100
--quality      -1   '-1' is not a number
--quality      high 'high' is not a number
CASES
# WebP's range, not JPEG's, for a WebP; and JPEG's still for a JPEG.
check "--quality 0 for a WebP" "$lrgb" convert -q picture.rgb --to webp -d zero --quality 0
check "--quality 0 is cwebp -q 0" cmp zero/picture.webp picture-0.webp
check "--quality 0 before -o x.webp: the range is the output's" "$lrgb" convert -q picture.rgb --quality 0 -o zero/named.webp
run_program "$lrgb" convert -q picture.rgb --to jpg -d zero --quality 0
expect_eq "--to jpg --quality 0: JPEG's range" "$run_status $(head -1 <<<"$run_stderr")" \
  "2 lrgb: --quality: value 0 not in range 1 to 100"

checks_summary lrgb_webp
