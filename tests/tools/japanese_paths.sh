#!/usr/bin/env bash
# Pairs as Tulvo's Japanese users name and write them: folders and files in code page 932, some
# ending in a character whose second byte is 0x5C, the backslash (表, ソ, 能), and headers a
# Japanese editor saves (CR LF; full-width digits, which are refused and named). Through lrgb
# info, convert and pack, and under Wine through L_RGB.dll by the stand-in host, whose lines
# must read right redirected (UTF-8) and on a console.
# Under ja_JP.UTF-8 Wine's ANSI code page is 932, as on a Japanese Windows, so the stand-in hands
# the module Shift-JIS paths; in another locale it must refuse the names its code page cannot
# hold. lrgb.exe takes and gives UTF-16, so it behaves alike in every locale.
# Usage: japanese_paths.sh LRGB [HOST_STANDIN_EXE]
set -uo pipefail
lrgb=$(realpath "$1") standin=${2:+$(realpath "$2")}
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

japanese=0
case ${LC_ALL:-${LANG:-}} in ja_JP*) japanese=1 ;; esac
if [ "$japanese" = 1 ]; then
  # Without it Wine falls back to code page 1252 and every case below would test nothing new.
  expect_match "the locale ja_JP.UTF-8 is generated (scripts/setup.sh does it)" "$(locale -a)" '^ja_JP\.utf-?8$'
fi

# The module's description, from its Shift-JIS bytes.
description=$(printf 'Tulvo\227\160\202\314RGB\223\307\202\335\215\236\202\335DLL by dolvent' | iconv -f CP932 -t UTF-8)

# A console under Wine is a pseudo-terminal; its screen updates (cursor hiding, a run of spaces
# as erase-and-move-right) are turned back into text. Wide, so no line is wrapped.
run_on_console() {  # run_on_console PROGRAM.exe ARGS...: what the console showed, into $console_text
  local command
  command="stty cols 1000; $(printf '%q ' "$checks_wine_run" "$@")"
  console_text=$(SHELL=/bin/bash script -qec "$command" /dev/null </dev/null 2>&1 |
    /usr/bin/python3 -c 'import re, sys
text = sys.stdin.buffer.read().decode("utf-8", "replace")
text = re.sub(r"\x1b\[\?25[hl]", "", text)  # drawn a character at a time, the cursor hidden around each
text = re.sub(r"\x1b\[K\x1b\[(\d+)C", lambda m: " " * int(m.group(1)), text)
text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")
sys.stdout.write(text)' | without_wine_lines)
}

# WHAT|FOLDER/NAME (no extension)|HEADER (printf)|VERDICT|PART OF THE MESSAGE (ERE)
cases='a folder, and a name whose second byte is 0x5C|写真/表|2 1\n|ok|^ok$
both folder and name ending in 0x5C|ソフト/能|2 1\n|ok|^ok$
a header with CR LF, as Notepad saves it|写真/メモ帳|2 1\r\n|ok|^ok$
full-width digits in Shift-JIS|写真/全角|\202\121 \202\120\r\n|header_invalid|full-width digits \("２ １", Shift-JIS\), which are not read: write them in ASCII digits \("2 1"\)$
an ASCII name, CR LF|plain/crlf|2 1\r\n|ok|^ok$
an ASCII name, full-width digits and space|plain/zenkaku|\202\121\201\100\202\120\r\n|header_invalid|full-width digits \("２　１", Shift-JIS\)'

while IFS='|' read -r what stem header verdict said; do
  mkdir -p "$(dirname "$stem")"
  # shellcheck disable=SC2059  # the header column is a printf format
  printf "$header" >"$stem.ipr"
  printf '\377\000\000\000\000\377' >"$stem.rgb"  # 2 x 1: red, then blue
done <<<"$cases"

ere() { sed 's/[][\\.*^$(){}?+|]/\\&/g' <<<"$1"; }  # ere TEXT: TEXT as an extended regex matches it
bmp_pixels() { tail -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n'; }
red_blue_bmp=0000ffff00000000  # the row, bottom-up BGR, padded to 8 bytes

while IFS='|' read -r what stem header verdict said; do
  name=$(basename "$stem")
  # Under Wine named as Tulvo's users do, with backslashes: 写真\表 is 8E CA 90 5E 5C 95 5C in
  # code page 932, a separator beside a trail byte that is none.
  given=$stem
  case $lrgb in *.exe) given=${stem//\//\\} ;; esac
  given_ere=$(ere "$given")
  # --- lrgb
  run_program "$lrgb" info --json "$given.rgb"
  expect_eq "info ($what): status" "$run_status" "$([ "$verdict" = ok ] && echo 0 || echo 1)"
  expect_match "info ($what): the pair, as given, and its verdict" "$run_stdout" \
    "^\\{\"path\":\"$(ere "${given//\\/\\\\}.rgb")\",\"header\":\"$(ere "${given//\\/\\\\}.ipr")\",.*\"status\":\"$verdict\""
  expect_match "info ($what): the message" "$(sed 's/.*"message":"\(.*\)"}$/\1/; s/\\"/"/g' <<<"$run_stdout")" "$said"

  run_program "$lrgb" convert "$given.rgb" -d 出力 --to bmp
  if [ "$verdict" = ok ]; then
    expect_eq "convert ($what): status" "$run_status" 0
    expect_match "convert ($what): the line printed" "$run_stdout" "^$given_ere\\.rgb -> 出力[/\\\\]$name\\.bmp\$"
    expect_eq "convert ($what): the output, named as the input" "$(bmp_pixels "出力/$name.bmp")" "$red_blue_bmp"
    mkdir -p 詰め
    run_program "$lrgb" pack -q "出力/$name.bmp" -d 詰め
    expect_eq "pack ($what): status" "$run_status" 0
    expect_eq "pack ($what): the pixels, in a pair named as the picture" \
      "$(cmp "$stem.rgb" "詰め/$name.rgb" 2>&1 && echo same)" same
    expect_eq "pack ($what): its header" "$(tr -d '\r' <"詰め/$name.ipr" 2>&1 | head -c 3)" "2 1"
  else
    expect_eq "convert ($what): status" "$run_status" 1
    expect_match "convert ($what): the message names the digits" "$(head -1 <<<"$run_stderr")" \
      "^lrgb: $given_ere\\.rgb: the header file writes its numbers in $said"
    expect_eq "convert ($what): no output" "$(ls 出力/"$name".* 2>/dev/null)" ""
  fi

  # --- L_RGB.dll, through the stand-in host
  [ -n "$standin" ] || continue
  run_program "$standin" "$given.rgb" "$given.bmp"
  if [ "$japanese" = 0 ] && LC_ALL=C grep -q '[^ -~]' <<<"$stem"; then
    expect_eq "stand-in ($what), code page not 932: status" "$run_status" 1
    expect_match "stand-in ($what), code page not 932: the name refused, readably" "$run_stderr" \
      "^host-standin: $given_ere\\.rgb: the ANSI code page \\([0-9]+\\) cannot hold this name, so a host cannot hand it to its modules\$"
  elif [ "$verdict" = ok ]; then
    expect_eq "stand-in ($what): status" "$run_status" 0
    expect_eq "stand-in ($what): the description, from the module's Shift-JIS" \
      "$(grep '^description: ' <<<"$run_stdout")" "description: $description"
    expect_eq "stand-in ($what): the image, named as given" "$(grep '^image: ' <<<"$run_stdout")" \
      "image:       $given.rgb, 2 x 1, 24 bits per pixel, kind 1"
    expect_eq "stand-in ($what): the rows the module delivered" "$(bmp_pixels "$stem.bmp")" "$red_blue_bmp"
  else
    expect_eq "stand-in ($what): status" "$run_status" 1
    expect_eq "stand-in ($what): the module's refusal" "$run_stderr" "host-standin: $given.rgb: the module cannot read its size"
  fi
  [ "$verdict" = ok ] || expect_eq "stand-in ($what): no output" "$(ls "$stem".bmp* 2>/dev/null)" ""
done <<<"$cases"

# --- On a console, under Wine: what it shows is the text, whatever the code page.
if [ -n "$standin" ]; then
  run_on_console "$lrgb" convert '写真\全角.rgb'
  expect_match "lrgb.exe on a console: the message, readable" "$console_text" \
    '^lrgb: 写真\\全角\.rgb: the header file writes its numbers in full-width digits \("２ １", Shift-JIS\)'
  run_on_console "$standin" 'ソフト\能.rgb' 'ソフト\画面.bmp'
  if [ "$japanese" = 1 ]; then
    expect_eq "stand-in on a console: the description and the image" \
      "$(grep -e '^description: ' -e '^image: ' <<<"$console_text")" \
      "description: $description"$'\n'"image:       ソフト\\能.rgb, 2 x 1, 24 bits per pixel, kind 1"
  else
    expect_match "stand-in on a console, code page not 932: the refusal, readable" "$console_text" \
      '^host-standin: ソフト\\能\.rgb: the ANSI code page \([0-9]+\) cannot hold this name'
  fi
fi

checks_summary "japanese_paths ($( [ "$japanese" = 1 ] && echo ja_JP || echo "${LC_ALL:-${LANG:-C}}"))"
