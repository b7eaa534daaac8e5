# TIFF cases: each layout with every compression must pass tiffinfo -D and decode, through
# libtiff (tiffcmp against a TIFF made by raw2tiff from the same bytes), ImageMagick and vips, to
# exactly the pixel file's bytes, zeros past a short file's end. Strips hold 512 KiB of pixels,
# so a 200000-pixel row is cut into pieces, joined into its strip, and a 100000-pixel row is a
# strip of its own.
# Source it after tests/support/checks.sh, then: tiff_cases WORKDIR LRGB_COMMAND...
tiff_reference() {  # tiff_reference RAW WIDTH HEIGHT OUT: an uncompressed TIFF of the bytes, made by libtiff's tools
  raw2tiff -w "$2" -l "$3" -b 3 -d byte -p rgb -c none "$1" "$4.lsb" &&
    # raw2tiff stores its bits reversed under a FillOrder tag; tiffcmp wants the tags alike.
    tiffcp -c none -r 1 -f msb2lsb "$4.lsb" "$4" && tiffset -u 266 "$4" && tiffset -u 339 "$4" && rm -f "$4.lsb"
}
tiff_same_as() {  # tiff_same_as TIFF REFERENCE: libtiff decodes both alike (tiffcmp says nothing, even of tags)
  local said
  # tiffcmp compares the strips' layout too, and exits 0 after a difference in the tags.
  tiffcp -c none -r 1 "$1" "$1.plain" || return 1
  said=$(tiffcmp "$2" "$1.plain" 2>&1) && [ -z "$said" ] || { echo "tiffcmp: $said"; rm -f "$1.plain"; return 1; }
  rm -f "$1.plain"
}
tiffinfo_clean() {  # tiffinfo_clean TIFF: tiffinfo -D reads every strip with no complaint
  local said
  said=$(tiffinfo -D "$1" 2>&1 >/dev/null) && [ -z "$said" ] || { echo "tiffinfo -D: $said"; return 1; }
}
magick_same() {  # magick_same TIFF RAW WIDTH HEIGHT (prints how many pixels differ)
  # ImageMagick 6.9 refuses any TIFF smaller than one row of pixels as "insufficient image
  # data", libtiff's own included: such a file is left to libtiff and vips.
  [ "$(stat -c %s "$1")" -lt $(($3 * 3)) ] && return 0
  /usr/bin/compare -metric AE "$1" -size "$3x$4" -depth 8 "rgb:$2" null: 2>&1
}
vips_same() {  # vips_same TIFF RAW: vips decodes to exactly the bytes
  vips copy "$1" "$1.v" && vips rawsave "$1.v" "$1.raw" && cmp "$1.raw" "$2"
  local status=$?
  rm -f "$1.v" "$1.raw"
  return $status
}
tiff_cases() {
  local work=$1; shift
  local name w h bytes kind compression
  while read -r name w h bytes kind; do
    [ -z "$name" ] && continue
    if [ "$kind" = noise ]; then
      head -c $((w * h * 3)) /dev/urandom >"$work/$name.rgb"
    else
      # A real picture, squeezed to the height and tiled to the width, with a little noise so
      # that it compresses about as much as a photograph.
      /usr/bin/convert logo: -resize "$((w < 640 ? w : 640))x$h!" -write mpr:tile +delete -size "${w}x$h" tile:mpr:tile \
        -attenuate 0.1 +noise Uniform -depth 8 "rgb:$work/$name.rgb"
    fi
    echo "$w $h" >"$work/$name.ipr"
    cp "$work/$name.rgb" "$work/$name.expected"
    if [ "$bytes" != - ]; then
      truncate -s "$bytes" "$work/$name.rgb"
      cp "$work/$name.rgb" "$work/$name.expected" && truncate -s $((w * h * 3)) "$work/$name.expected"
    fi
    check "TIFF $name: reference" tiff_reference "$work/$name.expected" "$w" "$h" "$work/$name-reference.tif"
    for compression in deflate lzw none; do
      local out=$work/$name-$compression.tif
      check "TIFF $name, $compression, converts" "$@" convert -q "$work/$name.rgb" -o "$out" --compression "$compression"
      check "TIFF $name, $compression, passes tiffinfo -D" tiffinfo_clean "$out"
      check "TIFF $name, $compression, libtiff's pixels" tiff_same_as "$out" "$work/$name-reference.tif"
      check "TIFF $name, $compression, ImageMagick's pixels" magick_same "$out" "$work/$name.expected" "$w" "$h"
      check "TIFF $name, $compression, vips' pixels" vips_same "$out" "$work/$name.expected"
      rm -f "$out"
    done
    rm -f "$work/$name".*
  done <<'CASES'
one-pixel                  1      1    -       picture
one-column                 1      5000 -       picture
one-strip-of-one-row       5000   1    -       picture
rows-wider-than-a-strip    200000 3    -       picture
one-row-strips             100000 4    -       picture
last-strip-short           1000   700  -       picture
noise                      700    700  -       noise
noise-rows-in-pieces       200000 2    -       noise
short-in-a-row-piece       200000 3    1000000 picture
short-at-a-strip-edge      1000   700  1566000 picture
CASES
}
