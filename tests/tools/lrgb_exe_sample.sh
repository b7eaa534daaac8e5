#!/usr/bin/env bash
# lrgb.exe under Wine: the Windows build converts the sample to PNG, BMP and PPM with the same
# pixels ImageMagick reads from the raw file, writes every PNG layout of png_cases.sh as the
# Linux build does, and refuses a missing pair with exit 1.
# Usage: lrgb_exe_sample.sh LRGB_EXE SAMPLE.rgb
set -uo pipefail
lrgb=$1 sample=$2
source "$(dirname "$0")/png_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
read -r w h _ <"${sample%.rgb}.ipr"
for format in png bmp ppm; do
  check "sample to $format" wine "$lrgb" convert -q "$sample" -o "$work/out.$format"
  check "sample $format pixels" png_same_pixels "$work/out.$format" "$sample" "$w" "$h"
done
wine "$lrgb" info "$sample" | grep -q 'verdict: *ok'
check "info calls the sample ok" test $? -eq 0
wine "$lrgb" convert -q "$work/none.rgb" -d "$work" 2>/dev/null
check "a missing pair does not convert" test $? -eq 1
check "nothing left behind" test -z "$(ls "$work" | grep -v '^out\.')"
mkdir "$work/png" && png_cases "$work/png" wine "$lrgb" 2>/dev/null
echo "lrgb_exe_sample: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
