#!/usr/bin/env bash
# No run loses a file the user did not name: an output that exists is refused unless
# --overwrite or --skip-existing says otherwise, a picture is never read as a pixel file, nothing
# is made beside a pipe or inside /dev, and an interrupted batch keeps what it finished.
# Usage: lrgb_safety.sh LRGB   (LRGB.exe runs under Wine)
set -uo pipefail
lrgb=$(realpath "$1")
support=$(cd "$(dirname "$0")/../support" && pwd)
source "$support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The fixtures, made once and copied into each case's folder: a pair of real pixels (12 x 8),
# the photograph it was packed from, and a pair whose pixels start as a JPEG's bytes do.
/usr/bin/convert -size 12x8 gradient:orange-navy -quality 90 autumn.jpg
/usr/bin/convert -size 12x8 plasma:fractal -seed 7 -depth 8 rgb:flow.rgb 2>/dev/null ||
  head -c 288 /dev/urandom >flow.rgb
printf '12 8 0 0\n' >flow.ipr
{ printf '\377\330\377'; head -c 285 flow.rgb; } >starts.rgb
printf '12 8 0 0\n' >starts.ipr
fixtures=$work/fixtures
mkdir "$fixtures" && mv autumn.jpg flow.rgb flow.ipr starts.rgb starts.ipr "$fixtures"

fingerprints() {  # fingerprints FILE...: "name checksum" a file, "name missing" when absent
  local f
  for f in "$@"; do
    if [ -e "$f" ]; then echo "$f $(cksum <"$f")"; else echo "$f missing"; fi
  done
}
tool() { run_program "$lrgb" "$@"; }  # for a case's setup
raw() {  # raw ARGS...: the program with its standard output as it is
  case "$lrgb" in *.exe) "$checks_wine_run" "$lrgb" "$@" ;; *) "$lrgb" "$@" ;; esac
}
present() { local f; for f in "$@"; do if [ -e "$f" ]; then echo "$f present"; else echo "$f missing"; fi; done; }

# One case a line: NAME|SETUP (commands in the case's fresh folder)|ARGS|STATUS|KEPT (files
# that must be unchanged)|MADE (files that must exist afterwards, "-" for none)|ABSENT (files
# that must not exist, "-")|STDERR (a line it must hold, an extended regex; "-": none asked)
while IFS='|' read -r name setup args status kept made absent said; do
  [ -n "$name" ] || continue
  cd "$(mktemp -d "$work/case.XXXX")" || exit 1
  cp "$fixtures"/* .
  eval "$setup"
  before=$(fingerprints $kept)
  run_program "$lrgb" $args
  expect_eq "$name: status" "$run_status" "$status"
  expect_eq "$name: files kept" "$(fingerprints $kept)" "$before"
  [ "$made" = - ] || expect_eq "$name: files made" "$(present $made)" "$(for f in $made; do echo "$f present"; done)"
  [ "$absent" = - ] || expect_eq "$name: files not made" "$(present $absent)" "$(for f in $absent; do echo "$f missing"; done)"
  [ "$said" = - ] || expect_match "$name: stderr" "$run_stderr" "$said"
  cd "$work" || exit 1
done <<'CASES'
pack then convert --to jpg: the photograph stays|tool pack -q autumn.jpg|convert autumn.rgb --to jpg|1|autumn.jpg autumn.rgb|-|-|^lrgb: autumn.jpg exists: --overwrite replaces it, --skip-existing leaves it$
convert beside a picture of the name|cp autumn.jpg flow.png|convert flow.rgb|1|flow.png|-|-|^lrgb: flow.png exists: --overwrite replaces it
convert --to jpg then pack: the pair stays|tool convert -q flow.rgb --to jpg|pack flow.jpg|1|flow.rgb flow.ipr flow.jpg|-|-|^lrgb: flow.rgb and flow.ipr exist: --overwrite replaces them, --skip-existing leaves them$
convert twice|tool convert -q flow.rgb|convert flow.rgb|1|flow.png|-|-|^lrgb: flow.png exists
pack twice|tool pack -q autumn.jpg|pack autumn.jpg|1|autumn.rgb autumn.ipr|-|-|^lrgb: autumn.rgb and autumn.ipr exist
-o is no exception|tool convert -q flow.rgb -o out.bmp|convert flow.rgb -o out.bmp|1|out.bmp|-|-|^lrgb: out.bmp exists: --overwrite replaces it
--overwrite replaces|tool convert -q flow.rgb --to bmp; cp autumn.jpg flow.png|convert flow.rgb --overwrite|0|flow.bmp autumn.jpg|flow.png|-|-
a picture beside the header pack left|tool pack -q autumn.jpg|convert autumn.jpg|1|autumn.jpg|-|autumn.png|^lrgb: autumn.jpg: this is a JPEG picture, not a pair's pixel file, so it is not read with the header file autumn.ipr beside it .*lrgb pack makes a pair from a picture$
info names the picture|tool pack -q autumn.jpg|info --json autumn.jpg|1|autumn.jpg|-|-|-
a mixed folder: the pairs convert, the picture is named|tool pack -q autumn.jpg; mkdir png|convert autumn.ipr autumn.jpg autumn.rgb flow.ipr flow.rgb -d png|1|autumn.jpg|png/autumn.png png/flow.png|-|^lrgb: autumn.jpg: this is a JPEG picture
several exist: one line each, a total, nothing written|tool convert -q flow.rgb starts.rgb; cp flow.ipr new.ipr; cp flow.rgb new.rgb|convert flow.rgb starts.rgb new.rgb|1|flow.png starts.png|-|new.png|^lrgb: 2 inputs' outputs exist; nothing was written$
--skip-existing goes on with the rest|tool convert -q flow.rgb; cp flow.ipr new.ipr; cp flow.rgb new.rgb|convert flow.rgb new.rgb --skip-existing|0|flow.png|new.png|-|-
--skip-existing leaves no half pair|tool pack -q autumn.jpg; rm autumn.ipr|pack autumn.jpg --skip-existing|1|autumn.rgb|-|autumn.ipr|^lrgb: autumn.rgb exists, but not the rest of its pair: --overwrite replaces it$
an input is its own output, even with --overwrite|cp flow.rgb self.png; cp flow.ipr self.ipr|convert self.png --overwrite|1|self.png|-|-|^lrgb: self.png: the output would overwrite the input$
a .rgb that starts as a JPEG does is still pixels|:|convert starts.rgb|0|starts.rgb|starts.png|-|-
a short .rgb that starts as a JPEG: said so|printf '13 8 0 0' >starts.ipr|convert starts.rgb|0|starts.rgb|starts.png|-|^lrgb: warning: starts.rgb: short by 24 bytes.*; the file starts as a JPEG picture does, and lrgb pack makes a pair from a picture$
--overwrite and --skip-existing together|:|convert flow.rgb --overwrite --skip-existing|2|flow.rgb|-|flow.png|-
CASES

# What info says of a picture beside a header file: its own verdict.
cd "$(mktemp -d "$work/case.XXXX")" || exit 1
cp "$fixtures"/autumn.jpg . && printf '12 8 0 0\n' >autumn.ipr
run_program "$lrgb" info --json autumn.jpg
expect_match "info: the picture's verdict" "$run_stdout" '"status":"picture"'

# The pixels of a mixed folder's pair are the pair's, never the picture's.
cp "$fixtures"/flow.* . && cp autumn.jpg flow.jpg
run_program "$lrgb" convert flow.jpg flow.rgb -d mixed
run_program "$lrgb" convert flow.rgb -o alone.png
check "a mixed folder's output is the pair's" cmp mixed/flow.png alone.png

# Standard output (binary on Windows too): the picture as the file would hold it, for the
# formats written front to back.
for to in png bmp ppm jpg; do  # lrgb.exe's JPEG is Windows' own
  raw convert -q flow.rgb -o - --to $to >streamed.$to 2>err.txt
  raw convert -q flow.rgb -o file.$to
  check "-o - --to $to holds the file's bytes" cmp streamed.$to file.$to
done
expect_eq "-o - writes no line beside the picture" "$(raw convert flow.rgb -o - | head -c 8 | od -An -tx1 | tr -d ' ')" 89504e470d0a1a0a
run_program "$lrgb" convert flow.rgb -o - --to tif
expect_eq "-o - --to tif: status" "$run_status" 2
expect_match "-o - --to tif: the reason" "$run_stderr" '^lrgb: -o -: TIFF cannot go to standard output'
run_program "$lrgb" pack autumn.jpg -o -
expect_eq "pack -o -: a pair is two files" "$run_status" 2

case "$lrgb" in
  *.exe) ;;  # no /dev, no pipes as Linux has them
  *)
    # Pipes and devices: a pair from a pipe needs -o, and nothing goes into /dev.
    run_program bash -c "cat '$fixtures/autumn.jpg' | '$lrgb' pack /dev/stdin"
    expect_eq "pack from a pipe without -o: status" "$run_status" 1
    expect_match "pack from a pipe without -o: the reason" "$run_stderr" '^lrgb: /dev/stdin: a pipe or a device, so nothing is made beside it: name the pair with -o$'
    expect_eq "pack from a pipe without -o: nothing in /dev" "$(present /dev/stdin.rgb /dev/stdin.ipr)" \
      "$(printf '%s\n' '/dev/stdin.rgb missing' '/dev/stdin.ipr missing')"
    run_program bash -c "cat '$fixtures/autumn.jpg' | '$lrgb' pack -q /dev/stdin -o piped.rgb"
    expect_eq "pack from a pipe with -o" "$run_status $(present piped.rgb piped.ipr | tr '\n' ' ')" "0 piped.rgb present piped.ipr present "
    run_program "$lrgb" convert flow.rgb -o /dev/stdout.png
    expect_eq "convert into /dev: status" "$run_status" 1
    expect_match "convert into /dev: the reason" "$run_stderr" "/dev/stdout.png is in /dev, the system's own folder"
    expect_eq "convert into /dev: nothing made there" "$(present /dev/stdout.png)" "/dev/stdout.png missing"

    # Out of file descriptors: the system's reason is said, not only that the file would not open.
    # AddressSanitizer needs descriptors of its own to start.
    if ! ldd "$lrgb" 2>/dev/null | grep -q libasan; then
      # Only the three standard streams open and one more allowed: the output takes it, and the
      # pixel file finds none.
      run_program bash -c "for fd in /proc/\$\$/fd/*; do n=\${fd##*/}; [ \"\$n\" -gt 2 ] && eval \"exec \$n>&-\"; done
        ulimit -n 4; exec '$lrgb' convert -q flow.rgb -o few.png"
      expect_eq "out of descriptors: status" "$run_status" 1
      expect_match "out of descriptors: the reason" "$run_stderr" '^lrgb: flow.rgb: cannot open flow.rgb: Too many open files$'
    fi

    # Two programs packing pictures of different shapes into one pair at once: whichever is
    # last, its header and its pixels go together, and neither fails for the other.
    /usr/bin/convert -size 300x200 xc:red wide.bmp && /usr/bin/convert -size 123x77 xc:blue narrow.bmp
    mkdir raced
    mismatched=0 failed=0
    for ((round = 0; round < 100; ++round)); do
      "$lrgb" pack -q --overwrite wide.bmp -o raced/x.rgb 2>>raced.txt & first=$!
      "$lrgb" pack -q --overwrite narrow.bmp -o raced/x.rgb 2>>raced.txt || failed=$((failed + 1))
      wait "$first" || failed=$((failed + 1))
      read -r w h _ <raced/x.ipr
      [ $((w * h * 3)) -eq "$(stat -c %s raced/x.rgb)" ] || mismatched=$((mismatched + 1))
    done
    expect_eq "packs raced into one pair: pairs whose files disagree, runs that failed" "$mismatched $failed" "0 0"
    expect_eq "packs raced into one pair: what they said" "$(head -n 3 raced.txt)" ""
    expect_eq "packs raced into one pair: the folder afterwards" "$(ls -A raced | tr '\n' ' ')" "x.ipr x.rgb "

    # Interrupted once the first output is there: what is finished stays, nothing partial is
    # left, and --skip-existing makes the rest byte for byte as a run never interrupted.
    mkdir scans
    /usr/bin/convert -size 1500x1500 plasma:fractal -seed 3 -depth 8 rgb:scans/s00.rgb 2>/dev/null
    printf '1500 1500 0 0\n' >scans/s00.ipr
    for i in 01 02 03 04 05 06 07 08 09 10 11; do cp scans/s00.rgb scans/s$i.rgb; cp scans/s00.ipr scans/s$i.ipr; done
    "$lrgb" convert -q scans/*.rgb -d png --level 9 -j 2 2>interrupted.txt &
    pid=$!
    for ((t = 0; t < 600 && $(ls png 2>/dev/null | grep -c '\.png$') == 0; ++t)); do sleep 0.05; done
    kill -INT "$pid"
    wait "$pid"
    expect_eq "interrupted batch: status" $? 130
    finished=$(ls png | grep -c '\.png$')
    expect_match "interrupted batch: one line, with the counts" "$(cat interrupted.txt)" \
      "^lrgb: interrupted: $finished of 12 converted, $((12 - finished)) left, no partial output\$"
    check "interrupted batch: at least the first output is kept ($finished)" [ "$finished" -ge 1 ]
    expect_eq "interrupted batch: the finished ones are the first in order" "$(ls png | head -n 1)" s00.png
    expect_eq "interrupted batch: no partial file" "$(ls -A png | grep -v '^s[0-9]*\.png$')" ""
    run_program "$lrgb" convert -q scans/*.rgb -d png --level 9 -j 2 --skip-existing
    expect_eq "resumed with --skip-existing: status" "$run_status" 0
    "$lrgb" convert -q scans/*.rgb -d whole --level 9 -j 2
    expect_eq "resumed: every output as a run never interrupted" \
      "$(cd png && cksum s*.png)" "$(cd whole && cksum s*.png)"
    ;;
esac

checks_summary lrgb_safety
