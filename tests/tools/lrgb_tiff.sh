#!/usr/bin/env bash
# lrgb's TIFFs: every layout and compression decoded by libtiff, ImageMagick and vips to the
# pair's pixels (tiff_cases.sh); the fields a reader relies on; the same bytes for any number of
# threads; the options and names; failed writes leaving nothing behind.
# Usage: lrgb_tiff.sh LRGB
set -uo pipefail
lrgb=$1
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/tiff_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir cases && tiff_cases cases "$lrgb"

# A picture of many strips, and one whose rows are cut into pieces.
/usr/bin/convert logo: -resize 2000x1500! -attenuate 0.1 +noise Uniform -depth 8 rgb:photo.rgb && echo '2000 1500' >photo.ipr
/usr/bin/convert logo: -resize 640x3! -write mpr:tile +delete -size 250000x3 tile:mpr:tile -depth 8 rgb:wide.rgb && echo '250000 3' >wide.ipr

field() {  # field TIFF NAME: the value tiffinfo gives the field
  tiffinfo "$1" 2>/dev/null | sed -n "s|^  $2: *||p" | head -1
}
while IFS='|' read -r compression scheme predictor; do
  [ -z "$compression" ] && continue
  "$lrgb" convert -q photo.rgb -o "photo-$compression.tif" --compression "$compression"
  expect_eq "$compression: Compression Scheme" "$(field "photo-$compression.tif" 'Compression Scheme')" "$scheme"
  expect_eq "$compression: Predictor" "$(field "photo-$compression.tif" Predictor)" "$predictor"
  expect_eq "$compression: 8-bit RGB in one plane" \
    "$(field "photo-$compression.tif" Bits/Sample), $(field "photo-$compression.tif" Samples/Pixel), $(field "photo-$compression.tif" 'Photometric Interpretation'), $(field "photo-$compression.tif" 'Planar Configuration')" \
    "8, 3, RGB color, single image plane"
  # 524288 bytes a strip over 6000 bytes a row.
  expect_eq "$compression: Rows/Strip" "$(field "photo-$compression.tif" Rows/Strip)" 87
  expect_match "$compression: a classic TIFF" "$(tiffdump "photo-$compression.tif" | head -2)" 'Version: 0x2a <ClassicTIFF>'
  for stem in photo wide; do
    for threads in 1 3 16; do
      "$lrgb" convert -q -j "$threads" "$stem.rgb" -o "$stem-j$threads.tif" --compression "$compression"
    done
    check "$stem, $compression: -j 1 and -j 3 write the same bytes" cmp "$stem-j1.tif" "$stem-j3.tif"
    check "$stem, $compression: -j 1 and -j 16 write the same bytes" cmp "$stem-j1.tif" "$stem-j16.tif"
  done
done <<'FIELDS'
deflate|AdobeDeflate|horizontal differencing 2 (0x2)
lzw|LZW|horizontal differencing 2 (0x2)
none|None|
FIELDS
check "deflate is the default" cmp photo-deflate.tif "$(cd "$work" && "$lrgb" convert -q photo.rgb -o default.tif && echo default.tif)"

# Names and options.
"$lrgb" convert -q photo.rgb --to tiff -d named
expect_eq "--to tiff writes NAME.tif" "$(ls named)" photo.tif
check "--to tif: the same file" cmp named/photo.tif photo-deflate.tif
check "an upper-case .TIFF is a TIFF" "$lrgb" convert -q photo.rgb -o upper.TIFF
check "an upper-case .TIFF: the same file" cmp upper.TIFF photo-deflate.tif
run_program "$lrgb" convert -q photo.rgb -o photo.png --to tif
expect_eq "--to tif against a .png output: usage" "$run_status" 2
expect_match "--to tif against a .png output: says so" "$run_stderr" "disagrees with the output's extension"
run_program "$lrgb" convert -q photo.rgb -o photo.tif --compression jpeg
expect_eq "an unknown --compression: usage" "$run_status" 2
expect_match "an unknown --compression: names the choices" "$run_stderr" 'deflate'
run_program "$lrgb" convert -q photo.rgb -o photo.jpx
expect_match "the extensions named" "$run_stderr" '\.tif( or |, |$)'

# Failed writes leave nothing behind: once in the strips, once in the directory written last
# (300008 bytes of header and strips fit in a limit of 293 KiB, the directory does not).
mkdir limited
head -c 300000 /dev/urandom >flat.rgb && echo '1000 100' >flat.ipr
while IFS='|' read -r what blocks args; do
  [ -z "$what" ] && continue
  # shellcheck disable=SC2086
  (ulimit -f "$blocks"; "$lrgb" convert -q $args -o limited/out.tif) 2>err.txt
  expect_eq "a full disk in $what fails the conversion" $? 1
  expect_grep "a full disk in $what is reported" -q 'cannot write limited/out.tif: File too large' err.txt
  expect_eq "a full disk in $what leaves no file" "$(ls -A limited)" ""
done <<'LIMITS'
the strips|64|photo.rgb
the directory|293|--compression none flat.rgb
LIMITS
check "with room, the same picture converts" "$lrgb" convert -q --compression none flat.rgb -o limited/out.tif
size=$(stat -c %s limited/out.tif)
expect_eq "the limit of 293 KiB falls in the directory" "$((size > 293 * 1024)) $((300008 <= 293 * 1024))" "1 1"

checks_summary lrgb_tiff
