#!/usr/bin/env bash
# How convert and pack plan a batch: no input of the batch is ever replaced, whatever names its
# outputs have (a pair's pixel file may be called x.png; one file may have two names), and a
# short pair is announced before any work starts.
# Usage: lrgb_batch.sh LRGB   (LRGB.exe runs under Wine)
set -uo pipefail
lrgb=$(realpath "$1")
source "$(dirname "$0")/../support/checks.sh"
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

checks_summary lrgb_batch
