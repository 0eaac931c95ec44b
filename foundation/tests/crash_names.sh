#!/bin/sh
# A crash record read through the build's launcher names the functions and
# source lines of its frames: the planted use after free of test_checked faults
# in its test body, which gtest's code calls. This fails when the executables
# lose the line tables the launcher turns offsets into names with (a change of
# the debug information flags or of the linker).
# Arguments: wine launcher, test executable, the test file's source.
launcher=$1 exe=$2 src=$3
fail() { echo "crash_names: $*" >&2; exit 1; }
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$launcher" "$exe" --gtest_also_run_disabled_tests --gtest_filter=Planted.DISABLED_UseAfterFree >"$log" 2>&1
status=$?
out=$(tr -d '\r' <"$log")
echo "$out"
[ "$status" != 0 ] || fail "the planted fault ended with status 0"
# The planted fault's statement: the first read of freed memory in that
# test's body (other planted tests read freed memory the same way).
line=$(awk '/^TEST\(Planted, DISABLED_UseAfterFree\)/ { inside = 1 }
            inside && /g_sink = p\[0\];/ { print NR; exit }
            inside && /^}/ { exit }' "$src")
[ -n "$line" ] || fail "the planted read is not found in $src"
frame0=$(printf '%s\n' "$out" | sed -n 's/^nev-crash: #0 //p')
frame1=$(printf '%s\n' "$out" | sed -n 's/^nev-crash: #1 //p')
[ -n "$frame0" ] || fail "no named frame 0 in the crash record"
# The file is named as it is in this checkout, though the object may have
# been compiled in another one (the compiler cache shares them).
case "$frame0" in
*"Planted_DISABLED_UseAfterFree_Test::TestBody() at $src:$line"|\
*"Planted_DISABLED_UseAfterFree_Test::TestBody() at $src:$line "*) ;;
*) fail "frame 0 is '$frame0', not the test body at $src:$line" ;;
esac
# Its caller is GoogleTest's own code, named with its file and line too.
case "$frame1" in
*testing::*" at "*/googletest/*.cc:[0-9]*) ;;
*) fail "frame 1 is '$frame1', not a named GoogleTest function with its line" ;;
esac
echo "crash_names: frame 0 $frame0"
echo "crash_names: frame 1 $frame1"
