#!/usr/bin/env bash
# What a user reads of lrgb's usage: each --help short (usage, one line an option, its own
# examples, no figures and none of the parser's type names), every message of the argument
# parser in lrgb's voice ("lrgb: ..." on one line, exit status 2), and the man page made from
# the help rendering without groff's warnings.
# Usage: lrgb_usage.sh LRGB [MAN_PAGE]   (no MAN_PAGE where help2man made none)
set -uo pipefail
lrgb=$1 man_page=${2:-}
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c 12 /dev/zero >ok.rgb && echo '2 2 0 0' >ok.ipr

# The help's longest page: about a screen.
max_lines=40
all_help=""
for command in "" info convert thumbnail pack; do
  what="${command:-lrgb} --help"
  run_program "$lrgb" $command --help
  help=$run_stdout
  all_help+=$help$'\n'
  expect_eq "$what: exit status" "$run_status" 0
  check "$what: at most $max_lines lines (it has $(wc -l <<<"$help"))" [ "$(wc -l <<<"$help")" -le "$max_lines" ]
  # The options' section: each option one line, that line starting with its name.
  options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | sed '1d;/^$/d')
  expect_eq "$what: each option on one line" "$(grep -v '^  -' <<<"$options")" ""
  expect_eq "$what: no type or check names of the parser" \
    "$(grep -E '\[|\b(TEXT|UINT|INT|FLOAT|NUMBER|REQUIRED|VALUE)\b|Excludes|Needs' <<<"$options")" ""
  expect_eq "$what: no figures (they are in docs/performance.md)" \
    "$(grep -E '[0-9] ?(GB|MB|KB)/s|[0-9]%|[0-9]+(\.[0-9]+)? s\b|measured' <<<"$help")" ""
  examples=$(sed -n '/^Examples:/,/^[^ ]/p' <<<"$help" | grep '^  ')
  expect_eq "$what: two or three examples ($(wc -l <<<"$examples"))" "$(wc -l <<<"$examples" | grep -cE '^[23]$')" 1
  # A command's help shows its own examples only.
  [ -z "$command" ] || expect_eq "$what: only $command's examples" "$(grep -v "^  lrgb $command " <<<"$examples")" ""
done
expect_eq "the help names docs/performance.md once" "$(grep -c 'docs/performance.md' <<<"$all_help")" 1

# lrgb --help: each command in a line, in the order shortUsage gives them.
run_program "$lrgb" --help
expect_eq "lrgb --help: the commands, one line each" \
  "$(sed -n '/^Commands:/,/^$/p' <<<"$run_stdout" | sed -n 's/^  \([a-z]*\)  .*/\1/p' | tr '\n' ' ')" \
  "info convert thumbnail pack "

# The parser's refusals: the exit status, and stderr's only line, exactly. WebP is written
# where libwebp is (not by lrgb.exe): @WEBP@ stands for it in the list of formats.
run_program "$lrgb" --list-formats
webp=""; grep -q '^  webp ' <<<"$run_stdout" && webp=",webp"
while IFS='|' read -r name args said; do
  said=${said//@WEBP@/$webp}
  run_program "$lrgb" $args  # word splitting wanted: ARGS is a list
  expect_eq "$name: exit status" "$run_status" 2
  expect_eq "$name: what it says" "$run_stderr" "$said"
done <<'CASES'
info without a file|info|lrgb: FILE.rgb is required
thumbnail without its output|thumbnail ok.rgb|lrgb: OUT.png is required
an argument too many|thumbnail ok.rgb a.png b.png|lrgb: the following argument was not expected: b.png
a short option it does not have|info -x ok.rgb|lrgb: the following argument was not expected: -x
no command, an option only|-x|lrgb: a command is required
an unknown option where a command goes|--frob|lrgb: unknown option '--frob'; lrgb --help lists the options
a value missing|convert ok.rgb --to|lrgb: --to needs a value
a number out of range|convert ok.rgb -j 0|lrgb: --jobs: value 0 not in range 1 to 1024
a level out of range|convert ok.rgb --level 10|lrgb: --level: value 10 not in range 0 to 9
a quality out of JPEG's range|convert ok.rgb --to jpg --quality 0|lrgb: --quality: value 0 not in range 1 to 100
a word for a number|pack ok.rgb -j many|lrgb: --jobs: 'many' is not a number
a format it does not write|convert ok.rgb --to gif|lrgb: --to: gif not in {png,bmp,ppm,jpg,jpeg,tif,tiff@WEBP@}
a thumbnail size it does not make|thumbnail -s 100 ok.rgb t.png|lrgb: --size: 100 not in {128,256,512,1024}
a size that is no size|convert ok.rgb --resize 3|lrgb: --resize: '3' is not a size: give WIDTHxHEIGHT (such as 800x600), each side 1 to 715827882
two options that exclude each other|convert ok.rgb --resize 4x4 --fit 2|lrgb: --resize excludes --fit
replace and keep at once|convert ok.rgb --overwrite --skip-existing|lrgb: --overwrite excludes --skip-existing
CASES
expect_eq "the refusals made nothing" "$(ls)" "$(printf '%s\n' ok.ipr ok.rgb)"

# The man page: what help2man made of the help, read as man reads it.
if [ -n "$man_page" ]; then
  expect_eq "the man page: groff's warnings" "$(groff -wall -man -Tutf8 -z "$man_page" 2>&1)" ""
  check "the man page: lexgrog finds its name line" lexgrog "$man_page"
  text=$(MANWIDTH=80 man -l "$man_page" 2>&1)
  expect_match "the man page names the installed page" "$text" '/usr/share/doc/lrgb/lrgb\.html'
  # help2man runs lines of text together into a paragraph: an option or an example run into the
  # line before would show two of them on one line.
  expect_eq "the man page: no option run into another's line" "$(grep -E '^ {7}-.* {2,}--?[a-z]' <<<"$text")" ""
  expect_eq "the man page: no example run into another" "$(grep -cE 'lrgb [a-z]+ .*  lrgb ' <<<"$text")" 0
  for section in 'EXAMPLES' 'EXIT STATUS' 'PAIR FORMAT' 'SEE ALSO'; do
    expect_match "the man page has $section" "$text" "^$section\$"
  done
else
  echo "lrgb_usage: no man page given (help2man missing): its checks skipped"
fi

checks_summary lrgb_usage
