#!/bin/sh
# Clipboard images against independent readers: the rendered CF_DIBV5 and
# CF_DIB blocks behind a 14-byte BMP file header must read in ImageMagick to
# the integrated image (CF_DIB over white), and a second program under Wine
# must get our renderings from the real clipboard.
# Arguments: wine launcher, owner executable, reader executable, work folder.
set -e
launcher=$1 owner=$2 reader=$3 dir=$4
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
if ! NEV_CLIP_DIR="$(winpath "$dir")" NEV_CLIP_READER="$(winpath "$reader")" \
     "$launcher" "$owner" --gtest_filter='Interchange.*' > out.txt 2>&1; then
    cat out.txt; exit 1
fi
cat out.txt
grep -q '\[  PASSED  \] 2 tests' out.txt || exit 1
convert dibv5.bmp bgra:dibv5.out
convert dib.bmp bgr:dib.out
python3 - <<'PY'
exp = open('expected.bgra', 'rb').read()
v5 = open('dibv5.out', 'rb').read()
dib = open('dib.out', 'rb').read()
n = len(exp) // 4
if len(v5) != len(exp):
    raise SystemExit('CF_DIBV5 read as %d bytes, not %d' % (len(v5), len(exp)))
bad = [i for i in range(n) if v5[4 * i:4 * i + 4] != exp[4 * i:4 * i + 4]]
if bad:
    i = bad[0]
    raise SystemExit('CF_DIBV5: %d pixels differ, first %d: %s, want %s' % (len(bad), i, v5[4*i:4*i+4].hex(), exp[4*i:4*i+4].hex()))
want = bytearray()
for i in range(n):
    b, g, r, a = exp[4 * i:4 * i + 4]
    want += bytes(c * a // 255 + 255 - a for c in (b, g, r))
# ImageMagick's bgr: is in blue, green, red order.
if dib != bytes(want):
    bad = [i for i in range(n) if dib[3*i:3*i+3] != want[3*i:3*i+3]]
    i = bad[0] if bad else -1
    raise SystemExit('CF_DIB: %d pixels differ, first %d: %s, want %s' % (len(bad), i, dib[3*i:3*i+3].hex(), want[3*i:3*i+3].hex()))
alpha = sorted(set(exp[3::4]))
if alpha[0] != 0 or alpha[-1] != 255 or len(alpha) < 20:
    raise SystemExit('the image lacks transparent, partial or opaque pixels: %s' % alpha[:8])
print('ImageMagick reads both blocks as rendered: %d pixels, %d alpha levels' % (n, len(alpha)))
PY
