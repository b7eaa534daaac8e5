#!/usr/bin/env bash
# lrgb pack from TIFF: pictures of every kind the reader takes, made by ImageMagick and by
# libtiff's tools, packed into pairs whose pixels must equal an independent decode flattened
# onto black (ImageMagick's; for JPEG inside TIFF, libtiff's own tiff2rgba, which decodes with
# the same libjpeg); the Orientation tag turns the pair upright; a multi-page file gives its
# first page with a warning (a chain of pages too long to count says so); kinds it does not
# take, cut and damaged files, and headers whose claims the file cannot back (a tile of 32768 x
# 32768 over 16 x 16 pixels, 65535 samples a pixel) get one line, exit 1 and leave nothing.
# Usage: lrgb_pack_tiff.sh LRGB
set -uo pipefail
lrgb_program=$1
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../support/pictures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
lrgb() {
  run_program "$lrgb_program" "$@"
  [ -z "$run_stdout" ] || printf '%s\n' "$run_stdout"
  [ -z "$run_stderr" ] || printf '%s\n' "$run_stderr" >&2
  return "$run_status"
}
# What the file is, as tiffinfo names it: bits, photometric, compression, planes, strips or
# tiles, extra samples. ImageMagick and tiffcp fall back to other kinds silently, so every case
# checks that its file is the kind it claims.
tiff_kind() {
  /usr/bin/tiffinfo "$1" 2>/dev/null | awk -F': ' '
    /^=== TIFF directory 1/ { exit }
    /Bits\/Sample/ { bits = $2 }
    /Photometric Interpretation/ { split($2, w, " "); photometric = w[1] }
    /Compression Scheme/ { compression = $2; gsub(/ /, "", compression) }
    /Planar Configuration/ { planes = $2 ~ /separate/ ? "separate" : "contig" }
    /Tile Width/ { layout = "tiles" }
    /Extra Samples/ { extra = $2 }
    END { print bits, photometric, compression, planes, layout ? layout : "strips", extra ? extra : "-" }'
}
leftovers() { find "$1" -name '*.part' -o -name '.*.part'; }
pair_is() {  # pair_is STEM PICTURE: the pair holds the picture's size and the pixels in STEM.expected
  local header size
  header=$(cat "$1.ipr") size=$(/usr/bin/identify -format '%w %h 0 0' "$2[0]")
  [ "$header" = "$size" ] || { echo "header \"$header\", picture \"$size\""; return 1; }
  numbers "$1.rgb" >"$1.numbers"
  cmp "$1.numbers" "$1.expected"
}
# libtiff's own decode: tiff2rgba without alpha gives the colours over black.
libtiff_decoded() {  # libtiff_decoded PICTURE NUMBERS_OUT
  /usr/bin/tiff2rgba -c none -n "$1" "$1.rgba.tif" && /usr/bin/convert "$1.rgba.tif" -depth 8 rgb:"$1.raw" &&
    numbers "$1.raw" >"$2"
}

# A picture with colour everywhere, at a size that no strip, tile or byte of packed bits divides,
# and a gradient of alpha along every row.
src=(rose: -resize 61x47!)
alpha=(-alpha set -channel A -fx 'i/(w-1)' +channel)
/usr/bin/convert "${src[@]}" -compress none base.tif
/usr/bin/convert "${src[@]}" -colorspace gray -compress none base-grey.tif
# name: made by "magick ARGS" (ImageMagick from the picture) or "tiffcp ARGS" (from base.tif);
# the kind tiff_kind must report; the reference decode (magick, or libtiff for JPEG).
tiff_cases=(
  "rgb8          magick -compress none                        |8 RGB None contig strips -|magick"
  "rgb8lzw       tiffcp -c lzw -r 5                           |8 RGB LZW contig strips -|magick"
  "rgb8zip       tiffcp -c zip -r 5                           |8 RGB AdobeDeflate contig strips -|magick"
  "rgb8packbits  tiffcp -c packbits                           |8 RGB PackBits contig strips -|magick"
  "rgb8jpeg      tiffcp -c jpeg -r 16                         |8 YCbCr JPEG contig strips -|libtiff"
  "rgb8jpegrgb   tiffcp -c jpeg:r -r 16                       |8 RGB JPEG contig strips -|libtiff"
  "jpegtiles     tiffcp -c jpeg -t -w 16 -l 16                |8 YCbCr JPEG contig tiles -|libtiff"
  "tiles         tiffcp -c lzw -t -w 16 -l 32                 |8 RGB LZW contig tiles -|magick"
  "separate      tiffcp -c zip -p separate -r 6               |8 RGB AdobeDeflate separate strips -|magick"
  "separate1     tiffcp -c none -p separate                   |8 RGB None separate strips -|magick"
  "separatetiles tiffcp -c packbits -p separate -t -w 32 -l 16 |8 RGB PackBits separate tiles -|magick"
  "rgb16         magick -depth 16 -compress none              |16 RGB None contig strips -|magick"
  "rgb16msb      magick -depth 16 -endian MSB -compress lzw   |16 RGB LZW contig strips -|magick"
  "bigtiff       magick64 -compress zip                       |8 RGB AdobeDeflate contig strips -|magick"
  "grey8         magick -colorspace gray -compress none       |8 min-is-black None contig strips -|magick"
  "grey16        magick -colorspace gray -depth 16 -compress zip |16 min-is-black AdobeDeflate contig strips -|magick"
  "grey4         magick -colorspace gray -depth 4 -compress none |4 min-is-black None contig strips -|magick"
  "grey2         magick -colorspace gray -depth 2 -compress none |2 min-is-black None contig strips -|magick"
  "grey4tiles    tiffcp-grey -c none -t -w 16 -l 16 -b 4       |4 min-is-black None contig tiles -|magick"
  "bilevel       magick -monochrome -depth 1 -compress none   |1 min-is-black None contig strips -|magick"
  "group4        magick -monochrome -compress Group4          |1 min-is-white CCITTGroup4 contig strips -|magick"
  "group3        magick -monochrome -compress fax             |1 min-is-white CCITTGroup3 contig strips -|magick"
  "palette8      magick -type Palette -compress none          |8 palette None contig strips -|magick"
  "palette4      magick +dither -colors 12 -type Palette -depth 4 -compress lzw |4 palette LZW contig strips -|magick"
  "cmyk8         magick -colorspace CMYK -compress none       |8 separated None contig strips -|magick"
  "cmyk16        magick -colorspace CMYK -depth 16 -compress zip |16 separated AdobeDeflate contig strips -|magick"
  "rgba8         magick ${alpha[*]} -compress none            |8 RGB None contig strips 1<unassoc-alpha>|magick"
  "rgba8assoc    magick ${alpha[*]} -define tiff:alpha=associated -compress none |8 RGB None contig strips 1<assoc-alpha>|magick"
  "rgba16        magick ${alpha[*]} -depth 16 -compress lzw   |16 RGB LZW contig strips 1<unassoc-alpha>|magick"
  "greyalpha8    magick -colorspace gray ${alpha[*]} -compress none |8 min-is-black None contig strips 1<unassoc-alpha>|magick"
  "rgbaseparate  tiffcp-alpha -c zip -p separate -r 8         |8 RGB AdobeDeflate separate strips 1<unassoc-alpha>|magick"
  # Associated alpha: the colours are stored over black already, and taken as they are.
  "rgba16assoc   magick ${alpha[*]} -define tiff:alpha=associated -depth 16 -compress zip |16 RGB AdobeDeflate contig strips 1<assoc-alpha>|magick"
  "greyalpha8assoc magick -colorspace gray ${alpha[*]} -define tiff:alpha=associated -compress none |8 min-is-black None contig strips 1<assoc-alpha>|magick"
  "greyalpha16assoc magick -colorspace gray ${alpha[*]} -define tiff:alpha=associated -depth 16 -compress lzw |16 min-is-black LZW contig strips 1<assoc-alpha>|magick"
  "rgbaassocseparate tiffcp-assoc -c zip -p separate -r 8     |8 RGB AdobeDeflate separate strips 1<assoc-alpha>|magick"
  "tiny          magick -resize 1x1! -compress none           |8 RGB None contig strips -|magick"
  # One strip over 4 MiB: read a row at a time, not whole.
  "longstrip     tiffcp-large -c zip -r 5000                  |8 RGB AdobeDeflate contig strips -|magick"
)
/usr/bin/convert "${src[@]}" "${alpha[@]}" -compress none base-alpha.tif
/usr/bin/convert "${src[@]}" "${alpha[@]}" -define tiff:alpha=associated -compress none base-assoc.tif
for entry in "${tiff_cases[@]}"; do
  IFS='|' read -r made kind reference <<<"$entry"
  read -r name maker args <<<"$made"
  # shellcheck disable=SC2086  # the arguments are words by design
  case $maker in
    magick) /usr/bin/convert "${src[@]}" $args "$name.tif" 2>/dev/null ;;
    magick64) /usr/bin/convert "${src[@]}" $args "TIFF64:$name.tif" ;;
    tiffcp) /usr/bin/tiffcp $args base.tif "$name.tif" ;;
    tiffcp-grey) /usr/bin/convert base-grey.tif -depth 4 base-grey4.tif && /usr/bin/tiffcp ${args% -b 4} base-grey4.tif "$name.tif" ;;
    tiffcp-alpha) /usr/bin/tiffcp $args base-alpha.tif "$name.tif" ;;
    tiffcp-assoc) /usr/bin/tiffcp $args base-assoc.tif "$name.tif" ;;
    tiffcp-large) /usr/bin/convert rose: -resize 1100x1300! -compress none base-large.tif &&
      /usr/bin/tiffcp $args base-large.tif "$name.tif" ;;
  esac
  [ "$maker" = magick64 ] && expect_eq "the $name case is a BigTIFF" "$(od -An -tu1 -N4 "$name.tif" | xargs)" "73 73 43 0"
  expect_eq "the $name case is a TIFF of kind $kind" "$(tiff_kind "$name.tif")" "$kind"
  if [ "$reference" = libtiff ]; then libtiff_decoded "$name.tif" "$name.expected"; else flattened "$name.tif" "$name.expected"; fi
  check "$name packs" lrgb pack -q "$name.tif"
  check "$name pixels" pair_is "$name" "$name.tif"
done

# Several pages: the first is packed, and a warning says so.
/usr/bin/convert "${src[@]}" \( rose: -resize 20x10! \) \( rose: -resize 5x5! \) -compress lzw pages.tif
expect_eq "the pages case has three pages" "$(/usr/bin/identify pages.tif | wc -l)" 3
flattened 'pages.tif[0]' pages.expected
lrgb pack -q pages.tif 2>err.txt
expect_eq "a multi-page TIFF packs" $? 0
expect_eq "a multi-page TIFF is named in a warning" "$(cat err.txt)" \
  "lrgb: warning: pages.tif: the file holds 3 images; the pair has the first"
check "a multi-page TIFF gives its first page" pair_is pages pages.tif

# From a pipe: libtiff seeks back and forth, in the temporary file the pipe is kept in.
cat tiles.tif | lrgb pack -q /dev/stdin -o piped.rgb
expect_eq "a TIFF through a pipe packs" $? 0
check "a TIFF through a pipe: pixels" cmp piped.rgb tiles.rgb

# The Orientation tag (the same eight values as EXIF's): the pair is the picture turned as
# ImageMagick turns it; --no-orient keeps the stored rows.
turns=("" "" -flop "-rotate 180" -flip -transpose "-rotate 90" -transverse "-rotate 270")
for n in 1 2 3 4 5 6 7 8; do
  cp rgb8lzw.tif orient$n.tif && /usr/bin/tiffset -s 274 "$n" orient$n.tif
  # shellcheck disable=SC2086  # the turn's words
  /usr/bin/convert rgb8.tif ${turns[$n]} -compress none turned$n.tif
  flattened turned$n.tif orient$n.expected
  check "orientation $n packs" lrgb pack -q orient$n.tif
  check "orientation $n: pixels are upright" pair_is orient$n turned$n.tif
done
check "--no-orient packs a turned TIFF" lrgb pack -q --no-orient orient6.tif -o stored.rgb
cp rgb8.expected stored.expected
check "--no-orient keeps the stored rows" pair_is stored rgb8.tif

# A TIFF written by hand, its directory before its pixels (libtiff's tools write it after), so
# that a file cut short keeps its directory: 8-bit RGB, one strip, uncompressed or said to be LZW.
tiff_by_hand() {  # tiff_by_hand OUT WIDTH HEIGHT COMPRESSION PIXEL_BYTES
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
out, width, height, compression, pixel_bytes = sys.argv[1], *map(int, sys.argv[2:])
entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, None), (259, 3, 1, compression),
           (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, pixel_bytes)]
ifd_size = 2 + 12 * len(entries) + 4
bits_at = 8 + ifd_size
pixels_at = bits_at + 6
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    if tag == 258: value = bits_at
    if tag == 273: value = pixels_at
    ifd += struct.pack('<HHI', tag, kind, count) + (struct.pack('<HH', value, 0) if kind == 3 and count == 1 else struct.pack('<I', value))
ifd += struct.pack('<I', 0)
pixels = bytes((i * 7) % 251 for i in range(pixel_bytes))
open(out, 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + struct.pack('<HHH', 8, 8, 8) + pixels)
PY
}
tiff_by_hand byhand.tif 30 20 1 1800
flattened byhand.tif byhand.expected
check "a TIFF made by hand packs" lrgb pack -q byhand.tif
check "a TIFF made by hand: pixels" pair_is byhand byhand.tif

# A palette of 16 bits (no tool here writes one): 65536 colour-map entries of 16 bits each.
/usr/bin/python3 - palette16.tif <<'PY'
import struct, sys
width, height = 37, 11
entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 3),
           (273, 4, 1, None), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, 2 * width * height),
           (320, 3, 3 * 65536, None)]
map_at = 8 + 2 + 12 * len(entries) + 4
pixels_at = map_at + 2 * 3 * 65536
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    value = {273: pixels_at, 320: map_at}.get(tag, value)
    ifd += struct.pack('<HHI', tag, kind, count) + (struct.pack('<HH', value, 0) if kind == 3 and count == 1 else struct.pack('<I', value))
ifd += struct.pack('<I', 0)
colour_map = b''.join(struct.pack('<65536H', *[(i * k + c) % 65536 for i in range(65536)]) for k, c in ((7919, 0), (65521, 300), (771, 9)))
pixels = b''.join(struct.pack('<H', (x * 1237 + y * 40503) % 65536) for y in range(height) for x in range(width))
open(sys.argv[1], 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + colour_map + pixels)
PY
expect_eq "the palette16 case is a TIFF of kind 16 palette" "$(tiff_kind palette16.tif)" "16 palette None contig strips -"
flattened palette16.tif palette16.expected
check "palette16 packs" lrgb pack -q palette16.tif
check "palette16 pixels" pair_is palette16 palette16.tif

# A chain of pages too long to count: the first is packed at once, and the warning says so.
/usr/bin/python3 - chain.tif <<'PY'
import struct, sys
entries = [(256, 4, 1, 1), (257, 4, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, None),
           (278, 4, 1, 1), (279, 4, 1, 1)]
pixel_at = 8 + 2 + 12 * len(entries) + 4
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    value = pixel_at if tag == 273 else value
    ifd += struct.pack('<HHI', tag, kind, count) + (struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value))
more = 999998
chain = b''.join(struct.pack('<HI', 0, pixel_at + 2 + 6 * (i + 1) if i + 1 < more else 0) for i in range(more))
open(sys.argv[1], 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + struct.pack('<I', pixel_at + 2) + b'\x80\0' + chain)
PY
lrgb pack -q chain.tif 2>err.txt
expect_eq "a chain of 999999 pages packs" $? 0
expect_eq "a chain of 999999 pages is counted so far" "$(cat err.txt)" \
  "lrgb: warning: chain.tif: the file holds more than 10000 images; the pair has the first"

# Bad TIFFs: one line naming the file and the reason, exit 1, nothing left behind.
mkdir bad
cp byhand.tif bad/ && head -c 1000 byhand.tif >bad/cut.tif
head -c 2000 rgb8lzw.tif >bad/cutdirectory.tif
# Bytes of the LZW data changed: its codes no longer decode.
cp rgb8lzw.tif bad/lzw.tif && printf '\xff\xff\xff\xff\xff\xff\xff\xff' | dd of=bad/lzw.tif bs=1 seek=20 conv=notrunc 2>/dev/null
printf 'II*\0\x10\0\0\0' >bad/nodirectory.tif
/usr/bin/convert "${src[@]}" -colorspace YCbCr -compress none bad/ycbcr.tif
/usr/bin/convert "${src[@]}" -define quantum:format=floating-point -depth 32 -compress none bad/float.tif 2>/dev/null
# Claims 100000 x 100000 pixels (30 GB of pair) from a few bytes of LZW.
tiff_by_hand bad/huge.tif 100000 100000 5 100
# Claims the file cannot back: 16 x 16 (or 16 x 40000) pixels in one tile of 32768 x 32768 (or
# 40000 x 40000) that holds 8 bytes; 65535 samples a pixel, as Pillow's libtiff_segfault.tif.
claims_by_hand() {  # claims_by_hand OUT WIDTH HEIGHT TILE SAMPLES
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
out, width, height, tile, samples = sys.argv[1], *map(int, sys.argv[2:])
entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
           (262, 3, 1, 2 if samples == 3 else 1), (277, 3, 1, samples)]
entries += [(322, 4, 1, tile), (323, 4, 1, tile), (324, 4, 1, None), (325, 4, 1, 8)] if tile else \
    [(273, 4, 1, None), (278, 4, 1, 40), (279, 4, 1, 8)]
data_at = 8 + 2 + 12 * len(entries) + 4
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    value = data_at if value is None else value
    ifd += struct.pack('<HHI', tag, kind, count) + (struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value))
open(out, 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + struct.pack('<I', 0) + bytes(8))
PY
}
claims_by_hand bad/bigtile.tif 16 16 32768 3
claims_by_hand bad/talltile.tif 16 40000 40000 3
claims_by_hand bad/samples.tif 65535 900 0 65535
bad_cases=(
  "cut.tif:the file ends early: its image data runs to byte 1928, the file holds 1000"
  "cutdirectory.tif:damaged TIFF data: Can not read TIFF directory count"
  "lzw.tif:damaged TIFF data: Using code not yet in table"
  "nodirectory.tif:damaged TIFF data: Can not read TIFF directory count"
  "ycbcr.tif:TIFFs in YCbCr, but for JPEG in one plane, are not supported"
  "float.tif:TIFFs of floating-point samples are not supported"
  "huge.tif:30.0 GB from 228 bytes of input is over 1000 times its size; --allow-large makes it anyway"
  "bigtile.tif:damaged TIFF data: Not enough data for scanline 0, expected a request for at most 8 bytes, got a request for 1572864 bytes"
  "talltile.tif:a tiled TIFF is read a row of tiles at a time: 4.8 GB from 142 bytes of input is over 1000 times its size; --allow-large makes it anyway"
  "samples.tif:TIFFs of more than 64 samples a pixel are not supported (this one says 65535)"
)
for entry in "${bad_cases[@]}"; do
  name=${entry%%:*} reason=${entry#*:}
  lrgb pack -q "bad/$name" 2>err.txt
  expect_eq "$name fails with exit 1" $? 1
  expect_eq "$name gets its reason first" "$(head -1 err.txt)" "lrgb: bad/$name: $reason"
  expect_lines "$name gets one line, its total" "$(cat err.txt)" 1
  check "$name leaves no pair" test ! -e "bad/${name%.*}.rgb" -a ! -e "bad/${name%.*}.ipr"
done
expect_eq "no temporary files anywhere" "$(leftovers .)" ""

checks_summary lrgb_pack_tiff
