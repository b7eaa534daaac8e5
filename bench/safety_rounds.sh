#!/usr/bin/env bash
# Rounds of the ways a pair can be lost, counted: two packs of different shapes raced into one
# pair; a pack over an existing pair given two Ctrl-Cs at a random moment; and how long a
# Ctrl-C takes to end a pack or a convert at work (from the signal to the exit). Prints what
# each round left that it should not have.
# Usage: safety_rounds.sh LRGB [ROUNDS]   (ROUNDS of each, default 1000)
set -uo pipefail
lrgb=$(realpath "$1")
rounds=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/convert -size 300x200 xc:red wide.bmp && /usr/bin/convert -size 123x77 xc:blue narrow.bmp
/usr/bin/convert -size 2000x1500 plasma:fractal -seed 5 big.png 2>/dev/null

consistent() {  # PAIR.rgb: its header's size is its pixel file's
  local w h
  read -r w h _ <"${1%.rgb}.ipr" || return 1
  [ $((w * h * 3)) -eq "$(stat -c %s "$1")" ]
}

# 1. Raced packs.
mkdir raced
mismatched=0 failed=0 leftovers=0
for ((round = 0; round < rounds; ++round)); do
  "$lrgb" pack -q --overwrite wide.bmp -o raced/x.rgb 2>/dev/null & first=$!
  "$lrgb" pack -q --overwrite narrow.bmp -o raced/x.rgb 2>/dev/null || failed=$((failed + 1))
  wait "$first" || failed=$((failed + 1))
  consistent raced/x.rgb || mismatched=$((mismatched + 1))
  [ "$(ls -A raced | tr '\n' ' ')" = "x.ipr x.rgb " ] || leftovers=$((leftovers + 1))
done
printf 'raced packs, %d rounds: %d mismatched pairs, %d failed runs, %d rounds with leftovers\n' \
  "$rounds" "$mismatched" "$failed" "$leftovers"

# 2. Two Ctrl-Cs at a random moment of a pack over an existing pair.
mkdir twice
"$lrgb" pack -q big.png -o twice/x.rgb
mismatched=0 leftovers=0 lost=0
for ((round = 0; round < rounds; ++round)); do
  "$lrgb" pack -q --overwrite big.png -o twice/x.rgb 2>/dev/null & pid=$!
  sleep "0.0$((RANDOM % 60))"
  kill -INT "$pid" 2>/dev/null
  sleep "0.00$((RANDOM % 10))"
  kill -INT "$pid" 2>/dev/null
  wait "$pid"
  if [ -e twice/x.rgb ] && [ -e twice/x.ipr ]; then
    consistent twice/x.rgb || mismatched=$((mismatched + 1))
  else
    lost=$((lost + 1))
    "$lrgb" pack -q big.png -o twice/x.rgb
  fi
  [ "$(ls -A twice | tr '\n' ' ')" = "x.ipr x.rgb " ] || { leftovers=$((leftovers + 1)); rm -f twice/.x*; }
done
printf 'two Ctrl-Cs over an existing pair, %d rounds: %d pairs lost, %d mismatched, %d rounds with leftovers\n' \
  "$rounds" "$lost" "$mismatched" "$leftovers"

# 3. From a Ctrl-C to the exit, while at work (a round whose program ended first is not counted).
latency() {  # LABEL COMMAND...: the median and the worst of 20 rounds
  local times=() t0 t1 sorted
  for ((round = 0; round < 20; ++round)); do
    "${@:2}" 2>/dev/null & pid=$!
    sleep "0.$((RANDOM % 5 + 1))"
    t0=$(date +%s%N)
    kill -INT "$pid" 2>/dev/null && { wait "$pid"; t1=$(date +%s%N); times+=($(((t1 - t0) / 1000000))); }
    wait "$pid" 2>/dev/null
    rm -rf out
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-40s %2d rounds: median %4d ms, worst %4d ms\n' "$1" "${#times[@]}" \
    "$(sed -n "$(((${#times[@]} + 1) / 2))p" <<<"$sorted")" "$(tail -n 1 <<<"$sorted")"
}
head -c $((10000 * 10000 * 3)) /dev/urandom >huge.rgb
printf '10000 10000 0 0\n' >huge.ipr
MAGICK_CONFIGURE_PATH=$(dirname "$0") /usr/bin/convert -size 10000x10000 -depth 8 rgb:huge.rgb -quality 90 huge.jpg 2>/dev/null
latency "convert 10000x10000 to PNG level 9" "$lrgb" convert -q huge.rgb -o out/h.png --level 9
latency "convert 10000x10000 to JPEG -j 1" "$lrgb" convert -q huge.rgb -o out/h.jpg -j 1
latency "convert 10000x10000 to TIFF -j 1" "$lrgb" convert -q huge.rgb -o out/h.tif -j 1
latency "pack a 10000x10000 JPEG" "$lrgb" pack -q huge.jpg -o out/h.rgb
