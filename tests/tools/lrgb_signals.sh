#!/usr/bin/env bash
# An interrupted conversion leaves no output and no temporary file: stopped by one SIGINT or
# SIGTERM (exit 130 or 143, 128 plus the signal's number, after cleaning up), ended at once by a
# second (with the first one's status), or killed outright. The pair is a few hundred MB of
# zeros, which PNG level 9 on one thread takes seconds to encode, so every signal lands mid-file.
# (Two different signals sent together arrive lowest number first, so TERM then INT is no case.)
# Usage: lrgb_signals.sh LRGB
set -uo pipefail
lrgb=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d) log=$(mktemp)
trap 'rm -rf "$work" "$log"' EXIT

truncate -s 300000000 "$work/big.rgb"
echo "10000 10000 0 0" >"$work/big.ipr"
inputs=$(ls -A "$work")

# Each case: its name, the exit status, what stderr's last line says ("-": nothing asked), then
# the signals sent 0.3 s into the run, 0.6 s apart: two sent within half a second are one
# interrupt (a signal to the whole process group arrives twice), and the status is the first's.
while read -r name status said signals; do
  "$lrgb" convert "$work/big.rgb" -o "$work/big.png" --level 9 -j 1 -q 2>"$log" &
  pid=$!
  sleep 0.3
  started=$(date +%s%N)
  for s in $signals; do kill -s "$s" "$pid" 2>/dev/null; started=$(date +%s%N); sleep 0.6; done
  { wait "$pid"; } 2>/dev/null
  seen=$?
  took_ms=$((($(date +%s%N) - started) / 1000000))
  expect_eq "$name: exit status" "$seen" "$status"
  expect_eq "$name: what the folder holds afterwards" "$(ls -A "$work")" "$inputs"
  # The encoder sees the first signal between segments; a second or a kill needs no waiting.
  check "$name: ended within 2 s of the signal (took $took_ms ms)" [ "$took_ms" -lt 2000 ]
  [ "$said" = - ] || expect_match "$name: the last line of stderr" "$(tail -n 1 "$log")" "$said"
done <<'CASES'
once-INT 130 interrupted:.0.of.1.converted,.1.left INT
once-TERM 143 interrupted:.0.of.1.converted,.1.left TERM
twice-INT 130 - INT INT
INT-then-TERM 130 - INT TERM
twice-TERM 143 - TERM TERM
killed 137 - KILL
CASES

# The same signal sent to the process and to its group (as timeout and a terminal send it) is
# one interrupt: the run cleans up and says so, as for one signal.
"$lrgb" convert "$work/big.rgb" -o "$work/big.png" --level 9 -j 1 -q 2>"$log" &
pid=$!
sleep 0.3
kill -s INT "$pid"; kill -s INT "$pid"
{ wait "$pid"; } 2>/dev/null
expect_eq "INT twice at once: exit status" $? 130
expect_eq "INT twice at once: one interrupt, said once" "$(cat "$log")" 'lrgb: interrupted: 0 of 1 converted, 1 left, no partial output'
expect_eq "INT twice at once: what the folder holds afterwards" "$(ls -A "$work")" "$inputs"

checks_summary lrgb_signals
