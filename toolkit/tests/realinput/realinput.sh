#!/bin/sh
# Real mouse input from the X server to a test that waits for it: the test's
# window is found by its title, then the buttons are pressed over it.
#   realinput.sh WINE_EXEC TEST_EXE
wine_exec=$1 test_exe=$2
out=$(mktemp) || exit 1
NEV_REAL_INPUT=1 "$wine_exec" "$test_exe" --nev_file=test_winproc --gtest_filter='RealInput.*' >"$out" 2>&1 &
pid=$!
id=
for _ in $(seq 300); do
  id=$(xdotool search --name '^nev-autocapture$' 2>/dev/null | head -n 1)
  [ -n "$id" ] && break
  sleep 0.1
done
if [ -z "$id" ]; then
  echo "the test window did not appear"
  wait $pid; cat "$out"; rm -f "$out"; exit 1
fi
sleep 0.5
xdotool mousemove 1300 780 sleep 0.3 mousemove 1310 790 sleep 0.3 mousedown 1 sleep 0.3 mousedown 3 sleep 0.3 \
  mouseup 1 sleep 0.3 mouseup 3
wait $pid
rc=$?
cat "$out"
skipped=$(grep -c '\[  SKIPPED \]' "$out")
passed=$(grep -c '\[  PASSED  \] 1 test' "$out")
rm -f "$out"
[ $rc -eq 0 ] && [ "$skipped" -eq 0 ] && [ "$passed" -eq 1 ]
