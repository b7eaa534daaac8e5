#!/usr/bin/env bash
# Runs every test: the native build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer and under valgrind memcheck, the Windows build under Wine through
# the real DLL, the Python package installed into a fresh venv, and each fuzzer for a short
# while (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(nproc)
status=0 passed=0 failed=0
record() {  # record OK?: counts one stage
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}

echo "== format"
# Every C++ file as .clang-format has it; the files that are not are named.
rc=0; bash scripts/format.sh --check || rc=1; record $rc
for preset in native native-asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >/dev/null
  if [ "$preset" = win32 ]; then wine_stage_begin; fi
  # Wine tests run one at a time: each suite is one Wine process.
  rc=0; ctest --preset "$preset" || rc=1; record $rc
  if [ "$preset" = win32 ]; then wine_stage_end; fi
done

echo "== python"
# A fresh venv each run, so the package installs as a new user's would.
rm -rf build/python-venv
rc=0; scripts/python_venv.sh build/python-venv && build/python-venv/bin/python -m pytest -q -p no:cacheprovider tests/python || rc=1
record $rc

echo "== release packages"
# The deb, the zip and the wheel made by the release workflow, opened as their users open them.
wine_stage_begin  # the zip's programs run under Wine
rc=0; bash tests/packaging/release_packages.sh build/win32/bin || rc=1; record $rc
wine_stage_end

echo "== web page"
# lrgb.html built by the web preset, driven headless in chromium and firefox-esr.
rc=0; bash tests/web/page.sh build/native/bin/lrgb || rc=1; record $rc

echo "== valgrind memcheck"
for suite in reader_tests lrgb_tests header_fuzz open_fuzz info_fuzz image_fuzz png_fuzz jpeg_fuzz tiff_fuzz; do
  args=()
  case $suite in *_fuzz) args=(fuzz/corpus/${suite%_fuzz} fuzz/regressions/${suite%_fuzz}) ;; esac
  if valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
       --errors-for-leak-kinds=definite,indirect,possible build/native/bin/$suite "${args[@]}" >build/valgrind-$suite.log 2>&1; then
    echo "$suite: clean under memcheck"; record 0
  else
    tail -30 build/valgrind-$suite.log; echo "$suite: memcheck found errors"; record 1
  fi
done

echo "== fuzz (${FUZZ_SECONDS:-60} s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" >/dev/null
for target in header open info image png jpeg tiff; do
  corpus=$(mktemp -d)
  cp fuzz/corpus/$target/* "$corpus"/
  if build/fuzz/bin/${target}_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix=build/fuzz/crash-$target- "$corpus" fuzz/regressions/$target \
       >build/fuzz/$target.log 2>&1; then
    echo "${target}_fuzz: $(grep -m1 'stat::number_of_executed_units' build/fuzz/$target.log | awk '{print $2}') runs, no finding"
    record 0
  else
    tail -40 build/fuzz/$target.log; echo "${target}_fuzz: found a fault (input kept in build/fuzz/)"; record 1
  fi
  rm -rf "$corpus"
done
echo "stages: $passed passed, $failed failed"
exit $status
