#!/usr/bin/env bash
# Times lrgb.exe, under Wine, packing a real picture from PNG, JPEG and TIFF through the Windows
# Imaging Component and converting the pair to JPEG and TIFF, beside the Linux tools doing the
# same (djpeg, tiffcp, cjpeg; the Linux lrgb for PNG). The Windows side is Wine's codecs, not
# Windows' own: the figures say what lrgb.exe costs around them (Wine's start-up is measured on
# its own), not what it does on Windows. Prints one table: best wall time of the runs,
# throughput over the pixel bytes, peak resident memory of the process.
# Usage: wic_compare.sh [LRGB_EXE] [LRGB] [WORKDIR]   (RUNS=3; PICTURE=a PNG, by default Debian's
# Plasma wallpaper Altai at 5120 x 2880)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb_exe=${1:-$root/build/win32/bin/lrgb.exe}
lrgb=${2:-$root/build/native/bin/lrgb}
work=${3:-$root/build/bench-wic-work}
runs=${RUNS:-3}
picture=${PICTURE:-/usr/share/wallpapers/Altai/contents/images/5120x2880.png}
for program in "$lrgb_exe" "$lrgb"; do
  [ -x "$program" ] || { echo "wic_compare: build $program first (the win32 and native presets)"; exit 1; }
done
[ -f "$picture" ] || { echo "wic_compare: no $picture (apt-get install plasma-workspace-wallpapers, or PICTURE=...)"; exit 1; }
[ -x /usr/bin/time ] || { echo "wic_compare: needs GNU time (apt-get install time)"; exit 1; }

source "$root/scripts/wine-prefix.sh"
wine_prefix_create
wine_stage_begin
mkdir -p "$work"
trap 'rm -rf "$work"; wine_stage_end' EXIT
export MAGICK_CONFIGURE_PATH=$root/tests/tools/magick-policy

"$lrgb" pack -q "$picture" -o "$work/in.rgb"
read -r width height _ <"$work/in.ipr"
bytes=$((width * height * 3))
cp "$picture" "$work/picture.png"
"$lrgb" convert -q "$work/in.rgb" -o "$work/picture.ppm"
cjpeg -quality 90 "$work/picture.ppm" >"$work/picture.jpg"
tiffcp -c zip:2 -r 64 "$(/usr/bin/convert "$work/picture.ppm" -compress none "$work/plain.tif" && echo "$work/plain.tif")" "$work/picture.tif"
cat "$work"/picture.* "$work/in.rgb" >/dev/null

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
  measure "wine-start" wine "$lrgb_exe" --version
  measure "lrgb.exe-pack-png" wine "$lrgb_exe" pack -q "$work/picture.png" -o "$work/out.rgb"
  measure "lrgb-pack-png" "$lrgb" pack -q "$work/picture.png" -o "$work/out.rgb"
  measure "lrgb.exe-pack-jpg" wine "$lrgb_exe" pack -q "$work/picture.jpg" -o "$work/out.rgb"
  measure "djpeg" djpeg -outfile "$work/out.ppm" "$work/picture.jpg"
  measure "lrgb.exe-pack-tif" wine "$lrgb_exe" pack -q "$work/picture.tif" -o "$work/out.rgb"
  measure "tiffcp-to-raw" tiffcp -c none "$work/picture.tif" "$work/out.tif"
  measure "lrgb.exe-to-jpg" wine "$lrgb_exe" convert -q "$work/in.rgb" -o "$work/out.jpg"
  measure "cjpeg-q75" cjpeg -quality 75 -outfile "$work/out.jpg" "$work/picture.ppm"
  measure "lrgb.exe-to-tif" wine "$lrgb_exe" convert -q "$work/in.rgb" -o "$work/out.tif"
  measure "tiffcp-uncompressed" tiffcp -c none "$work/plain.tif" "$work/out.tif"
} >"$work/results"

echo "$(basename "$picture") (${width} x ${height}, $((bytes / 1000000)) MB of pixels), page-cached, best of $runs;"
echo "lrgb.exe under Wine $(wine --version), whose encoders write quality 75 and uncompressed TIFF:"
printf '%-22s %9s %9s %9s\n' tool seconds "MB/s" "peak MB"
awk -v bytes="$bytes" '{
  mbs = $2 > 0 && $1 != "wine-start" ? bytes / 1e6 / $2 : 0
  printf "%-22s %9.3f %9.0f %9.1f\n", $1, $2, mbs, $3 / 1024
}' "$work/results"
