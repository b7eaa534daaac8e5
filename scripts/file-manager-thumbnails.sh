#!/usr/bin/env bash
# Opens a folder of pairs in each file manager that is installed (Thunar, PCManFM, Caja,
# Dolphin), on a virtual screen with a session bus of its own, with the package's MIME types,
# thumbnailer file and Qt 5 plug-in in private folders and a private HOME, and takes a
# screenshot of each. Prints, for each, whether the pair's colours are on the screen (a
# thumbnail was shown) and which thumbnails its cache holds. The file managers are large and
# not in scripts/setup.sh: install the ones wanted first (docs/desktop.md says how).
# Usage: file-manager-thumbnails.sh LRGB QT5-PLUGIN OUT-FOLDER [NAME...]
#   OUT-FOLDER gets NAME.png; NAME: thunar, pcmanfm, caja, dolphin (default: all); WAIT: the
#   seconds given each to show its thumbnails (default 20)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lrgb=$(realpath "$1") plugin=$(realpath "$2") out=$(realpath -m "$3")
shift 3
wanted=" ${*:-thunar pcmanfm caja dolphin} "
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p share/mime/packages share/thumbnailers share/applications plugins/imageformats bin pairs
cp "$root/packaging/desktop/lrgb-mime.xml" share/mime/packages/lrgb.xml
cp "$root/packaging/desktop/lrgb.thumbnailer" share/thumbnailers/
cp "$root/packaging/desktop/lrgb-qimgv.desktop" share/applications/
ln -s "$plugin" plugins/imageformats/
ln -s "$lrgb" bin/lrgb
export XDG_DATA_DIRS=$work/share:/usr/share QT_PLUGIN_PATH=$work/plugins PATH=$work/bin:$PATH LC_ALL=C.UTF-8
update-mime-database share/mime
update-desktop-database share/applications 2>/dev/null

# A pair of four flat blocks, one of noise, and a PNG of other colours, which every file
# manager shows a thumbnail of, for comparison.
/usr/bin/convert \( -size 100x100 xc:'#ff0000' -size 100x100 xc:'#00ff00' +append \) \
  \( -size 100x100 xc:'#0000ff' -size 100x100 xc:'#ffff00' +append \) -append pairs/blocks.png
"$lrgb" pack -q pairs/blocks.png && rm pairs/blocks.png
/usr/bin/convert -size 200x200 xc:'#ff00ff' pairs/picture.png
head -c $((300 * 200 * 3)) /dev/urandom >pairs/noise.rgb && printf '300 200 0 0\n' >pairs/noise.ipr

# NAME COMMAND: the file manager's command line, the folder appended.
managers=(
  "thunar|thunar"
  "pcmanfm|pcmanfm"
  "caja|caja --no-desktop"
  "dolphin|dolphin"
)
for entry in "${managers[@]}"; do
  name=${entry%%|*} command=${entry#*|}
  [[ $wanted == *" $name "* ]] || continue
  command -v "${command%% *}" >/dev/null || { echo "$name: not installed"; continue; }
  home=$work/home-$name
  mkdir -p "$home" "$work/runtime-$name" && chmod 700 "$work/runtime-$name"
  shot=$out/$name.png
  rm -f "$shot"
  HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_RUNTIME_DIR=$work/runtime-$name timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' \
    dbus-run-session -- bash -c '
      '"$command"' "$1" >"$2" 2>&1 &
      manager=$!
      # Thumbnails come in the background: WAIT seconds, then the screen.
      sleep '"${WAIT:-20}"'

      /usr/bin/import -window root -depth 8 "$3"
      kill "$manager" 2>/dev/null' _ "$work/pairs" "$work/$name.log" "$shot" 2>/dev/null
  [ -s "$shot" ] || { echo "$name: no screenshot"; tail -5 "$work/$name.log"; continue; }
  histogram=$(/usr/bin/convert "$shot" -format %c histogram:info:-)
  found=""
  for colour in FF0000 00FF00 0000FF FFFF00 FF00FF; do
    count=$(grep -i "#$colour " <<<"$histogram" | awk '{ sub(":", "", $1); print $1 }')
    found+=" #$colour:${count:-0}"
  done
  # The cache's thumbnails, by the files they are of (the standard's Thumb::URI).
  cached=$(for png in $(find "$home/.cache/thumbnails" -name '*.png' 2>/dev/null); do
    /usr/bin/identify -format '%[Thumb::URI]\n' "$png" 2>/dev/null | sed 's|.*/||'
  done | sort | tr '\n' ' ')
  echo "$name $(dpkg-query -W -f='${Version}' "$name" 2>/dev/null): pixels of the blocks' colours and the PNG's (#FF00FF) on the screen:$found;" \
       "thumbnails in its cache: $cached; screenshot $shot"
done
