#!/usr/bin/env bash
# pack --background: transparent pixels laid over white, #123456 and black by the one rule,
# exactly, in each format with alpha that the build reads (PNG, TIFF, WebP, GIF's transparent
# index); a colour it cannot read is refused in one line with exit status 2 and no pair;
# --keep-values is taken (lrgb.exe too, where no profile is applied) and leaves a picture without
# a profile as it was. lrgb.exe: ARGS "wine".
# Usage: pack_background.sh LRGB [wine]
set -uo pipefail
lrgb=$(realpath "$1")
under_wine=${2:-}
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Colour (200, 100, 50) at alpha 0, 128 and 255; the same premultiplied in a TIFF of associated
# alpha (tiffset marks it so); a GIF of the same colour beside its transparent index. WebP
# lossless, so that its samples are the PNG's.
/usr/bin/python3 - <<'FIXTURES'
import numpy
from PIL import Image
rgba = numpy.array([[[200, 100, 50, 0], [200, 100, 50, 128], [200, 100, 50, 255]]], numpy.uint8)
Image.fromarray(rgba, "RGBA").save("alpha.png")
Image.fromarray(rgba, "RGBA").save("alpha.tif")
Image.fromarray(rgba, "RGBA").save("alpha.webp", lossless=True)
premultiplied = numpy.array([[[0, 0, 0, 0], [100, 50, 25, 128], [200, 100, 50, 255]]], numpy.uint8)
Image.fromarray(premultiplied, "RGBA").save("alpha-associated.tif")
gif = Image.new("P", (3, 1))
gif.putpalette([0, 0, 0, 200, 100, 50] + [0] * 762)
gif.putdata([0, 1, 1])
gif.save("alpha.gif", transparency=0)
FIXTURES

tiffset -s 338 1 1 alpha-associated.tif

run() { run_program "$lrgb" "$@"; }
pixels() { od -An -v -tu1 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

run pack --help
reads=$run_stdout
# What each background makes of the three pixels (the GIF's: transparent, opaque, opaque).
while IFS='|' read -r background alpha gif; do
  for kind in png tif associated.tif webp gif; do
    name=$(tr a-z A-Z <<<"${kind#associated.}" | sed 's/TIF/TIFF/; s/WEBP/WebP/')
    if ! grep -q " $name," <<<"$reads"; then
      echo "pack_background: this build reads no $name"
      continue
    fi
    rm -f out.rgb out.ipr
    file=alpha.$kind
    [ "$kind" = associated.tif ] && file=alpha-associated.tif
    run pack -q "$file" -o out.rgb --background "$background"
    expect_eq "$kind over $background: exit status" "$run_status: $run_stderr" "0: "
    expected=$alpha
    [ "$kind" = gif ] && expected=$gif
    expect_eq "$kind over $background: the pixels" "$(pixels out.rgb)" "$expected"
  done
done <<'CASES'
white|255 255 255 227 177 152 200 100 50|255 255 255 200 100 50 200 100 50
#123456|18 52 86 109 76 68 200 100 50|18 52 86 200 100 50 200 100 50
BLACK|0 0 0 100 50 25 200 100 50|0 0 0 200 100 50 200 100 50
CASES

# Black is the default, and --keep-values changes nothing where there is no profile.
rm -f out.rgb out.ipr
run pack -q alpha.png -o out.rgb
expect_eq "no --background: the pixels" "$(pixels out.rgb)" "0 0 0 100 50 25 200 100 50"
rm -f out.rgb out.ipr
run pack -q alpha.png -o out.rgb --keep-values
expect_eq "--keep-values: exit status" "$run_status: $run_stderr" "0: "
expect_eq "--keep-values: the pixels" "$(pixels out.rgb)" "0 0 0 100 50 25 200 100 50"

for spelling in pink '#12345' '#12345g' '' 'white '; do
  rm -f out.rgb out.ipr
  run pack -q alpha.png -o out.rgb --background "$spelling"
  expect_eq "--background '$spelling': exit status" "$run_status" 2
  expect_eq "--background '$spelling': the refusal" "$run_stderr" \
    "lrgb: --background: '$spelling' is not a background colour (black, white or #rrggbb)"
  expect_eq "--background '$spelling': no pair" "$(ls out.* 2>/dev/null)" ""
done

checks_summary pack_background
