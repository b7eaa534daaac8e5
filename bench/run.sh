#!/usr/bin/env bash
# Every benchmark in one go: kernels and decoder natively (Google Benchmark) and under Wine
# through the real DLL, each followed by the row-width sweep (decode against the ideal loop at
# widths 1 to 100000, with the decode's peak memory), then lrgb convert against cp and the usual
# tools, its resize and thumbnails against vips, then the Python package against NumPy, Pillow
# and ImageMagick. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
extra=()
for p in libbenchmark-dev netpbm libvips-tools time plasma-workspace-wallpapers; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || extra+=("$p")
done
if [ ${#extra[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q && "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${extra[@]}"
fi
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
done
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores"
echo "== native (x86-64)"
build/native/bin/native_bench --benchmark_color=false 2>/dev/null | sed -n '/^Benchmark/,$p'
echo "== Windows (i686) under Wine, through L_RGB.dll"
wine_stage_begin
(cd build/win32/bin && wine wine_bench.exe)
wine_stage_end
echo "== lrgb convert"
bench/convert_compare.sh
echo "== lrgb pack"
bench/pack_compare.sh
echo "== lrgb pack with a colour profile"
bench/pack_colour.sh
echo "== lrgb convert --fit and lrgb thumbnail"
bench/resize_compare.sh
echo "== thumbnails through tumbler"
bash bench/tumbler_thumbnail.sh
echo "== Python package"
scripts/python_venv.sh
build/python-venv/bin/python bench/python_read.py
