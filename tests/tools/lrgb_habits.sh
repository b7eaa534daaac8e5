#!/usr/bin/env bash
# What users of other command-line tools expect of lrgb: a mistyped command named, with the one
# meant; help as a command; numbers checked as numbers; "-" refused, since a pair is two files;
# -o making its folder as -d does; an unreadable input claiming no output name; a long pair
# warned of; a total after many inputs; a failed write to standard output reported.
# Usage: lrgb_habits.sh LRGB
set -uo pipefail
lrgb=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

pair() {  # pair STEM WIDTH HEIGHT PIXEL_BYTES
  head -c "$4" /dev/zero >"$1.rgb"
  echo "$2 $3 0 0" >"$1.ipr"
}
picture() { printf 'P6\n2 2\n255\n%012d' 0 >"$1"; }  # a 2 x 2 PPM
pair ok 2 2 12
pair long 2 2 13
mkdir -p bad good
pair good/x 2 2 12
head -c 12 /dev/zero >bad/x.rgb  # no header file beside it
picture good/x.ppm
echo "no picture" >bad/x.ppm
picture pic.ppm
before=$(find . | sort)

# Usage errors: the status, and a line of stderr (an extended regex) saying what was wrong.
while IFS='|' read -r name args said; do
  run_program "$lrgb" $args  # word splitting wanted: ARGS is a list
  expect_eq "$name: exit status" "$run_status" 2
  expect_match "$name: what it says" "$run_stderr" "$said"
done <<'CASES'
a command a letter short|conver ok.rgb|^lrgb: unknown command 'conver'; did you mean 'convert'\?$
a command with two letters swapped|inof ok.rgb|^lrgb: unknown command 'inof'; did you mean 'info'\?$
a word like no command|frob|^lrgb: unknown command 'frob'; the commands are info, convert, thumbnail and pack$
help on no command|help frob|^lrgb: unknown command 'frob'; the commands are info, convert, thumbnail and pack$
help on a mistyped command|help pakc|^lrgb: unknown command 'pakc'; did you mean 'pack'\?$
-j a word|convert -j abc ok.rgb|'abc' is not a number
-j a number and more|pack -j 2x pic.ppm|'2x' is not a number
--level a word|convert --level x ok.rgb|'x' is not a number
info of -|info -|^lrgb: -: standard input and output are not supported: a pair is two files$
convert of -|convert ok.rgb -|^lrgb: -: standard input and output are not supported: a pair is two files$
pack to -|pack pic.ppm -o -|^lrgb: -: standard input and output are not supported: a pair is two files$
pack of -|pack -|^lrgb: -: standard input and output are not supported: a pair is two files$
pack into -|pack pic.ppm -d -|^lrgb: -: standard input and output are not supported: a pair is two files$
convert's -d with -o|convert ok.rgb -o feed/ok.png -d out|^lrgb: -d cannot be given with -o, whose path names the folder$
pack's -d with -o|pack pic.ppm -o feed/pic.rgb -d out|^lrgb: -d cannot be given with -o, whose path names the folder$
an option a letter short|convert ok.rgb --levl 3|^lrgb: unknown option '--levl'; did you mean '--level'\?$
an option with two letters swapped|info --josn ok.rgb|^lrgb: unknown option '--josn'; did you mean '--json'\?$
an option like none|pack pic.ppm --frobnicate|^lrgb: unknown option '--frobnicate'; lrgb pack --help lists the options$
--quality for a PNG|convert ok.rgb --quality 80|^lrgb: --quality does not apply to a PNG output \(it is for JPEG( or WebP)?\)$
--level for a JPEG|convert ok.rgb --to jpg --level 3|^lrgb: --level does not apply to a JPEG output \(it is for PNG\)$
--compression for a JPEG|convert ok.rgb -o x.jpg --compression lzw|^lrgb: --compression does not apply to a JPEG output \(it is for TIFF\)$
--subsampling for a TIFF|convert ok.rgb --to tif --subsampling 444|^lrgb: --subsampling does not apply to a TIFF output \(it is for JPEG\)$
CASES

# lrgb alone: each command in a line, and where the help is.
run_program "$lrgb"
expect_eq "lrgb alone: exit status" "$run_status" 2
expect_eq "lrgb alone: the commands" "$(sed -n 's/^  \([a-z]*\)  .*/\1/p' <<<"$run_stderr" | tr '\n' ' ')" "info convert thumbnail pack "
expect_match "lrgb alone: where the help is" "$run_stderr" 'lrgb --help, or lrgb COMMAND --help'
expect_eq "lrgb alone: nothing on standard output" "$run_stdout" ""

# --list-formats: what this build reads and writes, with each format's options, from the tables.
run_program "$lrgb" --list-formats
expect_eq "--list-formats: exit status" "$run_status" 0
expect_match "--list-formats: what pack reads" "$run_stdout" '^pack reads PNG, JPEG, TIFF, (GIF, WebP, |GIF, )?BMP or PPM/PGM/PBM\.$'
expect_match "--list-formats: PNG and its options" "$run_stdout" '^  png   PNG   --level 0 to 9 \(default 1\), --icc FILE$'
# lrgb.exe's JPEG takes no profile.
expect_match "--list-formats: JPEG and its options" "$run_stdout" \
  '^  jpg   JPEG  --quality 1 to 100 \(default 90\), --subsampling 420, 422 or 444 \(default 420\)(, --icc FILE)?$'
expect_match "--list-formats: a format of no option" "$run_stdout" '^  bmp   BMP$'
expect_eq "usage errors create nothing" "$(find . | sort)" "$before"

# "help" and "help COMMAND" print what --help does, on stdout, and exit 0.
for command in "" info convert pack; do
  run_program "$lrgb" $command --help
  expected=$run_stdout
  run_program "$lrgb" help $command
  what="help ${command:-alone}"
  expect_eq "$what: exit status" "$run_status" 0
  expect_eq "$what: the same as --help" "$run_stdout" "$expected"
  expect_match "$what: it is the help" "$run_stdout" "Usage: lrgb $command"
done

# -o makes the folder its path goes into, as -d does.
while IFS='|' read -r name args made; do
  run_program "$lrgb" $args
  expect_eq "$name: exit status" "$run_status" 0
  for file in $made; do
    expect_eq "$name: $file made" "$(if [ -s "$file" ]; then echo present; else echo missing; fi)" present
  done
done <<'CASES'
convert -o into a missing folder|convert ok.rgb -o feed/a/scan.png|feed/a/scan.png
pack -o into a missing folder|pack pic.ppm -o feed/b/scan.rgb|feed/b/scan.rgb feed/b/scan.ipr
CASES

# An input that cannot be read fails on its own and claims no output: the good input with the
# same name, later in the batch, still gets it.
while IFS='|' read -r name args made refusal; do
  run_program "$lrgb" $args
  expect_eq "$name: exit status" "$run_status" 1
  expect_eq "$name: $made made" "$(if [ -s "$made" ]; then echo present; else echo missing; fi)" present
  expect_match "$name: the unreadable input's reason" "$run_stderr" "^lrgb: $refusal\$"
  expect_eq "$name: no input refused for another's output" "$(grep -c 'already writes' <<<"$run_stderr")" 0
done <<'CASES'
convert: a pair with no header file first|convert bad/x.rgb good/x.rgb -d out1|out1/x.png|bad/x.rgb: no header file bad/x.ipr \(a pair is .*\)
pack: a file that is no picture first|pack bad/x.ppm good/x.ppm -d out2|out2/x.rgb|bad/x.ppm: not a PNG, .*BMP or PPM/PGM/PBM image
pack: a missing picture first|pack bad/x.png good/x.ppm -d out3|out3/x.rgb|bad/x.png: cannot open it: .*
CASES

# With no input left to write anything, no folder is made for it.
for args in "convert bad/x.rgb -o empty1/x.png" "convert bad/x.rgb -d empty2" "pack bad/x.ppm -o empty3/x.rgb"; do
  run_program "$lrgb" $args
  expect_eq "$args: exit status, and the folder" "$run_status $(ls -d empty* 2>/dev/null)" "1 "
done

# A pixel file longer than its header says converts with a warning, as a short one does.
run_program "$lrgb" convert long.rgb -o long.png
expect_eq "a long pair: exit status" "$run_status" 0
expect_eq "a long pair: the warning" "$run_stderr" "lrgb: warning: long.rgb: 1 byte beyond the image, ignored"

# info ends many pairs with their count; one pair's verdict is its own count; JSON lines stay
# objects.
run_program "$lrgb" info ok.rgb long.rgb bad/x.rgb
expect_eq "info of three: exit status" "$run_status" 1
expect_eq "info of three: the last line" "$(tail -n 1 <<<"$run_stdout")" "3 pairs: 1 ok, 2 not ok"
run_program "$lrgb" info ok.rgb
expect_eq "info of one: no count" "$(grep -c ' pairs: ' <<<"$run_stdout")" 0
# A mixed folder: folders, pictures and other files are listed as what they are, not counted
# among the pairs, and fail nothing.
mkdir mixed mixed/sub
cp ok.rgb ok.ipr mixed/ && printf 'notes' >mixed/README.txt && cp ok.rgb mixed/photo.png
printf '\211PNG\r\n\032\n' | dd of=mixed/photo.png conv=notrunc status=none
while IFS='|' read -r what args status last; do
  run_program "$lrgb" info $args
  expect_eq "info of $what: exit status, and the last line" "$run_status $(tail -n 1 <<<"$run_stdout")" "$status $last"
done <<'EOF_CASES'
pairs and what is not|mixed/ok.rgb mixed/README.txt mixed/photo.png mixed/sub|0|1 pair: 1 ok, 0 not ok; not pairs: 1 folder, 1 picture, 1 other file
a bad pair among them|mixed/ok.rgb bad/x.rgb mixed/sub|1|2 pairs: 1 ok, 1 not ok; not pairs: 1 folder
no pair at all|mixed/README.txt mixed/photo.png|1|0 pairs: 0 ok, 0 not ok; not pairs: 1 picture, 1 other file
EOF_CASES
run_program "$lrgb" info --json ok.rgb long.rgb
expect_eq "info --json of two: only objects" "$(grep -vc '^{.*}$' <<<"$run_stdout")" 0

# A write to standard output that fails (a full disk) fails the run.
into_full_disk() {  # into_full_disk ARGS...: lrgb's stdout to /dev/full; its status and stderr as run_program's
  case "$lrgb" in
    *.exe) "$checks_wine_run" "$lrgb" "$@" ;;
    *) "$lrgb" "$@" ;;
  esac >/dev/full 2>full-err.txt
  run_status=$?
  run_stderr=$(tr -d '\r' <full-err.txt | without_wine_lines)
}
while IFS='|' read -r name args; do
  into_full_disk $args
  expect_eq "$name into a full disk: exit status" "$run_status" 1
  expect_match "$name into a full disk: what it says" "$run_stderr" "^lrgb: cannot write to standard output"
done <<'CASES'
info --json|info --json ok.rgb
info|info ok.rgb good/x.rgb
convert|convert ok.rgb -d full
CASES

# On a terminal a batch ends with its total, after the progress bar; off one (above) stderr
# stays empty when all went well.
case "$lrgb" in
  *.exe) ;;  # Wine's console is no terminal to lrgb.exe under script(1)
  *)
    while IFS='|' read -r name args total; do
      printed=$(script -qec "'$lrgb' $args" /dev/null | tr -d '\r')
      expect_eq "$name on a terminal: the last line" "$(tail -n 1 <<<"$printed")" "$total"
    done <<'CASES'
convert|convert ok.rgb good/x.rgb -d tty|lrgb: 2 of 2 converted
pack|pack pic.ppm good/x.ppm -d tty|lrgb: 2 of 2 packed
CASES
    ;;
esac

checks_summary lrgb_habits
