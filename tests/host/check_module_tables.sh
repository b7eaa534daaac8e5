#!/usr/bin/env bash
# Checks the built DLL's export and import tables: the module name and every name and ordinal
# exactly as the .def file gives them, and imports from KERNEL32.dll and msvcrt.dll only.
# Usage: check_module_tables.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3

tables=$("$objdump" -p "$dll")
fail=0

module=$(awk -F'[ \t]+' '/^Name[ \t]/ { print $NF; exit }' <<<"$tables")
want_module=$(sed -n 's/^LIBRARY[ \t]*"\{0,1\}\([^" \t]*\)"\{0,1\}.*/\1/p' "$def")
if [ "$module" != "$want_module" ]; then
  echo "module name is '$module', the .def file says '$want_module'"; fail=1
fi

base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$tables")
exports=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  on { on = 0 }' <<<"$tables" | sort)
want_exports=$(awk '/^EXPORTS/ { on = 1; next } on && NF >= 2 { sub(/@/, "", $2); print $2, $1 }' "$def" | sort)
if [ "$exports" != "$want_exports" ]; then
  printf 'exports differ from the .def file\n-- built:\n%s\n-- wanted:\n%s\n' "$exports" "$want_exports"; fail=1
fi

# Ordinal-only exports would show in the address table but not among the names.
count_hex=$(awk '/Export Address Table[ \t]+[0-9a-f]+$/ { print $NF; exit }' <<<"$tables")
count=$((16#${count_hex:-0}))
if [ "$count" != "$(wc -l <<<"$want_exports")" ]; then
  echo "the export address table has $count entries"; fail=1
fi

imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$tables" | sort -u | tr '\n' ' ')
if [ "$imports" != "kernel32.dll msvcrt.dll " ]; then
  echo "imports from: $imports(only kernel32.dll and msvcrt.dll are allowed)"; fail=1
fi

[ $fail -eq 0 ] && echo "module $module: $(wc -l <<<"$exports") exports match the .def file; imports: $imports"
exit $fail
