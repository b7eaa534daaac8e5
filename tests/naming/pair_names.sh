# The names a pair is given, and the one answer every tool (lrgb, lrgb.read, Pillow, GIMP) must
# give for each. Sourced by the suites; `bash pair_names.sh [DIR]` prints the cases (and first
# makes the files in DIR), for the Python suite.
#
# One case a line: GIVEN|STATUS|PIXEL FILE USED|HEADER FILE USED|FIRST PIXEL BYTE|PART OF THE MESSAGE
# ("-" where there is none). Where names differ only in case (Windows, Wine), compare the file
# names without case: there the exact name is always found.
naming_cases='lower.rgb|ok|lower.rgb|lower.ipr|11|ok
byheader.ipr|ok|byheader.rgb|byheader.ipr|12|ok
UPPER.RGB|ok|UPPER.RGB|UPPER.IPR|13|ok
UPPER.IPR|ok|UPPER.RGB|UPPER.IPR|13|ok
mixed.rgb|ok|mixed.rgb|mixed.IPR|14|ok
mixed.IPR|ok|mixed.rgb|mixed.IPR|14|ok
pixels.png|ok|pixels.png|pixels.ipr|15|ok
photo.png|picture|photo.png|-|-|this is a PNG picture, not a pair'"'"'s pixel file (a pair is NAME.rgb
autumn.jpg|picture|autumn.jpg|autumn.ipr|-|this is a JPEG picture, not a pair'"'"'s pixel file, so it is not read with the header file
Odd.Rgb|ok|Odd.Rgb|Odd.ipr|19|ok
Odd.ipr|ok|Odd.Rgb|Odd.ipr|19|ok
logo.webp|picture|logo.webp|-|-|this is a WebP picture, not a pair'"'"'s pixel file (a pair is NAME.rgb
empty.rgb|empty|empty.rgb|empty.ipr|-|the pixel file is empty (0 bytes)
lonely.rgb|header_missing|lonely.rgb|lonely.ipr|-|(a pair is NAME.rgb, the pixels, with NAME.ipr
headeronly.ipr|pixels_missing|headeronly.rgb|headeronly.ipr|-|no readable pixel file
folder|header_missing|folder|-|-|a folder, not a pair (a pair is NAME.rgb
noextension|header_missing|noextension|-|-|the name has no extension, so it names no header file
bom.rgb|header_invalid|bom.rgb|bom.ipr|-|starts with a UTF-8 byte-order mark
bom.ipr|header_invalid|bom.rgb|bom.ipr|-|starts with a UTF-8 byte-order mark'

# Each pixel file is six bytes of its case's value, a 2 x 1 image, so a tool that read another
# file than the pair's shows it in the first byte.
naming_pixels() { printf "\\$(printf '%03o' "$2")%.0s" 1 2 3 4 5 6 >"$1"; }
naming_header() { printf '2 1 0 0' >"$1"; }

make_naming_fixtures() {  # make_naming_fixtures DIR
  (
    cd "$1" || exit 1
    naming_pixels lower.rgb 11 && naming_header lower.ipr
    naming_pixels byheader.rgb 12 && naming_header byheader.ipr
    naming_pixels UPPER.RGB 13 && naming_header UPPER.IPR
    naming_pixels mixed.rgb 14 && naming_header mixed.IPR
    naming_pixels pixels.png 15 && naming_header pixels.ipr
    /usr/bin/convert -size 2x1 xc:red photo.png
    /usr/bin/convert -size 2x1 xc:red autumn.jpg && naming_header autumn.ipr
    naming_pixels lonely.rgb 16
    naming_pixels Odd.Rgb 19 && naming_header Odd.ipr
    /usr/bin/convert -size 2x1 xc:red logo.webp
    : >empty.rgb && naming_header empty.ipr
    naming_header headeronly.ipr
    mkdir folder
    naming_pixels noextension 17
    naming_pixels bom.rgb 18 && printf '\357\273\2772 1 0 0' >bom.ipr
  )
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ $# -gt 0 ]; then make_naming_fixtures "$1" || exit 1; fi
  printf '%s\n' "$naming_cases"
fi
