#!/usr/bin/env bash
# Checks the built DLL's export and import tables: the module name and every name and ordinal
# exactly as the .def file gives them, and imports from KERNEL32.dll and msvcrt.dll only.
# Usage: check_module_tables.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3
source "$(dirname "$0")/../support/checks.sh"

tables=$("$objdump" -p "$dll")

module=$(awk -F'[ \t]+' '/^Name[ \t]/ { print $NF; exit }' <<<"$tables")
want_module=$(sed -n 's/^LIBRARY[ \t]*"\{0,1\}\([^" \t]*\)"\{0,1\}.*/\1/p' "$def")
expect_eq "the module name is the .def file's" "$module" "$want_module"

base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$tables")
exports=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  on { on = 0 }' <<<"$tables" | sort)
want_exports=$(awk '/^EXPORTS/ { on = 1; next } on && NF >= 2 { sub(/@/, "", $2); print $2, $1 }' "$def" | sort)
expect_eq "the exports (ordinal, name) are the .def file's" "$exports" "$want_exports"

# Ordinal-only exports would show in the address table but not among the names.
count_hex=$(awk '/Export Address Table[ \t]+[0-9a-f]+$/ { print $NF; exit }' <<<"$tables")
expect_eq "the export address table has one entry per export" "$((16#${count_hex:-0})) entries" \
  "$(wc -l <<<"$want_exports") entries"

imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$tables" | sort -u | tr '\n' ' ')
expect_eq "imports from kernel32.dll and msvcrt.dll only" "$imports" "kernel32.dll msvcrt.dll "

checks_summary "module $module"
