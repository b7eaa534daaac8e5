#!/usr/bin/env bash
# How convert and pack plan a batch: no input of the batch is ever replaced, whatever names its
# outputs have (a pair's pixel file may be called x.png; one file may have two names), and a
# short pair is announced before any work starts.
# Usage: lrgb_batch.sh LRGB   (LRGB.exe runs under Wine)
set -uo pipefail
lrgb=$(realpath "$1")
support=$(cd "$(dirname "$0")/../support" && pwd)
source "$support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Small fixtures, each a 2 x 1 image: a pair's pixel file (six bytes of the given value), its
# header, and a picture for pack (a binary PPM, whatever its name: pack reads the contents).
pixels() { printf "\\$(printf '%03o' "$2")%.0s" 1 2 3 4 5 6 >"$1"; }
header() { printf '2 1 0 0' >"$1"; }
picture() { printf 'P6\n2 1\n255\n\001\002\003\004\005\006' >"$1"; }
fingerprints() {  # fingerprints FILE...: one "name checksum" line each, "name missing" when absent
  local f
  for f in "$@"; do
    if [ -e "$f" ]; then echo "$f $(cksum <"$f")"; else echo "$f missing"; fi
  done
}

# batch_case WHAT SETUP ARGS KEPT MADE REFUSAL...: in a fresh folder, SETUP makes the files,
# lrgb ARGS runs; every file in KEPT must be unchanged, every one in MADE must exist, stderr
# must hold "lrgb: REFUSAL" for each refusal given, and the status is 1 (some input refused).
batch_case() {
  local what=$1 setup=$2 args=$3 kept=$4 made=$5
  shift 5
  local before file refusal
  cd "$(mktemp -d "$work/case.XXXX")" || return
  eval "$setup"
  # Word splitting wanted: KEPT, MADE and ARGS are lists.
  before=$(fingerprints $kept)
  run_program "$lrgb" $args
  expect_eq "$what: status" "$run_status" 1
  expect_eq "$what: inputs unchanged" "$(fingerprints $kept)" "$before"
  for file in $made; do
    expect_eq "$what: $file made" "$(if [ -e "$file" ]; then echo present; else echo missing; fi)" present
  done
  for refusal in "$@"; do
    expect_match "$what: refusal" "$run_stderr" "^lrgb: $refusal\$"
  done
  cd "$work" || exit 1
}

convert_pairs='pixels x.rgb 1; header x.ipr; pixels x.png 2'
batch_case "convert: one pair's output is the other pair's pixel file" \
  "$convert_pairs" "convert x.rgb x.png" "x.png x.rgb x.ipr" "" \
  "x.rgb: the output would overwrite x.png, another input" "x.png: the output would overwrite the input"
batch_case "convert: the same, in the other order" \
  "$convert_pairs" "convert x.png x.rgb" "x.png x.rgb x.ipr" "" \
  "x.rgb: the output would overwrite x.png, another input" "x.png: the output would overwrite the input"
batch_case "convert: the other input named through .." \
  "$convert_pairs; mkdir sub" "convert x.rgb sub/../x.png" "x.png x.rgb" "" \
  "x.rgb: the output would overwrite sub/../x.png, another input"
batch_case "convert: the output a hard link to another input" \
  "pixels x.rgb 1; header x.ipr; pixels y.rgb 2; header y.ipr; ln y.rgb x.png" "convert x.rgb y.rgb" \
  "y.rgb x.png" "y.png" "x.rgb: the output would overwrite y.rgb, another input"
batch_case "convert: the output a symbolic link to another input" \
  "pixels x.rgb 1; header x.ipr; pixels y.rgb 2; header y.ipr; ln -s y.rgb x.png" "convert x.rgb y.rgb" \
  "y.rgb" "y.png" "x.rgb: the output would overwrite y.rgb, another input"
batch_case "convert: into a folder where another input lies" \
  "pixels x.rgb 1; header x.ipr; mkdir out; pixels out/x.png 2; header out/x.ipr" \
  "convert x.rgb out/x.png -d out" "out/x.png" "" \
  "x.rgb: the output would overwrite out/x.png, another input"

batch_case "pack: a pair's pixel file is another input" \
  "picture a.png; picture a.rgb" "pack a.png a.rgb" "a.png a.rgb" "" \
  "a.png: the pair would overwrite a.rgb, another input" "a.rgb: the pair would overwrite the input"
batch_case "pack: a pair's header file is another input" \
  "picture a.png; picture a.ipr" "pack a.png a.ipr" "a.png a.ipr" "" \
  "a.png: the pair would overwrite a.ipr, another input" "a.ipr: the pair would overwrite the input"
batch_case "pack: a pair's header file a hard link to another input" \
  "picture a.png; picture b.bmp; ln b.bmp a.ipr" "pack a.png b.bmp" "b.bmp a.ipr" "b.rgb b.ipr" \
  "a.png: the pair would overwrite b.bmp, another input"

# A short pair is announced once, before the work starts: its warning comes ahead of every
# input's outcome (here a pair that fails, listed first) and of the progress bar's last redraw.
cd "$(mktemp -d "$work/case.XXXX")" || exit 1
printf '\001\002\003' >short.rgb && header short.ipr
run_program "$lrgb" convert none.rgb short.rgb
short_warning='lrgb: warning: short.rgb: short by 3 bytes, so rows from 0 on are partly or wholly black'
expect_eq "a short pair's warning comes first" "$(head -n 1 <<<"$run_stderr")" "$short_warning"
expect_eq "a short pair is warned of once" "$(grep -c 'warning:' <<<"$run_stderr")" 1
expect_eq "a short pair still converts" "$(if [ -s short.png ]; then echo made; else echo missing; fi)" made
case "$lrgb" in
  *.exe) ;;  # Wine's console is no terminal to lrgb.exe under script(1)
  *)
    # On a terminal the bar's line is cleared (ESC [K) when the work ends; the warning comes first.
    printed=$(script -qec "'$lrgb' convert short.rgb -o tty.png" /dev/null)
    expect_eq "on a terminal, the warning comes before the progress bar" \
      "$(printf '%s' "${printed%%$'\e[K'*}" | tr -d '\r')" "$short_warning"
    ;;
esac

# A short pair much larger than its pixel file is refused before any work, naming the option
# that lets it through; with the option it converts (a PNG of zeros compresses 1000 to 1, so the
# output stays small: a file-size limit and a timeout catch anything else).
echo '20000 20000 0 0' >huge.ipr && printf '\377\377\377' >huge.rgb
run_program "$lrgb" convert huge.rgb
expect_eq "a huge short pair: status" "$run_status" 1
expect_match "a huge short pair: the refusal names the option" "$run_stderr" \
  '^lrgb: huge.rgb: 1.2 GB from 3 bytes of input is over 1000 times its size; --allow-large makes it anyway$'
expect_eq "a huge short pair refused: no warning, no output" "$(grep -c 'warning:' <<<"$run_stderr") $(ls huge.png 2>&1 >/dev/null | wc -l)" "0 1"
(ulimit -f 20000 && timeout 300 bash -c "source '$support/checks.sh'; run_program '$lrgb' convert -q --allow-large --level 1 -j 3 huge.rgb; echo \$run_status \"\$run_stderr\" >allowed.txt")
expect_eq "--allow-large lets it through, with the warning" "$(cat allowed.txt 2>/dev/null)" \
  "0 lrgb: warning: huge.rgb: short by 1199999997 bytes, so rows from 0 on are partly or wholly black"
expect_match "--allow-large: the output is a small PNG" "$(wc -c <huge.png 2>/dev/null) $(head -c 8 huge.png 2>/dev/null | od -An -tx1 | tr -d ' ')" \
  '^[0-9]{1,7} 89504e470d0a1a0a$'
cd "$work" || exit 1

checks_summary lrgb_batch
