#!/usr/bin/env bash
# Times lrgb convert against cp and the tools people use for raw RGB (vips, ImageMagick,
# netpbm), files in the page cache. Prints tables: best wall time of a few runs, throughput over
# the pixel bytes, output size, peak resident memory (of the largest process in a pipeline).
#  1. PPM and BMP against cp, on a 300 MB pair of random bytes.
#  2. PNG on real pictures from Debian's Plasma wallpapers (an illustration and a photograph,
#     5120 x 2880, about 15 megapixels), and the same enlarged by vips to 17760 x 9990 (about 177
#     megapixels): lrgb at every level, vips at its default and at compression 1, ImageMagick,
#     netpbm's rawtoppm | pnmtopng; then lrgb's default level with -j 1, 2, 4, 8 and all cores.
#  3. JPEG at quality 90 and 4:2:0 on the same pictures: lrgb on all cores and with -j 1, vips
#     rawload to JPEG (subsample_mode=on, since vips turns subsampling off from Q 90 by
#     default), ImageMagick, and libjpeg-turbo's cjpeg from a PPM made beforehand.
#  4. TIFF on the same pictures: lrgb's deflate and LZW (both with the horizontal predictor)
#     with all cores and -j 1, and uncompressed; vips and ImageMagick at the same settings.
#  5. Only when FORMATS names "bigtiff": a 38000 x 38000 pair (4.3 GB, sparse, but for its last
#     bytes) to an uncompressed BigTIFF of 4.3 GB, whose last pixels vips must read back.
# Usage: convert_compare.sh [LRGB] [WORKDIR]   (RUNS=3 runs of each fast tool, SLOW_RUNS=1 of
# each tool over 10 s; PICTURES="Altai Volna"; SIZES="small large"; FORMATS="ppm png jpeg tiff")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=${1:-$root/build/native/bin/lrgb}
work=${2:-$root/build/bench-work}
runs=${RUNS:-3} slow_runs=${SLOW_RUNS:-1}
pictures=${PICTURES:-Altai Volna} sizes=${SIZES:-small large} formats=${FORMATS:-ppm png jpeg tiff}
[ -x "$lrgb" ] || { echo "convert_compare: build lrgb first (cmake --preset native && cmake --build --preset native)"; exit 1; }

# What the comparison needs, installed when missing; the wallpapers (about 90 MB) only here.
need=()
for p in time netpbm libvips-tools imagemagick libjpeg-turbo-progs plasma-workspace-wallpapers; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q >/dev/null
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# ImageMagick holds the whole image: bench/magick-policy gives it room for a 177-megapixel picture.
export MAGICK_CONFIGURE_PATH=$root/bench/magick-policy
cores=$(nproc)
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $cores cores, $(free -g | awk '/^Mem/ {print $2}') GB;" \
     "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

measure() {  # measure NAME RUNS OUTPUT COMMAND...: appends "NAME seconds peak_kb output_bytes"
  local name=$1 n=$2 output=$3; shift 3
  local best="" peak=0
  for _ in $(seq "$n"); do
    rm -f "$work"/out.*
    # Earlier runs' dirty pages would otherwise be written back during this one.
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "$name failed: $(tail -1 "$work/err")" >&2; return 0; }
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%s\t%s\t%s\t%s\n' "$name" "$best" "$peak" "$(stat -c %s "$output" 2>/dev/null || echo 0)" >>"$work/results"
}

table() {  # table BYTES REFERENCE_NAME REFERENCE_LABEL: prints the results, ratios to the reference
  local ref
  ref=$(awk -F'\t' -v r="$2" '$1 == r { print $2 }' "$work/results")
  printf '%-26s %8s %8s %10s %8s %9s\n' tool seconds "MB/s" "output MB" "peak MB" "$3"
  awk -F'\t' -v bytes="$1" -v ref="${ref:-0}" '{
    mbs = $2 > 0 ? bytes / 1e6 / $2 : 0
    ratio = $2 > 0 ? ref / $2 : 0
    printf "%-26s %8.2f %8.0f %10.1f %8.1f %8.2fx\n", $1, $2, mbs, $4 / 1e6, $3 / 1024, ratio
  }' "$work/results"
  rm -f "$work/results"
}

wanted() { [[ " $formats " == *" $1 "* ]]; }

# 1. Copy speed: PPM and BMP are the pixel file's bytes, so cp sets the pace.
if wanted ppm; then
width=10000 height=10000 bytes=$((10000 * 10000 * 3))
head -c "$bytes" /dev/urandom >"$work/in.rgb"
echo "$width $height 0 0" >"$work/in.ipr"
cat "$work/in.rgb" >/dev/null
echo
echo "PPM and BMP, a ${width} x ${height} pair of random bytes ($((bytes / 1000000)) MB), best of $((runs + 2)):"
measure "cp" $((runs + 2)) "$work/out.copy" cp "$work/in.rgb" "$work/out.copy"
measure "lrgb to PPM, -j 1" $((runs + 2)) "$work/out.ppm" "$lrgb" convert -q -j 1 "$work/in.rgb" -o "$work/out.ppm"
measure "lrgb to BMP, -j 1" $((runs + 2)) "$work/out.bmp" "$lrgb" convert -q -j 1 "$work/in.rgb" -o "$work/out.bmp"
measure "vips rawload to PPM" "$runs" "$work/out.ppm" vips rawload "$work/in.rgb" "$work/out.ppm" "$width" "$height" 3
measure "rawtoppm" "$runs" "$work/out.ppm" sh -c "rawtoppm $width $height '$work/in.rgb' >'$work/out.ppm'"
measure "ImageMagick to PPM" "$runs" "$work/out.ppm" /usr/bin/convert -size "${width}x$height" -depth 8 "rgb:$work/in.rgb" "$work/out.ppm"
table "$bytes" cp "cp speed"
rm -f "$work/in.rgb" "$work/in.ipr"
fi

# 2. PNG on real pictures.
for picture in $pictures; do
  source=$(ls /usr/share/wallpapers/"$picture"/contents/images/5120x2880.* | head -1)
  /usr/bin/convert "$source" -alpha off -depth 8 "rgb:$work/$picture-small.rgb"
  echo "5120 2880" >"$work/$picture-small.ipr"
  vips rawload "$work/$picture-small.rgb" "$work/small.v" 5120 2880 3
  vips resize "$work/small.v" "$work/large.v" 3.46875
  vips rawsave "$work/large.v" "$work/$picture-large.rgb"
  echo "17760 9990" >"$work/$picture-large.ipr"
  rm -f "$work"/*.v
done
wanted png && for size in $sizes; do
  for picture in $pictures; do
    pair=$work/$picture-$size.rgb
    read -r width height <"${pair%.rgb}.ipr"
    bytes=$((width * height * 3))
    cat "$pair" >/dev/null
    # Tools that take over 10 s a run here run fewer times.
    slow=$runs; [ "$size" = large ] && slow=$slow_runs
    echo
    echo "PNG, $picture ($(basename "$(ls /usr/share/wallpapers/"$picture"/contents/images/5120x2880.* | head -1)")" \
         "from plasma-workspace-wallpapers), ${width} x ${height}, $((bytes / 1000000)) MB of pixels:"
    for level in 0 1 2 3 4 5 6 7 8 9; do
      n=$runs; [ "$level" -ge 8 ] && n=$slow
      measure "lrgb --level $level" "$n" "$work/out.png" "$lrgb" convert -q --level "$level" "$pair" -o "$work/out.png"
    done
    measure "vips default" "$slow" "$work/out.png" vips rawload "$pair" "$work/out.png" "$width" "$height" 3
    measure "vips compression 1" "$slow" "$work/out.png" \
      sh -c "vips rawload '$pair' '$work/out.v' $width $height 3 && vips pngsave '$work/out.v' '$work/out.png' --compression 1 && rm '$work/out.v'"
    measure "ImageMagick default" "$slow" "$work/out.png" /usr/bin/convert -size "${width}x$height" -depth 8 "rgb:$pair" "$work/out.png"
    measure "rawtoppm | pnmtopng" "$slow" "$work/out.png" sh -c "rawtoppm $width $height '$pair' | pnmtopng >'$work/out.png'"
    for threads in 1 2 4 8 "$cores"; do
      measure "lrgb default -j $threads" "$runs" "$work/out.png" "$lrgb" convert -q -j "$threads" "$pair" -o "$work/out.png"
    done
    table "$bytes" "vips default" "vs vips"
  done
done

# 3. JPEG on the same pictures, quality 90, 4:2:0.
wanted jpeg && for size in $sizes; do
  for picture in $pictures; do
    pair=$work/$picture-$size.rgb
    read -r width height <"${pair%.rgb}.ipr"
    bytes=$((width * height * 3))
    { printf 'P6\n%s %s\n255\n' "$width" "$height"; cat "$pair"; } >"$work/in.ppm"
    cat "$pair" >/dev/null
    slow=$runs; [ "$size" = large ] && slow=$slow_runs
    echo
    echo "JPEG, quality 90, 4:2:0, $picture, ${width} x ${height}, $((bytes / 1000000)) MB of pixels:"
    measure "vips Q 90 subsample on" "$runs" "$work/out.jpg" \
      vips rawload "$pair" "$work/out.jpg[Q=90,subsample_mode=on]" "$width" "$height" 3
    measure "lrgb, all cores" "$runs" "$work/out.jpg" "$lrgb" convert -q --to jpg "$pair" -o "$work/out.jpg"
    measure "lrgb -j 1" "$runs" "$work/out.jpg" "$lrgb" convert -q -j 1 --to jpg "$pair" -o "$work/out.jpg"
    measure "cjpeg -quality 90 (PPM)" "$runs" "$work/out.jpg" cjpeg -quality 90 -outfile "$work/out.jpg" "$work/in.ppm"
    measure "ImageMagick -quality 90" "$slow" "$work/out.jpg" \
      /usr/bin/convert -size "${width}x$height" -depth 8 "rgb:$pair" -quality 90 -sampling-factor 2x2 "$work/out.jpg"
    table "$bytes" "vips Q 90 subsample on" "vs vips"
    rm -f "$work/in.ppm"
  done
done
# Memory at the widest image libjpeg takes, of noise, which encodes to the largest bands.
if wanted jpeg; then
  width=65500 height=1600 bytes=$((65500 * 1600 * 3))
  head -c "$bytes" /dev/urandom >"$work/wide.rgb" && echo "$width $height" >"$work/wide.ipr"
  cat "$work/wide.rgb" >/dev/null
  echo
  echo "JPEG of random bytes, ${width} x ${height}, $((bytes / 1000000)) MB of pixels:"
  measure "vips Q 90 subsample on" "$runs" "$work/out.jpg" \
    vips rawload "$work/wide.rgb" "$work/out.jpg[Q=90,subsample_mode=on]" "$width" "$height" 3
  measure "lrgb, all cores" "$runs" "$work/out.jpg" "$lrgb" convert -q --to jpg "$work/wide.rgb" -o "$work/out.jpg"
  measure "lrgb, Q 100, 4:4:4" "$runs" "$work/out.jpg" \
    "$lrgb" convert -q --to jpg --quality 100 --subsampling 444 "$work/wide.rgb" -o "$work/out.jpg"
  table "$bytes" "vips Q 90 subsample on" "vs vips"
  rm -f "$work/wide.rgb" "$work/wide.ipr"
fi

# 4. TIFF on the same pictures.
wanted tiff && for size in $sizes; do
  for picture in $pictures; do
    pair=$work/$picture-$size.rgb
    read -r width height <"${pair%.rgb}.ipr"
    bytes=$((width * height * 3))
    cat "$pair" >/dev/null
    slow=$runs; [ "$size" = large ] && slow=$slow_runs
    echo
    echo "TIFF, $picture, ${width} x ${height}, $((bytes / 1000000)) MB of pixels:"
    for compression in deflate lzw; do
      measure "lrgb $compression" "$runs" "$work/out.tif" "$lrgb" convert -q --compression "$compression" "$pair" -o "$work/out.tif"
      measure "lrgb $compression -j 1" "$runs" "$work/out.tif" \
        "$lrgb" convert -q -j 1 --compression "$compression" "$pair" -o "$work/out.tif"
      measure "vips $compression" "$slow" "$work/out.tif" \
        vips rawload "$pair" "$work/out.tif[compression=$compression,predictor=horizontal]" "$width" "$height" 3
      measure "ImageMagick $compression" "$slow" "$work/out.tif" /usr/bin/convert -size "${width}x$height" -depth 8 "rgb:$pair" \
        -compress "$([ "$compression" = deflate ] && echo zip || echo lzw)" -define tiff:predictor=2 "$work/out.tif"
    done
    measure "lrgb none" "$runs" "$work/out.tif" "$lrgb" convert -q --compression none "$pair" -o "$work/out.tif"
    measure "vips none" "$runs" "$work/out.tif" vips rawload "$pair" "$work/out.tif" "$width" "$height" 3
    table "$bytes" "vips deflate" "vs vips deflate"
  done
done
# 5. A TIFF past 4 GiB, for real.
if wanted bigtiff; then
  width=38000 height=38000 bytes=$((38000 * 38000 * 3))
  truncate -s "$bytes" "$work/big.rgb" && echo "$width $height" >"$work/big.ipr"
  printf 'LRGBTAIL' | dd of="$work/big.rgb" bs=1 seek=$((bytes - 8)) conv=notrunc 2>/dev/null
  echo
  echo "BigTIFF, a ${width} x ${height} pair ($((bytes / 1000000)) MB, sparse), uncompressed:"
  measure "lrgb none" 1 "$work/out.tif" "$lrgb" convert -q --compression none "$work/big.rgb" -o "$work/out.tif"
  echo "  $(tiffdump "$work/out.tif" | sed -n 2p)"
  vips crop "$work/out.tif" "$work/tail.v" $((width - 3)) $((height - 1)) 3 1 && vips rawsave "$work/tail.v" "$work/tail.raw"
  echo "  its last 8 bytes as vips reads them: $(tail -c 8 "$work/tail.raw") (written: LRGBTAIL)"
  table "$bytes" "lrgb none" "-"
  rm -f "$work"/big.* "$work"/out.tif "$work"/tail.*
fi
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
