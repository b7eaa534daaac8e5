#!/usr/bin/env bash
# The stand-in host decodes the shipped sample through L_RGB.dll under Wine; ImageMagick, an
# independent decoder, must read the same pixels back from its BMP as are in the pixel file.
# A pair that cannot be read must leave no output behind.
# Usage: host_standin_sample.sh HOST_STANDIN_EXE SAMPLE.rgb
set -euo pipefail
standin=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wine "$standin" "$sample" "$work/sample.bmp" >"$work/log"
grep -q 'Tulvo用のRGB読み込みDLL by dolvent' "$work/log" || { cat "$work/log"; echo "description not shown"; exit 1; }
/usr/bin/convert "$work/sample.bmp" -depth 8 rgb:"$work/back.rgb"
cmp "$work/back.rgb" "$sample" || { echo "BMP pixels differ from the pixel file"; exit 1; }

printf 'not numbers' >"$work/bad.ipr"
: >"$work/bad.rgb"
if wine "$standin" "$work/bad.rgb" "$work/bad.bmp" 2>"$work/err"; then
  echo "a malformed header was accepted"; exit 1
fi
[ "$(wc -l <"$work/err")" -eq 1 ] || { echo "expected one line of error:"; cat "$work/err"; exit 1; }
if ls "$work" | grep -q '^bad\.bmp'; then echo "a failed decode left output behind"; exit 1; fi
echo "sample decoded through the DLL matches ImageMagick's reading of the pixel file"
