#!/usr/bin/env bash
# The stand-in host on a pair too large for it: one line saying why, a non-zero exit, and no
# output or temporary file left in the folder.
# Usage: host_standin_limits.sh HOST_STANDIN_EXE
set -uo pipefail
standin=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case: the header's text, then what its one line of error must say. The pixel file is
# empty: the module opens a short file, so only the row's size is in the way.
while IFS='|' read -r header said; do
  rm -rf "$work"/* && printf '%s' "$header" >"$work/p.ipr" && : >"$work/p.rgb"
  run_program "$standin" "$work/p.rgb" "$work/p.bmp"
  check "$header: exit status $run_status is an error's" [ "$run_status" -ne 0 ]
  expect_eq "$header: lines on stderr" "$(printf '%s\n' "$run_stderr" | wc -l)" 1
  expect_match "$header: the reason" "$run_stderr" "$said"
  expect_eq "$header: what the folder holds afterwards" "$(ls -A "$work")" "$(printf 'p.ipr\np.rgb')"
done <<'CASES'
715827882 1 0 0|not enough memory for one BMP row of 715827882 pixels \(2147483648 bytes\)
CASES

checks_summary host_standin_limits
