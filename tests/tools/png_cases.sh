# PNG cases shared by lrgb_cli.sh and lrgb_exe_sample.sh: each layout at levels 0, 1 (the
# default) and 9 must pass pngcheck and decode, through ImageMagick (libpng), to exactly the
# pixel file's bytes, zeros past a short file's end. Segments hold 512 KiB of pixels, so a
# 200000-pixel row is cut into pieces and a 100000-pixel row is a segment of its own.
# Source it after tests/support/checks.sh, then: png_cases WORKDIR LRGB_COMMAND...
png_same_pixels() {  # png_same_pixels PNG RAW WIDTH HEIGHT (prints how many pixels differ)
  /usr/bin/compare -metric AE "$1" -size "$3x$4" -depth 8 "rgb:$2" null: 2>&1
}
png_cases() {
  local work=$1; shift
  local name w h bytes level
  while read -r name w h bytes; do
    [ -z "$name" ] && continue
    # A real picture, squeezed to the height and tiled to the width.
    /usr/bin/convert logo: -resize "$((w < 640 ? w : 640))x$h!" -write mpr:tile +delete -size "${w}x$h" tile:mpr:tile \
      -depth 8 "rgb:$work/$name.rgb"
    echo "$w $h" >"$work/$name.ipr"
    cp "$work/$name.rgb" "$work/$name.expected"
    if [ "$bytes" != - ]; then
      truncate -s "$bytes" "$work/$name.rgb"
      cp "$work/$name.rgb" "$work/$name.expected" && truncate -s $((w * h * 3)) "$work/$name.expected"
    fi
    for level in 0 1 9; do
      local out=$work/$name-$level.png
      check "PNG $name, level $level, converts" "$@" convert -q "$work/$name.rgb" -o "$out" --level "$level"
      check "PNG $name, level $level, passes pngcheck" pngcheck -q "$out"
      check "PNG $name, level $level, pixels" png_same_pixels "$out" "$work/$name.expected" "$w" "$h"
    done
  done <<'CASES'
one-pixel                  1      1    -
one-column                 1      5000 -
one-row                    5000   1    -
rows-wider-than-a-segment  200000 3    -
one-row-segments           100000 4    -
height-not-dividing        1000   700  -
short-in-a-row-piece       200000 3    1000000
short-at-a-segment-edge    1000   700  1566000
CASES
}
