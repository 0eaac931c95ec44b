#!/bin/sh
# The system DPI as Wine's screen reports it: a prefix of its own with
# LogPixels 144, and the start test that reads the real screen.
#   screendpi.sh WINE_EXEC TEST_EXE PREFIX_DIR
wine_exec=$1 test_exe=$2 prefix=$3
suite_prefix=${WINEPREFIX:-}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
if [ ! -f "$prefix/system.reg" ]; then
  rm -rf "$prefix"
  # A copy of the suite's prefix, booted already, has the suite's settings
  # (no window manager waits).
  if [ -n "$suite_prefix" ] && [ "$suite_prefix" != "$prefix" ] && [ -f "$suite_prefix/system.reg" ]; then
    sh "$(dirname "$0")/../../../scripts/prefix-copy" "$suite_prefix" "$prefix"
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    wineboot --init </dev/null >/dev/null 2>&1
  fi
fi
for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
  wine reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1 || { echo "cannot set LogPixels"; exit 1; }
done
wineserver -w
out=$(NEV_EXPECT_SYSTEM_DPI=144 "$wine_exec" "$test_exe" --nev_file=test_ui --gtest_filter=UiStart.SystemDpiOfThisScreen 2>&1)
rc=$?
wineserver -k </dev/null >/dev/null 2>&1
echo "$out"
[ $rc -eq 0 ] || exit 1
# A skipped run proves nothing.
echo "$out" | grep -q '\[  SKIPPED \]' && { echo "the test did not see the expected DPI setting"; exit 1; }
echo "$out" | grep -q '\[  PASSED  \] 1 test' || exit 1
exit 0
