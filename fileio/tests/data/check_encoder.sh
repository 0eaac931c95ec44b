#!/bin/sh
# Checks files of the JPEG encoder with the command-line decoder (Debian
# package libjpeg-turbo-progs): every file must decode with exit status 0 and
# nothing on stderr, and its pixels are compared with the encoder's preview.
#   check_encoder.sh BUILD_DIR
# Writes the samples through the encoder test (NEV_JPEG_ENC_WRITE), then
# decodes each with the integer transform, with and without fancy upsampling.
set -e
build=${1:?usage: check_encoder.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
NEV_JPEG_ENC_WRITE="Z:$tmp" "$build/wine-exec" "$build/fileio/fileio_test_jpegenc.exe" \
    --gtest_filter='*WriteSamples*' >/dev/null
status=0
for jpg in "$tmp"/*.jpg; do
    base=${jpg%.jpg}
    preview=$base.ppm
    [ -f "$preview" ] || preview=$base.pgm
    for mode in "" "-nosmooth"; do
        if ! djpeg -dct int $mode -pnm -outfile "$tmp/out.pnm" "$jpg" 2>"$tmp/err" || [ -s "$tmp/err" ]; then
            echo "FAIL $(basename "$jpg") $mode: $(cat "$tmp/err")"
            status=1
            continue
        fi
        python3 - "$tmp/out.pnm" "$preview" "$(basename "$jpg") ${mode:-fancy}" <<'PY'
import sys
def pnm(path):
    d = open(path, 'rb').read()
    parts, at = [], 2
    while len(parts) < 3:
        while d[at] in b' \t\r\n': at += 1
        s = at
        while d[at] not in b' \t\r\n': at += 1
        parts.append(int(d[s:at]))
    return d[:2], parts, d[at + 1:]
ka, pa, a = pnm(sys.argv[1])
kb, pb, b = pnm(sys.argv[2])
assert (ka, pa) == (kb, pb), (ka, pa, kb, pb)
diffs = [abs(x - y) for x, y in zip(a, b)]
worst = max(diffs)
within1 = sum(1 for d in diffs if d <= 1) / len(diffs)
print('ok   %-40s max diff %3d, %.4f%% of samples within 1' % (sys.argv[3], worst, 100 * within1))
PY
    done
done
exit $status
