# Shared by the shell suites (source it): counted checks that show what they saw beside what
# they expected, and programs run natively or under Wine (in the build tree's own prefix) with
# Wine's own lines kept out.

failures=0 passes=0
checks_wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run.sh

checks_failed() {  # checks_failed DESCRIPTION SEEN EXPECTED: counts and shows one failure
  printf 'FAILED: %s\n  saw:      %s\n  expected: %s\n' "$1" "${2//$'\n'/$'\n            '}" \
    "${3//$'\n'/$'\n            '}"
  failures=$((failures + 1))
}

check() {  # check DESCRIPTION COMMAND...: passes when the command does; shows its status and output when not
  local what=$1 output status
  shift
  output=$(mktemp)
  # Into a file, not $(...): a program under Wine may leave a wineserver holding a pipe open.
  "$@" >"$output" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    passes=$((passes + 1))
  else
    checks_failed "$what" "exit status $status from: $*$([ -s "$output" ] && printf '\n%s' "$(head -c 4000 "$output")")" \
      "exit status 0"
  fi
  rm -f "$output"
}

expect_eq() {  # expect_eq DESCRIPTION SEEN EXPECTED
  if [ "$2" = "$3" ]; then passes=$((passes + 1)); else checks_failed "$1" "$2" "$3"; fi
}

expect_match() {  # expect_match DESCRIPTION SEEN EXTENDED_REGEX
  if printf '%s' "$2" | grep -Eq -- "$3"; then
    passes=$((passes + 1))
  else
    checks_failed "$1" "$2" "a match for $3"
  fi
}

expect_grep() {  # expect_grep DESCRIPTION GREP_ARGUMENTS... FILE: grep finds it in the file; shows the file when not
  local what=$1
  shift
  if grep "$@" >/dev/null 2>&1; then
    passes=$((passes + 1))
  else
    local file=${*: -1}
    checks_failed "$what" "$([ -e "$file" ] && head -c 4000 "$file" || echo "no file $file")" \
      "a match for grep ${*:1:$#-1}"
  fi
}

expect_lines() {  # expect_lines DESCRIPTION TEXT COUNT: TEXT has COUNT lines
  local count=0
  [ -n "$2" ] && count=$(printf '%s\n' "$2" | wc -l)
  if [ "$count" -eq "$3" ]; then passes=$((passes + 1)); else checks_failed "$1" "$count lines:"$'\n'"$2" "$3 lines"; fi
}

# Wine prints lines of its own on stderr (when its server starts, say: "err:winediag:..."),
# with or without a thread number in front, and "wine: ..." when it makes or updates its
# prefix; a program's own output never looks like that.
without_wine_lines() { grep -Ev '^([0-9a-f]{4}:)?(err|fixme|warn|trace):|^wine: ' || true; }

run_program() {  # run_program PROGRAM ARGS...: stdout and stderr into $run_stdout and $run_stderr, status into $run_status
  local out err
  out=$(mktemp) err=$(mktemp)
  case "$1" in
    *.exe) "$checks_wine_run" "$@" >"$out" 2>"$err" ;;
    *) "$@" >"$out" 2>"$err" ;;
  esac
  run_status=$?
  # Windows line ends made plain, Wine's own lines dropped.
  run_stdout=$(tr -d '\r' <"$out")
  run_stderr=$(tr -d '\r' <"$err" | without_wine_lines)
  rm -f "$out" "$err"
  return 0
}

checks_summary() {  # checks_summary NAME: prints the count, returns the suite's status
  echo "$1: $passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
