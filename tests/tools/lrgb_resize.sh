#!/usr/bin/env bash
# convert --resize and --fit, and thumbnail, from the command line: the sizes made (rounded as
# vips rounds, never enlarged by --fit), every format taking the resized rows, the same bytes for
# any -j, a size that changes nothing giving the plain conversion's bytes, pixels close to
# ImageMagick's Lanczos, and each refusal in one line with nothing left behind.
# Usage: lrgb_resize.sh LRGB   (lrgb, or lrgb.exe under Wine)
set -uo pipefail
lrgb=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

make_pair() {  # make_pair STEM IMAGEMAGICK_INPUT...
  local stem=$1
  shift
  /usr/bin/convert "$@" -depth 8 "rgb:$stem.rgb"
  /usr/bin/convert "$@" -format '%w %h 0 0\n' info: >"$stem.ipr"
}
size_of() { /usr/bin/identify -format '%wx%h' "$1" 2>/dev/null; }
lrgb_ok() {  # lrgb_ok ARGS...: runs lrgb, shows its stderr when it fails
  run_program "$lrgb" "$@"
  [ "$run_status" -eq 0 ] || { echo "$run_stderr"; return 1; }
}
make_pair photo rose: -resize '700x460!'
make_pair wide -size 65535x1 gradient:red-blue
make_pair tall -size 1x999 gradient:white-black
make_pair big -size 2000x1000 plasma:fractal -seed 3

# The size of each output: --resize exactly, larger too; --fit inside its box, never larger.
while IFS='|' read -r name input args expected; do
  rm -f out.png
  check "$name: converts" lrgb_ok convert "$input.rgb" $args -o out.png  # ARGS split on purpose
  expect_eq "$name: its size" "$(size_of out.png)" "$expected"
done <<'CASES'
--resize smaller, odd factors|photo|--resize 333x211|333x211
--resize larger|photo|--resize 1401x919|1401x919
--resize to one pixel|photo|--resize 1x1|1x1
--resize one pixel wide|photo|--resize 1x460|1x460
--fit N, rounded as vips rounds|photo|--fit 100|100x66
--fit WxH|photo|--fit 350x100|152x100
--fit a box it is already inside|photo|--fit 1000|700x460
--fit a 65535 x 1 row|wide|--fit 100|100x1
--fit a 1 x 999 column|tall|--fit 10|1x10
--fit in linear light|photo|--fit 100 --linear|100x66
CASES

# Every format takes the resized rows: its size, and the lossless ones the PPM's pixels.
lrgb_ok convert photo.rgb --resize 97x61 -o ref.ppm
for format in png bmp jpg tif; do
  check "--resize to $format" lrgb_ok convert photo.rgb --resize 97x61 -o "out.$format" --overwrite
  expect_eq "--resize to $format: its size" "$(size_of "out.$format")" 97x61
done
for format in png bmp tif; do
  expect_eq "--resize to $format: the PPM's pixels" \
    "$(/usr/bin/compare -metric AE "out.$format" ref.ppm null: 2>&1)" 0
done

# The same bytes for any -j, in every format; no change of size, the plain conversion's bytes.
for format in png bmp ppm jpg tif; do
  lrgb_ok convert big.rgb --fit 300 -j 1 -o "one.$format" --overwrite
  lrgb_ok convert big.rgb --fit 300 -j 15 -o "many.$format" --overwrite
  check "--fit 300 to $format: -j 1 and -j 15 the same bytes" cmp "one.$format" "many.$format"
done
lrgb_ok convert photo.rgb -o plain.png
for args in "--resize 700x460" "--fit 700" "--fit 5000x460" "--resize 700x460 --linear"; do
  lrgb_ok convert photo.rgb $args -o same.png --overwrite
  check "$args: the plain conversion's bytes" cmp plain.png same.png
done

# Close to ImageMagick's Lanczos on a picture with some detail, shrunk and enlarged.
for size in 613x307 2711x1355; do
  lrgb_ok convert big.rgb --resize "$size" -o ours.ppm --overwrite
  /usr/bin/convert -size 2000x1000 -depth 8 rgb:big.rgb -filter Lanczos -resize "$size!" magick.ppm
  psnr=$(/usr/bin/compare -metric PSNR ours.ppm magick.ppm null: 2>&1)
  expect_match "--resize $size: PSNR against ImageMagick's Lanczos ($psnr dB) over 35 dB" \
    "$(awk -v p="$psnr" 'BEGIN { print (p == "inf" || p + 0 > 35) ? "yes" : "no" }')" '^yes$'
done

# Usage refused in one line naming the accepted form, and nothing made.
while IFS='|' read -r name args said; do
  run_program "$lrgb" $args  # word splitting wanted: ARGS is a list
  expect_eq "$name: exit status" "$run_status" 2
  expect_match "$name: what it says" "$(head -1 <<<"$run_stderr")" "$said"
  expect_eq "$name: nothing made" "$(ls refused.* 2>/dev/null)" ""
done <<'CASES'
a zero side|convert photo.rgb --resize 0x5 -o refused.png|^lrgb: --resize: '0x5' is not a size: give WIDTHxHEIGHT \(such as 800x600\), each side 1 to 715827882$
a negative side|convert photo.rgb --resize 10x-5 -o refused.png|^lrgb: --resize: '10x-5' is not a size: give WIDTHxHEIGHT
one number for an exact size|convert photo.rgb --resize 800 -o refused.png|^lrgb: --resize: '800' is not a size: give WIDTHxHEIGHT
not a size|convert photo.rgb --resize 12xx4 -o refused.png|^lrgb: --resize: '12xx4' is not a size
a negative box|convert photo.rgb --fit -3 -o refused.png|^lrgb: --fit: '-3' is not a size: give N or WIDTHxHEIGHT \(such as 800 or 800x600\)
a size too large to be one|convert photo.rgb --fit 99999999999 -o refused.png|^lrgb: --fit: '99999999999' is not a size
both --resize and --fit|convert photo.rgb --fit 100 --resize 10x10 -o refused.png|excludes
--linear alone|convert photo.rgb --linear -o refused.png|^lrgb: --linear is how a resize works: give --resize or --fit with it$
a thumbnail size of none of the four|thumbnail photo.rgb refused.png -s 300|^lrgb: --size: 300 not in \{128,256,512,1024\}$
a thumbnail that is not a PNG|thumbnail photo.rgb refused.jpg|^lrgb: refused.jpg: a thumbnail is a PNG: name it \.png$
CASES

# Outputs refused as the size guard refuses them, or as their format cannot hold them: a clear
# line, a failed status, and no output, partial or whole.
head -c 300 photo.rgb >tiny.rgb && echo '10 10' >tiny.ipr
run_program "$lrgb" convert tiny.rgb --resize 30000x30000 -o huge.png
expect_eq "a resize far beyond its pair: exit status" "$run_status" 1
expect_match "a resize far beyond its pair: why" "$run_stderr" \
  '^lrgb: tiny\.rgb: resized to 30000 x 30000, 2\.7 GB from 300 bytes of input is over 1000 times its size; --allow-large makes it anyway$'
run_program "$lrgb" convert photo.rgb --resize 70000x10 -o wider.jpg
expect_eq "a JPEG wider than JPEG holds: exit status" "$run_status" 1
# libjpeg's limit is checked before any work; Windows' encoder fails on its own.
expect_match "a JPEG wider than JPEG holds: why" "$run_stderr" \
  '^lrgb: photo\.rgb: (a JPEG cannot hold 70000 x 10 pixels|the encoder fails)'
expect_eq "no output, partial or whole" "$(ls -a | grep -E 'huge|wider' || true)" ""

# Thumbnails: the longest side one of the four sizes, never enlarged, written as convert writes.
for size in 128 256 512 1024; do
  rm -f thumb.png
  check "thumbnail -s $size" lrgb_ok thumbnail big.rgb thumb.png -s "$size"
  expect_eq "thumbnail -s $size: its size" "$(size_of thumb.png)" "${size}x$((size / 2))"
done
rm -f thumb.png
lrgb_ok thumbnail photo.rgb thumb.png
expect_eq "thumbnail: 256 by default" "$(size_of thumb.png)" 256x168
expect_eq "thumbnail: nothing said when all went well" "$run_stdout$run_stderr" ""
lrgb_ok thumbnail photo.rgb small.png -s 1024
expect_eq "thumbnail of a smaller pair: its own size" "$(size_of small.png)" 700x460
check "thumbnail of a smaller pair: the plain conversion" cmp small.png plain.png
run_program "$lrgb" thumbnail photo.rgb thumb.png -s 128
expect_eq "thumbnail over a file that exists: exit status" "$run_status" 1
expect_eq "thumbnail over a file that exists: left as it was" "$(size_of thumb.png)" 256x168
check "thumbnail --overwrite" lrgb_ok thumbnail photo.rgb thumb.png -s 128 --overwrite
expect_eq "thumbnail --overwrite: replaced" "$(size_of thumb.png)" 128x84
if [[ $lrgb != *.exe ]]; then  # run_program keeps standard output as text
  "$lrgb" thumbnail photo.rgb - -s 128 | cmp - thumb.png
  expect_eq "thumbnail to standard output: the same PNG" "$?" 0
fi

# --in-place, as a file manager's thumbnailer runs it: into the file it made, the same file
# afterwards, whatever its name (Caja's has none); a failure leaves it empty; a file that is not
# there yet (PCManFM's) is made whole.
case "$lrgb" in
  *.exe) ;;  # for Linux desktops only
  *)
    : >owned.png
    before=$(stat -c %i owned.png)
    lrgb_ok thumbnail --in-place photo.rgb owned.png -s 128
    expect_eq "--in-place: the same file, now the thumbnail" "$(stat -c %i owned.png) $(size_of owned.png)" "$before 128x84"
    printf '40 40\n' >nopixels.ipr
    run_program "$lrgb" thumbnail --in-place nopixels.ipr owned.png
    expect_eq "--in-place, a pair that fails: status, and the file left empty" "$run_status $(stat -c %s owned.png)" "1 0"
    : >.mate_desktop_thumbnail.A1B2C3
    before=$(stat -c %i .mate_desktop_thumbnail.A1B2C3)
    lrgb_ok thumbnail --in-place photo.rgb .mate_desktop_thumbnail.A1B2C3 -s 128
    expect_eq "--in-place, a file not named .png: the same file, now the thumbnail" \
      "$(stat -c %i .mate_desktop_thumbnail.A1B2C3) $(size_of .mate_desktop_thumbnail.A1B2C3)" "$before 128x84"
    lrgb_ok thumbnail --in-place photo.rgb absent.png -s 128
    expect_eq "--in-place, no such file: made" "$(size_of absent.png)" 128x84
    run_program "$lrgb" thumbnail --in-place photo.rgb absent.dat
    expect_eq "--in-place, no such file and not named .png: status, and none made" \
      "$run_status $(ls absent.dat 2>/dev/null)" "2 "
    expect_match "--in-place, no such file and not named .png: why" "$run_stderr" '^lrgb: absent\.dat: a thumbnail is a PNG: name it \.png$'
    ln -s nowhere dangling.png
    run_program "$lrgb" thumbnail --in-place photo.rgb dangling.png
    expect_eq "--in-place, a link to nothing: status, and nothing made" "$run_status $(ls nowhere 2>/dev/null)" "1 "
    expect_match "--in-place, a link to nothing: why" "$run_stderr" '^lrgb: dangling\.png: --in-place writes into a file that exists: No such file or directory$'
    ;;
esac

checks_summary lrgb_resize
