#!/usr/bin/env bash
# The GIMP plug-in's answer to each way a pair is named (the table in tests/naming/pair_names.sh),
# in one headless GIMP run with a private profile: a pair opens from the pixel file's bytes,
# anything else is refused with the same verdict and reason as lrgb gives.
# Usage: gimp_naming.sh FILE-LRGB PROFILE-DIR
set -uo pipefail
plugin=$(realpath "$1") profile=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
source "$here/../naming/pair_names.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$profile"
mkdir -p "$profile/plug-ins/file-lrgb" "$profile"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,cache}
cp "$plugin" "$profile/plug-ins/file-lrgb/file-lrgb"
cd "$work" || exit 1
make_naming_fixtures "$work"

names=$(cut -d'|' -f1 <<<"$naming_cases" | sed 's/.*/"&"/' | xargs -d'\n')
env -u DISPLAY GIMP2_DIRECTORY="$profile" XDG_CACHE_HOME="$profile/cache" timeout 300 \
  gimp -i -d -f -b "(begin (define work \"$work\") (define names '($names)) (load \"$here/naming.scm\"))" \
  -b '(gimp-quit 0)' >gimp.log 2>&1
echo "gimp exited with status $?"
cp gimp.log "$profile/"  # kept for a look after the run

# One line a name: "NAME: opened ..." or "NAME: refused", then the error GIMP printed just before.
outcomes=$(awk '/^GIMP-Error: Calling error for procedure/ { getline error; next }
  /fact: .*: refused$/ { sub(/.*fact: /, ""); print $0 " " error; error = ""; next }
  /fact: .*: opened/ { sub(/.*fact: /, ""); print }' gimp.log)
expect_eq "the batch ran to its end" "$(grep -c 'fact: done' gimp.log)" 1
expect_eq "no plug-in crashed" "$(grep -ci 'crash' gimp.log)" 0
expect_eq "no sanitizer report" "$(grep -cE 'ERROR: AddressSanitizer|runtime error:' gimp.log)" 0
while IFS='|' read -r given status pixels header byte message; do
  seen=$(grep -F -- "$given: " <<<"$outcomes" | grep -v "^[^:]*[^:]$given: ")
  if [ "$status" = ok ]; then
    expect_eq "$given opens from $pixels" "$seen" "$given: opened 2x1 byte=$byte"
  else
    expect_match "$given is refused with its verdict" "$seen" \
      "^$given: refused $status: .*$(sed 's/[][().*]/\\&/g' <<<"$message")"
  fi
done <<<"$naming_cases"

if [ "$failures" -gt 0 ]; then
  echo "--- GIMP's output"; cat gimp.log
fi
checks_summary gimp_naming
