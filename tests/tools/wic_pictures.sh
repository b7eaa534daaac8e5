#!/usr/bin/env bash
# lrgb.exe's JPEG, TIFF and GIF through the Windows Imaging Component, under Wine (the PNG kinds
# are lrgb_pack.sh's). Pictures of every kind Wine decodes, made by libjpeg-turbo's cjpeg,
# libtiff's tiffcp and ImageMagick, are packed and compared with an independent decode flattened
# onto black: exactly for the lossless kinds, and for JPEG against djpeg's decode of the same
# file, within the bounds below. EXIF orientations turn the stored pair upright (when the build
# has them). Pairs converted to JPEG and TIFF are decoded by the Linux tools: TIFF gives the
# pair's pixels exactly, JPEG is a baseline JPEG close to them. Cut and damaged pictures get one
# line, exit 1 and leave nothing, the encoder's scratch file included.
# Usage: wic_pictures.sh LRGB_EXE
set -uo pipefail
lrgb_program=$(realpath "$1")  # the suite works in a folder of its own
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
lrgb() {  # lrgb ARGS...: lrgb.exe under Wine, its status; what it printed, Wine's own lines dropped
  run_program "$lrgb_program" "$@"
  [ -z "$run_stdout" ] || printf '%s\n' "$run_stdout"
  [ -z "$run_stderr" ] || printf '%s\n' "$run_stderr" >&2
  return "$run_status"
}
# What ImageMagick decodes from a picture's first image, at 16 bits, made 8-bit RGB over black
# by pack's rule: the nearest 8-bit value to colour times alpha (ImageMagick's own -depth 8
# truncates, and so differs by one here and there).
flattened() {  # flattened PICTURE RAW_OUT
  /usr/bin/convert "$1[0]" -depth 16 -endian LSB rgba:- | /usr/bin/python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
v = struct.unpack("<%dH" % (len(data) // 2), data)
full = 65535 * 257
sys.stdout.buffer.write(bytes((2 * v[p + c] * v[p + 3] + full) // (2 * full) for p in range(0, len(v), 4) for c in range(3)))' >"$2"
}
djpeg_raw() { djpeg -pnm "$1" | /usr/bin/convert - -depth 8 "rgb:$2"; }  # djpeg_raw JPEG RAW_OUT
# Says how two raw files differ and fails past the bound: "exact", "most:N" (no sample further
# than N) or "psnr:N" (at least N dB).
same_within() {  # same_within BOUND SEEN EXPECTED
  /usr/bin/python3 - "$@" <<'EOF'
import math, sys
bound, seen, expected = sys.argv[1], open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
if len(seen) != len(expected):
    sys.exit("%d bytes, %d expected" % (len(seen), len(expected)))
diffs = [abs(a - b) for a, b in zip(seen, expected)]
most, mse = max(diffs), sum(d * d for d in diffs) / len(diffs)
psnr = math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)
kind, _, limit = bound.partition(":")
ok = most == 0 if kind == "exact" else most <= int(limit) if kind == "most" else psnr >= float(limit)
print("largest difference %d, %d samples differ, PSNR %.1f dB; bound %s" % (most, sum(1 for d in diffs if d), psnr, bound))
sys.exit(0 if ok else 1)
EOF
}
pair_size_is() {  # pair_size_is STEM PICTURE: the header holds the picture's first image's size
  local header size
  header=$(cat "$1.ipr") size=$(/usr/bin/identify -format '%w %h 0 0' "$2[0]")
  [ "$header" = "$size" ] || { echo "header \"$header\", picture \"$size\""; return 1; }
}
leftovers() { find "$@" -name '*.part' -o -name '.*.part' -o -name 'lrg*.tmp'; }
temp_folder=$(dirname "$checks_wine_run")/../build/wine-prefix/drive_c
scratch_before=$(leftovers "$temp_folder" 2>/dev/null | wc -l)

# Colour everywhere and odd sizes: no MCU, strip or tile is whole at the edges.
/usr/bin/convert rose: -resize 61x47! src.ppm
/usr/bin/convert rose: -resize 1x1! one.ppm
alpha=(-alpha set -channel A -fx 'i/(w-1)' +channel)
# WIC's palettes hold 8-bit colours, which Wine takes from a TIFF's 16-bit colour map by its top
# byte: one step from pack's rounding at most. Measured: Wine's libjpeg decodes grey and 4:4:4 as djpeg does, to one step; subsampled chroma
# it upsamples otherwise (36.6 dB against djpeg's on the 4:2:0 case, both 28.7-28.9 dB from the
# source), and its CMYK differs by up to 19 steps (37.6 dB).
cases=(
  # name        bound     how it is made
  "jpeg420      psnr:34   cjpeg -quality 90 src.ppm"
  "jpeg422      psnr:34   cjpeg -quality 90 -sample 2x1 src.ppm"
  "jpeg444      most:1    cjpeg -quality 90 -sample 1x1 src.ppm"
  "jpegprog     psnr:34   cjpeg -progressive src.ppm"
  "jpegrestart  psnr:34   cjpeg -restart 1 src.ppm"
  "jpeggrey     most:1    cjpeg -grayscale src.ppm"
  "jpegone      most:1    cjpeg -sample 1x1 one.ppm"
  # Adobe's inverted CMYK (its YCCK transform), as ImageMagick writes it.
  "jpegcmyk     psnr:34   /usr/bin/convert src.ppm -colorspace CMYK jpg:-"
  "tiffnone     exact     /usr/bin/convert src.ppm -compress none tif:-"
  "tifflzw      exact     /usr/bin/convert src.ppm -compress lzw tif:-"
  "tiffzip      exact     /usr/bin/convert src.ppm -compress zip tif:-"
  "tiffpackbits exact     /usr/bin/convert src.ppm -compress rle tif:-"
  "tifflzwpred  exact     tiffcp -c lzw:2 tiffnone.tif /dev/stdout"
  "tiffzippred  exact     tiffcp -c zip:2 tiffnone.tif /dev/stdout"
  "tifftiled    exact     tiffcp -t -w 16 -l 16 tiffnone.tif /dev/stdout"
  "tiffrows1    exact     tiffcp -r 1 tiffnone.tif /dev/stdout"
  "tiff16       exact     /usr/bin/convert src.ppm -depth 16 tif:-"
  "tiffgrey8    exact     /usr/bin/convert src.ppm -colorspace gray tif:-"
  "tiffgrey16   exact     /usr/bin/convert src.ppm -colorspace gray -depth 16 tif:-"
  "tiffbilevel  exact     /usr/bin/convert src.ppm -colorspace gray -threshold 50% -type bilevel tif:-"
  "tiffpalette  most:1    /usr/bin/convert src.ppm +dither -colors 40 -type palette tif:-"
  "tiffrgba     exact     /usr/bin/convert src.ppm ${alpha[*]} tif:-"
  "tiffrgba16   exact     /usr/bin/convert src.ppm ${alpha[*]} -depth 16 tif:-"
  "tiffcmyk     exact     /usr/bin/convert src.ppm -colorspace CMYK tif:-"
  "gifpalette   exact     /usr/bin/convert src.ppm +dither -colors 60 gif:-"
  "giftrans     exact     /usr/bin/convert src.ppm +dither -colors 60 -alpha set -channel A -fx i>w/2?1:0 +channel gif:-"
)
for entry in "${cases[@]}"; do
  read -r name bound maker <<<"$entry"
  case "$name" in jpeg*) file=$name.jpg ;; tiff*) file=$name.tif ;; *) file=$name.gif ;; esac
  # shellcheck disable=SC2086  # the maker's words
  $maker >"$file" 2>/dev/null
  case "$name" in jpegcmyk) expect_match "the $name case is Adobe's CMYK" "$(/usr/bin/identify -format %r "$file"; grep -c Adobe "$file")" 'CMYK.*1$' ;; esac
  case "$name" in jpeg*) djpeg_raw "$file" "$name.expected" ;; *) flattened "$file" "$name.expected" ;; esac
  check "$name packs" lrgb pack -q "$file"
  check "$name size" pair_size_is "$name" "$file"
  check "$name pixels" same_within "$bound" "$name.rgb" "$name.expected"
done
expect_match "the predictor cases have the predictor" "$(tiffinfo tifflzwpred.tif tiffzippred.tif 2>/dev/null | grep -c 'Predictor: horizontal')" '^2$'
expect_match "the tiled case is tiled" "$(tiffinfo tifftiled.tif 2>/dev/null)" 'Tile Width: 16'
expect_match "the progressive case is progressive" "$(/usr/bin/identify -verbose jpegprog.jpg | grep -i interlace)" 'JPEG'

# A GIF of two frames, a TIFF of two pages: the first, said so.
/usr/bin/convert src.ppm \( src.ppm -negate \) two.gif
/usr/bin/convert src.ppm \( src.ppm -negate \) two.tif
for file in two.gif two.tif; do
  lrgb pack -q "$file" -o "${file%.*}-${file#*.}.rgb" 2>err.txt
  expect_eq "$file packs" $? 0
  expect_grep "$file says it has the first image" -qx "lrgb: warning: $file: the file holds 2 images; the pair has the first" err.txt
  flattened "$file" first.expected
  check "$file gives the first image" same_within exact "${file%.*}-${file#*.}.rgb" first.expected
done

# EXIF orientations: the pair is the stored one (--no-orient) turned as ImageMagick turns it.
if lrgb pack --help 2>/dev/null | grep -q -- --no-orient; then
  turns=("" "" -flop "-rotate 180" -flip -transpose "-rotate 90" -transverse "-rotate 270")
  cjpeg -quality 90 -sample 1x1 src.ppm >stored.jpg
  check "the stored order" lrgb pack -q --no-orient stored.jpg
  for orientation in 1 2 3 4 5 6 7 8; do
    cp stored.jpg "turned$orientation.jpg"
    exiftool -q -overwrite_original "-Orientation#=$orientation" "turned$orientation.jpg"
    # shellcheck disable=SC2086
    /usr/bin/convert -size 61x47 -depth 8 rgb:stored.rgb ${turns[$orientation]} "rgb:turned$orientation.expected"
    check "orientation $orientation packs" lrgb pack -q "turned$orientation.jpg"
    check "orientation $orientation turns" same_within exact "turned$orientation.rgb" "turned$orientation.expected"
  done
  check "--no-orient keeps the stored order" lrgb pack -q --no-orient turned6.jpg -o kept6.rgb
  check "--no-orient's pixels" same_within exact kept6.rgb stored.rgb
fi

# Pairs to JPEG and TIFF: odd sizes, a row of one pixel, a short pixel file (zeros after it).
# Wine's encoders keep their own settings whatever lrgb.exe asks (quality 75, 4:2:0, TIFF
# uncompressed), so the options are only checked to be taken, and a JPEG must come as close to
# the pair as libjpeg-turbo's at those settings (within 0.5 dB; on Windows, which honours the
# quality asked, it comes closer).
psnr_of() {  # psnr_of RAW EXPECTED: the PSNR in dB, 99 for equal files
  /usr/bin/python3 -c 'import math, sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
print("%.2f" % (99 if mse == 0 else 10 * math.log10(255 * 255 / mse)))' "$1" "$2"
}
/usr/bin/convert rose: -resize 70x46! -depth 8 rgb:rose.rgb && echo '70 46' >rose.ipr
/usr/bin/convert rose: -resize 1x1! -depth 8 rgb:dot.rgb && echo '1 1' >dot.ipr
/usr/bin/convert rose: -resize 333x1! -depth 8 rgb:line.rgb && echo '333 1' >line.ipr
head -c $((70 * 20 * 3)) rose.rgb >short.rgb && echo '70 46' >short.ipr
cp rose.rgb short.expected && truncate -s $((70 * 20 * 3)) short.expected && truncate -s $((70 * 46 * 3)) short.expected
for stem in rose dot line short; do
  expected=$stem.rgb
  [ "$stem" = short ] && expected=short.expected
  read -r w h _ <"$stem.ipr"
  for compression in deflate lzw none; do
    check "$stem to TIFF, $compression" lrgb convert -q "$stem.rgb" -o "$stem-$compression.tif" --compression "$compression"
    tiffinfo -D "$stem-$compression.tif" >"$stem.tiffinfo" 2>&1
    expect_grep "$stem TIFF, $compression, is 8-bit RGB" -q 'Bits/Sample: 8' "$stem.tiffinfo"
    expect_grep "$stem TIFF, $compression, reads whole in tiffinfo" -q "Image Width: $w Image Length: $h" "$stem.tiffinfo"
    /usr/bin/convert "$stem-$compression.tif" -depth 8 "rgb:$stem-$compression.back"
    check "$stem TIFF, $compression, holds the pair's pixels" same_within exact "$stem-$compression.back" "$expected"
  done
  /usr/bin/convert -size "${w}x$h" -depth 8 "rgb:$expected" ppm:- | cjpeg -quality 75 | djpeg -pnm |
    /usr/bin/convert - -depth 8 "rgb:$stem.reference"
  least=$(awk -v p="$(psnr_of "$stem.reference" "$expected")" 'BEGIN { print p - 0.5 }')
  for subsampling in 420 444; do
    out=$stem-$subsampling.jpg
    check "$stem to JPEG, $subsampling" lrgb convert -q "$stem.rgb" -o "$out" --quality 95 --subsampling "$subsampling"
    check "$stem JPEG, $subsampling, is baseline" grep -q $'\xff\xc0' "$out"
    djpeg_raw "$out" "$stem.back"
    /usr/bin/convert "$out" -depth 8 "rgb:$stem.magick"
    check "$stem JPEG, $subsampling: ImageMagick decodes what djpeg does" same_within exact "$stem.magick" "$stem.back"
    check "$stem JPEG, $subsampling, is as close to the pair as cjpeg's" same_within "psnr:$least" "$stem.back" "$expected"
  done
done
check "--to jpg names the output .jpg" lrgb convert -q rose.rgb --to jpg -d named
check "--to tiff names the output .tif" lrgb convert -q rose.rgb --to tiff -d named
check "both are there" test -s named/rose.jpg -a -s named/rose.tif

# Cut and damaged pictures: one line naming the file and the reason, exit 1, nothing left.
mkdir bad
/usr/bin/convert rose: -resize 300x200! ppm:- | cjpeg -quality 90 >big.jpg
/usr/bin/convert rose: -resize 300x200! ppm:- | cjpeg -progressive >bigprog.jpg
/usr/bin/convert rose: -resize 300x200! -compress zip big.tif
/usr/bin/convert rose: -resize 300x200! big.gif
head -c $(($(stat -c %s big.jpg) / 2)) big.jpg >bad/cut.jpg
head -c $(($(stat -c %s bigprog.jpg) / 2)) bigprog.jpg >bad/cutprog.jpg
head -c $(($(stat -c %s big.jpg) - 2)) big.jpg >bad/noend.jpg
head -c $(($(stat -c %s big.tif) / 2)) big.tif >bad/cut.tif
head -c $(($(stat -c %s big.gif) / 2)) big.gif >bad/cut.gif
# The frame header's marker (SOF0) made a reserved one.
/usr/bin/python3 -c 'import sys; d = bytearray(open("big.jpg", "rb").read()); i = d.index(b"\xff\xc0"); d[i + 1] = 0xc8; sys.stdout.buffer.write(d)' >bad/nosof.jpg
/usr/bin/convert src.ppm -compress jpeg bad/jpegintiff.tif
printf 'GIF89a' >bad/signature.gif
damaged="is damaged, cut short or of a kind Windows cannot decode"
bad_cases=(
  "cut.jpg:the file ends early: the JPEG's image data is cut short"
  "cutprog.jpg:the file ends early: the JPEG's image data is cut short"
  "noend.jpg:the file ends early: the JPEG's image data is cut short"
  "nosof.jpg:the JPEG $damaged"
  "cut.tif:the TIFF $damaged"
  "cut.gif:the GIF $damaged"
  # Wine decodes no JPEG inside a TIFF; Windows does.
  "jpegintiff.tif:the TIFF $damaged"
  "signature.gif:the GIF $damaged"
)
for entry in "${bad_cases[@]}"; do
  name=${entry%%:*} reason=${entry#*:}
  lrgb pack -q "bad/$name" 2>err.txt
  expect_eq "$name fails with exit 1" $? 1
  first=$(head -1 err.txt)
  expect_eq "$name gets its reason first" "${first% (error 0x*)}" "lrgb: bad/$name: $reason"
  expect_lines "$name gets one line, its total" "$(cat err.txt)" 1
  check "$name leaves no pair" test ! -e "bad/${name%.*}.rgb" -a ! -e "bad/${name%.*}.ipr"
done
expect_eq "no temporary files here" "$(leftovers .)" ""
expect_eq "no scratch files of the encoder left in Wine's C: drive" "$(leftovers "$temp_folder" 2>/dev/null | wc -l)" "$scratch_before"

checks_summary wic_pictures
