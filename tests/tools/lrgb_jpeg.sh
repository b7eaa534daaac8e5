#!/usr/bin/env bash
# lrgb convert to JPEG against libjpeg-turbo's own cjpeg, and decoded by djpeg, ImageMagick and
# vips. Each output must be, byte for byte, the file cjpeg writes from the same pixels with the
# same quality, sampling and restart interval (the bands joined are one pass of libjpeg); all
# three decoders must agree with djpeg; and its PSNR against the pair must be no lower than
# vips' own JPEG's at the same settings. Then odd sizes, short pixel files, -j, and refusals.
# Usage: lrgb_jpeg.sh LRGB
set -uo pipefail
lrgb=$1
source "$(dirname "$0")/../support/checks.sh"
# Pictures over 16K pixels a side, which Debian's ImageMagick policy refuses.
export MAGICK_CONFIGURE_PATH=${MAGICK_CONFIGURE_PATH:-$(cd "$(dirname "$0")" && pwd)/magick-policy}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

restart_interval() {  # restart_interval JPEG: the DRI marker's interval in MCUs, 0 without one
  /usr/bin/python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at, interval = 2, 0
while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
    length = data[at + 2] << 8 | data[at + 3]
    if data[at + 1] == 0xDD:
        interval = data[at + 4] << 8 | data[at + 5]
    at += 2 + length
print(interval)
PY
}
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
sampling_of() {  # sampling_of 420|422|444: cjpeg's -sample for the luma
  case $1 in 420) echo 2x2 ;; 422) echo 2x1 ;; 444) echo 1x1 ;; esac
}
as_cjpeg_writes() {  # as_cjpeg_writes JPEG RAW WIDTH HEIGHT QUALITY SUBSAMPLING
  local jpeg=$1 raw=$2 interval
  interval=$(restart_interval "$jpeg")
  { printf 'P6\n%s %s\n255\n' "$3" "$4"; cat "$raw"; } >"$raw.ppm"
  cjpeg -quality "$5" -baseline -sample "$(sampling_of "$6")" -restart "${interval}B" "$raw.ppm" >"$jpeg.cjpeg"
  cmp "$jpeg" "$jpeg.cjpeg"
}
decoders_agree() {  # decoders_agree JPEG: ImageMagick and vips decode it to djpeg's pixels
  djpeg -ppm "$1" >"$1.djpeg.ppm" || return 1
  /usr/bin/convert "$1" "$1.magick.ppm" && vips copy "$1" "$1.vips.ppm" || return 1
  local magick vips
  magick=$(/usr/bin/compare -metric AE "$1.djpeg.ppm" "$1.magick.ppm" null: 2>&1)
  vips=$(/usr/bin/compare -metric AE "$1.djpeg.ppm" "$1.vips.ppm" null: 2>&1)
  [ "$magick" = 0 ] && [ "$vips" = 0 ] || { echo "pixels differing from djpeg's: ImageMagick $magick, vips $vips"; return 1; }
}
leftovers() { find . -name '*.part' -o -name '.*.part'; }

# A real picture, 1200 x 900: 3.2 MB of pixels, so two bands and a restart marker.
/usr/bin/convert logo: -resize '1200x900!' -depth 8 rgb:picture.rgb && echo '1200 900' >picture.ipr
vips rawload picture.rgb picture.v 1200 900 3
for subsampling in 420 422 444; do
  for quality in 50 90 100; do
    out=picture-$subsampling-$quality.jpg
    check "picture, $subsampling, quality $quality, converts" \
      "$lrgb" convert -q picture.rgb -o "$out" --quality "$quality" --subsampling "$subsampling"
    check "picture, $subsampling, quality $quality, is what cjpeg writes" \
      as_cjpeg_writes "$out" picture.rgb 1200 900 "$quality" "$subsampling"
    check "picture, $subsampling, quality $quality, decodes alike in djpeg, ImageMagick and vips" decoders_agree "$out"
    # vips writes 4:2:0 or 4:4:4; ImageMagick stands in for 4:2:2.
    case $subsampling in
      420) vips jpegsave picture.v other.jpg --Q "$quality" --subsample-mode on ;;
      444) vips jpegsave picture.v other.jpg --Q "$quality" --subsample-mode off ;;
      422) /usr/bin/convert -size 1200x900 -depth 8 rgb:picture.rgb -quality "$quality" -sampling-factor 2x1 other.jpg ;;
    esac
    djpeg -ppm other.jpg >other.ppm
    ours=$(psnr "$out.djpeg.ppm" picture.rgb) theirs=$(psnr other.ppm picture.rgb)
    if awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(a >= b) }'; then passes=$((passes + 1)); else
      checks_failed "picture, $subsampling, quality $quality, PSNR against the pair" "$ours dB" "at least $theirs dB (vips or ImageMagick)"
    fi
  done
done
expect_match "the picture's bands are joined by restart markers" "$(restart_interval picture-420-90.jpg)" '^[1-9][0-9]*$'
"$lrgb" convert -q -j 1 picture.rgb -o one-thread.jpg && "$lrgb" convert -q -j 7 picture.rgb -o seven-threads.jpg
check "-j 1 and -j 7 write the same bytes" cmp one-thread.jpg seven-threads.jpg
check "the default is quality 90 and 4:2:0" cmp seven-threads.jpg picture-420-90.jpg

# Odd sizes: the edges of the band layout, whose bands hold 2 MiB of pixels in whole MCU rows.
while read -r name w h subsampling; do
  [ -z "$name" ] && continue
  /usr/bin/convert logo: -resize "${w}x$h!" -depth 8 "rgb:$name.rgb" && echo "$w $h" >"$name.ipr"
  check "$name ($w x $h, $subsampling) converts" "$lrgb" convert -q "$name.rgb" -o "$name.jpg" --subsampling "$subsampling"
  check "$name is what cjpeg writes" as_cjpeg_writes "$name.jpg" "$name.rgb" "$w" "$h" 90 "$subsampling"
  check "$name decodes alike in djpeg, ImageMagick and vips" decoders_agree "$name.jpg"
  "$lrgb" convert -q -j 1 "$name.rgb" -o "$name-1.jpg" --subsampling "$subsampling"
  check "$name: -j 1 writes the same bytes" cmp "$name.jpg" "$name-1.jpg"
done <<'CASES'
one-pixel                 1     1    420
one-pixel-444             1     1    444
not-dividing-the-mcu      17    33   420
one-mcu-row-bands         45000 40   420
one-mcu-row-bands-422     60000 20   422
one-band-and-one-row      1000  689  420
CASES
expect_eq "bands of one MCU row: the interval is one MCU row" "$(restart_interval one-mcu-row-bands.jpg)" 2813
expect_eq "bands of one MCU row, 4:2:2: the interval is one MCU row" "$(restart_interval one-mcu-row-bands-422.jpg)" 3750
expect_eq "one band and one row: two bands of 43 MCU rows" "$(restart_interval one-band-and-one-row.jpg)" $((43 * 63))

# A short pixel file converts, warned as for PNG, with black past its end.
head -c 1000000 picture.rgb >short.rgb && cp picture.ipr short.ipr
run_program "$lrgb" convert -q short.rgb -o short.jpg
expect_eq "short file converts" "$run_status" 0
expect_match "short file warns of its shortfall" "$run_stderr" '^lrgb: warning: short.rgb: short by 2240000 bytes, so rows from 277 on'
{ cat short.rgb; head -c 2240000 /dev/zero; } >short-padded.rgb
check "short file is cjpeg's JPEG of the pixels padded with zeros" as_cjpeg_writes short.jpg short-padded.rgb 1200 900 90 420

# Formats by name and extension, any case.
check "--to JPEG" "$lrgb" convert -q picture.rgb --to JPEG -d named
check "--to JPEG writes NAME.jpg" cmp named/picture.jpg picture-420-90.jpg
check "-o x.JPEG" "$lrgb" convert -q picture.rgb -o upper.JPEG
check "-o x.JPEG is a JPEG" cmp upper.JPEG picture-420-90.jpg

# Refusals: one line (and, for bad usage, the parser's hint), the usual status, nothing left behind.
head -c $((65501 * 3)) /dev/zero >wide.rgb && echo '65501 1' >wide.ipr
run_program "$lrgb" convert -q wide.rgb -o wide.jpg
expect_eq "65501 wide: exit status" "$run_status" 1
expect_match "65501 wide: the reason, naming the limit" "$run_stderr" '^lrgb: wide.rgb: a JPEG cannot hold 65501 x 1 pixels \(at most 65500 a side\); choose png or tiff$'
expect_eq "65501 wide: no output" "$(ls wide.jpg 2>&1 >/dev/null | wc -l) $(leftovers)" "1 "
while read -r option value reason; do
  run_program "$lrgb" convert -q picture.rgb -o refused.jpg "$option" "$value"
  expect_eq "$option $value: exit status" "$run_status" 2
  expect_eq "$option $value: the reason, its only line" "$run_stderr" "lrgb: $option: $reason"
  expect_eq "$option $value: no output" "$(ls refused.jpg 2>/dev/null) $(leftovers)" " "
done <<'CASES'
--quality      0    value 0 not in range 1 to 100
--quality      101  value 101 not in range 1 to 100
--quality      high 'high' is not a number
--subsampling  411  411 not in {420,422,444}
CASES

checks_summary lrgb_jpeg
