#!/usr/bin/env bash
# The stand-in host decodes the shipped sample through L_RGB.dll under Wine; ImageMagick, an
# independent decoder, must read the same pixels back from its BMP as are in the pixel file.
# A pair that cannot be read must leave no output behind.
# Usage: host_standin_sample.sh HOST_STANDIN_EXE SAMPLE.rgb
set -uo pipefail
standin=$1 sample=$2
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_program "$standin" "$sample" "$work/sample.bmp"
expect_eq "the sample decodes" "exit status $run_status" "exit status 0"
expect_match "the description is shown" "$run_stdout" 'Tulvo用のRGB読み込みDLL by dolvent'
/usr/bin/convert "$work/sample.bmp" -depth 8 rgb:"$work/back.rgb"
check "the BMP's pixels are the pixel file's" cmp "$work/back.rgb" "$sample"

printf 'not numbers' >"$work/bad.ipr"
: >"$work/bad.rgb"
run_program "$standin" "$work/bad.rgb" "$work/bad.bmp"
expect_match "a malformed header is refused" "exit status $run_status" '^exit status [1-9]'
expect_lines "a malformed header gets one line of error" "$run_stderr" 1
expect_eq "a failed decode leaves no output behind" "$(ls "$work" | grep '^bad\.bmp')" ""
checks_summary host_standin_sample
