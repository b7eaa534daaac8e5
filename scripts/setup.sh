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
  libpng-dev libcli11-dev zlib1g-dev libisal-dev libz-mingw-w64-dev pngcheck
  clang-14 libclang-rt-14-dev valgrind
  python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11
  python3-numpy python3-pil python3-pytest
  python3-distributed
  gimp libgimp2.0-dev xvfb xdotool
  dpkg-dev fakeroot lintian help2man zip unzip bash-completion python3-mypy
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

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

source "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
wine_prefix_create
