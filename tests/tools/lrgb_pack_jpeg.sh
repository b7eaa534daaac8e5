#!/usr/bin/env bash
# lrgb pack from JPEG, end to end: every kind that cjpeg and ImageMagick write, packed into pairs
# whose pixels must equal djpeg's decoding of the same file (the same library, at its default
# settings); CMYK checked against Pillow's decoding to inks, made RGB by the rule; the EXIF
# orientations 1 to 8 against djpeg's decoding turned by ImageMagick; cut and damaged files get
# one line, exit 1 and leave nothing.
# Usage: lrgb_pack_jpeg.sh LRGB
set -uo pipefail
lrgb_program=$(realpath "$1")  # the suite works in a folder of its own
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
lrgb() {  # lrgb ARGS...: as the program, its output kept as it is
  run_program "$lrgb_program" "$@"
  [ -z "$run_stdout" ] || printf '%s\n' "$run_stdout"
  [ -z "$run_stderr" ] || printf '%s\n' "$run_stderr" >&2
  return "$run_status"
}
# djpeg's decoding as raw 8-bit RGB (grey repeated), turned by ImageMagick's arguments if any.
djpeg_rgb() {  # djpeg_rgb JPEG OUT [IMAGEMAGICK_ARGS...]
  local jpeg=$1 out=$2
  shift 2
  djpeg -pnm "$jpeg" >"$out.pnm" && /usr/bin/convert "$out.pnm" "$@" -depth 8 "rgb:$out"
}
pair_is() {  # pair_is STEM EXPECTED_RGB WIDTH HEIGHT: the pair's header and pixels; says where not
  local header
  header=$(cat "$1.ipr")
  [ "$header" = "$3 $4 0 0" ] || { echo "header \"$header\", expected \"$3 $4 0 0\""; return 1; }
  cmp "$1.rgb" "$2"
}
jpeg_kind() {  # jpeg_kind JPEG: "progressive" or "baseline", the components and the sampling
  /usr/bin/identify -format '%[jpeg:sampling-factor] %[colorspace]' "$1"
  grep -q $'\xff\xc2' "$1" && echo ' progressive' || echo ' sequential'
}

# A picture with colour everywhere, odd sizes: rows and columns that end inside an MCU.
/usr/bin/convert rose: -resize 61x47! rose.ppm
/usr/bin/convert rose: -resize 1x1! dot.ppm
/usr/bin/convert rose: -resize 17x16! band.ppm
# A progressive script that scans one component at a time.
printf '0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n' >onebyone.scans
cases=(
  # name|sampling, colour space and kind of the file|maker and arguments
  "cjpeg420|2x2,1x1,1x1 sRGB sequential|cjpeg -quality 90 rose.ppm"
  "cjpeg422|2x1,1x1,1x1 sRGB sequential|cjpeg -quality 90 -sample 2x1 rose.ppm"
  "cjpeg444|1x1,1x1,1x1 sRGB sequential|cjpeg -quality 90 -sample 1x1 rose.ppm"
  "cjpeg440|1x2,1x1,1x1 sRGB sequential|cjpeg -quality 90 -sample 1x2 rose.ppm"
  "progressive|2x2,1x1,1x1 sRGB progressive|cjpeg -progressive rose.ppm"
  "grey|1x1 Gray sequential|cjpeg -grayscale rose.ppm"
  "greyprog|1x1 Gray progressive|cjpeg -grayscale -progressive rose.ppm"
  "restartrows|2x2,1x1,1x1 sRGB sequential|cjpeg -restart 1 rose.ppm"
  "restartmcus|1x1,1x1,1x1 sRGB sequential|cjpeg -restart 3B -sample 1x1 rose.ppm"
  "optimized|2x2,1x1,1x1 sRGB sequential|cjpeg -optimize -quality 50 rose.ppm"
  "arithmetic|2x2,1x1,1x1 sRGB sequential|cjpeg -arithmetic rose.ppm"
  "rgb|1x1,1x1,1x1 sRGB sequential|cjpeg -rgb rose.ppm"
  "dot|2x2,1x1,1x1 sRGB sequential|cjpeg dot.ppm"
  "band|2x2,1x1,1x1 sRGB sequential|cjpeg band.ppm"
  "magick|2x2,1x1,1x1 sRGB sequential|convert rose.ppm -quality 92 -sampling-factor 4:2:0 jpg:-"
  "magickprog|1x1,1x1,1x1 sRGB progressive|convert rose.ppm -quality 80 -sampling-factor 4:4:4 -interlace JPEG jpg:-"
  "magickgrey|1x1 Gray sequential|convert rose.ppm -colorspace gray jpg:-"
  "onebyone|2x2,1x1,1x1 sRGB progressive|cjpeg -scans onebyone.scans rose.ppm"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name kind command <<<"$entry"
  read -r maker args <<<"$command"
  [ "$maker" = convert ] && maker=/usr/bin/convert
  # shellcheck disable=SC2086  # the arguments are words by design
  "$maker" $args >"$name.jpg" 2>/dev/null
  expect_eq "the $name case is a JPEG of kind $kind" "$(jpeg_kind "$name.jpg")" "$kind"
  djpeg_rgb "$name.jpg" "$name.expected"
  size=$(/usr/bin/identify -format '%w %h' "$name.jpg")
  check "$name packs" lrgb pack -q "$name.jpg"
  check "$name pixels are djpeg's" pair_is "$name" "$name.expected" $size
done

# CMYK: ImageMagick writes Adobe's form (an APP14 marker, 255 minus each ink, here as YCCK);
# without the marker the same samples are the inks themselves. Pillow reads every CMYK JPEG as
# Adobe's, giving 255 minus each sample; each channel is (255 - ink) over (255 - black), rounded
# to the nearest.
/usr/bin/convert rose.ppm -colorspace CMYK cmyk-adobe.jpg
/usr/bin/python3 - cmyk-adobe.jpg cmyk-plain.jpg <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xff\xee")
length = struct.unpack(">H", data[at + 2:at + 4])[0]
open(sys.argv[2], "wb").write(data[:at] + data[at + 2 + length:])
EOF
cmyk_expected() {  # cmyk_expected JPEG OUT: the inks made RGB; says the kind of the file
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
from PIL import Image
image = Image.open(sys.argv[1])
adobe = "adobe" in image.info
print(image.mode, "adobe" if adobe else "plain")
samples = image.tobytes()
inks = samples if adobe else bytes(255 - v for v in samples)
rgb = bytearray()
for p in range(0, len(inks), 4):
    white = 255 - inks[p + 3]
    rgb += bytes((2 * (255 - inks[p + c]) * white + 255) // 510 for c in range(3))
open(sys.argv[2], "wb").write(rgb)
EOF
}
for name in cmyk-adobe cmyk-plain; do
  expect_eq "$name is what it says" "$(cmyk_expected "$name.jpg" "$name.expected")" "CMYK ${name#cmyk-}"
  check "$name packs" lrgb pack -q "$name.jpg"
  check "$name pixels are the inks by the rule" pair_is "$name" "$name.expected" 61 47
done

# EXIF orientations, in either byte order of the EXIF block, on baseline and progressive files:
# the pair is djpeg's decoding turned as ImageMagick turns it; --no-orient keeps the stored rows.
turns=("" "" -flop "-rotate 180" -flip -transpose "-rotate 90" -transverse "-rotate 270")
for n in 1 2 3 4 5 6 7 8; do
  for base in cjpeg420 progressive; do
    order=MM
    [ "$base" = progressive ] && order=II
    name=$base-orient$n
    cp "$base.jpg" "$name.jpg"
    exiftool -q -overwrite_original -n -ExifByteOrder=$order -Orientation=$n "$name.jpg"
    expect_eq "$name has orientation $n, $order" "$(exiftool -s3 -n -Orientation -ExifByteOrder "$name.jpg" | xargs)" "$n $order"
    # shellcheck disable=SC2086
    djpeg_rgb "$name.jpg" "$name.expected" ${turns[$n]}
    size="61 47"
    [ "$n" -ge 5 ] && size="47 61"
    check "$name packs" lrgb pack -q "$name.jpg"
    # shellcheck disable=SC2086
    check "$name pixels are upright" pair_is "$name" "$name.expected" $size
  done
done
check "--no-orient packs" lrgb pack -q --no-orient cjpeg420-orient6.jpg -o stored.rgb
check "--no-orient keeps the stored order" pair_is stored cjpeg420.expected 61 47

# Bad files: one line naming the file and the reason, exit 1, nothing left behind.
mkdir bad
length=$(stat -c %s cjpeg420.jpg)
head -c $((length / 2)) cjpeg420.jpg >bad/half.jpg
head -c $((length - 2)) cjpeg420.jpg >bad/noend.jpg
head -c $(($(stat -c %s progressive.jpg) * 2 / 3)) progressive.jpg >bad/halfprog.jpg
head -c 3 cjpeg420.jpg >bad/three.jpg
# An end-of-image marker inside the image data; the frame's component count made 2.
/usr/bin/python3 - cjpeg420.jpg <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
sos = data.find(b"\xff\xda")
start = sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]
middle = (start + len(data)) // 2
open("bad/marker.jpg", "wb").write(data[:middle] + b"\xff\xd9" + data[middle:])
sof = data.find(b"\xff\xc0")
open("bad/components.jpg", "wb").write(data[:sof + 9] + b"\x02" + data[sof + 10:])
# 65500 x 65500 in a file of a few hundred bytes, baseline and progressive.
open("bad/bomb.jpg", "wb").write(data[:sof + 5] + struct.pack(">HH", 65500, 65500) + data[sof + 9:])
data = open("progressive.jpg", "rb").read()
sof = data.find(b"\xff\xc2")
open("bad/progbomb.jpg", "wb").write(data[:sof + 5] + struct.pack(">HH", 65500, 65500) + data[sof + 9:])
# A progressive JPEG scanning one component at a time, cut after its first scan with the end
# marker put back: two components never scanned, which libjpeg would leave grey.
data = open("onebyone.jpg", "rb").read()
scans = [i for i in range(len(data) - 1) if data[i:i + 2] == b"\xff\xda"]
open("bad/scans.jpg", "wb").write(data[:scans[1]] + b"\xff\xd9")
EOF
bad_cases=(
  "half.jpg:the file ends early"
  "noend.jpg:the file ends early"
  "halfprog.jpg:the file ends early"
  "three.jpg:the file ends early"
  "marker.jpg:damaged or unsupported JPEG data: Corrupt JPEG data: premature end of data segment"
  "components.jpg:damaged or unsupported JPEG data: Bogus marker length"
  "scans.jpg:the file ends early: its scans end before every component has one"
  "bomb.jpg:12.9 GB from $(awk -v n="$(stat -c %s bad/bomb.jpg)" 'BEGIN { printf "%.1f KB", n / 1000 }') of input is over 1000 times its size; --allow-large makes it anyway"
)
for entry in "${bad_cases[@]}"; do
  name=${entry%%:*} reason=${entry#*:}
  lrgb pack -q "bad/$name" 2>err.txt
  expect_eq "$name fails with exit 1" $? 1
  expect_eq "$name gets its reason first" "$(head -1 err.txt)" "lrgb: bad/$name: $reason"
  expect_lines "$name gets one line, its total" "$(cat err.txt)" 1
  check "$name leaves no pair" test ! -e "bad/${name%.*}.rgb" -a ! -e "bad/${name%.*}.ipr"
done
# Allowed to be large: the baseline one's data runs out at once; the progressive one would be
# held whole, beyond any budget.
lrgb pack -q --allow-large bad/bomb.jpg 2>err.txt
expect_eq "a large baseline JPEG, allowed, fails with exit 1" $? 1
expect_eq "a large baseline JPEG, allowed, runs out of data" "$(head -1 err.txt)" \
  "lrgb: bad/bomb.jpg: damaged or unsupported JPEG data: Corrupt JPEG data: premature end of data segment"
lrgb pack -q --allow-large bad/progbomb.jpg 2>err.txt
expect_eq "a large progressive JPEG, allowed, fails with exit 1" $? 1
expect_match "a large progressive JPEG is refused its memory" "$(head -1 err.txt)" \
  '^lrgb: bad/progbomb.jpg: a progressive JPEG is held whole while read: it needs 12.9 GB of memory, more than the [0-9.]+ [MG]B a run may use$'
check "neither leaves a pair" test ! -e bad/bomb.rgb -a ! -e bad/progbomb.rgb -a ! -e bad/bomb.ipr -a ! -e bad/progbomb.ipr
expect_eq "no temporary files anywhere" "$(find . -name '*.part' -o -name '.*.part')" ""

checks_summary lrgb_pack_jpeg
