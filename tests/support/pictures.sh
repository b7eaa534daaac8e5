# Independent decodes of pictures for the pack suites (source it): ImageMagick's reading of a
# picture made 8-bit RGB over black by the rule pack follows.

# Bytes as decimal numbers, one a line, for comparing and arithmetic in awk.
numbers() { od -An -v -tu1 "$1" | awk '{ for (i = 1; i <= NF; ++i) print $i }'; }

# What ImageMagick decodes from a picture, at 16 bits, made 8-bit RGB over black by the rule
# pack follows: the nearest 8-bit value to colour times alpha (all within awk's exact integers).
# ImageMagick's own -depth 8 and -alpha remove truncate, and so differ by one here and there.
flattened() {  # flattened PICTURE NUMBERS_OUT
  /usr/bin/convert "$1" -depth 16 -endian LSB rgba:- | od -An -v -tu2 --endian=little |
    awk -v full=$((65535 * 257)) '{ for (i = 1; i <= NF; ++i) v[n++] = $i }
      END { for (p = 0; p < n; p += 4) for (c = 0; c < 3; ++c) print int((2 * v[p + c] * v[p + 3] + full) / (2 * full)) }' >"$2"
}
