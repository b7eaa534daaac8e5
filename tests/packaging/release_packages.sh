#!/usr/bin/env bash
# The release packages as users get them: `cmake --workflow --preset release` makes the Debian
# package, the Windows zip and the wheel into dist/; each is opened the way its users open it
# and what it holds is checked. Nothing is installed into the machine's own folders: the deb
# is unpacked into a temporary root, the wheel goes into a fresh venv, the zip is unzipped
# into a temporary folder and its programs run under Wine, in the build tree's own prefix.
# Usage: release_packages.sh [WIN32_TEST_BIN]
#   WIN32_TEST_BIN: a win32 build's bin/ with host_tests.exe, run against the zip's DLL
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win32_tests=${1:-}
source "$root/tests/support/checks.sh"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
objdump_win=i686-w64-mingw32-objdump
sample=$root/samples/rose.rgb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

# ---- making them
rm -f dist/*lrgb_*.deb dist/L_RGB-*-win32.zip dist/lrgb-*.whl
if ! cmake --workflow --preset release >"$work/workflow.log" 2>&1; then
  tail -40 "$work/workflow.log"; echo "FAILED: cmake --workflow --preset release"; exit 1
fi
# The version CMake took from project(VERSION): every other version string must be this one.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
expect_match "the project's version, from CMake" "$version" '^[0-9]+\.[0-9]+\.[0-9]+$'
# As Debian splits a tool with bindings and plug-ins: the command alone pulls no GUI library.
packages=(lrgb python3-lrgb gimp-plugin-lrgb qt5-image-formats-plugin-lrgb qt6-image-formats-plugin-lrgb)
debs=() 
for package in "${packages[@]}"; do debs+=("dist/${package}_${version}_amd64.deb"); done
zip=dist/L_RGB-${version}-win32.zip
python_tag=$(/usr/bin/python3 -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')
wheel=dist/lrgb-${version}-${python_tag}-${python_tag}-linux_x86_64.whl
expect_eq "the packages in dist/" "$(cd dist && ls ./*lrgb_*.deb L_RGB-*-win32.zip lrgb-*.whl 2>&1 | sed 's|^\./||' | sort)" \
  "$(printf '%s\n' "${debs[@]#dist/}" "${wheel#dist/}" "${zip#dist/}" | sort)"
for package in "${debs[@]}" "$zip" "$wheel"; do
  [ -f "$package" ] && echo "$(basename "$package"): $(stat -c %s "$package") bytes"
done

# ---- the Debian packages
pydir=usr/lib/python3/dist-packages/lrgb
listing() { dpkg-deb -c "dist/${1}_${version}_amd64.deb" | awk '{ print $6 }' | sed 's|^\./||' | grep -v '/$'; }
field() { dpkg-deb -f "dist/${1}_${version}_amd64.deb" "$2"; }
declare -A holds=(
  [lrgb]="usr/bin/lrgb usr/share/man/man1/lrgb.1.gz usr/share/bash-completion/completions/lrgb
          usr/share/doc/lrgb/README.md usr/share/doc/lrgb/CHANGELOG.md usr/share/doc/lrgb/docs/performance.md
          usr/share/doc/lrgb/docs/rose.png usr/share/doc/lrgb/lrgb.html usr/share/mime/packages/lrgb.xml
          usr/share/thumbnailers/lrgb.thumbnailer"
  [python3-lrgb]="$pydir/__init__.py $pydir/_pillow.py $pydir/archive.py $pydir/_version.py $pydir/py.typed
                  $pydir/_lrgb.cpython-${python_tag#cp}-x86_64-linux-gnu.so"
  [gimp-plugin-lrgb]="usr/lib/gimp/2.0/plug-ins/file-lrgb/file-lrgb"
  [qt5-image-formats-plugin-lrgb]="usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/kimg_lrgb.so
                                   usr/share/applications/lrgb-qimgv.desktop
                                   usr/share/lintian/overrides/qt5-image-formats-plugin-lrgb"
  [qt6-image-formats-plugin-lrgb]="usr/lib/x86_64-linux-gnu/qt6/plugins/imageformats/kimg_lrgb.so"
)
# What each depends on, and what it must not pull in (the command: nothing of GIMP, GTK or Python).
declare -A needs=(
  [lrgb]="libc6 libpng16-16 libjpeg62-turbo libtiff6 libwebp7 libwebpmux3 liblcms2-2"
  [python3-lrgb]="python3-numpy python3_\(>=_3\.[0-9]+~\) libpng16-16 liblcms2-2"
  [gimp-plugin-lrgb]="gimp libgimp2\.0"
  [qt5-image-formats-plugin-lrgb]="libqt5gui5"
  [qt6-image-formats-plugin-lrgb]="libqt6gui6"
)
declare -A shuns=([lrgb]="gimp gegl babl gtk qt python3" [python3-lrgb]="gimp gegl babl gtk qt" [gimp-plugin-lrgb]="python3 qt"
                 [qt5-image-formats-plugin-lrgb]="gimp python3 qt6" [qt6-image-formats-plugin-lrgb]="gimp python3 qt5")
declare -A suggests=([lrgb]="python3-lrgb, gimp-plugin-lrgb" [python3-lrgb]="python3-pil, python3-distributed"
                     [gimp-plugin-lrgb]="" [qt5-image-formats-plugin-lrgb]="qimgv" [qt6-image-formats-plugin-lrgb]="")
declare -A members=([lrgb]="control md5sums" [python3-lrgb]="control md5sums postinst prerm"
                    [gimp-plugin-lrgb]="control md5sums" [qt5-image-formats-plugin-lrgb]="control md5sums"
                    [qt6-image-formats-plugin-lrgb]="control md5sums")
everything=""
for package in "${packages[@]}"; do
  files=$(listing "$package")
  everything+="$files"$'\n'
  for path in ${holds[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
    expect_match "$package holds $path" "$files" "^$path\$"
  done
  expect_eq "$package holds nothing outside /usr" "$(grep -v '^usr/' <<<"$files")" ""
  expect_eq "$package holds no compiled Python" "$(grep -E '__pycache__|\.pyc$' <<<"$files")" ""
  expect_eq "$package's version" "$(field "$package" Version)" "$version"
  expect_eq "$package's name" "$(field "$package" Package)" "$package"
  expect_eq "$package's source" "$(field "$package" Source)" "lrgb"
  depends=$(field "$package" Depends)
  for needed in ${needs[$package]}; do
    expect_match "$package depends on ${needed//_/ }" "$depends" "(^|, )${needed//_/ }"
  done
  for shunned in ${shuns[$package]}; do
    expect_eq "$package pulls in nothing of $shunned" "$(tr ',' '\n' <<<"$depends" | grep -i -- "$shunned")" ""
  done
  expect_eq "$package suggests" "$(field "$package" Suggests)" "${suggests[$package]}"
  expect_match "$package's description has a body" "$(field "$package" Description)" $'\n .*pair'
  expect_eq "$package's control members" \
    "$(dpkg-deb --ctrl-tarfile "dist/${package}_${version}_amd64.deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort)" \
    "$(printf '%s\n' ${members[$package]})"
  expect_eq "$package's copyright names the licence" \
    "$(dpkg-deb --fsys-tarfile "dist/${package}_${version}_amd64.deb" | tar -xO "./usr/share/doc/$package/copyright" |
       grep -c '^License: Expat$')" 2
done
# Installed together they are the whole set, no file in two packages.
expect_eq "files in more than one package" "$(grep -v '^$' <<<"$everything" | sort | uniq -d)" ""

# The byte code Python writes beside the module is the maintainer scripts' to make and remove.
mkdir "$work/control"
dpkg-deb -e "dist/python3-lrgb_${version}_amd64.deb" "$work/control"
expect_match "postinst compiles the module's byte code" "$(cat "$work/control/postinst")" 'py3compile -p lrgb'
expect_match "prerm removes it" "$(cat "$work/control/prerm")" 'py3clean -p lrgb'

deb_root=$work/deb-root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$deb_root"; done
for binary in usr/bin/lrgb usr/lib/gimp/2.0/plug-ins/file-lrgb/file-lrgb "$pydir"/_lrgb.*.so \
              usr/lib/x86_64-linux-gnu/qt[56]/plugins/imageformats/kimg_lrgb.so; do
  expect_eq "$binary is stripped" "$(objdump -h "$deb_root"/$binary | grep -oE '\.debug_[a-z]+' | sort -u)" ""
done

lrgb=$deb_root/usr/bin/lrgb
run_program "$lrgb" info "$sample"
expect_eq "the deb's lrgb info: status" "$run_status" 0
expect_match "the deb's lrgb info: the size" "$run_stdout" 'size: +70 x 46'
expect_match "the deb's lrgb info: the verdict" "$run_stdout" 'verdict: +ok'
run_program "$lrgb" convert -q "$sample" -o "$work/rose.png"
expect_eq "the deb's lrgb convert: status ($run_stderr)" "$run_status" 0
expect_eq "the deb's lrgb convert: the PNG's pixels, read by ImageMagick" \
  "$(/usr/bin/convert "$work/rose.png" -depth 8 rgb:- 2>&1 | cmp - "$sample" 2>&1)" ""
run_program "$lrgb" --version
expect_eq "the deb's lrgb --version" "$run_stdout" "lrgb $version"

# Debian's own python3, with no venv, finds the module where the package puts it.
run_program env -u PYTHONHOME PYTHONPATH="$deb_root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c 'import lrgb; print(lrgb.__file__); print(lrgb.__version__); print(lrgb.read("'"$sample"'").shape)'
expect_eq "the deb's module under /usr/bin/python3 ($run_stderr)" "$run_stdout" \
  "$deb_root/$pydir/__init__.py"$'\n'"$version"$'\n'"(46, 70, 3)"

expect_match "the deb's GIMP plug-in registers this version" \
  "$(strings "$deb_root/usr/lib/gimp/2.0/plug-ins/file-lrgb/file-lrgb")" "lrgb ${version//./\\.}\$"
# GIMP itself opens and exports pairs through the deb's plug-in (in a private profile).
run_program bash tests/gimp/gimp_batch.sh "$deb_root/usr/lib/gimp/2.0/plug-ins/file-lrgb/file-lrgb" "$lrgb" "$work/gimp-profile"
expect_eq "the deb's GIMP plug-in in GIMP ($(tail -1 <<<"$run_stdout"))" "$run_status" 0
expect_match "the deb's Debian changelog starts at this version" \
  "$(zcat "$deb_root/usr/share/doc/lrgb/changelog.gz" | head -1)" "^lrgb \\(${version//./\\.}\\) "
expect_match "CHANGELOG.md starts at this version" "$(grep -m1 '^## ' CHANGELOG.md)" "^## ${version//./\\.}\$"

# The man page renders without a warning and names every subcommand and every long option.
page=$deb_root/usr/share/man/man1/lrgb.1.gz
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings=all -l "$page" 2>"$work/man-warnings" | col -b)
expect_eq "man -l shows no warnings" "$(cat "$work/man-warnings")" ""
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS 'PAIR FORMAT' 'EXIT STATUS' EXAMPLES; do
  expect_match "the man page has $heading" "$man_text" "^$heading\$"
done
expect_match "the man page shows this version" "$man_text" "lrgb ${version//./\\.}"
# A subcommand's long options, as its own --help lists them under Options.
long_options() { "$lrgb" "$@" --help | sed -n '/^Options:/,/^$/p' | grep -oE -- '--[a-z][a-z-]*' | sort -u; }
for command in info convert thumbnail pack; do
  # The subcommand's part of the page: from its usage heading to the next heading.
  part=$(awk -v heading="^   lrgb $command \\[OPTIONS\\]" '
    $0 ~ heading { on = 1; next }
    on && /^ {0,3}[^ ]/ { exit }
    on' <<<"$man_text")
  expect_match "the man page has a part for $command" "$part" '[^[:space:]]'
  for option in $(long_options $command | grep -vx -- --help); do  # --help is the page itself
    expect_match "the man page's part for $command shows $option" "$part" "(^|[ ,])$option( |$)"
  done
done

# Completion, driven as bash drives it: the subcommands, each one's options, file names.
completions() {  # completions WORD...: what completing the last word offers, sorted
  bash -c 'source /usr/share/bash-completion/bash_completion
           source "$1"; shift
           COMP_WORDS=(lrgb "$@"); COMP_CWORD=$#
           COMP_LINE="lrgb $*"; COMP_POINT=${#COMP_LINE}
           _lrgb lrgb "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
           printf "%s\n" "${COMPREPLY[@]}" | sort' completion "$deb_root/usr/share/bash-completion/completions/lrgb" "$@"
}
expect_eq "completing the subcommand" "$(completions '')" "$(printf '%s\n' --help --list-formats --version convert help info pack thumbnail | sort)"
expect_eq "completing help's subcommand" "$(completions help '')" "$(printf '%s\n' convert info pack thumbnail)"
for command in info convert thumbnail pack; do
  expect_eq "completing $command's options" "$(completions $command --)" "$(long_options $command)"
done
mkdir -p "$work/files/folder"
touch "$work/files/a.rgb" "$work/files/b.png" "$work/files/c.txt"
expect_eq "completing convert's pixel files" "$(cd "$work/files" && completions convert '')" "$(printf '%s\n' a.rgb folder)"
expect_eq "completing pack's pictures" "$(cd "$work/files" && completions pack '')" "$(printf '%s\n' b.png folder)"
expect_eq "completing --to" "$(completions convert --to '')" "$(printf '%s\n' bmp jpg png ppm tif webp)"
expect_eq "completing --subsampling" "$(completions convert --subsampling '')" "$(printf '%s\n' 420 422 444)"
expect_eq "completing --compression" "$(completions convert --compression '')" "$(printf '%s\n' deflate lzw none)"

for deb in "${debs[@]}"; do
  lintian_output=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
  echo "lintian, $(basename "$deb"): ${lintian_output:-no tags}"
  expect_eq "lintian's errors and warnings on $(basename "$deb")" "$(grep -E '^[EW]: ' <<<"$lintian_output")" ""
done

# ---- the wheel, into a fresh venv, offline
wheel_listing=$(unzip -Z1 "$wheel")
for path in lrgb/__init__.py lrgb/__main__.py lrgb/_pillow.py lrgb/archive.py lrgb/_version.py lrgb/py.typed \
  "lrgb-$version.dist-info/METADATA" "lrgb-$version.dist-info/entry_points.txt"; do
  expect_match "the wheel holds $path" "$wheel_listing" "^$path\$"
done
expect_match "the wheel's metadata names the licence" "$(unzip -p "$wheel" "lrgb-$version.dist-info/METADATA")" '^License: MIT'
# NumPy comes from Debian's Python, as on a user's machine with python3-numpy installed.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
run_program "$work/venv/bin/pip" install --quiet --no-index "$wheel"
expect_eq "pip installs the wheel ($run_stderr)" "$run_status" 0
run_program "$work/venv/bin/python" -c 'import lrgb; print(lrgb.__file__); print(lrgb.__version__); print(lrgb.info("'"$sample"'")["status"], lrgb.read("'"$sample"'").shape)'
expect_eq "the wheel's module in the venv ($run_stderr)" "$run_stdout" \
  "$(echo "$work"/venv/lib/python3.*/site-packages)/lrgb/__init__.py"$'\n'"$version"$'\n'"ok (46, 70, 3)"
# The wheel's command line is the deb's program: the venv's lrgb and python -m lrgb give what it
# gives, for a good pair and for a mistyped option.
for args in "info $sample" "--version" "convert $sample --levl 3"; do
  run_program "$lrgb" $args
  expected="$run_status"$'\n'"$run_stdout"$'\n'"$run_stderr"
  for command in "$work/venv/bin/lrgb" "$work/venv/bin/python -m lrgb"; do
    run_program $command $args
    expect_eq "the wheel's ${command##*/} $args" "$run_status"$'\n'"$run_stdout"$'\n'"$run_stderr" "$expected"
  done
done

# Type checkers see the installed package's annotations (py.typed): a caller's right calls pass
# under --strict, and wrong ones are told.
cat >"$work/right_calls.py" <<'EOF_PY'
import numpy
from numpy.typing import NDArray
import lrgb

pixels: NDArray[numpy.uint8] = lrgb.read("x.rgb", mmap=True)
status: str = lrgb.info(b"x.rgb")["status"]
lrgb.write("y.rgb", pixels[::2, ::2])
version: str = lrgb.__version__
written: lrgb.Written = lrgb.convert("x.rgb", "x.png", level=1, threads=2)
size: int = lrgb.pack("x.png", "z.rgb").bytes_written
EOF_PY
cat >"$work/wrong_calls.py" <<'EOF_PY'
import lrgb

lrgb.read(42)
lrgb.read("x.rgb", mmap="yes")
lrgb.write("y.rgb", [[0, 0, 0]])
lrgb.convert("x.rgb", "x.png", level="1")
EOF_PY
mypy() { (cd "$work" && /usr/bin/python3 -m mypy --no-incremental --python-executable "$work/venv/bin/python" "$@" 2>&1); }
expect_eq "mypy --strict on right calls" "$(mypy --strict right_calls.py)" "Success: no issues found in 1 source file"
expect_eq "mypy on wrong calls: the lines it flags" "$(mypy wrong_calls.py | grep -oE '^wrong_calls.py:[0-9]+: error: (Argument|No overload variant)' | cut -d: -f2)" \
  "$(printf '%s\n' 3 4 5 6)"

# ---- the Windows zip
zip_dir=L_RGB-$version-win32
expect_eq "the zip's files" "$(unzip -Z1 "$zip" | sort)" \
  "$(printf "$zip_dir/%s\n" L_RGB.dll lrgb.exe host-standin.exe README.txt LICENSE.txt lrgb.html | sort)"
unzip -q "$zip" -d "$work/zip"
unpacked=$work/zip/$zip_dir
for program in L_RGB.dll lrgb.exe host-standin.exe; do
  expect_eq "$program has no debug sections" "$("$objdump_win" -h "$unpacked/$program" | grep -oE '\.debug_[a-z]+' | sort -u)" ""
  imports=(KERNEL32.dll msvcrt.dll)
  # lrgb.exe reads and writes pictures through the Windows Imaging Component, reached through COM.
  [ "$program" = lrgb.exe ] && imports+=(ole32.dll)
  expect_eq "$program imports" "$("$objdump_win" -p "$unpacked/$program" | sed -n 's/^\tDLL Name: //p' | sort)" \
    "$(printf '%s\n' "${imports[@]}" | sort)"
done
dll_size=$(stat -c %s "$unpacked/L_RGB.dll")
check "L_RGB.dll is at most 300 KB (it is $dll_size bytes)" test "$dll_size" -le 307200
run_program bash tests/host/check_module_tables.sh "$objdump_win" "$unpacked/L_RGB.dll" host/L_RGB.def
expect_eq "the zip's DLL exports what L_RGB.def says ($run_stdout)" "$run_status" 0
expect_eq "L_RGB.dll's version resource" "$(strings -el "$unpacked/L_RGB.dll" | grep -A1 -x FileVersion | tail -1)" "$version"
for text in README.txt LICENSE.txt; do
  expect_eq "$text: lines without a CR before their LF" "$(grep -c $'[^\r]$' "$unpacked/$text")" 0
done
expect_eq "README.txt's Linux-only words" \
  "$(grep -noiE 'apt(-get)? |sudo|bash|/usr/|\.sh\b|build/|Debian|wine' "$unpacked/README.txt")" ""
expect_match "README.txt names the version" "$(head -1 "$unpacked/README.txt")" "${version//./\\.}"
expect_match "LICENSE.txt is the MIT licence" "$(head -1 "$unpacked/LICENSE.txt")" '^MIT License'
check "the zip's lrgb.html is the release build's page" cmp "$unpacked/lrgb.html" build/release/web/lrgb.html

# The zip's programs under Wine, beside the zip's own DLL.
run_program "$unpacked/lrgb.exe" --version
expect_eq "the zip's lrgb.exe --version" "$run_stdout" "lrgb $version"
run_program bash tests/tools/host_standin_sample.sh "$unpacked/host-standin.exe" "$sample"
expect_eq "the zip's host-standin.exe decodes the sample through the zip's DLL ($run_stdout)" "$run_status" 0
if [ -n "$win32_tests" ]; then
  # The module's own suite, run against the zip's DLL in place of the one it was built beside.
  mkdir "$work/host-tests"
  cp "$win32_tests/host_tests.exe" "$win32_tests/hold_for_writing.exe" "$unpacked/L_RGB.dll" "$work/host-tests/"
  run_program "$work/host-tests/host_tests.exe"
  expect_eq "host_tests against the zip's DLL ($(tail -3 <<<"$run_stdout"))" "$run_status" 0
fi

checks_summary release_packages
