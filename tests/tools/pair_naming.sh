#!/usr/bin/env bash
# lrgb's answer to each way a pair is named (the table in tests/naming/pair_names.sh): which
# pixel and header files info reports and its verdict, and that convert reads those files.
# Usage: pair_naming.sh LRGB   (LRGB.exe runs under Wine)
set -uo pipefail
lrgb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
source "$here/../naming/pair_names.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
make_naming_fixtures "$work"

# Windows finds a name in any case, so there the case of a name reported is the one asked for.
comparable() { case "$lrgb" in *.exe) tr '[:upper:]\\' '[:lower:]/' ;; *) cat ;; esac; }
json_text() { [ "$1" = - ] && echo null || echo "\"$1\""; }

while IFS='|' read -r given status pixels header byte message; do
  run_program "$lrgb" info --json "$given"
  expect_eq "info $given: status" "$run_status" "$([ "$status" = ok ] && echo 0 || echo 1)"
  expect_eq "info $given: the files used and the verdict" \
    "$(sed -E 's/,"width".*("status":"[a-z_]*").*/,\1/' <<<"$run_stdout" | comparable)" \
    "$(printf '{"path":%s,"header":%s,"status":"%s"' "$(json_text "$pixels")" "$(json_text "$header")" "$status" | comparable)"
  expect_match "info $given: the message" "$run_stdout" "\"message\":\"[^\"]*$(sed 's/[][().*]/\\&/g' <<<"$message")"

  rm -rf out
  run_program "$lrgb" convert -q --to ppm -d out "$given"
  if [ "$status" = ok ]; then
    expect_eq "convert $given: status" "$run_status $run_stderr" "0 "
    expect_eq "convert $given: the pixels of $pixels" "$(tail -c 6 "out/${pixels%.*}.ppm" 2>&1 | od -An -tu1 | xargs)" \
      "$(printf "$byte %.0s" 1 2 3 4 5 6 | xargs)"
  else
    expect_eq "convert $given: status" "$run_status" 1
    expect_match "convert $given: the reason" "$run_stderr" "^lrgb: [^:]*: .*$(sed 's/[][().*]/\\&/g' <<<"$message")"
    expect_eq "convert $given: nothing written" "$(ls out 2>/dev/null)" ""
  fi
done <<<"$naming_cases"

# A pair whose two files are both given ("scans/*") converts once, under its pixel file's name;
# a header file found in the other case than L_RGB.dll's name is named (Windows has no other).
rm -rf out
run_program "$lrgb" convert --to ppm -d out byheader.ipr byheader.rgb mixed.IPR
expect_eq "both files of a pair given: converted once each" "$(comparable <<<"$run_status|$run_stdout|$run_stderr")" \
  "$(comparable <<<"0|byheader.rgb -> out/byheader.ppm"$'\n'"mixed.rgb -> out/mixed.ppm|$([[ "$lrgb" != *.exe ]] &&
    echo "lrgb: mixed.rgb: the header file is mixed.IPR")")"
run_program "$lrgb" info byheader.rgb byheader.ipr
expect_eq "both files of a pair given: reported once" "$(grep -c '^byheader' <<<"$run_stdout")" 1
expect_grep "info names the header file it used" -q '^  header file:  byheader.ipr$' <(echo "$run_stdout")

checks_summary pair_naming
