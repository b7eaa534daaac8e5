#!/usr/bin/env bash
# lrgb.exe under Wine with the names people give files on Windows: wildcards it expands itself,
# Latin and CJK folders and names, and a path longer than MAX_PATH, through info, convert and
# pack; what it prints (redirected, so UTF-8) names them as given; and its version resource.
# Usage: lrgb_exe_paths.sh LRGB_EXE
set -uo pipefail
lrgb=$1
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_pair() {  # make_pair PATH.rgb: a 2 x 1 pair, red then blue
  printf '2 1\n' >"${1%.rgb}.ipr"
  printf '\377\000\000\000\000\377' >"$1"
}

# --- Wildcards: sorted as Windows lists names (case aside), folders left out, no match an error.
mkdir -p "$work/glob/sub.rgb"
for name in b A c; do make_pair "$work/glob/$name.rgb"; done
printf 'not a pair\n' >"$work/glob/notes.txt"
# PATTERN|PAIRS INFO REPORTS, IN ORDER
while IFS='|' read -r pattern expected; do
  run_program "$lrgb" info "$work/glob/$pattern"
  expect_eq "info $pattern: status" "$run_status" 0
  expect_eq "info $pattern: the pairs, in order" "$(grep -av '^ \| pairs: ' <<<"$run_stdout" | sed "s|^$work/glob/||" | tr '\n' ' ')" \
    "$expected"
done <<'EOF'
b*.rgb|b.rgb 
?.rgb|A.rgb b.rgb c.rgb 
*.rgb|A.rgb b.rgb c.rgb 
EOF
for subcommand in info convert pack; do
  run_program "$lrgb" "$subcommand" "$work/glob/*.rgb" "$work/glob/*.xyz"
  expect_eq "$subcommand with a pattern that matches nothing: status" "$run_status" 1
  expect_eq "$subcommand with a pattern that matches nothing: the message" "$run_stderr" \
    "lrgb: no file matches $work/glob/*.xyz"
  expect_eq "$subcommand with a pattern that matches nothing: nothing written" \
    "$(cd "$work/glob" && ls | tr '\n' ' ')" "A.ipr A.rgb b.ipr b.rgb c.ipr c.rgb notes.txt sub.rgb "
done
run_program "$lrgb" convert -q "$work/glob/*.rgb" -d "$work/glob-out" --to bmp
expect_eq "convert of a pattern: status" "$run_status" 0
expect_eq "convert of a pattern: the outputs" "$(ls "$work/glob-out" | tr '\n' ' ')" "A.bmp b.bmp c.bmp "

# --- Names beyond ASCII, and a path over MAX_PATH (260), through every subcommand.
long="$work/$(printf 'd%.0s' {1..100})/$(printf 'e%.0s' {1..100})/$(printf 'f%.0s' {1..90})/long"
# WHAT|FOLDER/NAME (no extension)
while IFS='|' read -r what stem; do
  mkdir -p "$(dirname "$stem")"
  make_pair "$stem.rgb"
  run_program "$lrgb" info "$stem.rgb"
  expect_eq "info ($what): status" "$run_status" 0
  expect_eq "info ($what): the pair and its header, as given" "$(head -2 <<<"$run_stdout")" \
    "$stem.rgb"$'\n'"  header file:  $stem.ipr"
  run_program "$lrgb" convert "$stem.rgb" --to bmp
  expect_eq "convert ($what): status" "$run_status" 0
  expect_match "convert ($what): the line printed" "$run_stdout" "^$stem\\.rgb -> .*$(basename "$stem")\\.bmp\$"
  expect_eq "convert ($what): the output, named as the input" "$(cmp -s <(tail -c 8 "$stem.bmp" 2>/dev/null) \
    <(printf '\000\000\377\377\000\000\000\000') && echo same)" same
  mkdir -p "$(dirname "$stem")/packed"
  run_program "$lrgb" pack -q "$stem.bmp" -d "$(dirname "$stem")/packed"
  expect_eq "pack ($what): status" "$run_status" 0
  expect_eq "pack ($what): the pixels, in a pair named as the picture" \
    "$(cmp "$stem.rgb" "$(dirname "$stem")/packed/$(basename "$stem").rgb" 2>&1 && echo same)" same
  expect_eq "pack ($what): its header file" "$(ls "$(dirname "$stem")/packed")" \
    "$(basename "$stem").ipr"$'\n'"$(basename "$stem").rgb"
done <<EOF
Latin|$work/acc é/café
CJK|$work/写真/花
long|$long
EOF
expect_eq "the long path is over MAX_PATH" "$((${#long} > 300))" 1
# A name no Windows file system holds (over 255 characters) is called what it is.
run_program "$lrgb" convert "$work/glob/b.rgb" -o "$work/$(printf 'n%.0s' {1..300}).png"
expect_eq "convert to a 300-character name: status" "$run_status" 1
expect_match "convert to a 300-character name: the message" "$run_stderr" "cannot create a file in $work/: File name too long"

# --- Help and version.
run_program "$lrgb" pack --help
expect_eq "pack --help: status" "$run_status" 0
expect_match "pack --help: the formats this build reads, Windows' own among them" "$run_stdout" \
  "from PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM pictures"
run_program "$lrgb" --version
version=${run_stdout#lrgb }
# The resource's strings are UTF-16, each key followed by its value.
resource=$(strings -el "$lrgb" | grep -A1 -x -e FileVersion -e OriginalFilename | grep -v -x -- --)
expect_eq "the version resource" "$resource" "FileVersion"$'\n'"$version"$'\n'"OriginalFilename"$'\n'"lrgb.exe"

checks_summary lrgb_exe_paths
