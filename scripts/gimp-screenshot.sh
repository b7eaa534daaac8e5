#!/usr/bin/env bash
# Takes docs/gimp.png: GIMP with samples/rose.rgb opened through the plug-in, on a virtual
# screen (Xvfb), with a private GIMP profile so the user's own is never touched.
# Needs the native build (cmake --preset native && cmake --build --preset native).
set -euo pipefail
cd "$(dirname "$0")/.."
plugin=build/native/bin/file-lrgb
profile=$PWD/build/native/gimp-screenshot-profile
[ -x "$plugin" ] || { echo "gimp-screenshot: build the native preset first" >&2; exit 1; }

rm -rf "$profile"
mkdir -p "$profile/plug-ins/file-lrgb" "$profile"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,cache}
cp "$plugin" "$profile/plug-ins/file-lrgb/"
# One window, no tips, no splash: the picture shows the image and the usual docks.
cat >"$profile/gimprc" <<'RC'
(single-window-mode yes)
(show-tips no)
(show-welcome-dialog no)
RC
cat >"$profile/sessionrc" <<'RC'
(session-info "toplevel"
    (factory-entry "gimp-single-image-window")
    (position 0 0)
    (size 1000 620))
RC

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1000x620x24 -nolisten tcp 3>"$displayfile" &
xvfb=$!
gimp_pid=
cleanup() {
  [ -n "$gimp_pid" ] && kill "$gimp_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$displayfile")

GIMP2_DIRECTORY=$profile XDG_CACHE_HOME=$profile/cache gimp --no-splash samples/rose.rgb >/dev/null 2>&1 &
gimp_pid=$!
# GIMP is ready when the image window is titled with the file's name.
for _ in $(seq 120); do
  window=$(xdotool search --name 'rose' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "gimp-screenshot: GIMP did not open the sample" >&2; exit 1; }
sleep 3
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --window "$window" ctrl+l   # the Layers dock shows the layer named after the file
sleep 1
xdotool key --window "$window" shift+ctrl+j   # zoom to fit: the sample is 70 x 46 pixels
sleep 2
import -window root -depth 8 docs/gimp.png
echo "gimp-screenshot: docs/gimp.png ($(stat -c %s docs/gimp.png) bytes)"
