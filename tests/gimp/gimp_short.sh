#!/usr/bin/env bash
# The GIMP plug-in on short pairs of a large declared size, in one headless GIMP run with a
# private profile: the rows the pixel file holds open as they are, the rest black, with GIMP and
# the plug-in kept under a memory limit the whole time; an empty pixel file is refused.
# Usage: gimp_short.sh FILE-LRGB PROFILE-DIR
set -uo pipefail
plugin=$(realpath "$1") profile=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Far above what opening these pairs needs (GIMP itself takes about 400 MB), far below the
# gigabytes a loader that writes every row of them takes.
limit_kb=2000000

rm -rf "$profile"
mkdir -p "$profile/plug-ins/file-lrgb" "$profile"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,cache}
cp "$plugin" "$profile/plug-ins/file-lrgb/file-lrgb"
cd "$work" || exit 1

# short_pair NAME WIDTH HEIGHT BYTES X,Y...: a pair whose pixel file holds BYTES random bytes;
# each probe's expected pixel is the file's, or black past its end.
probes="" expected=""
short_pair() {
  local name=$1 width=$2 height=$3 bytes=$4 probe x y offset list=""
  shift 4
  echo "$width $height 0 0" >"${name%.rgb}.ipr"
  head -c "$bytes" /dev/urandom >"$name"
  for probe in "$@"; do
    x=${probe%,*} y=${probe#*,}
    list+="($x $y) "
    offset=$(((y * width + x) * 3))
    expected+="$name: pixel $x $y: $( (od -An -v -tu1 -j "$offset" -N 3 "$name" 2>/dev/null; echo 0 0 0) | xargs | cut -d' ' -f1-3)"$'\n'
  done
  probes+="(\"$name\" ($list)) "
}
# Three rows, the first ten pixels of the fourth and a third of the eleventh.
short_pair tall.rgb 20000 20000 $((3 * 60000 + 31)) 0,0 19999,0 777,1 19999,2 9,3 10,3 19999,3 0,4 12345,15000 19999,19999
short_pair vast.rgb 100000 100000 $((2 * 300000)) 0,0 99999,1 0,2 99999,99999
short_pair empty.rgb 20000 20000 0
short_pair empty-vast.rgb 100000 100000 0

# The whole process tree's resident memory, sampled every 100 ms; over the limit, GIMP is
# stopped and the sample kept. (An address-space limit would stop a sanitized build at once.)
watch_memory() {  # watch_memory PID
  local total
  while kill -0 "$1" 2>/dev/null; do
    total=$(ps -eo pid=,ppid=,rss= | awk -v root="$1" '{ parent[$1] = $2; rss[$1] = $3 }
      END { for (p in rss) { q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root) sum += rss[p] }
            print sum + 0 }')
    if [ "$total" -gt "$limit_kb" ]; then
      echo "$total" >over-limit.txt
      kill -9 -- "-$1" 2>/dev/null || kill -9 "$1"
      return
    fi
    sleep 0.1
  done
}
setsid env -u DISPLAY GIMP2_DIRECTORY="$profile" XDG_CACHE_HOME="$profile/cache" timeout 300 \
  gimp -i -d -f -b "(begin (define work \"$work\") (define probes '($probes)) (load \"$here/short_pairs.scm\"))" \
  -b '(gimp-quit 0)' >gimp.log 2>&1 &
gimp_pid=$!
watch_memory "$gimp_pid" &
wait "$gimp_pid"
echo "gimp exited with status $?"
wait
cp gimp.log "$profile/"  # kept for a look after the run

facts=$(grep -o 'fact: .*' gimp.log | sed 's/^fact: //')
expect_eq "GIMP and the plug-in stayed under $limit_kb KB" "$(cat over-limit.txt 2>/dev/null || echo under)" under
expect_eq "the batch ran to its end" "$(grep -c '^done$' <<<"$facts")" 1
expect_eq "no plug-in crashed" "$(grep -ci 'crash' gimp.log)" 0
expect_eq "no sanitizer report" "$(grep -cE 'ERROR: AddressSanitizer|runtime error:' gimp.log)" 0
expect_eq "the short pairs open at their declared size, one layer as large" \
  "$(grep -E '^(tall|vast)\.rgb: (opened|refused)' <<<"$facts")" \
  "tall.rgb: opened 20000x20000 layers=1 layer=20000x20000"$'\n'"vast.rgb: opened 100000x100000 layers=1 layer=100000x100000"
expect_eq "the rows present are the file's, the rest black" "$(grep -E '^(tall|vast)\.rgb: pixel' <<<"$facts")" \
  "$(grep -E '^(tall|vast).rgb' <<<"$expected")"
expect_eq "a short pixel file opens with a warning" "$(grep -c 'tall.rgb: short: short by' gimp.log)" 1
expect_eq "empty pixel files are refused" "$(grep -E '^empty' <<<"$facts")" \
  "empty.rgb: refused"$'\n'"empty-vast.rgb: refused"
expect_eq "the refusal says why" "$(grep -c 'the pixel file is empty (0 bytes)' gimp.log)" 2

if [ "$failures" -gt 0 ]; then
  echo "--- GIMP's output"; cat gimp.log
fi
checks_summary gimp_short
