#!/bin/bash
# Image file import and export of a 6000 x 4000 picture, ours (the file jobs
# under Wine, bench_fileio_imgfile) beside ImageMagick's convert on the same
# files (natively, from the file into raw RGBA and from raw RGBA into the
# file). Prints Mpixels/s of each.
#
# usage: fileio/bench/imgfile_side_by_side.sh [BUILD_DIR]   (from the project root)
# env:   OUT=/tmp/imgfile_side_by_side (must be under /tmp)
set -u
BUILD=$(cd "${1:-build}" && pwd) || exit 2
OUT=${OUT:-/tmp/imgfile_side_by_side}
case "$OUT" in /tmp/*) ;; *) echo "OUT must be under /tmp" >&2; exit 2 ;; esac
EXE="$BUILD/bench/bench_fileio_imgfile.exe"
IM=/usr/bin/convert
[ -x "$BUILD/wine-exec" ] && [ -f "$EXE" ] || { echo "no wine-exec or $EXE" >&2; exit 2; }
mkdir -p "$OUT"
rm -f "$OUT"/imgfile_bench.*
echo "ours (Mpixels/s):"
NEV_IMGFILE_BENCH_DIR="$OUT" "$BUILD/wine-exec" "$EXE" --benchmark_format=console 2>/dev/null |
    awk '/^BM_/ {for (i = 1; i <= NF; i++) if ($i ~ /^Mpixels/) {split($i, a, "="); printf "  %-14s %-4s %s\n", $1, $(i-1), a[2]}}'
echo "ImageMagick (Mpixels/s):"
mp=24
rate() { python3 -c "import sys; print('%.1f' % ($mp / float(sys.argv[1])))" "$1"; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || return 1; t1=$(date +%s.%N); python3 -c "print($t1 - $t0)"; }
"$IM" "$OUT/imgfile_bench.png" -depth 8 rgba:"$OUT/raw.rgba"
for ext in bmp tga png jpg; do
    f="$OUT/imgfile_bench.$ext"
    [ -f "$f" ] || continue
    r=$(seconds "$IM" "$f" -depth 8 rgba:/dev/null) && echo "  import $ext $(rate "$r")"
    w=$(seconds "$IM" -size 6000x4000 -depth 8 rgba:"$OUT/raw.rgba" -quality 90 "$OUT/im_out.$ext") &&
        echo "  export $ext $(rate "$w")"
done
