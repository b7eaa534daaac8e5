#!/usr/bin/env bash
# Builds L_RGB.dll and opens the shipped sample through it under Wine, the way the host does,
# writing what the row callback delivers to out/rose.bmp.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$(nproc)" >/dev/null
mkdir -p out
echo "== L_RGB.dll as the host sees it"
wine build/win32/bin/host-standin.exe samples/rose.rgb out/rose.bmp
wineserver -k 2>/dev/null || true
echo "== wrote out/rose.bmp"
