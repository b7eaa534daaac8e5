#!/usr/bin/env bash
# checks.sh: a failed check shows what it saw. run_program runs a Windows program in the build
# tree's own Wine prefix whatever WINEPREFIX the caller has, keeps its status, stdout and stderr
# (Windows line ends made plain) and drops only Wine's own lines. A stand-in wine on PATH plays
# the program: its "program" is a file of lines to print on stderr.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/wine" <<'WINE'
#!/usr/bin/env bash
printf 'prefix %s\r\n' "$WINEPREFIX"
cat "$1" >&2
exit 3
WINE
chmod +x "$work/bin/wine"

# Each line: dropped (Wine's own) or kept (the program's), then the line.
while IFS= read -r entry; do
  printf '%s\r\n' "${entry#* }" >>"$work/program.exe"
  [ "${entry%% *}" = kept ] && expected_stderr+="${expected_stderr:+$'\n'}${entry#* }"
done <<'LINES'
dropped 0024:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.
dropped err:winediag:nodrv_CreateWindow L"The explorer process failed to start."
kept lrgb: bad/cut.bmp: the file ends early: its pixels need 8647 bytes, 2946 are there
dropped 0130:fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION
dropped 0024:warn:file:something Wine says
dropped wine: configuration in L"/somewhere" has been updated.
kept lrgb: 0 of 1 packed; failed:
kept   bad/cut.bmp: the file ends early: error 2 (err: not at the start)
kept wine glass: the name of a sample
LINES

WINEPREFIX=$work/the-users-own-prefix PATH=$work/bin:$PATH run_program "$work/program.exe" some arguments
expect_eq "the program's status is kept" "$run_status" 3
expect_eq "it runs in the build tree's prefix, not the caller's" "$run_stdout" "prefix $(cd "$here/../.." && pwd)/build/wine-prefix"
expect_eq "stderr holds the program's lines only, in order" "$run_stderr" "$expected_stderr"
# A failed check counts once and shows the command's status and output beside what it wanted.
shown=$(check "a command that fails" sh -c 'echo it said this; exit 4'; echo "failures $failures")
expect_eq "a failed check shows the status and the output" "$shown" "FAILED: a command that fails
  saw:      exit status 4 from: sh -c echo it said this; exit 4
            it said this
  expected: exit status 0
failures $((failures + 1))"
checks_summary checks_test
