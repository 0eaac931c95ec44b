#!/bin/bash
# The JPEG decode benchmark side by side with the system's JPEG library, in
# one run: ours (bench_fileio_jpegdec under Wine, 1, 2, 4 and all workers)
# and the peer (peer/jpegdec_peer.c, built natively, one thread, decode from
# memory into a 32-bit BGRX picture) alternate on the same file, ROUNDS times,
# so that load on the machine hits both. Prints the median of each and the
# ratio ours / peer per worker count (the goal: at most 1.2 with 1 worker).
#
# usage: fileio/bench/jpegdec_side_by_side.sh [BUILD_DIR]   (from the project root)
# env:   ROUNDS=5  OUT=/tmp/jpegdec_side_by_side (must be under /tmp)
# Needs gcc and the JPEG library's development files (libjpeg-dev).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd) || exit 2
ROUNDS=${ROUNDS:-5}
OUT=${OUT:-/tmp/jpegdec_side_by_side}
case "$OUT" in /tmp/*) ;; *) echo "OUT must be under /tmp" >&2; exit 2 ;; esac
EXE="$BUILD/bench/bench_fileio_jpegdec.exe"
[ -x "$BUILD/wine-exec" ] && [ -f "$EXE" ] || { echo "no wine-exec or $EXE" >&2; exit 2; }
mkdir -p "$OUT"
rm -f "$OUT"/ours_* "$OUT"/peer_*
gcc -O2 "$HERE/peer/jpegdec_peer.c" -o "$OUT/jpegdec_peer" -ljpeg || exit 1

# The benchmark writes its file (jpegdec_bench.jpg) into the folder it runs in.
ours() { # ours FILTER -> "name median_ms" lines
    (cd "$OUT" && NEV_JPEG_BENCH_FILE="$OUT/jpegdec_bench.jpg" "$BUILD/wine-exec" "$EXE" \
        --benchmark_filter="$1" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null) |
        awk -F, '$1 ~ /_median"?$/ {n=$1; gsub(/"/,"",n); sub(/\/min_time.*/,"",n); print n, $3}'
}
(cd "$OUT" && "$BUILD/wine-exec" "$EXE" --benchmark_filter='bm_decode/1/' --benchmark_min_time=0 >/dev/null 2>&1)
[ -s "$OUT/jpegdec_bench.jpg" ] || { echo "the benchmark wrote no file" >&2; exit 1; }
{ date; uptime; nproc; } >"$OUT/machine.txt"
for r in $(seq 1 "$ROUNDS"); do
    echo "round $r/$ROUNDS" >&2
    ours 'bm_decode/(1|2|4|0)/' >>"$OUT/ours_all.txt"
    "$OUT/jpegdec_peer" "$OUT/jpegdec_bench.jpg" 15 >>"$OUT/peer_all.txt"
done
uptime >>"$OUT/machine.txt"
python3 - "$OUT" <<'PY'
import sys, statistics, re, collections
out = sys.argv[1]
ours = collections.defaultdict(list)
for line in open(out + "/ours_all.txt"):
    name, t = line.split()
    ours[name].append(float(t))
peer = [float(re.search(r"median_ms=([0-9.]+)", l).group(1)) for l in open(out + "/peer_all.txt")]
p = statistics.median(peer)
print("peer (system JPEG library, 1 thread): median %.1f ms over %d rounds (round medians %s)" %
      (p, len(peer), " ".join("%.1f" % v for v in peer)))
for name in sorted(ours, key=lambda n: int(n.split("/")[1]) or 99):
    w = name.split("/")[1]
    m = statistics.median(ours[name])
    print("ours %-12s workers=%-3s median %.1f ms  ours/peer %.2f  (rounds %s)" %
          (name, w if w != "0" else "all", m, m / p, " ".join("%.1f" % v for v in ours[name])))
PY
