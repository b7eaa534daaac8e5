#!/usr/bin/env bash
# lrgb end to end: conversions checked pixel for pixel against ImageMagick reading the same raw
# file with -size, info verdicts, failed writes leaving nothing behind, wide and tall images.
# Usage: lrgb_cli.sh LRGB
set -uo pipefail
lrgb=$1
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/png_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
same_pixels() {  # same_pixels OUTPUT RAW WIDTH HEIGHT: ImageMagick decodes both the same (prints how many differ)
  /usr/bin/compare -metric AE "$1" -size "$3x$4" -depth 8 "rgb:$2" null: 2>&1
}
leftovers() {  # leftovers DIR: partial or temporary files
  find "$1" -name '*.part' -o -name '.*.part'
}
is_format() {  # is_format FILE FORMAT: ImageMagick names BMP version 3 "BMP3"
  local seen
  seen=$(/usr/bin/identify -format %m "$1")
  case "$seen" in "${2^^}"|"${2^^}"3) return 0 ;; *) echo "identified as $seen"; return 1 ;; esac
}
one_message_naming() {  # one_message_naming FILE TEXT: one line, naming TEXT; shows the file when not
  [ "$(wc -l <"$1")" -eq 1 ] && grep -q "$2" "$1" || { cat "$1"; return 1; }
}
make_pair() {  # make_pair STEM IMAGEMAGICK_INPUT
  /usr/bin/convert "$2" -depth 8 "rgb:$1.rgb"
  /usr/bin/identify -format '%w %h 0 0\n' "$2" >"$1.ipr"
}

make_pair rose rose:
make_pair logo logo:
for stem in rose logo; do
  read -r w h _ <"$stem.ipr"
  for format in png bmp ppm; do
    check "$stem to $format" "$lrgb" convert -q "$stem.rgb" -o "$stem.$format"
    check "$stem.$format is a $format" is_format "$stem.$format" "$format"
    check "$stem.$format pixels" same_pixels "$stem.$format" "$stem.rgb" "$w" "$h"
  done
done
mkdir png && png_cases png "$lrgb"

# Nothing on stderr when it is not a terminal and all went well.
"$lrgb" convert rose.rgb --to ppm -d . --overwrite >out.txt 2>err.txt
expect_eq "no progress bar off a terminal" "$(cat err.txt)" ""
expect_grep "one line per converted file" -qx 'rose.rgb -> ./rose.ppm' out.txt

# A short pixel file converts as the host shows it: what is missing is black.
head -c 5000 rose.rgb >short.rgb && cp rose.ipr short.ipr
"$lrgb" convert -q short.rgb -o short.png 2>err.txt
expect_eq "short file converts" $? 0
expect_grep "short file warns of its shortfall" -q 'short.rgb: short by 4660 bytes, so rows from 23 on' err.txt
{ cat short.rgb; head -c 4660 /dev/zero; } >short-padded.rgb
check "short file pixels" same_pixels short.png short-padded.rgb 70 46

# A large image's PPM is its header, padded to a page, and the pixel file's bytes copied by the
# kernel; a short one is padded with zeros after them.
head -c $((2400 * 2400 * 3)) /dev/urandom >large.rgb && echo '2400 2400' >large.ipr
head -c 10000000 large.rgb >large-short.rgb && cp large.ipr large-short.ipr
check "a large PPM converts" "$lrgb" convert -q large.rgb -o large.ppm
check "a large PPM's pixels start at byte 4096" cmp <(tail -c +4097 large.ppm) large.rgb
check "a large PPM reads back" same_pixels large.ppm large.rgb 2400 2400
"$lrgb" convert -q large-short.rgb -o large-short.ppm 2>/dev/null
check "a large short PPM is the bytes, then zeros" cmp <(tail -c +4097 large-short.ppm) <(cat large-short.rgb; head -c 7280000 /dev/zero)
rm large*.rgb large*.ppm

# info verdicts.
{ cat rose.rgb; printf 'extra'; } >long.rgb && cp rose.ipr long.ipr
cp rose.rgb nohdr.rgb
printf '70,46' >comma.ipr && cp rose.rgb comma.rgb
printf '70 46' >nopix.ipr
printf '0 46' >zero.ipr && cp rose.rgb zero.rgb
"$lrgb" info rose.rgb >info.txt
expect_eq "info ok exits 0" $? 0
expect_grep "info shows the verdict" -q 'verdict: *ok' info.txt
"$lrgb" info --json rose.rgb short.rgb long.rgb nohdr.rgb comma.rgb nopix.rgb zero.rgb abc >info.json
expect_eq "info exits 1 when a pair is not ok" $? 1
expect_lines "one JSON line per pair" "$(cat info.json)" 8
for verdict in 'rose.rgb:ok' 'short.rgb:short' 'long.rgb:long' 'nohdr.rgb:header_missing' \
               'comma.rgb:header_invalid' 'nopix.rgb:pixels_missing' 'zero.rgb:size_invalid' 'abc:path_invalid'; do
  expect_grep "info verdict $verdict" -q "\"path\":\"${verdict%%:*}\".*\"status\":\"${verdict#*:}\"" info.json
done
expect_grep "long pair names the extra bytes" -q '"message":"5 bytes beyond the image, ignored"' info.json
expect_grep "unknown fields are null" -q '"path":"nohdr.rgb","header":"nohdr.ipr","width":null' info.json

# A batch goes on past a bad pair, names it once, and counts it in the summary.
mkdir batch
"$lrgb" convert -q rose.rgb nohdr.rgb logo.rgb -d batch -j 3 2>err.txt
expect_eq "a batch with a bad pair exits 1" $? 1
check "the good pairs of a batch convert" test -s batch/rose.png -a -s batch/logo.png
expect_lines "the bad pair is named once with its reason" "$(grep 'nohdr.rgb: no header file' err.txt)" 1
expect_grep "the summary counts" -q '^lrgb: 2 of 3 converted, 1 failed$' err.txt
expect_lines "no partial output in the batch folder" "$(ls batch)" 2

# An output that is the input under another name is refused, and the input kept.
ln rose.rgb rose-linked.ppm
"$lrgb" convert -q rose.rgb -o rose-linked.ppm 2>err.txt
expect_eq "an output linked to its input is refused" $? 1
expect_grep "the refusal says why" -q '^lrgb: rose.rgb: the output would overwrite the input$' err.txt
check "the linked input is kept" cmp rose.rgb rose-linked.ppm
rm rose-linked.ppm

# -d makes the folder it names (as -o makes its path's: lrgb_habits.sh).
check "-d creates a missing folder" "$lrgb" convert -q rose.rgb -d new/folder
check "-d writes into the new folder" same_pixels new/folder/rose.png rose.rgb 70 46
touch plain-file
"$lrgb" convert -q rose.rgb -d plain-file/sub 2>err.txt
expect_eq "-d under a file fails" $? 1
expect_grep "-d under a file says why" -q '^lrgb: cannot create the folder plain-file/sub' err.txt

# Failed writes leave nothing behind.
"$lrgb" convert -q rose.rgb -o plain-file/rose.png 2>err.txt
expect_eq "an output folder that cannot be made fails" $? 1
expect_eq "an output folder that cannot be made gets one line" "$(wc -l <err.txt) $(grep -c '^lrgb: cannot create the folder plain-file: ' err.txt)" "1 1"
mkdir limited
(ulimit -f 8; "$lrgb" convert -q logo.rgb -o limited/logo.ppm) 2>err.txt
expect_eq "a full disk fails the conversion" $? 1
expect_grep "a full disk is reported" -q 'File too large' err.txt
expect_eq "a full disk leaves no file" "$(ls -A limited)" ""
echo 'old' >limited/keep.bmp
(ulimit -f 8; "$lrgb" convert -q logo.rgb -o limited/keep.bmp) 2>/dev/null
expect_eq "a failed conversion keeps the old output" "$(cat limited/keep.bmp)" old
expect_eq "no temporary files anywhere" "$(leftovers .)" ""

# Usage errors.
"$lrgb" convert rose.rgb logo.rgb -o x.png 2>/dev/null
expect_eq "-o with two inputs is a usage error" $? 2
"$lrgb" convert rose.rgb -o x.gif 2>/dev/null
expect_eq "an unknown output extension is a usage error" $? 2
"$lrgb" frobnicate 2>/dev/null
expect_eq "an unknown command is a usage error" $? 2

# Wide and tall, beyond the 16K pixels a side that ImageMagick allows by default; a BMP row of
# 200000 pixels is wider than a block and goes in pieces.
head -c $((200000 * 3 * 3)) /dev/urandom >wide.rgb && echo "200000 3" >wide.ipr
head -c $((3 * 3 * 40000)) /dev/urandom >tall.rgb && echo '3 40000' >tall.ipr
for format in png bmp ppm; do
  check "wide to $format" "$lrgb" convert -q wide.rgb -o "wide.$format"
  check "wide $format pixels" same_pixels "wide.$format" wide.rgb 200000 3
  check "tall to $format" "$lrgb" convert -q tall.rgb -o "tall.$format"
  check "tall $format pixels" same_pixels "tall.$format" tall.rgb 3 40000
done

# Inputs it may not read, a folder it may not write: as root those rules do not hold, so run
# as nobody there.
unprivileged() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
chmod 755 "$work"
# A copy nobody can run, wherever the build tree lives.
cp "$lrgb" ./lrgb-for-nobody && chmod 755 ./lrgb-for-nobody
mkdir locked && cp rose.rgb rose.ipr locked/ && chmod 700 locked
mkdir shut && chmod 555 shut
cp rose.rgb secret.rgb && cp rose.ipr secret.ipr && chmod 000 secret.rgb
unprivileged ./lrgb-for-nobody info secret.rgb locked/rose.rgb >unreadable.txt
expect_eq "unreadable inputs are not ok" $? 1
# What the system said, not only that the file is not there.
expect_grep "an unreadable pixel file is named" -q 'verdict: *no readable pixel file secret.rgb: Permission denied$' unreadable.txt
expect_grep "an unreadable header is named" -q 'verdict: *cannot read the header file locked/rose.ipr: Permission denied$' unreadable.txt
unprivileged ./lrgb-for-nobody convert -q secret.rgb -d /tmp 2>err.txt
expect_eq "an unreadable input does not convert" $? 1
expect_grep "an unreadable input gets its reason" -q '^lrgb: secret.rgb: no readable pixel file' err.txt
unprivileged ./lrgb-for-nobody convert -q rose.rgb -d shut 2>err.txt
expect_eq "an unwritable folder fails" $? 1
expect_grep "an unwritable folder gets its reason" -q '^lrgb: rose.rgb: cannot create a file in shut/: Permission denied' err.txt
expect_eq "an unwritable folder stays empty" "$(ls -A shut)" ""
chmod 700 locked

# An interrupted batch: a clear message, exit 130, no partial file; what finished is whole.
mkdir interrupted
for i in 1 2 3 4; do head -c $((3000 * 3000 * 3)) /dev/urandom >"big$i.rgb"; echo '3000 3000' >"big$i.ipr"; done
"$lrgb" convert -q big1.rgb big2.rgb big3.rgb big4.rgb -d interrupted -j 2 --level 9 2>err.txt &
pid=$!
sleep 0.5
kill -INT "$pid"
wait "$pid"
expect_eq "an interrupted batch exits 130" $? 130
expect_grep "an interrupted batch says so" -q '^lrgb: interrupted: [0-9] of 4 converted, [0-9] left, no partial output$' err.txt
expect_eq "an interrupted batch leaves no partial file" "$(leftovers interrupted)" ""
for f in interrupted/*.png; do
  [ -e "$f" ] && check "a finished output of an interrupted batch is whole ($f)" /usr/bin/identify "$f" >/dev/null
done

# A progress bar on a terminal, none elsewhere; it counts bytes across files, so it moves
# while two large files convert at the same time.
if command -v script >/dev/null; then
  script -qec "'$lrgb' convert big1.rgb big2.rgb -d tty -j 2 --level 9" /dev/null >tty.txt
  expect_grep "a progress bar on a terminal" -q '0/2 files, [1-9][0-9]*/54 MB' tty.txt
fi

checks_summary lrgb_cli
