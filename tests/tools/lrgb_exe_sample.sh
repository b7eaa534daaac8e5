#!/usr/bin/env bash
# lrgb.exe under Wine: the Windows build converts the sample to BMP and PPM with the same
# pixels ImageMagick reads from the raw file, and refuses a missing pair with exit 1.
# Usage: lrgb_exe_sample.sh LRGB_EXE SAMPLE.rgb
set -euo pipefail
lrgb=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r w h _ <"${sample%.rgb}.ipr"
for format in bmp ppm; do
  wine "$lrgb" convert -q "$sample" -o "$work/out.$format"
  /usr/bin/compare -metric AE "$work/out.$format" -size "${w}x$h" -depth 8 "rgb:$sample" null: 2>/dev/null ||
    { echo "lrgb.exe: $format pixels differ"; exit 1; }
done
wine "$lrgb" info "$sample" | grep -q 'verdict: *ok' || { echo "lrgb.exe info: sample not ok"; exit 1; }
if wine "$lrgb" convert -q "$work/none.rgb" -d "$work" 2>/dev/null; then echo "lrgb.exe: a missing pair converted"; exit 1; fi
[ -z "$(ls "$work" | grep -v '^out\.')" ] || { echo "lrgb.exe left files behind"; exit 1; }
echo "lrgb.exe converts the sample exactly"
