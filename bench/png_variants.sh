#!/usr/bin/env bash
# How often a batch's PNGs change from run to run: 240 small pairs (gradients with noise, 64 x 48
# to 300 x 200) converted RUNS times at each level and -j by each lrgb given. For each level and
# -j: the pairs whose PNG had more than one set of bytes, and the distinct files in all (240 when
# every output is a function of its pair). Three conversions run at once.
# Usage: bench/png_variants.sh [-r RUNS] [-j "1 4 15"] [-l "1 2 3 4 5 6 7 8 9"] LRGB...
set -euo pipefail
runs=100 jobs="1 4 15" levels="1 2 3 4 5 6 7 8 9"
while getopts r:j:l: option; do
  case $option in
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) levels=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r RUNS] [-j JOBS] [-l LEVELS] LRGB..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/pairs" <<'PAIRS'
import os, random, sys
os.makedirs(sys.argv[1])
rng = random.Random(1)
for i in range(240):
    w, h, noise = rng.randint(64, 300), rng.randint(48, 200), rng.choice((0, 2, 8, 24))
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            n = rng.randint(-noise, noise)
            pixels += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, ((x + y) * 3 + n) & 255))
    open(f"{sys.argv[1]}/p{i:03d}.rgb", "wb").write(pixels)
    open(f"{sys.argv[1]}/p{i:03d}.ipr", "w").write(f"{w} {h}\n")
PAIRS

for lrgb in "$@"; do
  lrgb=$(realpath "$lrgb")
  echo "$lrgb ($runs runs each; pairs with a second PNG / distinct PNGs of 240 pairs)"
  printf 'level'; for j in $jobs; do printf '  %12s' "-j $j"; done; echo
  for level in $levels; do
    printf '%5s' "$level"
    for j in $jobs; do
      rm -rf "$work/out"
      seq "$runs" | xargs -P 3 -I{} "$lrgb" convert -q --level "$level" -j "$j" "$work"/pairs/*.rgb -d "$work/out/{}"
      (cd "$work/out" && find . -name '*.png' -print0 | xargs -0 sha256sum) |
        awk '{ n = split($2, p, "/"); if (!seen[p[n] " " $1]++) sets[p[n]]++ }
             END { for (f in sets) { d += sets[f]; if (sets[f] > 1) m++ } printf "  %12s", (m + 0) " / " d }'
    done
    echo
  done
done
