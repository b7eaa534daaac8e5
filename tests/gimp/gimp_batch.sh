#!/usr/bin/env bash
# The GIMP plug-in end to end, in one headless GIMP run with a private profile that holds only
# the freshly built plug-in (the user's own profile is never read): pairs opened from either
# file compared pixel for pixel with lrgb convert's pictures, exports read back with lrgb, bad
# pairs refused with their verdict, and SGI images still opened by GIMP's own loader.
# Usage: gimp_batch.sh FILE-LRGB LRGB PROFILE-DIR
set -uo pipefail
plugin=$(realpath "$1") lrgb=$(realpath "$2") profile=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
samples=$here/../../samples
magick=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

same_pixels() {  # same_pixels A B (says how many pixels differ when they do)
  local differ
  differ=$(/usr/bin/compare -metric AE "$1" "$2" null: 2>&1)
  [ "$differ" = 0 ] || { echo "pixels that differ: $differ"; return 1; }
}
converted_same() {  # converted_same PAIR EXPECTED_PICTURE: lrgb convert's picture of the pair
  "$lrgb" convert "$1" -o "$1.lrgb.png" --overwrite >/dev/null && same_pixels "$1.lrgb.png" "$2"
}
logged() {  # logged TEXT: GIMP's output holds it; when not, shows the lines that share its first word
  grep -qF -- "$1" "$work/gimp.log" && return 0
  echo "GIMP's lines with \"${1%% *}\" (the whole output follows the checks):"
  grep -F -- "${1%% *}" "$work/gimp.log" | head -20
  return 1
}

# A fresh profile each run; GIMP asks for its data folders to exist when it finds a profile.
rm -rf "$profile"
mkdir -p "$profile/plug-ins/file-lrgb" "$profile"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,cache}
cp "$plugin" "$profile/plug-ins/file-lrgb/file-lrgb"

cd "$work"
cp "$samples/rose.rgb" "$samples/rose.ipr" .
cp rose.rgb Upper.RGB && cp rose.ipr Upper.ipr
head -c 5000 rose.rgb >short.rgb && cp rose.ipr short.ipr
{ cat rose.rgb; head -c 100 /dev/zero; } >long.rgb && cp rose.ipr long.ipr
"$lrgb" convert rose.rgb -o rose.png >/dev/null
"$magick" rose.png sgi:sgi.rgb
# A pair whose first pixel bytes happen to be the SGI signature: its header file makes it a pair.
{ printf '\001\332'; tail -c +3 rose.rgb; } >sgi-like.rgb && cp rose.ipr sgi-like.ipr
cp rose.rgb bad-header.rgb && echo 'seventy by forty-six' >bad-header.ipr
cp rose.rgb zero-size.rgb && echo '0 46 0 0' >zero-size.ipr
cp rose.rgb no-header.rgb
{ printf '\001\332'; head -c 10 /dev/zero; } >broken-sgi.rgb
echo '70 46 0 0' >no-pixels.ipr
head -c 3000 rose.rgb >too-wide.rgb && echo '600000 1 0 0' >too-wide.ipr
"$magick" rose.png -colorspace Gray grey.png
"$magick" rose.png -colors 16 PNG8:indexed.png
"$magick" -size 6x4 'xc:rgb(200,30,40)' -size 6x4 xc:none +append PNG32:rgba.png
"$magick" -size 6x4 'xc:rgb(200,30,40)' -size 6x4 xc:blue +append rgba-expected.png
"$magick" rose.png -size 10x10 xc:red -geometry +5+5 -composite layers-expected.png

# No display is needed or wanted; caches stay in the profile.
env -u DISPLAY GIMP2_DIRECTORY="$profile" XDG_CACHE_HOME="$profile/cache" timeout 300 \
  gimp -i -d -f -b "(begin (define work \"$work\") (load \"$here/checks.scm\"))" -b '(gimp-quit 0)' \
  >gimp.log 2>&1
echo "gimp exited with status $?"
cp gimp.log "$profile/"  # kept for a look after the run

check "the batch script ran to its end" logged "fact: done"
expect_eq "no plug-in crashed" "$(grep -i 'crash' gimp.log)" ""
expect_eq "no sanitizer report" "$(grep -E 'ERROR: AddressSanitizer|runtime error:' gimp.log)" ""
for name in rose.rgb rose.ipr Upper.ipr short.rgb long.rgb sgi-like.rgb; do
  pixels=${name%.*}.$([ "$name" = Upper.ipr ] && echo RGB || echo rgb)
  check "$name opens as lrgb convert shows it" converted_same "$pixels" "$name.gimp.png"
done
check "one RGB layer named after the file" logged "fact: layers=1 name=rose.rgb rgb=yes"
check "a short pixel file opens with a warning" logged "short.rgb: short: short by"
check "an SGI .rgb opens with GIMP's own loader" same_pixels sgi.rgb.gimp.png rose.png

check "bad header: refused with its verdict" logged "header_invalid: the header file does not start with two numbers"
check "size 0: refused with its verdict" logged "size_invalid: the header gives a size of 0 or less (0 x 46)"
check "no header file: refused with its verdict" logged "header_missing: no header file $work/no-header.ipr"
check "no pixel file: refused with its verdict" logged "pixels_missing: no readable pixel file $work/no-pixels.rgb"
check "too wide for GIMP: refused" logged "GIMP opens at most 524288 a side"
check "neither a pair nor an SGI image: both reasons" \
  logged "header_missing: no header file $work/broken-sgi.ipr (a pair is NAME.rgb, the pixels, with NAME.ipr, their width and height, beside it); as an SGI image: "
for name in bad-header.rgb zero-size.rgb no-header.rgb no-pixels.ipr too-wide.rgb broken-sgi.rgb; do
  check "$name: refused" logged "fact: refused $name"
done

check "the export is an ok pair" "$lrgb" info exported.rgb
expect_eq "the export's header holds width, height and two zeros" "$(cat exported.ipr)" "70 46 0 0"
check "the export has the sample's pixels" converted_same exported.rgb rose.png
check "an export named by its header file writes the pixel file beside it" converted_same via-header.rgb rose.png
check "an export to a name ending in .rgb writes a pair" converted_same by-extension.rgb rose.png
check "an export into a missing folder is refused" logged "fact: refused export into a missing folder"
expect_eq "a failed export leaves nothing behind" "$(ls -d missing 2>/dev/null)" ""
expect_eq "no temporary files are left" "$(find . -name '*.part')" ""

check "grey exports as RGB" converted_same grey-pair.rgb grey.png
check "indexed exports as RGB" converted_same indexed-pair.rgb indexed.png
check "transparency exports onto the background colour" converted_same rgba-pair.rgb rgba-expected.png
check "layers export flattened" converted_same layers-pair.rgb layers-expected.png
check "exporting leaves the image as it was" logged "fact: rgba after export: alpha=yes layers=1"
check "exporting leaves the layers as they were" logged "fact: layers after export: alpha=no layers=2"

if [ "$failures" -gt 0 ]; then
  echo "--- GIMP's output"; cat gimp.log
fi
checks_summary gimp_plugin
