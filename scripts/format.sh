#!/usr/bin/env bash
# Formats the tree's C++ files with clang-format-14 and .clang-format; with --check, changes
# nothing and names each file that is not formatted, failing when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'format: not as .clang-format has it (bash scripts/format.sh formats them): %s\n' "${unformatted[*]}"
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format has them"
else
  clang-format-14 -i "${files[@]}"
fi
