#!/usr/bin/env bash
# Runs every test: the native build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine through the real DLL.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(nproc)
status=0
for preset in native native-asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >/dev/null
  # Wine tests run one at a time: each suite is one Wine process.
  ctest --preset "$preset" || status=1
done
wineserver -k 2>/dev/null || true
exit $status
