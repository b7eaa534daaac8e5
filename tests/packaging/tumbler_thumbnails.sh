#!/usr/bin/env bash
# Thumbnails of pairs as Thunar gets them: Debian's tumbler, started on a private session bus
# under Xvfb, finds the package's thumbnailer file and MIME types in a private data folder and
# is asked over D-Bus (Queue), one file at a time, for a thumbnail of each file of a folder of
# pairs. A pair's thumbnail must be in the user's cache under the name the thumbnail standard
# gives it (the MD5 of its URI), with the pixels `lrgb thumbnail` gives; a pair that cannot be
# read gets none, and every request is answered (each has a time limit).
# HOME and the XDG folders are the test's own, so the user's cache and tumbler's are untouched.
# Usage: tumbler_thumbnails.sh MIME-XML THUMBNAILER LRGB
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
mime_file=$(realpath "$1") thumbnailer=$(realpath "$2") lrgb=$(realpath "$3")
tumblerd=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd
for tool in "$tumblerd" xvfb-run dbus-run-session update-mime-database /usr/bin/convert /usr/bin/compare; do
  command -v "$tool" >/dev/null || { echo "tumbler_thumbnails: skipped: no $tool (scripts/setup.sh installs it)"; exit 0; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null ||
  { echo "tumbler_thumbnails: skipped: no python3-gi (scripts/setup.sh installs it)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# What the package installs under /usr/share, here under share/.
mkdir -p share/mime/packages share/thumbnailers bin home runtime pairs
cp "$mime_file" share/mime/packages/lrgb.xml
cp "$thumbnailer" share/thumbnailers/lrgb.thumbnailer
ln -s "$lrgb" bin/lrgb
chmod 700 runtime
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime \
  XDG_DATA_DIRS=$work/share:/usr/share PATH=$work/bin:$PATH
update-mime-database share/mime

# The folder: pairs named by either file, in either case, with a space and a non-ASCII name
# (the Exec line gets them as paths), and pairs that cannot be read.
/usr/bin/convert -size 60x40 xc:red -size 60x40 xc:lime +append \( -size 120x40 xc:blue \) -append \
  pairs/blocks.png
"$lrgb" pack -q pairs/blocks.png && rm pairs/blocks.png
head -c $((400 * 250 * 3)) /dev/urandom >pairs/noise.rgb && printf '400 250 0 0\n' >pairs/noise.ipr
head -c $((90 * 300 * 3)) /dev/urandom >"pairs/tall café.rgb" && printf '90 300 0 0\n' >"pairs/tall café.ipr"
head -c $((3 * 2 * 3)) /dev/urandom >pairs/TINY.RGB && printf '3 2 0 0\n' >pairs/TINY.IPR
head -c 3000 /dev/urandom >pairs/bad-header.rgb && printf 'not a size\n' >pairs/bad-header.ipr
head -c 3000 /dev/urandom >pairs/no-header.rgb
head -c 3000 /dev/urandom >pairs/zero.rgb && printf '0 0 0 0\n' >pairs/zero.ipr
# 100 megapixels, sparse: the test only shows it completes (bench/tumbler_thumbnail.sh times it).
truncate -s $((10000 * 10000 * 3)) pairs/large.rgb && printf '10000 10000 0 0\n' >pairs/large.ipr

uri() { /usr/bin/python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).absolute().as_uri())' "$1"; }
cached() {  # cached FLAVOR FILE: where the thumbnail standard puts FILE's thumbnail
  echo "$XDG_CACHE_HOME/thumbnails/$1/$(printf '%s' "$(uri "$2")" | md5sum | cut -d' ' -f1).png"
}

# Each case: flavor, the file asked for, the pair's pixel file whose `lrgb thumbnail` it must
# match at the flavor's size, or "none" for no thumbnail.
cases=$(cat <<'CASES'
normal|pairs/blocks.rgb|pairs/blocks.rgb
large|pairs/blocks.rgb|pairs/blocks.rgb
normal|pairs/blocks.ipr|pairs/blocks.rgb
normal|pairs/noise.rgb|pairs/noise.rgb
large|pairs/noise.rgb|pairs/noise.rgb
normal|pairs/tall café.rgb|pairs/tall café.rgb
normal|pairs/TINY.RGB|pairs/TINY.RGB
normal|pairs/large.rgb|pairs/large.rgb
normal|pairs/bad-header.rgb|none
normal|pairs/bad-header.ipr|none
normal|pairs/no-header.rgb|none
normal|pairs/zero.rgb|none
CASES
)
requests=()
while IFS='|' read -r flavor file _; do requests+=("$flavor:$(uri "$file")"); done <<<"$cases"

# One Xvfb and one session bus for the whole folder, as in a desktop session; the client
# starts tumblerd itself and gives each request 60 s.
timeout 600 xvfb-run -a dbus-run-session -- /usr/bin/python3 "$here/tumbler_client.py" "$tumblerd" \
  "$work/tumblerd.log" 60 "${requests[@]}" >answers.jsonl 2>session.log
status=$?
# Xvfb's and the bus's own lines go to session.log too: shown, not judged, when the run fails.
expect_eq "the session ran to its end$([ "$status" -ne 0 ] && printf '\n%s' "$(tail -20 session.log)")" "$status" 0

declare -A sizes=([normal]=128 [large]=256)
field() { /usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get(sys.argv[2]))' "$answer" "$1" 2>/dev/null; }
n=0
while IFS='|' read -r flavor file pair; do
  n=$((n + 1))
  answer=$(sed -n "${n}p" answers.jsonl)  # the client's answer to this request, read by field
  what="$flavor thumbnail of $file"
  expect_eq "$what: answered (Finished)" "$(field finished)" True
  thumb=$(cached "$flavor" "$file")
  if [ "$pair" = none ]; then
    expect_eq "$what: refused" "$(field ready)" False
    expect_eq "$what: nothing in the cache" "$([ -e "$thumb" ] && echo "$thumb" || echo nothing)" nothing
    continue
  fi
  expect_eq "$what: Ready" "$(field ready) $(field error)" "True None"
  "$lrgb" thumbnail -s "${sizes[$flavor]}" "$pair" "reference-$n.png"
  if [ -s "$thumb" ]; then
    expect_eq "$what: its size" "$(/usr/bin/identify -format '%w %h' "$thumb")" \
      "$(/usr/bin/identify -format '%w %h' "reference-$n.png")"
    # Pixels that differ from lrgb's, alpha aside (tumbler may store the thumbnail with one).
    differ=$(/usr/bin/compare -metric AE \( "$thumb" -alpha off \) \( "reference-$n.png" -alpha off \) null: 2>&1)
    expect_eq "$what: pixels unlike lrgb thumbnail's" "$differ" 0
  else
    checks_failed "$what: in the cache" "no file $thumb" "a PNG"
  fi
done <<<"$cases"
# Nothing but the one thumbnail per good request: no stray files.
expect_eq "the cache's thumbnails" "$(find "$XDG_CACHE_HOME/thumbnails" -path '*/fail' -prune -o -type f -print 2>/dev/null | wc -l)" \
  "$(grep -vc '|none$' <<<"$cases")"
checks_summary tumbler_thumbnails
