#!/usr/bin/env bash
# Memory running out is said plainly, with the file it was for, and leaves nothing behind: a
# picture whose one row is 1.5 GB, packed with 1 GB of address space.
# Usage: lrgb_memory.sh LRGB
set -uo pipefail
lrgb=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'P6\n500000000 1\n255\n' >"$work/wide.ppm" && truncate -s +1500000000 "$work/wide.ppm"  # sparse
run_program prlimit --as=1000000000 "$lrgb" pack "$work/wide.ppm" --allow-large -q
expect_eq "exit status" "$run_status" 1
expect_match "the reason" "$run_stderr" "^lrgb: $work/wide.ppm: not enough memory for this file$"
expect_eq "what the folder holds afterwards" "$(ls -A "$work")" "wide.ppm"
checks_summary lrgb_memory
