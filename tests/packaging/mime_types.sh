#!/usr/bin/env bash
# The pair's file types, as desktops tell them: the package's shared-mime-info file installed
# into a private data folder, before Debian's own database and in one database with Debian's
# files, and each file asked of gio and of xdg-mime as GNOME and Xfce ask. A pair's pixel file
# is image/x-lrgb-pixels and its header application/x-lrgb-header; an SGI picture named .rgb
# keeps SGI's image/x-rgb.
# Then the thumbnailer file's command, run as file managers' thumbnailers run it: into the
# file they made, read back through their own handle.
# Usage: mime_types.sh MIME-XML THUMBNAILER LRGB
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/checks.sh"
mime_file=$(realpath "$1") thumbnailer=$(realpath "$2") lrgb=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for tool in update-mime-database gio xdg-mime; do
  command -v "$tool" >/dev/null || { echo "mime_types: skipped: no $tool (scripts/setup.sh installs it)"; exit 0; }
done
# Two layouts: the file in a user's own data folder, before Debian's database (data/), and
# in one database with Debian's package files, as the package installs it (one/).
mkdir -p data/mime/packages one/mime/packages
cp "$mime_file" data/mime/packages/lrgb.xml
cp /usr/share/mime/packages/*.xml one/mime/packages/ && cp "$mime_file" one/mime/packages/lrgb.xml
update-mime-database data/mime
update-mime-database one/mime 2>/dev/null  # its note that one/ is not in XDG_DATA_DIRS

head -c 3000 /dev/urandom >pixels.rgb && printf '40 25 0 0\n' >pixels.ipr
cp pixels.rgb PIXELS.RGB
# Pixels may start with SGI's first two bytes: only a whole SGI header makes an SGI picture.
cp pixels.rgb magic-alone.rgb && printf '\001\332\377\377' | dd of=magic-alone.rgb conv=notrunc status=none
/usr/bin/convert -size 20x10 xc:red sgi:sgi.rgb
/usr/bin/convert -size 20x10 xc:red -depth 16 sgi:sgi16.rgb

cases=$(cat <<'CASES'
pixels.rgb|image/x-lrgb-pixels
PIXELS.RGB|image/x-lrgb-pixels
pixels.ipr|application/x-lrgb-header
magic-alone.rgb|image/x-lrgb-pixels
sgi.rgb|image/x-rgb
sgi16.rgb|image/x-rgb
CASES
)
for layout in "user:$work/data:/usr/share" "installed:$work/nowhere:$work/one"; do
  IFS=: read -r name data_home data_dirs <<<"$layout"
  while IFS='|' read -r file wanted; do
    export XDG_DATA_HOME=$data_home XDG_DATA_DIRS=$data_dirs
    expect_eq "gio ($name): $file" "$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')" "$wanted"
    for desktop in GNOME XFCE; do
      expect_eq "xdg-mime ($desktop, $name): $file" "$(XDG_CURRENT_DESKTOP=$desktop xdg-mime query filetype "$file")" "$wanted"
    done
  done <<<"$cases"
done
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/share

# The Exec line, %s %i %o given as tumbler gives them, lrgb found on PATH as TryExec names it.
mkdir bin && ln -s "$lrgb" bin/lrgb
head -c $((400 * 250 * 3)) /dev/urandom >scan.rgb && printf '400 250 0 0\n' >scan.ipr
expect_eq "the thumbnailer's types" "$(sed -n 's/^MimeType=//p' "$thumbnailer")" "image/x-lrgb-pixels;application/x-lrgb-header;"
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
# The output as each caller names it: tumbler's .png, and Caja's (MATE's thumbnail factory)
# mkstemp name with no extension, which is a PNG all the same.
while IFS='|' read -r size output; do
  exec 3<> "$output"  # the caller's file and its handle, made before the command runs
  command=${exec_line//%s/$size}
  command=${command//%i/$work/scan.ipr}
  command=${command//%o/$work/$output}
  PATH=$work/bin:$PATH $command
  expect_eq "thumbnail $size into $output: the command's status" "$?" 0
  expect_eq "thumbnail $size into $output: read through the caller's handle" \
    "$(/usr/bin/identify -format '%m %w %h' fd:3)" "PNG $size $((size * 250 / 400))"
  exec 3<&-
done <<'CASES'
128|thumb-128.png
256|thumb-256.png
128|.mate_desktop_thumbnail.Q1W2E3
CASES

checks_summary mime_types
