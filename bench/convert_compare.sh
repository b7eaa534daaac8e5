#!/usr/bin/env bash
# Times lrgb convert against cp of the same file and against the tools people use for raw RGB
# (ImageMagick, netpbm rawtoppm, vips rawload), on one page-cached pair. Prints one table:
# best wall time of five runs, throughput over the pixel bytes, peak resident memory.
# Usage: convert_compare.sh [LRGB] [WIDTH] [HEIGHT] [WORKDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
width=${2:-10000} height=${3:-10000}
work=${4:-$root/build/bench-work}
runs=${RUNS:-5}
[ -x "$lrgb" ] || { echo "convert_compare: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }
[ -x /usr/bin/time ] || { echo "convert_compare: needs GNU time (apt-get install time)"; exit 1; }

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bytes=$((width * height * 3))
head -c "$bytes" /dev/urandom >"$work/in.rgb"
echo "$width $height 0 0" >"$work/in.ipr"
cat "$work/in.rgb" >/dev/null
export MAGICK_CONFIGURE_PATH=$root/tests/tools/magick-policy

measure() {  # measure NAME COMMAND...: prints "NAME seconds peak_kb"
  local name=$1; shift
  local best="" peak=0
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    # Earlier runs' dirty pages would otherwise be written back during this one.
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "$name failed: $(tail -1 "$work/err")" >&2; return; }
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$name $best $peak"
}

{
  measure "cp" cp "$work/in.rgb" "$work/out.copy"
  measure "lrgb-ppm" "$lrgb" convert -q -j 1 "$work/in.rgb" -o "$work/out.ppm"
  measure "lrgb-bmp" "$lrgb" convert -q -j 1 "$work/in.rgb" -o "$work/out.bmp"
  measure "lrgb-png" "$lrgb" convert -q -j 1 "$work/in.rgb" -o "$work/out.png"
  command -v vips >/dev/null && measure "vips-rawload-ppm" vips rawload "$work/in.rgb" "$work/out.ppm" "$width" "$height" 3
  command -v rawtoppm >/dev/null && measure "rawtoppm" sh -c "rawtoppm $width $height '$work/in.rgb' >'$work/out.ppm'"
  [ -x /usr/bin/convert ] && measure "imagemagick-ppm" /usr/bin/convert -size "${width}x$height" -depth 8 "rgb:$work/in.rgb" "$work/out.ppm"
} >"$work/results"

cp_seconds=$(awk '$1 == "cp" { print $2 }' "$work/results")
echo "Converting a ${width} x ${height} pair ($((bytes / 1000000)) MB of pixels), page-cached, best of $runs:"
printf '%-18s %9s %9s %11s %9s\n' tool seconds "MB/s" "peak MB" "cp speed"
awk -v bytes="$bytes" -v cps="$cp_seconds" '{
  mbs = $2 > 0 ? bytes / 1e6 / $2 : 0
  ratio = $2 > 0 ? cps / $2 : 0
  printf "%-18s %9.3f %9.0f %11.1f %8.2fx\n", $1, $2, mbs, $3 / 1024, ratio
}' "$work/results"
