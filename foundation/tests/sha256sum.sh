#!/bin/sh
# Compares our SHA-256 with the host's sha256sum on files of random content and
# many sizes made now. Arguments: wine launcher, test executable, work folder.
set -e
launcher=$1 exe=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
for n in 0 1 3 55 56 57 63 64 65 119 120 127 128 129 1000 4095 4096 65537 1000003 \
         $(shuf -i 1-300000 -n 12); do
    head -c "$n" /dev/urandom > "f_$n.bin"
done
sha256sum -b f_*.bin > list.txt
winlist="Z:$(printf '%s' "$dir/list.txt" | tr / '\\')"
if ! NEV_SHA256_LIST="$winlist" "$launcher" "$exe" --nev_file=test_sha256 --gtest_filter='Sha256Files.*' > out.txt 2>&1; then
    cat out.txt; exit 1
fi
cat out.txt
# The comparison must have run, not been skipped.
if grep -q SKIPPED out.txt || ! grep -q '\[  PASSED  \] 1 test' out.txt; then exit 1; fi
