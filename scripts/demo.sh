#!/usr/bin/env bash
# Builds L_RGB.dll and opens the shipped sample through it under Wine, the way the host does,
# writing what the row callback delivers to out/rose.bmp; then checks the pair with lrgb,
# converts it to out/rose.png and builds the page, build/web/lrgb.html.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

for preset in win32 native; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
done
mkdir -p out
echo "== L_RGB.dll as the host sees it"
wine_stage_begin
scripts/wine-run.sh build/win32/bin/host-standin.exe samples/rose.rgb out/rose.bmp
wine_stage_end
echo "== wrote out/rose.bmp"
echo "== lrgb info samples/rose.rgb"
build/native/bin/lrgb info samples/rose.rgb
echo "== lrgb convert samples/rose.rgb -o out/rose.png --overwrite"
build/native/bin/lrgb convert samples/rose.rgb -o out/rose.png --overwrite
echo "== cmake --preset web && cmake --build --preset web"
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
echo "== wrote build/web/lrgb.html: open it in a browser and drop samples/rose.rgb and samples/rose.ipr on it"
