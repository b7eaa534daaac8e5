#!/usr/bin/env bash
# lrgb.exe under Wine: the Windows build converts the sample to PNG, BMP and PPM with the same
# pixels ImageMagick reads from the raw file, writes every PNG layout of png_cases.sh as the
# Linux build does, also with more threads asked for than it can start, and refuses a missing
# pair with exit 1.
# Usage: lrgb_exe_sample.sh LRGB_EXE SAMPLE.rgb
set -uo pipefail
lrgb=$1 sample=$2
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/png_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lrgb_exe() {  # lrgb_exe ARGS...: lrgb.exe under Wine, its status; what it printed, Wine's own lines dropped
  run_program "$lrgb" "$@"
  [ -z "$run_stdout" ] || printf '%s\n' "$run_stdout"
  [ -z "$run_stderr" ] || printf '%s\n' "$run_stderr" >&2
  return "$run_status"
}
read -r w h _ <"${sample%.rgb}.ipr"
for format in png bmp ppm; do
  check "sample to $format" lrgb_exe convert -q "$sample" -o "$work/out.$format"
  check "sample $format pixels" png_same_pixels "$work/out.$format" "$sample" "$w" "$h"
done
sample_is_ok() {  # lrgb.exe info exits 0 and calls the sample ok; prints what it said
  run_program "$lrgb" info "$sample"
  printf 'exit status %s\n%s\n' "$run_status" "$run_stdout"
  [ "$run_status" -eq 0 ] && grep -q 'verdict: *ok' <<<"$run_stdout"
}
check "info calls the sample ok" sample_is_ok
# More threads than a 32-bit process has room for beside a large image's pieces: the run goes
# on with those it gets. A 48 MB black pair (sparse, so it costs no disk).
printf '4000 4000 0 0\n' >"$work/black.ipr"
truncate -s $((4000 * 4000 * 3)) "$work/black.rgb"
check "a large pair to png with -j 1024" lrgb_exe convert -q -j 1024 "$work/black.rgb" -o "$work/out.black.png"
check "its pixels" png_same_pixels "$work/out.black.png" "$work/black.rgb" 4000 4000
rm -f "$work/black.ipr" "$work/black.rgb"
run_program "$lrgb" convert -q "$work/none.rgb" -d "$work"
expect_eq "a missing pair does not convert" "$run_status" 1
expect_eq "nothing left behind" "$(ls "$work" | grep -v '^out\.')" ""
mkdir "$work/png" && png_cases "$work/png" lrgb_exe 2>/dev/null
checks_summary lrgb_exe_sample
