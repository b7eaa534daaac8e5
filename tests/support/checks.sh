# Shared by the shell suites (source it): counted checks that show what they saw beside what
# they expected, and programs run natively or under Wine with Wine's own lines kept out.

failures=0 passes=0

check() {  # check DESCRIPTION COMMAND...: passes when the command does
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what (command: $*)"; failures=$((failures + 1)); fi
}

expect_eq() {  # expect_eq DESCRIPTION SEEN EXPECTED
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    printf 'FAILED: %s\n  saw:      %s\n  expected: %s\n' "$1" "${2//$'\n'/$'\n            '}" \
      "${3//$'\n'/$'\n            '}"
    failures=$((failures + 1))
  fi
}

expect_match() {  # expect_match DESCRIPTION SEEN EXTENDED_REGEX
  if printf '%s' "$2" | grep -Eq -- "$3"; then
    passes=$((passes + 1))
  else
    printf 'FAILED: %s\n  saw:      %s\n  expected: a match for %s\n' "$1" "${2//$'\n'/$'\n            '}" "$3"
    failures=$((failures + 1))
  fi
}

# Wine prints lines of its own on stderr (when its server starts, say: "err:winediag:..."),
# with or without a thread number in front; a program's own output never looks like that.
without_wine_lines() { grep -Ev '^([0-9a-f]{4}:)?(err|fixme|warn|trace):' || true; }

run_program() {  # run_program PROGRAM ARGS...: stdout and stderr into $run_stdout and $run_stderr, status into $run_status
  local out err
  out=$(mktemp) err=$(mktemp)
  case "$1" in
    *.exe) wine "$@" >"$out" 2>"$err" ;;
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
