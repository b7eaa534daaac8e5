#!/usr/bin/env bash
# Colour on the way out of lrgb convert: a PNG says sRGB in its sRGB chunk (convert, thumbnail,
# standard output); --icc embeds the file's profile as it is (PNG iCCP, JPEG APP2 markers, TIFF
# tag 34675, WebP ICCP), read back equal by Pillow and named by pngcheck, exiftool, tiffinfo and
# webpmux, with no pixel changed; a profile over 64 KiB spans several APP2 markers, whatever
# -j; a profile that cannot be embedded, and a format with no place for one, are refused in one
# line with nothing written. lrgb.exe: ARGS "wine" (JPEG and TIFF refuse --icc there).
# Usage: lrgb_colour.sh LRGB [wine]
set -uo pipefail
lrgb=$(realpath "$1")
under_wine=${2:-}
source "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Pairs (a small one with odd sides; one of several JPEG bands), and profiles: Little CMS's sRGB
# (small), the same padded past 64 KiB (big: three APP2 markers and a piece) and past the first
# of the blocks a JPEG band is written into (bigger: the headers span blocks), and damaged ones.
/usr/bin/python3 - <<'FIXTURES'
import random, struct
from PIL import ImageCms
def pair(name, w, h):
    rng = random.Random(w)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            n = rng.randint(-6, 6)
            px += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, ((x + y) + n) & 255))
    open(name + ".rgb", "wb").write(px)
    open(name + ".ipr", "w").write(f"{w} {h}\n")
pair("small", 61, 47)
pair("banded", 1200, 1000)
srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
def sized(profile, size):  # padded to `size`, the header's size and ID (an MD5 of it) made to match
    p = bytearray(profile) + bytes(size - len(profile))
    p[0:4] = struct.pack(">I", size)
    p[84:100] = bytes(16)
    return bytes(p)
open("srgb.icc", "wb").write(srgb)
open("big.icc", "wb").write(sized(srgb, 200001))
open("bigger.icc", "wb").write(sized(srgb, 700001))  # past libjpeg's first 256 KiB block of a band
bad = bytearray(srgb); bad[36:40] = b"xxxx"; open("signature.icc", "wb").write(bytes(bad))
open("declared.icc", "wb").write(srgb + b"\0" * 10)
cmyk = bytearray(srgb); cmyk[16:20] = b"CMYK"; open("cmyk.icc", "wb").write(bytes(cmyk))
open("tiny.icc", "wb").write(srgb[:100])
FIXTURES
mkdir folder.icc
truncate -s 17M huge.icc

run() { run_program "$lrgb" "$@"; }  # lrgb ARGS..., into $run_stdout, $run_stderr and $run_status
pixels_equal() {  # pixels_equal PICTURE RAW: "equal", or what differs
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
from PIL import Image
got = Image.open(sys.argv[1]).convert("RGB").tobytes()
want = open(sys.argv[2], "rb").read()
print("equal" if got == want else f"{len(got)} bytes, {sum(a != b for a, b in zip(got, want))} differ of {len(want)}")
PY
}
profile_of() {  # profile_of PICTURE: the embedded profile's SHA-256 as Pillow reads it, or "none"
  /usr/bin/python3 -c '
import hashlib, sys
from PIL import Image
p = Image.open(sys.argv[1]).info.get("icc_profile")
print(hashlib.sha256(p).hexdigest() if p else "none")' "$1"
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
native_only() { [ -z "$under_wine" ]; }

# PNG, untagged: the sRGB chunk, perceptual, between IHDR and the image data.
run convert small.rgb -o small.png
expect_eq "convert: converts" "$run_status $run_stderr" "0 "
chunks=$(pngcheck -v small.png 2>&1 | grep -Eo 'chunk [A-Za-z]{4}|rendering intent = [a-z]+' | tr '\n' ' ')
expect_eq "convert: IHDR, sRGB (perceptual), then IDAT" "$chunks" \
  "chunk IHDR chunk sRGB rendering intent = perceptual chunk IDAT chunk IDAT chunk IEND "
expect_eq "convert: PNG pixels are the pair's" "$(pixels_equal small.png small.rgb)" equal
run thumbnail small.rgb thumb.png
expect_grep "thumbnail: the sRGB chunk" -q 'chunk sRGB' <(pngcheck -v thumb.png 2>&1)
if native_only; then
  "$lrgb" convert small.rgb -o - >stdout.png 2>/dev/null
  expect_eq "standard output: the same PNG" "$(sha stdout.png)" "$(sha small.png)"
fi
for to in jpg tif webp; do
  native_only || [ "$to" != webp ] || continue
  run convert small.rgb -o "small.$to"
  expect_eq "$to without --icc: untagged" "$run_status $(profile_of "small.$to")" "0 none"
done

# --icc: the profile's bytes in each format, small and big, pixels as without it.
formats="png jpg tif webp"
[ -n "$under_wine" ] && formats="png"
for profile in srgb big; do
  want=$(sha "$profile.icc")
  for to in $formats; do
    out="$profile.$to"
    extra=()
    [ "$to" = webp ] && extra=(--lossless)
    run convert small.rgb -o "$out" --icc "$profile.icc" "${extra[@]}"
    expect_eq "$out: converts" "$run_status $run_stderr" "0 "
    expect_eq "$out: the profile read back equals $profile.icc" "$(profile_of "$out")" "$want"
    case $to in
      png | tif | webp) expect_eq "$out: pixels are the pair's" "$(pixels_equal "$out" small.rgb)" equal ;;
      jpg) expect_eq "$out: decodes as the JPEG without a profile" \
        "$(/usr/bin/python3 -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).tobytes() == Image.open(sys.argv[2]).tobytes())' "$out" small.jpg)" True ;;
    esac
  done
done
bytes=$(stat -c %s big.icc)
expect_eq "PNG: iCCP instead of sRGB" "$(pngcheck -v big.png 2>&1 | grep -Eo 'chunk (sRGB|iCCP)' | tr '\n' ' ')" "chunk iCCP "
if native_only; then
  expect_match "exiftool names the JPEG's profile" "$(exiftool -s -ProfileClass -ProfileCMMType big.jpg)" \
    'ProfileCMMType *: Little CMS'
  # 200001 bytes over markers of at most 65519: four APP2 markers.
  markers=$(/usr/bin/python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
print(sum(data[i:i + 2] == b"\xff\xe2" and data[i + 4:i + 16] == b"ICC_PROFILE\0" for i in range(len(data))))' big.jpg)
  expect_eq "JPEG: a big profile over four APP2 markers" "$markers" 4
  expect_match "tiffinfo names the TIFF's profile" "$(tiffinfo big.tif 2>&1)" "ICC Profile: <present>, $bytes bytes"
  expect_match "webpmux names the WebP's profile" "$(webpmux -info big.webp 2>&1)" "Size of the ICC profile data: $bytes"
  # Several JPEG bands, the profile in the first one's headers: any -j, one file, as without it.
  for j in 1 3; do
    run convert banded.rgb -o "banded-j$j.jpg" --icc bigger.icc -j "$j"
    expect_eq "banded JPEG, -j $j: converts" "$run_status $run_stderr" "0 "
  done
  expect_eq "banded JPEG: the same bytes for -j 1 and 3" "$(sha banded-j3.jpg)" "$(sha banded-j1.jpg)"
  expect_eq "banded JPEG: the profile read back" "$(profile_of banded-j3.jpg)" "$(sha bigger.icc)"
  run convert banded.rgb -o banded.jpg
  expect_eq "banded JPEG: decodes as without the profile" \
    "$(/usr/bin/python3 -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).tobytes() == Image.open(sys.argv[2]).tobytes())' banded-j3.jpg banded.jpg)" True
  expect_eq "djpeg reads the banded JPEG" "$(djpeg banded-j3.jpg | wc -c)" "$(djpeg banded.jpg | wc -c)"
fi

# Refusals: one line, a non-zero status, no output and no temporary beside it.
refusals=(
  "bmp:srgb.icc:2:--icc does not apply to a BMP output"
  "ppm:srgb.icc:2:--icc does not apply to a PPM output"
  "png:missing.icc:1:missing.icc: No such file or directory"
  "png:folder.icc:1:folder.icc: not a file"
  "png:signature.icc:1:signature.icc: not an ICC profile: no 'acsp' signature at byte 36"
  "png:declared.icc:1:declared.icc: damaged ICC profile: its header says"
  "png:cmyk.icc:1:cmyk.icc: the ICC profile is for CMYK data, not RGB"
  "png:tiny.icc:1:tiny.icc: not an ICC profile: 100 bytes, under the 132"
  "png:huge.icc:1:huge.icc: an ICC profile of 17825792 bytes is over the 16707345 a JPEG can carry"
)
[ -n "$under_wine" ] && refusals+=("jpg:srgb.icc:2:--icc: lrgb.exe writes JPEG through Windows' encoders"
  "tif:srgb.icc:2:--icc: lrgb.exe writes TIFF through Windows' encoders")
mkdir refused
for case in "${refusals[@]}"; do
  IFS=: read -r to profile status message <<<"$case"
  run convert small.rgb -o "refused/out.$to" --icc "$profile"
  expect_eq "$profile to $to: status" "$run_status" "$status"
  expect_lines "$profile to $to: one line" "$run_stderr" 1
  expect_match "$profile to $to: says why" "$run_stderr" "^lrgb: $message"
  expect_eq "$profile to $to: nothing written" "$(ls -A refused)" ""
done

checks_summary lrgb_colour
