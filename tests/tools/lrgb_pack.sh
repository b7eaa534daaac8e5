#!/usr/bin/env bash
# lrgb pack end to end: pictures of every PNG kind, and the usual BMP and netpbm kinds, made by
# ImageMagick, packed into pairs whose pixels must equal ImageMagick's own decoding of the
# picture flattened onto black; the pairs convert back to the same pixels; bad pictures get one
# line, exit 1 and leave nothing; where the pairs go.
# Usage: lrgb_pack.sh LRGB [bmp-ppm-only|wic]   (bmp-ppm-only for a build that reads no PNG, wic
# for the Windows build, which reads PNG through the Windows Imaging Component; LRGB.exe runs
# under Wine)
set -uo pipefail
lrgb_program=$1
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../support/pictures.sh"
with_png=yes wic=no
[ "${2-}" = bmp-ppm-only ] && with_png=no
[ "${2-}" = wic ] && wic=yes
not_a_picture="not a PNG, JPEG, TIFF, GIF, WebP, BMP or PPM/PGM/PBM image"
[ "$wic" = yes ] && not_a_picture="not a PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM image"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
lrgb() {  # lrgb ARGS...: as the program, with Windows line ends made plain and Wine's own lines dropped
  run_program "$lrgb_program" "$@"
  [ -z "$run_stdout" ] || printf '%s\n' "$run_stdout"
  [ -z "$run_stderr" ] || printf '%s\n' "$run_stderr" >&2
  return "$run_status"
}
# IHDR's bit depth, colour type and interlace method: ImageMagick falls back to other kinds
# silently, so every case checks that its file is the kind it claims.
png_kind() { od -An -tu1 -j24 -N5 "$1" | awk '{ print $1 "/" $2 "/" $5 }'; }
leftovers() { find "$1" -name '*.part' -o -name '.*.part'; }
pair_is() {  # pair_is STEM PICTURE [TOLERANCE]: the pair holds the picture's size and pixels; says where not
  local header size
  header=$(cat "$1.ipr") size=$(/usr/bin/identify -format '%w %h 0 0' "$2")
  [ "$header" = "$size" ] || { echo "header \"$header\", picture \"$size\""; return 1; }
  numbers "$1.rgb" >"$1.numbers"
  [ "${3-0}" -eq 0 ] && { cmp "$1.numbers" "$1.expected"; return; }
  [ "$(wc -l <"$1.numbers")" -eq "$(wc -l <"$1.expected")" ] || { echo "$(wc -l <"$1.numbers") samples, $(wc -l <"$1.expected") expected"; return 1; }
  paste "$1.numbers" "$1.expected" |
    awk -v most="$3" '{ d = $1 - $2; if (d > most || -d > most) { print "sample " NR ": " $1 ", expected " $2; exit 1 } }'
}

# A picture with colour everywhere, odd sizes (rows that pad and bytes that split), and a
# gradient of alpha along every row.
src=(rose: -resize 61x47!)
alpha=(-alpha set -channel A -fx 'i/(w-1)' +channel)
/usr/bin/convert -size 1x1 'xc:#c02040' 'xc:#30a0f0' +append two-colours.png
png_cases=(
  # name      depth/type/interlace  ImageMagick arguments
  "grey1      1/0/0  ${src[*]} -colorspace gray -depth 1 -define png:color-type=0 -define png:bit-depth=1"
  "grey2      2/0/0  ${src[*]} -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2"
  "grey4      4/0/0  ${src[*]} -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4"
  "grey8      8/0/0  ${src[*]} -colorspace gray -depth 8 -define png:color-type=0 -define png:bit-depth=8"
  "grey16     16/0/0 ${src[*]} -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16"
  "greyA8     8/4/0  ${src[*]} -colorspace gray ${alpha[*]} -define png:color-type=4 -define png:bit-depth=8"
  "greyA16    16/4/0 ${src[*]} -colorspace gray ${alpha[*]} -depth 16 -define png:color-type=4 -define png:bit-depth=16"
  "rgb8       8/2/0  ${src[*]} -define png:color-type=2 -define png:bit-depth=8"
  "rgb16      16/2/0 ${src[*]} -depth 16 -define png:color-type=2 -define png:bit-depth=16"
  "rgba8      8/6/0  ${src[*]} ${alpha[*]} -define png:color-type=6 -define png:bit-depth=8"
  "rgba16     16/6/0 ${src[*]} ${alpha[*]} -depth 16 -define png:color-type=6 -define png:bit-depth=16"
  "palette1   1/3/0  ${src[*]} +dither -remap pattern:gray50 -fill #c02040 -opaque black -define png:color-type=3 -define png:bit-depth=1"
  "palette2   2/3/0  ${src[*]} +dither -colors 3 -define png:color-type=3 -define png:bit-depth=2"
  "palette4   4/3/0  ${src[*]} +dither -colors 12 -define png:color-type=3 -define png:bit-depth=4"
  "palette8   8/3/0  ${src[*]} +dither -colors 200 -define png:color-type=3 -define png:bit-depth=8"
  "paletteA8  8/3/0  ${src[*]} ${alpha[*]} -type PaletteAlpha"
  "paletteT8  8/3/0  ${src[*]} +dither -colors 60 -alpha set -channel A -fx i>w/2?1:0 +channel PNG8:paletteT8.png"
  "adam7rgb8  8/2/1  ${src[*]} -interlace PNG -define png:color-type=2 -define png:bit-depth=8"
  "adam7rgba16 16/6/1 ${src[*]} ${alpha[*]} -depth 16 -interlace PNG -define png:color-type=6 -define png:bit-depth=16"
  "adam7grey1 1/0/1  ${src[*]} -colorspace gray -depth 1 -interlace PNG -define png:color-type=0 -define png:bit-depth=1"
  "adam7pal4  4/3/1  ${src[*]} +dither -colors 12 -interlace PNG -define png:color-type=3 -define png:bit-depth=4"
  "tiny       8/2/0  -size 1x1 xc:#123456 -define png:color-type=2 -define png:bit-depth=8"
  "adam7tiny  8/2/1  -size 3x2 xc:#654321 -interlace PNG -define png:color-type=2 -define png:bit-depth=8"
)
if [ "$with_png" = yes ]; then
  for entry in "${png_cases[@]}"; do
    read -r name kind args <<<"$entry"
    # shellcheck disable=SC2086  # the arguments are words by design
    /usr/bin/convert $args "$name.png" 2>/dev/null
    expect_eq "the $name case is a PNG of kind $kind" "$(png_kind "$name.png")" "$kind"
    flattened "$name.png" "$name.expected"
    check "$name packs" lrgb pack -q "$name.png"
    check "$name pixels" pair_is "$name" "$name.png"
    check "$name converts back" lrgb convert -q "$name.rgb" -o "$name.back.png"
    /usr/bin/convert "$name.back.png" -depth 8 "rgb:$name.back"
    numbers "$name.back" >"$name.back.numbers"
    check "$name round trip" cmp "$name.back.numbers" "$name.expected"
  done
  # Palette transparency comes in a tRNS chunk, not an alpha channel.
  check "paletteA8 has a tRNS chunk" grep -q tRNS paletteA8.png
  check "paletteT8 has a tRNS chunk" grep -q tRNS paletteT8.png
fi

# BMP: palettes of 1, 4 and 8 bits (rows of odd lengths end mid-byte), 8 bits run-length
# encoded, 16 bits in 5-5-5 and 5-6-5, 24 bits, 32 bits with alpha (an info header of 124 bytes
# with bit fields), the old OS/2 header; all bottom-up, as ImageMagick writes them (top-down
# rows, 4-bit runs and the stream's moves: the unit tests).
bmp_cases=(
  "bmp1      ${src[*]} +dither -remap two-colours.png -type palette BMP3:bmp1.bmp"
  "bmprle8   ${src[*]} +dither -colors 200 -type palette -compress RLE BMP3:bmprle8.bmp"
  "bmp4      ${src[*]} +dither -colors 12 -type palette BMP3:bmp4.bmp"
  "bmp8      ${src[*]} +dither -colors 200 -type palette -compress none BMP3:bmp8.bmp"
  "bmp555    ${src[*]} -define bmp:subtype=RGB555 BMP:bmp555.bmp"
  "bmp565    ${src[*]} -define bmp:subtype=RGB565 BMP:bmp565.bmp"
  "bmp24     ${src[*]} -type truecolor BMP3:bmp24.bmp"
  "bmp32a    ${src[*]} ${alpha[*]} BMP:bmp32a.bmp"
  "bmpos2    ${src[*]} -type truecolor BMP2:bmpos2.bmp"
)
bmp_bits=(1 8 4 8 16 16 24 32 24)
# ImageMagick widens 5- and 6-bit channels by repeating their top bits; pack takes the nearest
# 8-bit value (the unit tests check which), one away at most.
bmp_tolerance=(0 0 0 0 1 1 0 0 0)
for i in "${!bmp_cases[@]}"; do
  read -r name args <<<"${bmp_cases[$i]}"
  # shellcheck disable=SC2086
  /usr/bin/convert $args 2>/dev/null
  bits=$(od -An -tu2 -j28 -N2 "$name.bmp" | tr -d ' ')
  [ "$name" = bmpos2 ] && bits=${bmp_bits[$i]}  # its 12-byte header holds the count elsewhere
  expect_eq "the $name case has ${bmp_bits[$i]} bits a pixel" "$bits" "${bmp_bits[$i]}"
  flattened "$name.bmp" "$name.expected"
  check "$name packs" lrgb pack -q "$name.bmp"
  check "$name pixels" pair_is "$name" "$name.bmp" "${bmp_tolerance[$i]}"
done
expect_eq "the RLE8 case is run-length compressed" "$(od -An -tu4 -j30 -N4 bmprle8.bmp | tr -d ' ')" 1
expect_eq "the OS/2 case has the 12-byte header" "$(od -An -tu4 -j14 -N4 bmpos2.bmp | tr -d ' ')" 12

# netpbm: colour with maxval 255, 65535 and 1000, grey, bitmaps, and the plain (text) forms.
netpbm_cases=(
  "ppm8      ${src[*]} -depth 8 PPM:ppm8.ppm"
  "ppm16     ${src[*]} -depth 16 PPM:ppm16.ppm"
  "pgm8      ${src[*]} -colorspace gray -depth 8 PGM:pgm8.pgm"
  "pgm16     ${src[*]} -colorspace gray -depth 16 PGM:pgm16.pgm"
  "pbm       ${src[*]} -colorspace gray -threshold 50% PBM:pbm.pbm"
  "plainppm  ${src[*]} -compress none PPM:plainppm.ppm"
  "plainpgm  ${src[*]} -colorspace gray -compress none PGM:plainpgm.pgm"
  "plainpbm  ${src[*]} -colorspace gray -threshold 50% -compress none PBM:plainpbm.pbm"
)
netpbm_magic=(P6 P6 P5 P5 P4 P3 P2 P1)
for i in "${!netpbm_cases[@]}"; do
  read -r name args <<<"${netpbm_cases[$i]}"
  # shellcheck disable=SC2086
  /usr/bin/convert $args 2>/dev/null
  file=$(ls "$name".p?m)
  expect_eq "the $name case is a ${netpbm_magic[$i]}" "$(head -c 2 "$file")" "${netpbm_magic[$i]}"
  flattened "$file" "$name.expected"
  check "$name packs" lrgb pack -q "$file"
  check "$name pixels" pair_is "$name" "$file"
done
# A maxval that is neither 255 nor 65535, with a comment in the header: each sample scaled to
# the nearest 8-bit value.
printf 'P6\n# three pixels\n3 1\n1000\n' >maxval.ppm
printf '\x00\x00\x01\xf4\x03\xe8\x00\x02\x00\x01\x03\xe7\x01\xf3\x01\xf5\x00\x00' >>maxval.ppm
check "a maxval of 1000 packs" lrgb pack -q maxval.ppm
expect_eq "a maxval of 1000 scales to the nearest" "$(od -An -tu1 maxval.rgb | xargs)" "0 128 255 1 0 255 127 128 0"

# Wide and tall, beyond ImageMagick's 16K pixels a side: pictures made by lrgb convert from
# random pairs pack back into the same bytes.
mkdir round
head -c $((40000 * 3 * 3)) /dev/urandom >round/wide.rgb && echo '40000 3' >round/wide.ipr
head -c $((3 * 3 * 40000)) /dev/urandom >round/tall.rgb && echo '3 40000' >round/tall.ipr
formats=(bmp ppm)
[ "$with_png" = yes ] && formats+=(png)
for stem in wide tall; do
  for format in "${formats[@]}"; do
    lrgb convert -q "round/$stem.rgb" -o "round/$stem.$format"
    check "$stem $format packs" lrgb pack -q "round/$stem.$format" -o "round/$stem-$format.rgb"
    check "$stem $format packs back to the same bytes" cmp "round/$stem.rgb" "round/$stem-$format.rgb"
  done
done

# The command line: several pictures at once, in parallel, into a folder made on the way.
mkdir -p kinds
lrgb pack bmp24.bmp ppm8.ppm pgm8.pgm -d made/here -j 3 >out.txt 2>err.txt
check "a batch packs into a new folder" test $? -eq 0 -a -s made/here/bmp24.rgb -a -s made/here/pgm8.ipr
# (The Windows build joins a folder and a name with a backslash.)
expect_grep "one line per pair made" -Eqx 'ppm8.ppm -> made/here[/\\]ppm8.rgb' out.txt
expect_eq "nothing on stderr off a terminal" "$(cat err.txt)" ""
check "-o names the pixel file" lrgb pack -q bmp24.bmp -o kinds/named.RGB
check "-o's header file is beside it" test -s kinds/named.ipr -a -s kinds/named.RGB
lrgb pack -q bmp24.bmp -o kinds/named.png 2>err.txt
check "-o without .rgb is a usage error" test $? -eq 2 -a ! -e kinds/named.png
lrgb pack -q bmp24.bmp ppm8.ppm -o kinds/two.rgb 2>/dev/null
expect_eq "-o with two inputs is a usage error" $? 2

# Bad pictures: one line naming the file and the reason, exit 1, nothing left behind.
mkdir bad
cp bmp24.bmp bad/ && cp ppm8.ppm bad/
head -c 3000 bmp24.bmp >bad/cut.bmp
head -c 3000 ppm8.ppm >bad/cut.ppm
printf 'just some text\n' >bad/text.png
: >bad/empty.bmp
printf 'P6\n3 2\n70000\n' >bad/maxval.ppm
printf 'P5\n2 1\n255\n\x10' >bad/short.pgm
# Compression 4: JPEG inside.
cp bmp24.bmp bad/jpeg.bmp && printf '\x04' | dd of=bad/jpeg.bmp bs=1 seek=30 conv=notrunc 2>/dev/null
bad_cases=(
  "cut.bmp:the file ends early: its pixels need 8647 bytes, 2946 are there"
  "cut.ppm:the file ends early: its pixels need 8601 bytes, 2987 are there"
  "text.png:$not_a_picture"
  "empty.bmp:$not_a_picture"
  "maxval.ppm:the maxval 70000 is outside 1 to 65535"
  "short.pgm:the file ends early: its pixels need 2 bytes, 1 are there"
  "jpeg.bmp:BMPs holding JPEG or PNG data are not supported"
  "missing.ppm:cannot open it: No such file or directory"
)
if [ "$wic" = yes ]; then
  # Windows' decoder tells no damage from a cut; it checks no CRCs (Wine's does not).
  head -c 2000 rgb8.png >bad/cut.png
  head -c 3000 adam7rgb8.png >bad/cutadam7.png
  bad_cases+=("cut.png:the PNG is damaged, cut short or of a kind Windows cannot decode"
              "cutadam7.png:the PNG is damaged, cut short or of a kind Windows cannot decode")
elif [ "$with_png" = yes ]; then
  head -c 2000 rgb8.png >bad/cut.png
  head -c 3000 adam7rgb8.png >bad/cutadam7.png
  # A byte of IHDR's CRC changed.
  cp rgb8.png bad/crc.png && printf '\x55' | dd of=bad/crc.png bs=1 seek=29 conv=notrunc 2>/dev/null
  bad_cases+=("cut.png:the file ends early" "cutadam7.png:the file ends early" "crc.png:damaged PNG data: IHDR: CRC error")
else
  /usr/bin/convert "${src[@]}" bad/any.png
  bad_cases+=("any.png:a PNG image, which this build cannot read (it has no libpng); make it a BMP or PPM first")
fi
for entry in "${bad_cases[@]}"; do
  name=${entry%%:*} reason=${entry#*:}
  lrgb pack -q "bad/$name" 2>err.txt
  expect_eq "$name fails with exit 1" $? 1
  # Without the system's error code, which only the Windows build adds.
  first=$(head -1 err.txt)
  expect_eq "$name gets its reason first" "${first% (error 0x*)}" "lrgb: bad/$name: $reason"
  expect_lines "$name gets one line, its total" "$(cat err.txt)" 1
  check "$name leaves no pair" test ! -e "bad/${name%.*}.rgb" -a ! -e "bad/${name%.*}.ipr"
done
lrgb pack -q bad/bmp24.bmp bad/text.png bad/ppm8.ppm 2>err.txt
expect_eq "a batch with a bad picture exits 1" $? 1
check "the good pictures of a batch are packed" test -s bad/bmp24.rgb -a -s bad/ppm8.ipr
expect_grep "the summary counts" -q '^lrgb: 2 of 3 packed, 1 failed$' err.txt
expect_eq "no temporary files anywhere" "$(leftovers .)" ""

# Where a pair may not go: over its own input, or two inputs onto one pair.
cp ppm8.ppm itself.rgb && cp ppm8.ppm itself.ipr
lrgb pack -q itself.rgb itself.ipr 2>err.txt
expect_eq "a pair over its own input is refused" $? 1
check "both inputs were kept" cmp itself.rgb ppm8.ppm
expect_grep "the pixel file's input is named" -q '^lrgb: itself.rgb: the pair would overwrite the input$' err.txt
expect_grep "the header file's input is named" -q '^lrgb: itself.ipr: the pair would overwrite the input$' err.txt
mkdir same && cp ppm8.ppm same/x.ppm && cp bmp24.bmp same/x.bmp
lrgb pack -q same/x.ppm same/x.bmp 2>err.txt
expect_grep "two inputs onto one pair: the second fails" \
  -Eq '^lrgb: same/x.bmp: another input already writes same[/\\]x.rgb$' err.txt
check "two inputs onto one pair: the first is made" cmp same/x.rgb ppm8.rgb

# Interrupted, and on a terminal: a picture that arrives slowly through a pipe (pack reads any
# file it cannot size row by row). Not under Wine, whose pipes and signals are its own.
slow_picture() {  # slow_picture FIFO ROWS: a 1000-pixel-wide grey picture, a row each 10 ms
  mkfifo "$1"
  (printf 'P5 1000 %d 255\n' "$2"; for ((r = 0; r < $2; ++r)); do head -c 1000 /dev/zero; sleep 0.01; done) >"$1" &
  feeder=$!
}
case "$lrgb_program" in *.exe) ;; *)
  mkdir interrupted
  slow_picture slow.pgm 1000
  "$lrgb_program" pack -q slow.pgm -d interrupted 2>err.txt &
  pid=$!
  sleep 0.5
  kill -INT "$pid"
  wait "$pid"
  expect_eq "an interrupted pack exits 130" $? 130
  expect_grep "an interrupted pack says so" -q '^lrgb: interrupted: 0 of 1 packed, 1 left, no partial output$' err.txt
  expect_eq "an interrupted pack leaves nothing" "$(ls -A interrupted)" ""
  kill "$feeder" 2>/dev/null; wait "$feeder" 2>/dev/null
  if command -v script >/dev/null; then
    slow_picture slow-tty.pgm 60
    script -qec "'$lrgb_program' pack slow-tty.pgm -o slow-tty.rgb" /dev/null >tty.txt
    expect_grep "a progress bar on a terminal" -q '0/1 files, 0/0 MB' tty.txt
    expect_eq "the pair from a pipe is whole" "$(stat -c %s slow-tty.rgb)" $((1000 * 60 * 3))
    wait "$feeder"
  fi
  ;;
esac

checks_summary lrgb_pack
