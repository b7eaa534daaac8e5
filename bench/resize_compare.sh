#!/usr/bin/env bash
# Times lrgb's resize against vips, files in the page cache, and measures its quality against
# ImageMagick's. Prints tables: best wall time of a few runs, peak resident memory.
#  1. --fit 1024 of a 100-megapixel pair (Debian's Plasma wallpaper Volna, a photograph, enlarged
#     by vips to 13334 x 7500) with all cores and -j 1, against vipsthumbnail -s 1024 and
#     vips resize (Lanczos 3) of its PPM, with all threads and VIPS_CONCURRENCY=1.
#  2. lrgb thumbnail -s 256 of 20 pairs of 20 megapixels (the wallpapers, each enlarged or shrunk
#     by vips to 5964 x 3354), one process a pair as a thumbnailer runs it, against vipsthumbnail
#     -s 256 over their PPMs in one process.
#  3. PSNR against ImageMagick's -filter Lanczos -resize of the photograph (5120 x 2880) at a
#     few sizes, of lrgb convert --resize and of vips resize at the same size.
# Usage: resize_compare.sh [LRGB] [WORKDIR]   (RUNS=5 runs of each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
work=${2:-$root/build/bench-resize-work}
runs=${RUNS:-5}
[ -x "$lrgb" ] || { echo "resize_compare: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }
photo=/usr/share/wallpapers/Volna/contents/images/5120x2880.jpg
[ -f "$photo" ] || { echo "resize_compare: needs plasma-workspace-wallpapers (bash scripts/setup.sh)"; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
cores=$(nproc)
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $cores cores;" \
     "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

best() {  # best NAME COMMAND...: "NAME  seconds  peak MB", the fastest of RUNS runs and the largest peak
  local name=$1 fastest="" peak=0
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>err.txt || { echo "$name failed: $(tail -1 err.txt)"; return 0; }
    read -r seconds kb <time.txt
    if [ -z "$fastest" ] || awk -v a="$seconds" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '| %s | %s s | %d MB |\n' "$name" "$fastest" $((peak / 1024))
}
pair_of() {  # pair_of IMAGE STEM: STEM.rgb and STEM.ipr, and STEM.ppm for vips
  vips copy "$1" "$2.ppm" 2>/dev/null
  vips rawsave "$1" "$2.rgb" 2>/dev/null
  echo "$(vipsheader -f width "$1" 2>/dev/null) $(vipsheader -f height "$1" 2>/dev/null)" >"$2.ipr"
}

vips resize "$photo" big.v 2.6043 2>/dev/null
pair_of big.v big && rm big.v
cat big.rgb big.ppm >/dev/null
echo
echo "1. --fit 1024 of $(cat big.ipr | tr ' ' x) ($(($(stat -c %s big.rgb) / 1000000)) MB), best of $runs:"
echo "| tool | time | peak memory |"
echo "|---|---|---|"
best "lrgb convert --fit 1024 (all cores)" "$lrgb" convert big.rgb --fit 1024 -o fit.png --overwrite -q
best "lrgb convert --fit 1024 -j 1" "$lrgb" convert big.rgb --fit 1024 -o fit.png --overwrite -q -j 1
best "lrgb thumbnail -s 1024 (all cores)" "$lrgb" thumbnail big.rgb thumb.png -s 1024 --overwrite
best "vipsthumbnail -s 1024 (all threads)" vipsthumbnail big.ppm -s 1024 -o vt.png
best "vipsthumbnail -s 1024, VIPS_CONCURRENCY=1" env VIPS_CONCURRENCY=1 vipsthumbnail big.ppm -s 1024 -o vt.png
best "vips resize, Lanczos 3 (all threads)" vips resize big.ppm vr.png "$(awk 'BEGIN { print 1024 / 13334 }')"
best "vips resize, VIPS_CONCURRENCY=1" env VIPS_CONCURRENCY=1 vips resize big.ppm vr.png "$(awk 'BEGIN { print 1024 / 13334 }')"
echo "sizes: lrgb $(vipsheader -f width fit.png)x$(vipsheader -f height fit.png), vips $(vipsheader -f width vt.png)x$(vipsheader -f height vt.png);" \
     "PSNR of lrgb's against vips resize's: $(/usr/bin/compare -metric PSNR fit.png vr.png null: 2>&1) dB"
rm -f big.*

echo
mkdir -p many thumbs vthumbs
n=0
# The largest picture of each wallpaper, twenty of them.
for picture in $(for d in /usr/share/wallpapers/*/contents/images; do ls -S "$d"/*.{png,jpg} 2>/dev/null | head -1; done); do
  [ $n -lt 20 ] || break
  vips resize "$picture" many.v "$(awk -v w="$(vipsheader -f width "$picture" 2>/dev/null)" 'BEGIN { print 5964 / w }')" \
    --vscale "$(awk -v h="$(vipsheader -f height "$picture" 2>/dev/null)" 'BEGIN { print 3354 / h }')" 2>/dev/null
  pair_of many.v "many/p$n" && rm many.v
  n=$((n + 1))
done
cat many/* >/dev/null
thumbnails() { for p in many/*.rgb; do "$lrgb" thumbnail "$p" "thumbs/$(basename "$p" .rgb).png" --overwrite "$@"; done; }
echo "2. thumbnails of $n pairs of 5964 x 3354 (60 MB each), best of $runs:"
echo "| tool | time | peak memory |"
echo "|---|---|---|"
best "lrgb thumbnail -s 256, a process a pair (all cores)" bash -c "$(declare -f thumbnails); lrgb='$lrgb'; thumbnails"
best "lrgb thumbnail -s 256 -j 1, a process a pair" bash -c "$(declare -f thumbnails); lrgb='$lrgb'; thumbnails -j 1"
best "vipsthumbnail -s 256, all in one process" vipsthumbnail -s 256 -o "$work/vthumbs/%s.png" many/*.ppm
best "vipsthumbnail -s 256, VIPS_CONCURRENCY=1" env VIPS_CONCURRENCY=1 vipsthumbnail -s 256 -o "$work/vthumbs/%s.png" many/*.ppm
rm -rf many

echo
echo "3. PSNR against ImageMagick's -filter Lanczos -resize of $(basename "$(dirname "$(dirname "$(dirname "$photo")")")") (5120 x 2880):"
echo "| size | lrgb | vips resize |"
echo "|---|---|---|"
pair_of "$photo" photo
for size in 1024x576 2560x1440 1894x1066 512x288 173x97; do
  w=${size%x*} h=${size#*x}
  "$lrgb" convert photo.rgb --resize "$size" -o ours.ppm --overwrite -q
  vips resize photo.ppm vips.ppm "$(awk -v w="$w" 'BEGIN { print w / 5120 }')" --vscale "$(awk -v h="$h" 'BEGIN { print h / 2880 }')" 2>/dev/null
  /usr/bin/convert photo.ppm -filter Lanczos -resize "$size!" magick.ppm
  echo "| $size | $(/usr/bin/compare -metric PSNR ours.ppm magick.ppm null: 2>&1) dB | $(/usr/bin/compare -metric PSNR vips.ppm magick.ppm null: 2>&1) dB |"
done
