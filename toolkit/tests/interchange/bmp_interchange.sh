#!/bin/sh
# 'BM' images written by ImageMagick (8-bit palette, 16-bit 5-6-5 bit fields,
# 24-bit, 32-bit with an alpha bit field; bottom-up as written and top-down by
# turning the rows over) are drawn by surface_draw_bitmap under Wine and
# compared with ImageMagick's own decoding (convert x.bmp bgra:-).
# Arguments: wine launcher, test executable, work folder.
set -e
launcher=$1 exe=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
# An odd width so that every depth has padded rows; alpha from a gradient.
convert -seed 7 -size 13x7 plasma: \( -size 13x7 gradient: -rotate 90 -resize '13x7!' \) \
        -alpha off -compose CopyOpacity -composite src.png
convert src.png -alpha off -colors 200 -type Palette -compress None BMP3:pal8.bmp
convert src.png -alpha off -define bmp:subtype=RGB565 BMP:rgb16.bmp
convert src.png -alpha off -type TrueColor BMP3:rgb24.bmp
convert src.png -type TrueColorAlpha BMP:argb32.bmp
python3 - <<'PY'
import struct
# The kind each file must be: bits per pixel, compression, alpha mask.
want = {'pal8': (8, 0), 'rgb16': (16, 3), 'rgb24': (24, 0), 'argb32': (32, 3)}
for name, (bits, comp) in want.items():
    d = bytearray(open(name + '.bmp', 'rb').read())
    size, w, h, planes, bpp, c = struct.unpack_from('<IiiHHI', d, 14)
    if (bpp, c) != (bits, comp) or h <= 0:
        raise SystemExit('%s.bmp is %d-bit compression %d height %d, not the kind wanted' % (name, bpp, c, h))
    if name == 'argb32' and struct.unpack_from('<I', d, 14 + 52)[0] != 0xFF000000:
        raise SystemExit('argb32.bmp has no alpha bit field')
    # The top-down twin: negative height, rows in reading order.
    off, stride = struct.unpack_from('<I', d, 10)[0], (w * bpp + 31) // 32 * 4
    rows = [d[off + i * stride: off + (i + 1) * stride] for i in range(h)]
    d[off:off + h * stride] = b''.join(reversed(rows))
    struct.pack_into('<i', d, 22, -h)
    open(name + '_td.bmp', 'wb').write(d)
PY
: > list.txt
for f in pal8 rgb16 rgb24 argb32 pal8_td rgb16_td rgb24_td argb32_td; do
    convert "$f.bmp" bgra:"$f.bgra"
    echo "$f" >> list.txt
done
windir="Z:$(printf '%s' "$dir" | tr / '\\')"
if ! NEV_BMP_DIR="$windir" "$launcher" "$exe" --gtest_filter='BmpInterchange.*' > out.txt 2>&1; then
    cat out.txt; exit 1
fi
cat out.txt
if grep -q SKIPPED out.txt || ! grep -q '\[  PASSED  \] 1 test' out.txt; then exit 1; fi
