#!/usr/bin/env bash
# Builds L_RGB.dll and opens the shipped sample through it under Wine, the way the host does,
# writing what the row callback delivers to out/rose.bmp; then checks the pair with lrgb,
# converts it to out/rose.png and builds the page, build/web/lrgb.html.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# One line a step, then the build's own progress: a first build takes minutes. A failed build
# shows its last lines.
build() {  # build PRESET [ARGS...]
  local log
  log=$(mktemp)
  if ! cmake --build --preset "$@" 2>&1 | tee "$log" | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }; then
    tail -n 30 "$log"; rm -f "$log"; echo "demo: the $1 build failed"; exit 1
  fi
  rm -f "$log"
}
declare -A building=([win32]="L_RGB.dll and lrgb.exe for Windows (build/win32)" [native]="lrgb and the libraries for Linux (build/native)")
for preset in win32 native; do
  echo "== building ${building[$preset]}"
  cmake --preset "$preset" >/dev/null
  build "$preset" -j"$(nproc)"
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
echo "== building the page, lrgb.html (cmake --preset web && cmake --build --preset web)"
cmake --preset web >/dev/null
build web
echo "== wrote build/web/lrgb.html: open it in a browser and drop samples/rose.rgb and samples/rose.ipr on it"
