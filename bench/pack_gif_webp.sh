#!/usr/bin/env bash
# Times lrgb pack on GIF and WebP made from a real picture (Debian's Plasma wallpaper Altai,
# 5120 x 2880, or a picture of the given size drawn by ImageMagick without it), page-cached,
# against dwebp writing a PPM and ImageMagick decoding to raw RGB: GIF of 256 colours,
# sequential and interlaced (ImageMagick's); WebP lossy (cwebp -q 90) and lossless. Prints the
# best wall time of the runs, the throughput over the pixel bytes made and the peak resident
# memory.
# Usage: pack_gif_webp.sh [LRGB] [WORKDIR]   (RUNS=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
work=${2:-$root/build/bench-gif-webp-work}
runs=${RUNS:-3}
[ -x "$lrgb" ] || { echo "pack_gif_webp: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }
[ -x /usr/bin/time ] || { echo "pack_gif_webp: needs GNU time (apt-get install time)"; exit 1; }

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export MAGICK_CONFIGURE_PATH=$root/bench/magick-policy
wallpaper=/usr/share/wallpapers/Altai/contents/images/5120x2880.png
if [ -e "$wallpaper" ]; then
  /usr/bin/convert "$wallpaper" -alpha off -depth 8 "$work/picture.ppm"
  source_name="Altai, 5120 x 2880"
else
  /usr/bin/convert -size 5120x2880 plasma:fractal -depth 8 "$work/picture.ppm"
  source_name="ImageMagick's plasma, 5120 x 2880"
fi
read -r width height < <(/usr/bin/identify -format '%w %h\n' "$work/picture.ppm")
bytes=$((width * height * 3))
/usr/bin/convert "$work/picture.ppm" -colors 256 "$work/sequential.gif"
/usr/bin/convert "$work/sequential.gif" -interlace GIF "$work/interlaced.gif"
cwebp -quiet -q 90 "$work/picture.ppm" -o "$work/lossy.webp"
cwebp -quiet -lossless "$work/picture.ppm" -o "$work/lossless.webp"
cat "$work"/*.gif "$work"/*.webp >/dev/null

measure() {  # measure NAME COMMAND...: prints "NAME seconds peak_kb"
  local name=$1; shift
  local best="" peak=0
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "$name failed: $(tail -1 "$work/err")" >&2; return; }
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$name $best $peak"
}

{
  for kind in sequential interlaced; do
    measure "lrgb-pack-$kind-gif" "$lrgb" pack -q -j 1 "$work/$kind.gif" -o "$work/out.rgb"
    measure "imagemagick-$kind-gif" /usr/bin/convert "$work/$kind.gif" -depth 8 "rgb:$work/out.rgb"
  done
  for kind in lossy lossless; do
    measure "lrgb-pack-$kind-webp" "$lrgb" pack -q -j 1 "$work/$kind.webp" -o "$work/out.rgb"
    measure "dwebp-$kind-webp" dwebp -quiet -ppm "$work/$kind.webp" -o "$work/out.ppm"
    measure "imagemagick-$kind-webp" /usr/bin/convert "$work/$kind.webp" -depth 8 "rgb:$work/out.rgb"
  done
} >"$work/results"

sizes=$(for f in sequential.gif interlaced.gif lossy.webp lossless.webp; do
  stat -c '%n %s' "$work/$f"; done | awk '{ n = split($1, p, "/"); printf "%s%s %.1f MB", (NR > 1 ? ", " : ""), p[n], $2 / 1e6 }')
echo "Packing $source_name ($((bytes / 1000000)) MB of pixels), page-cached, best of $runs; $sizes:"
printf '%-28s %9s %9s %11s\n' tool seconds "MB/s" "peak MB"
awk -v bytes="$bytes" '{
  printf "%-28s %9.3f %9.0f %11.1f\n", $1, $2, ($2 > 0 ? bytes / 1e6 / $2 : 0), $3 / 1024
}' "$work/results"
