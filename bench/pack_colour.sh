#!/usr/bin/env bash
# Times lrgb pack on a 24 MP Adobe RGB JPEG (6000 x 4000, quality 90, its profile embedded):
# converted to sRGB by the profile, against pack --keep-values (the same decoding, no
# conversion) and vips icc_transform to sRGB (relative intent, black point compensation) into
# its own raw format, vips on one thread and on all of them. The picture is made by ImageMagick
# from a smooth photograph-like pattern, page-cached. Prints the best wall time of the runs and
# the profile's cost over --keep-values.
# Usage: pack_colour.sh [LRGB] [WORKDIR]   (RUNS=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
work=${2:-$root/build/bench-colour-work}
runs=${RUNS:-3}
adobe=/usr/share/color/icc/colord/AdobeRGB1998.icc srgb=/usr/share/color/icc/colord/sRGB.icc
[ -x "$lrgb" ] || { echo "pack_colour: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }
for needed in /usr/bin/vips /usr/bin/convert "$adobe" "$srgb"; do
  [ -e "$needed" ] || { echo "pack_colour: needs $needed (scripts/setup.sh installs it)"; exit 1; }
done

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export MAGICK_CONFIGURE_PATH=$root/bench/magick-policy
# Shading in every hue, enlarged: what a camera's JPEG compresses like, not noise.
/usr/bin/convert -size 600x400 gradient:red-blue \( -size 400x600 gradient:yellow-cyan -rotate 90 \) \
  -compose multiply -composite -resize 6000x4000\! -attenuate 0.3 +noise Gaussian \
  -profile "$srgb" -profile "$adobe" -quality 90 -sampling-factor 2x2 "$work/adobe.jpg"
cat "$work/adobe.jpg" >/dev/null

best() {  # best NAME COMMAND...: prints "NAME seconds"
  local name=$1; shift
  local fastest=""
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/err" || { echo "$name failed: $(tail -1 "$work/err")" >&2; return; }
    end=$(date +%s.%N)
    local seconds
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$fastest" ] || awk -v a="$seconds" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$seconds; fi
  done
  echo "$name $fastest"
}

{
  best "lrgb pack (profile applied)" "$lrgb" pack -q -j 1 "$work/adobe.jpg" -o "$work/out.rgb"
  best "lrgb pack --keep-values" "$lrgb" pack -q -j 1 --keep-values "$work/adobe.jpg" -o "$work/out.rgb"
  best "vips icc_transform, 1 thread" env VIPS_CONCURRENCY=1 vips icc_transform "$work/adobe.jpg" "$work/out.v" \
    srgb --intent relative --black-point-compensation
  best "vips icc_transform, all threads" vips icc_transform "$work/adobe.jpg" "$work/out.v" \
    srgb --intent relative --black-point-compensation
} >"$work/results"

echo "Packing a 6000 x 4000 Adobe RGB JPEG (quality 90, 4:2:0), page-cached, best of $runs:"
sed 's/ \([0-9.]*\)$/|\1/' "$work/results" | awk -F'|' '{ printf "  %-34s %7.3f s\n", $1, $2 }'
awk -F' ' '
  /^lrgb pack \(profile/ { with = $NF }
  /^lrgb pack --keep-values/ { without = $NF }
  END { if (with && without) printf "  the profile costs %.2fx the time of --keep-values\n", with / without }
' "$work/results"
