#!/usr/bin/env bash
# A double-click on a pair, as GNOME Files, Thunar and PCManFM do it (`gio open`), on a virtual
# screen: with the package's MIME types, the desktop entry for qimgv and the Qt 5 plug-in in
# private folders, a pair opened by either of its files must show its picture on the screen.
# The pair is four flat blocks of colour; each must be found in a screenshot, as many pixels
# as the pair holds (qimgv shows a picture smaller than its window at its own size).
# HOME and the XDG folders are the test's own, so the user's settings are neither read nor
# changed.
# Usage: desktop_open.sh MIME-XML DESKTOP-ENTRY QT5-PLUGIN LRGB
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
mime_file=$(realpath "$1") entry=$(realpath "$2") plugin=$(realpath "$3") lrgb=$(realpath "$4")
for tool in qimgv gio xvfb-run xdotool update-mime-database update-desktop-database /usr/bin/convert /usr/bin/import; do
  command -v "$tool" >/dev/null || { echo "desktop_open: skipped: no $tool (scripts/setup.sh installs it)"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p share/mime/packages share/applications plugins/imageformats home runtime pairs
ln -s "$plugin" plugins/imageformats/
chmod 700 runtime
cp "$mime_file" share/mime/packages/lrgb.xml
cp "$entry" share/applications/
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime \
  XDG_DATA_DIRS=$work/share:/usr/share QT_PLUGIN_PATH=$work/plugins LC_ALL=C.UTF-8
update-mime-database share/mime
# The index of the entries' types, as Debian's desktop-file-utils makes it by a trigger: GIO
# finds applications for a type by it.
update-desktop-database share/applications

# Four blocks of 100 x 100: red, lime / blue, yellow.
/usr/bin/convert \( -size 100x100 xc:'#ff0000' -size 100x100 xc:'#00ff00' +append \) \
  \( -size 100x100 xc:'#0000ff' -size 100x100 xc:'#ffff00' +append \) -append pairs/blocks.png
"$lrgb" pack -q pairs/blocks.png && rm pairs/blocks.png
colours="ff0000 00ff00 0000ff ffff00"

# The application gio gives each file's type: the entry, and no other.
for file in pairs/blocks.rgb pairs/blocks.ipr; do
  type=$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  expect_eq "gio: the default application for $file ($type)" \
    "$(gio mime "$type" | sed -n 's/^Default application for .*: //p')" "$(basename "$entry")"
done

# On one virtual screen each: gio open, then screenshots until the picture is there (30 s at
# most), then qimgv closed by its window's process.
cat >session.sh <<'SESSION'
file=$1 shot=$2
gio open "$file"
for _ in $(seq 60); do
  sleep 0.5
  /usr/bin/import -window root -depth 8 "$shot" 2>/dev/null || continue
  /usr/bin/convert "$shot" -format %c histogram:info:- | grep -qi '#FFFF00' && break
done
for window in $(xdotool search --class qimgv 2>/dev/null); do
  pid=$(xdotool getwindowpid "$window" 2>/dev/null) && kill "$pid" 2>/dev/null
done
SESSION
for file in pairs/blocks.rgb pairs/blocks.ipr; do
  shot=$work/$(basename "$file").png
  timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' bash session.sh "$file" "$shot" >session.log 2>&1
  if [ ! -s "$shot" ]; then
    checks_failed "gio open $file: a screenshot" "none$(printf '\n%s' "$(tail -20 session.log)")" "$shot"
    continue
  fi
  histogram=$(/usr/bin/convert "$shot" -format %c histogram:info:-)
  for colour in $colours; do
    count=$(grep -i "#$colour " <<<"$histogram" | awk '{ sub(":", "", $1); print $1 }')
    expect_eq "gio open $file: pixels of #$colour on the screen" "${count:-0}" 10000
  done
done
checks_summary desktop_open
