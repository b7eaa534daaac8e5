#!/usr/bin/env bash
# Times lrgb pack on one page-cached random picture in each format it reads, against
# ImageMagick decoding the same file to raw RGB. Then strip TIFFs of a real picture against
# libtiff's own tools; then JPEG, where random pixels say nothing: real pictures
# (convert_compare.sh's, from plasma-workspace-wallpapers, 5120 x 2880 and enlarged by vips to
# 17760 x 9990) as cjpeg's baseline at quality 90, 4:2:0 (and progressive), packed against djpeg
# and ImageMagick decoding them to raw RGB. Prints a table for each: best wall time of the runs,
# throughput over the pixel bytes made, peak resident memory.
# Usage: pack_compare.sh [LRGB] [WIDTH] [HEIGHT] [WORKDIR]   (PICTURES="Altai Volna";
# SIZES="small large"; the JPEG and TIFF tables need the wallpapers, vips, cjpeg and tiffcp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
width=${2:-6000} height=${3:-6000}
work=${4:-$root/build/bench-pack-work}
runs=${RUNS:-3}
pictures=${PICTURES:-Altai Volna} sizes=${SIZES:-small large}
[ -x "$lrgb" ] || { echo "pack_compare: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }
[ -x /usr/bin/time ] || { echo "pack_compare: needs GNU time (apt-get install time)"; exit 1; }

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bytes=$((width * height * 3))
# ImageMagick holds the whole image: bench/magick-policy gives it room for the enlarged pictures.
export MAGICK_CONFIGURE_PATH=$root/bench/magick-policy
# Random pixels, made into each format by lrgb itself (ImageMagick for the interlaced PNG).
head -c "$bytes" /dev/urandom >"$work/in.rgb"
echo "$width $height 0 0" >"$work/in.ipr"
"$lrgb" convert -q "$work/in.rgb" -o "$work/picture.ppm"
"$lrgb" convert -q "$work/in.rgb" -o "$work/picture.png"
/usr/bin/convert "$work/picture.ppm" BMP3:"$work/picture.bmp"
/usr/bin/convert "$work/picture.ppm" -define png:compression-level=1 -interlace PNG "$work/interlaced.png"
cat "$work"/picture.* "$work/interlaced.png" >/dev/null

measure() {  # measure NAME COMMAND...: prints "NAME seconds peak_kb"
  local name=$1; shift
  local best="" peak=0
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "$name failed: $(tail -1 "$work/err")" >&2; return; }
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$name $best $peak"
}

{
  measure "cp" cp "$work/in.rgb" "$work/out.rgb"
  for kind in ppm bmp png; do
    measure "lrgb-pack-$kind" "$lrgb" pack -q -j 1 "$work/picture.$kind" -o "$work/out.rgb"
    measure "imagemagick-$kind" /usr/bin/convert "$work/picture.$kind" -depth 8 "rgb:$work/out.rgb"
  done
  measure "lrgb-pack-adam7" "$lrgb" pack -q -j 1 "$work/interlaced.png" -o "$work/out.rgb"
  measure "imagemagick-adam7" /usr/bin/convert "$work/interlaced.png" -depth 8 "rgb:$work/out.rgb"
} >"$work/results"

cp_seconds=$(awk '$1 == "cp" { print $2 }' "$work/results")
echo "Packing a ${width} x ${height} random picture ($((bytes / 1000000)) MB of pixels), page-cached, best of $runs:"
printf '%-18s %9s %9s %11s %9s\n' tool seconds "MB/s" "peak MB" "cp speed"
awk -v bytes="$bytes" -v cps="$cp_seconds" '{
  mbs = $2 > 0 ? bytes / 1e6 / $2 : 0
  ratio = $2 > 0 ? cps / $2 : 0
  printf "%-18s %9.3f %9.0f %11.1f %8.2fx\n", $1, $2, mbs, $3 / 1024, ratio
}' "$work/results"

# TIFF from a real picture (Debian's Plasma wallpaper Altai, 5120 x 2880, enlarged by vips to
# 17760 x 9990, about 177 megapixels, as convert_compare.sh does), in strips of 8 rows (as
# libtiff's tools write them), uncompressed and deflated with the horizontal predictor: lrgb
# pack against libtiff's own tools decoding it (tiffcp to an uncompressed TIFF, tiff2rgba to
# RGBA, a strip at a time) and ImageMagick to raw RGB.
wallpaper=/usr/share/wallpapers/Altai/contents/images/5120x2880.png
if [ -e "$wallpaper" ] && command -v vips >/dev/null && command -v tiffcp >/dev/null; then
  rm -f "$work"/in.rgb "$work"/picture.* "$work/interlaced.png"
  vips resize "$wallpaper" "$work/large.v" 3.46875
  vips extract_band "$work/large.v" "$work/rgb.v" 0 --n 3
  vips tiffsave "$work/rgb.v" "$work/none.tif" --compression none --tile-height 8
  tiffcp -c none -r 8 "$work/none.tif" "$work/strips-none.tif"
  tiffcp -c zip:2 -r 8 "$work/none.tif" "$work/strips-deflate.tif"
  rm -f "$work/large.v" "$work/rgb.v" "$work/none.tif"
  read -r width height < <(tiffinfo "$work/strips-none.tif" 2>/dev/null | awk '/Image Width/ { print $3, $6; exit }')
  bytes=$((width * height * 3))
  cat "$work"/strips-*.tif >/dev/null
  {
    for kind in none deflate; do
      measure "lrgb-pack-$kind" "$lrgb" pack -q -j 1 "$work/strips-$kind.tif" -o "$work/out.rgb"
      measure "tiffcp-$kind" tiffcp -c none "$work/strips-$kind.tif" "$work/out.tif"
      measure "tiff2rgba-$kind" tiff2rgba -b -c none "$work/strips-$kind.tif" "$work/out.tif"
      measure "imagemagick-$kind" /usr/bin/convert "$work/strips-$kind.tif" -depth 8 "rgb:$work/out.rgb"
    done
  } >"$work/results"
  echo
  echo "Packing a TIFF in strips of 8 rows, Altai enlarged to ${width} x ${height} ($((bytes / 1000000)) MB of pixels)," \
       "$(stat -c %s "$work/strips-deflate.tif" | awk '{ printf "%.0f", $1 / 1e6 }') MB deflated, page-cached, best of $runs:"
  printf '%-22s %9s %9s %11s %9s\n' tool seconds "MB/s" "peak MB" "vs tiffcp"
  awk -v bytes="$bytes" '{ seconds[$1] = $2; line[NR] = $0 }
    END {
      for (i = 1; i <= NR; ++i) {
        split(line[i], f, " "); kind = f[1]; sub(/^.*-/, "", kind)
        ref = seconds["tiffcp-" kind]
        printf "%-22s %9.3f %9.0f %11.1f %8.2fx\n", f[1], f[2], bytes / 1e6 / f[2], f[3] / 1024, (f[2] > 0 ? ref / f[2] : 0)
      }
    }' "$work/results"
fi
# JPEG from real pictures. djpeg writes its PPM to a file, as pack writes its pair.
[ -d /usr/share/wallpapers/Altai ] || { echo "pack_compare: the JPEG tables need plasma-workspace-wallpapers"; exit 0; }
rm -f "$work"/in.* "$work"/picture.* "$work/interlaced.png"
for picture in $pictures; do
  source=$(ls /usr/share/wallpapers/"$picture"/contents/images/5120x2880.* | head -1)
  /usr/bin/convert "$source" -alpha off -depth 8 "$work/$picture-small.ppm"
  vips resize "$work/$picture-small.ppm" "$work/$picture-large.ppm" 3.46875
  for size in $sizes; do
    cjpeg -quality 90 "$work/$picture-$size.ppm" >"$work/$picture-$size.jpg"
    cjpeg -quality 90 -progressive "$work/$picture-$size.ppm" >"$work/$picture-$size-progressive.jpg"
  done
  rm -f "$work/$picture"-*.ppm
done
for size in $sizes; do
  for picture in $pictures; do
    jpeg=$work/$picture-$size.jpg
    read -r width height < <(/usr/bin/identify -format '%w %h\n' "$jpeg")
    bytes=$((width * height * 3))
    cat "$jpeg" "${jpeg%.jpg}-progressive.jpg" >/dev/null
    {
      measure "djpeg" djpeg -ppm -outfile "$work/out.ppm" "$jpeg"
      measure "lrgb-pack" "$lrgb" pack -q -j 1 "$jpeg" -o "$work/out.rgb"
      measure "imagemagick" /usr/bin/convert "$jpeg" -depth 8 "rgb:$work/out.rgb"
      measure "djpeg-progressive" djpeg -ppm -outfile "$work/out.ppm" "${jpeg%.jpg}-progressive.jpg"
      measure "lrgb-progressive" "$lrgb" pack -q -j 1 "${jpeg%.jpg}-progressive.jpg" -o "$work/out.rgb"
    } >"$work/results"
    djpeg_seconds=$(awk '$1 == "djpeg" { print $2 }' "$work/results")
    echo
    echo "Packing $picture as a baseline JPEG (cjpeg -quality 90, 4:2:0, $(awk -v n="$(stat -c %s "$jpeg")" 'BEGIN { printf "%.1f", n / 1e6 }') MB), ${width} x ${height}" \
         "($((bytes / 1000000)) MB of pixels), page-cached, best of $runs:"
    printf '%-18s %9s %9s %11s %9s\n' tool seconds "MB/s" "peak MB" "djpeg"
    awk -v bytes="$bytes" -v ref="$djpeg_seconds" '{
      mbs = $2 > 0 ? bytes / 1e6 / $2 : 0
      ratio = $2 > 0 ? ref / $2 : 0
      printf "%-18s %9.3f %9.0f %11.1f %8.2fx\n", $1, $2, mbs, $3 / 1024, ratio
    }' "$work/results"
  done
done
