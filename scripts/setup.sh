#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and only what is missing; prepares the
# build tree's own Wine prefix. Quick when everything is already there. Source it or run it.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686-posix
  wine wine32:i386
  googletest libbenchmark-dev
  imagemagick
  emscripten chromium firefox-esr
  libpng-dev libcli11-dev zlib1g-dev libisal-dev libz-mingw-w64-dev pngcheck
  libjpeg62-turbo-dev libtiff-dev libdeflate-dev libjpeg-turbo-progs libtiff-tools libvips-tools libimage-exiftool-perl
  libwebp-dev webp libgif-dev
  liblcms2-dev liblcms2-utils colord-data icc-profiles-free
  clang-14 libclang-rt-14-dev clang-format-14 valgrind
  python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11
  python3-numpy python3-pil python3-pytest
  python3-distributed
  gimp libgimp2.0-dev xvfb xdotool
  qtbase5-dev qt6-base-dev
  shared-mime-info libglib2.0-bin xdg-utils
  tumbler dbus-daemon xauth python3-gi qimgv desktop-file-utils
  dpkg-dev fakeroot lintian help2man man-db zip unzip bash-completion python3-mypy
  locales
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The page's build installs pako, and its tests puppeteer-core, through npm; a Node.js from
# elsewhere may bring its own.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # 32-bit Wine runs the i686 DLL and its tests.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Japanese-locale suites run Wine under ja_JP.UTF-8, where its ANSI code page is 932, as
# on Tulvo users' machines. localedef adds the one locale (locale-gen would rebuild them all);
# locale.gen lists it too, so a later locale-gen keeps it.
installed_locales=$(locale -a 2>/dev/null || true)
if ! grep -qix 'ja_JP\.utf-\?8' <<<"$installed_locales"; then
  echo "setup: generating the locale ja_JP.UTF-8"
  "${sudo_cmd[@]}" sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  "${sudo_cmd[@]}" localedef -i ja_JP -c -f UTF-8 -A /usr/share/locale/locale.alias ja_JP.UTF-8
fi

source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
wine_prefix_create
