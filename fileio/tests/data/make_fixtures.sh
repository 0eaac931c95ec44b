#!/bin/sh
# Remakes the JPEG fixtures and their reference decodes (integer IDCT) with
# the command-line JPEG tools (Debian package libjpeg-turbo-progs). The tests
# only read the files checked in here; they never need the tools.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A synthetic picture: detailed luma, smooth chroma.
synth() { # width height out.ppm
python3 - "$1" "$2" "$3" <<'PY'
import math, sys
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
px = bytearray()
for y in range(h):
    for x in range(w):
        Y = 128 + 70 * math.sin(x * 0.8 + y * 0.3) * math.cos(y * 0.55)
        Cb = 25 * math.sin(x / 40.0 + 0.5)
        Cr = 25 * math.cos(y / 35.0 + 0.2)
        r = Y + 1.402 * Cr
        g = Y - 0.344136 * Cb - 0.714136 * Cr
        b = Y + 1.772 * Cb
        px += bytes(max(0, min(255, int(round(v)))) for v in (r, g, b))
open(out, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + px)
PY
}
make() { # name width height cjpeg-options...
    name=$1 w=$2 h=$3; shift 3
    synth "$w" "$h" "$tmp/src.ppm"
    cjpeg -dct int "$@" -outfile "$name.jpg" "$tmp/src.ppm"
    case " $* " in
    *" -grayscale "*) djpeg -dct int -pnm -outfile "$name.pgm" "$name.jpg" ;;
    *) djpeg -dct int -pnm -outfile "$name.ppm" "$name.jpg" ;;
    esac
}
make base420 64 48 -quality 85 -sample 2x2
make prog420 61 45 -quality 80 -sample 2x2 -progressive
make rst1 48 32 -quality 85 -sample 2x2 -restart 1B
make rst1_444 40 24 -quality 90 -sample 1x1 -restart 1B
make grey 33 17 -quality 85 -grayscale
make s444 40 24 -quality 90 -sample 1x1
make s422 50 30 -quality 85 -sample 2x1
make odd17x9 17 9 -quality 90 -sample 2x2
make one1x1 1 1 -quality 90 -sample 2x2
make prog444 23 19 -quality 75 -sample 1x1 -progressive
make proggrey 31 27 -quality 80 -grayscale -progressive
# Tall pictures: several bands of four MCU rows, for the worker-count checks.
make tall420 16 200 -quality 80 -sample 2x2
make tallprog 16 280 -quality 60 -sample 2x1 -progressive
make tallgrey 16 270 -quality 60 -grayscale -restart 2
# enc444.jpg and enc420.jpg are written by this program's encoder (the
# 61 x 45 quality 90 samples of check_encoder.sh); only their decodes are
# made here.
djpeg -dct int -pnm -outfile enc444.ppm enc444.jpg
djpeg -dct int -pnm -outfile enc420.ppm enc420.jpg
