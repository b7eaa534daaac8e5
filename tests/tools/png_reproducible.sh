#!/usr/bin/env bash
# A PNG is a function of its pair and the options alone: 60 small pairs converted again and
# again by parallel processes, at every level and with several -j, give each pair one set of
# bytes a level. The fast levels' bytes once hung on where ISA-L's state lay in memory
# (docs/isal-reproducibility.md), most often in pictures of a few rows whose rows start alike.
# Usage: png_reproducible.sh LRGB [ROUNDS]  (ROUNDS: runs of each -j at levels 1 to 3; default 30)
set -uo pipefail
lrgb=$(realpath "$1")
rounds=${2:-30}
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Gradients with noise, so deflate finds matches; every other pair has a black left column, so
# its filtered rows all start with the same bytes. 30 of a few pixels, 15 of tens, 15 of hundreds.
mkdir pairs
/usr/bin/python3 - pairs <<'PAIRS'
import random, sys
rng = random.Random(7)
for i in range(60):
    top = (8, 5) if i < 30 else (64, 48) if i < 45 else (300, 200)
    w, h = rng.randint(2, top[0]), rng.randint(2, top[1])
    noise = rng.choice((0, 2, 8))
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            if i % 2 and x == 0:
                pixels += b"\0\0\0"
                continue
            n = rng.randint(-noise, noise)
            pixels += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, ((x + y) * 3 + n) & 255))
    open(f"{sys.argv[1]}/p{i:02d}.rgb", "wb").write(pixels)
    open(f"{sys.argv[1]}/p{i:02d}.ipr", "w").write(f"{w} {h}\n")
PAIRS

# One line a run: LEVEL JOBS ROUND. ISA-L's levels run more rounds; zlib's are checked too.
for level in 1 2 3 4 5 6 7 8 9; do
  n=$([ "$level" -le 3 ] && echo "$rounds" || echo 1)
  for jobs in 1 3 8; do
    for round in $(seq "$n"); do echo "$level $jobs $round"; done
  done
done >runs.txt
convert_run() {  # convert_run LEVEL JOBS ROUND: into out/LEVEL/jJOBS-rROUND
  local out="out/$1/j$2-r$3"
  mkdir -p "$out"
  "$lrgb" convert -q --level "$1" -j "$2" pairs/*.rgb -d "$out" 2>"$out.err" ||
    echo "level $1, -j $2, round $3: exit status $?" >>failed.txt
}
parallel=$(nproc)
[ "$parallel" -gt 4 ] && parallel=4
running=0
while read -r level jobs round; do
  convert_run "$level" "$jobs" "$round" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done <runs.txt
wait

expect_eq "every run converts" "$(sort failed.txt 2>/dev/null | head -5; cat out/*/*.err 2>/dev/null | sort -u | head -5)" ""
for level in 1 2 3 4 5 6 7 8 9; do
  runs=$(find "out/$level" -mindepth 1 -maxdepth 1 -type d | wc -l)
  expect_eq "level $level: each run wrote 60 files" \
    "$(find "out/$level" -name '*.png' | wc -l)" "$((runs * 60))"
  # FILE SHA RUNS... for each file with more than one set of bytes.
  varying=$(cd "out/$level" && find . -name '*.png' -print0 | xargs -0 sha256sum |
    awk '{n = split($2, p, "/"); key = p[n] " " $1; runs[key] = runs[key] " " p[2]; if (!(key in seen)) { seen[key] = 1; sets[p[n]]++ } }
         END { for (key in runs) { split(key, k, " "); if (sets[k[1]] > 1) print key ":" runs[key] } }' | sort)
  expect_eq "level $level: one set of bytes for each pair, whatever the run and -j" "$varying" ""
done

checks_summary png_reproducible
