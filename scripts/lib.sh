# Shared set-up for scripts/test and scripts/run. Sourced, not executed.
# Installs what the build needs on a fresh Debian 12 machine, builds the
# third-party libraries once into a cache outside the work tree, configures
# and builds the project, and manages the private Wine server and Xvfb.

NEV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NEV_BUILD=${NEV_BUILD:-$NEV_ROOT/build}
NEV_CACHE=${NEV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nev2-deps}
NEV_JOBS=${NEV_JOBS:-$(nproc)}
NEV_PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 fonts-wine xvfb x11-apps x11-utils imagemagick ccache cmake make ninja-build googletest dpkg-dev python3-psd-tools python3-fonttools fonts-dejavu-core fonts-ipafont-gothic pngcheck libjpeg-turbo-progs xdotool xclip lld fonts-urw-base35"

nev_log() { echo "[nev] $*" >&2; }

nev_install_packages_now() {
    local missing=()
    for p in $NEV_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    nev_log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

# Debian source packages, fetched through a private source list so the
# machine's own apt configuration is left alone.
nev_fetch_sources() {
    local src=$NEV_CACHE/src apt=$NEV_CACHE/apt
    [ -f "$src/.fetched" ] && return 0
    mkdir -p "$src" "$apt/sources.list.d" "$apt/lists/partial"
    echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt/sources.list.d/nev-src.list"
    : > "$apt/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                -o "Dir::State::Lists=$apt/lists" -o "Debug::NoLocking=1")
    apt-get "${opts[@]}" update -qq || return 1
    (cd "$src" && apt-get "${opts[@]}" source --download-only lcms2 libpng1.6 benchmark >/dev/null) || return 1
    (cd "$src" && for d in *.dsc; do dpkg-source -x --no-check "$d" >/dev/null || exit 1; done) || return 1
    touch "$src/.fetched"
}

# Little CMS 2, libpng and Google Benchmark as static Win64 libraries.
nev_build_deps_now() {
    local prefix=$NEV_CACHE/win64 src=$NEV_CACHE/src cc=x86_64-w64-mingw32-gcc-posix ar=x86_64-w64-mingw32-gcc-ar-posix
    [ -f "$prefix/.built-v1" ] && return 0
    nev_fetch_sources || return 1
    rm -rf "$prefix" "$NEV_CACHE/obj" && mkdir -p "$prefix/include" "$prefix/lib" "$NEV_CACHE/obj"
    local lcms pngd bench
    lcms=$(ls -d "$src"/lcms2-*/ | head -1); pngd=$(ls -d "$src"/libpng1.6-*/ | head -1); bench=$(ls -d "$src"/benchmark-*/ | head -1)
    nev_log "building lcms2 from $lcms"
    ( cd "$NEV_CACHE/obj" && mkdir -p lcms2 && cd lcms2 &&
      printf '%s\n' "$lcms"src/*.c | xargs -P "$NEV_JOBS" -I{} sh -c "$cc -O2 -I'$lcms/include' -c '{}' -o \$(basename '{}' .c).o" &&
      $ar rcs "$prefix/lib/liblcms2.a" *.o && cp "$lcms"/include/lcms2*.h "$prefix/include/" ) || return 1
    nev_log "building libpng from $pngd"
    ( cd "$NEV_CACHE/obj" && mkdir -p png && cd png && cp "$pngd/scripts/pnglibconf.h.prebuilt" ./pnglibconf.h &&
      for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil; do
          echo "$f"; done | xargs -P "$NEV_JOBS" -I{} sh -c "$cc -O2 -I. -I'$pngd' -c '$pngd/{}.c' -o {}.o" &&
      $ar rcs "$prefix/lib/libpng16.a" *.o && cp "$pngd/png.h" "$pngd/pngconf.h" pnglibconf.h "$prefix/include/" ) || return 1
    nev_log "building Google Benchmark from $bench"
    cmake -S "$bench" -B "$NEV_CACHE/obj/benchmark" -DCMAKE_TOOLCHAIN_FILE="$NEV_ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBENCHMARK_ENABLE_TESTING=OFF \
        -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=1.7.1 \
        -DHAVE_STD_REGEX=ON -DHAVE_STEADY_CLOCK=ON >/dev/null || return 1
    cmake --build "$NEV_CACHE/obj/benchmark" -j "$NEV_JOBS" >/dev/null && cmake --install "$NEV_CACHE/obj/benchmark" >/dev/null || return 1
    touch "$prefix/.built-v1"
}

# Several scripts may set up at once (a test run beside a check in another
# worktree): the package install and the dependency build each run under one
# lock in the cache, so a second one waits and then finds the work done
# instead of deleting the first one's half-built libraries.
nev_locked() {
    mkdir -p "$NEV_CACHE" || return 1
    ( flock 9 || exit 1; "$@" ) 9>"$NEV_CACHE/.setup.lock"
}
nev_install_packages() { nev_locked nev_install_packages_now; }
nev_build_deps() { nev_locked nev_build_deps_now; }

# Warnings in our code fail the build; NEV_WERROR=0 in the environment keeps
# them warnings (an emergency switch, e.g. for a newer compiler).
nev_werror() {
    case "${NEV_WERROR:-1}" in 0|OFF|off|no|false) echo OFF ;; *) echo ON ;; esac
}

# Re-configures a configured build folder whose warning switch differs from
# the environment's.
nev_werror_sync() {
    grep -qx "NEV_WERROR:BOOL=$(nev_werror)" "$1/CMakeCache.txt" 2>/dev/null ||
        cmake -DNEV_WERROR="$(nev_werror)" "$1" >/dev/null
}

# Configures a new build folder: nev_cmake_configure DIR [cmake options].
# Ninja where it is installed (the scripts install it): one build graph for
# everything asked for at once, so both cores stay busy up to the last link.
nev_cmake_configure() {
    local dir=$1 gen=()
    shift
    command -v ninja >/dev/null && gen=(-G Ninja)
    cmake "${gen[@]}" -S "$NEV_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$NEV_ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE="${NEV_BUILD_TYPE:-RelWithDebInfo}" -DNEV_DEPS_PREFIX="$NEV_CACHE/win64" \
        -DNEV_WERROR="$(nev_werror)" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

# Configures the build folder once; later calls leave it to the build's own
# re-configure checks.
nev_configure() {
    [ -f "$NEV_BUILD/CMakeCache.txt" ] && { nev_werror_sync "$NEV_BUILD"; return; }
    nev_cmake_configure "$NEV_BUILD"
}

# Builds the given targets (all without any), without the progress lines.
# Ninja builds all of them in one graph. A folder configured for make
# (before Ninja was used) builds one target at a time: make runs the targets
# named together in parallel, and two of them building a shared library at
# once race on its archive.
nev_build() {
    local t
    if [ $# -eq 0 ]; then set -- all; fi
    if grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$NEV_BUILD/CMakeCache.txt" 2>/dev/null; then
        cmake --build "$NEV_BUILD" -j "$NEV_JOBS" --target "$@" 2>&1 | grep -vE '^\[[0-9]+/[0-9]+\] '
        return "${PIPESTATUS[0]}"
    fi
    for t in "$@"; do
        cmake --build "$NEV_BUILD" -j "$NEV_JOBS" --target "$t" 2>&1 | grep -vE '^\[ *[0-9]+%\]'
        [ "${PIPESTATUS[0]}" = 0 ] || return 1
    done
}

# The build targets of a configured folder, one a line.
nev_known_targets() {
    cmake --build "$NEV_BUILD" --target help 2>/dev/null |
        sed -n -e 's/^\.\.\. \([^ ]*\).*/\1/p' -e 's/^\([^ :]*\): phony$/\1/p'
}

# The build targets of the given tests: a folder's test files share its
# <folder>_tests executable; tests run by a script have a target of their name.
nev_test_targets() {
    local t
    for t in "$@"; do
        case "$t" in
            *_test_*) echo "${t%%_test_*}_tests" ;;
            *) echo "$t" ;;
        esac
    done | sort -u
}

# Configures and builds the given targets (the default build without any:
# the program, every test executable and what the tests run; no benchmarks).
nev_configure_build() {
    nev_configure && nev_build "$@"
}

nev_setup() {
    nev_install_packages && nev_build_deps && nev_configure_build "$@"
}

# The checked configuration of the tests (undefined-behaviour traps, library
# assertions, stack protector; guard pages for the tests labelled "checked"),
# in a build folder of its own. NEV_CHECKED_LABELS is a CTest label
# expression that picks its tests (empty, the default: the whole suite).
# Only the test executables those runs need are built (not the program, no
# benchmarks).
NEV_BUILD_CHECKED=${NEV_BUILD_CHECKED:-$NEV_BUILD-checked}
NEV_CHECKED_LABELS=${NEV_CHECKED_LABELS-}
# The ctest options that pick the checked run's tests. The tests of the
# scripts themselves (label scripts: Python and shell, built by nobody) run
# the same in both runs; the normal run has them.
nev_checked_select() {
    echo "-LE ^scripts\$"
    [ -n "$NEV_CHECKED_LABELS" ] && echo "-L $NEV_CHECKED_LABELS"
    return 0
}

# The checked build links the test objects of the normal build folder (when
# that is configured with Ninja; scripts/test builds it first) instead of
# compiling the test files again: NEV_TEST_OBJECTS_FROM, cmake/nev.cmake.
nev_checked_configure() {
    local from=()
    grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$NEV_BUILD/CMakeCache.txt" 2>/dev/null &&
        from=(-DNEV_TEST_OBJECTS_FROM="$(cd "$NEV_BUILD" && pwd)")
    if [ -f "$NEV_BUILD_CHECKED/CMakeCache.txt" ]; then
        cmake -DNEV_WERROR="$(nev_werror)" "${from[@]}" "$NEV_BUILD_CHECKED" >/dev/null
        return
    fi
    nev_cmake_configure "$NEV_BUILD_CHECKED" -DNEV_CHECKED=ON -DNEV_BUILD_BENCH=OFF "${from[@]}"
}

nev_checked_build() {
    local targets
    # shellcheck disable=SC2046
    targets=$(cd "$NEV_BUILD_CHECKED" && ctest -N $(nev_checked_select) | sed -n 's/^ *Test *#[0-9]*: *//p')
    [ -z "$targets" ] && return 0
    # shellcheck disable=SC2086
    NEV_BUILD=$NEV_BUILD_CHECKED nev_build $(nev_test_targets $targets)
}

# A persistent server for $WINEPREFIX and one program run through it (which
# boots or updates the prefix as Wine needs).
nev_wine_up() {
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

# A private, persistent wineserver with its services started detached from
# our output, so CTest never waits on pipes inherited by Wine's services.
# `nev_wine_start tests` also leaves out Wine's USB and HID bus drivers: no
# test uses them, and the device host that runs them polls for devices, about
# 1.5% of a core for each prefix (a test run keeps seven).
# `nev_wine_start run` uses a prefix of its own (wineprefix-run): what a user
# paints and sets there is kept apart from what the tests' programs leave in
# theirs, which each test run tidies (nev_prefix_tidy).
nev_wine_start() {
    local overrides="mscoree,mshtml=;winedbg.exe=d" prefix=$NEV_BUILD/wineprefix
    [ "${1:-}" = tests ] && overrides="$overrides;wineusb.sys,winebus.sys=d"
    [ "${1:-}" = run ] && prefix=$NEV_BUILD/wineprefix-run
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="$overrides"
    export WINEARCH=win64
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init </dev/null >/dev/null 2>&1
        # The new registry reaches the prefix's files only when its server
        # saves on exit; the private displays copy those files.
        timeout 120 wineserver -w </dev/null >/dev/null 2>&1
    fi
    if [ "${1:-}" = tests ]; then
        nev_prefix_tidy "$WINEPREFIX"
        nev_prefix_private_folders "$WINEPREFIX"
    fi
    local stamp
    stamp=$(cat "$WINEPREFIX/.update-timestamp" 2>/dev/null)
    nev_wine_up
    # A first start after a Wine update updates the prefix, and its server
    # saves the new registry only some 30 s later: the displays' copies,
    # made right after this, would hold the old one under the new stamp.
    # A server that stops saves at once.
    if [ "$stamp" != "$(cat "$WINEPREFIX/.update-timestamp" 2>/dev/null)" ]; then
        wineserver -k </dev/null >/dev/null 2>&1
        timeout 120 wineserver -w </dev/null >/dev/null 2>&1
        nev_wine_up
    fi
    # On our own Xvfb there is no window manager: Wine's X11 driver then waits
    # two seconds for one to withdraw every visible top-level window it
    # destroys or hides. Unmanaged windows are unmapped at once.
    if [ -n "$NEV_XVFB_PID" ] && ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    fi
    [ -n "$DISPLAY" ] && nev_desktop_hold
    NEV_WINE_STARTED=1
}

# Removes the history folders the tests' programs left in a test prefix's
# store in earlier runs. A closed history is kept there for days, and every
# start and end of the program reads the whole store: after some forty runs
# the 1,080 folders of the main prefix made a program test's case cost 0.66
# CPU seconds instead of 0.25. A folder untouched for 15 minutes belongs to
# no test still running (a test times out after 10), also not to one of
# another run in the same build folder.
nev_prefix_tidy() {
    local store
    for store in "$1"/drive_c/users/*/AppData/Local/*/NEVv2/hisdata; do
        [ -d "$store" ] || continue
        find "$store" -mindepth 1 -maxdepth 1 -type d -mmin +15 -exec rm -rf {} + 2>/dev/null
    done
    return 0
}

# Wine links a new prefix's Documents, Desktop, Pictures and the like to the
# home folder, and a copied prefix keeps the links: every test prefix of every
# build on the machine then shares one documents folder, and with it the
# program's settings file and error logs. Programs in two prefixes have two
# wineservers, so neither sees that the other holds the settings file open:
# both wrote it at once, one deleted the write log the other then failed to
# delete (a file I/O error in the summary box at its exit) and the file's
# allocation table was found corrupt. Each prefix gets folders of its own,
# made empty where the links were. Links that stay inside the prefix are kept.
# A link it cannot replace is logged; the run goes on as before.
nev_prefix_private_folders() {
    local root link
    root=$(readlink -f "$1") || return 1
    for link in "$root"/drive_c/users/*/*; do
        [ -L "$link" ] || continue
        case "$(readlink -f "$link")" in "$root"/*) continue ;; esac
        rm -f "$link" && mkdir "$link" || { nev_log "no folder of its own for $link"; return 1; }
    done
    return 0
}

# Starts a program that stays on the desktop of WINEPREFIX's server until the
# server ends (scripts/desktop_hold.cpp), and waits until that desktop's
# window process is up. Without it Wine closes the desktop a second after the
# last program on it ends, and a test starting at that moment could be left
# on the closing desktop, unable to make any window. Nothing is started where
# the program was not built (scripts/run builds only nev2).
nev_desktop_hold() {
    local exe=$NEV_BUILD/nev_desktop_hold.exe log pid try
    [ -f "$exe" ] || return 0
    log=$(mktemp) || return 1
    for try in 1 2 3; do
        # Started from a subshell: no child of ours, which a plain wait in a
        # caller would wait for.
        pid=$( (WINEDEBUG=err+all,fixme-all wine "$exe" </dev/null >"$log" 2>&1 & echo $!) )
        for _ in $(seq 600); do
            grep -q '^desktop-hold: ready' "$log" && { rm -f "$log"; return 0; }
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null
        nev_log "desktop of $WINEPREFIX on $DISPLAY not held (try $try): $(tr -d '\r' <"$log" | grep -e 'err:' -e '^desktop-hold' | tail -4)"
    done
    rm -f "$log"
    return 1
}

nev_wine_stop() {
    [ -n "$NEV_WINE_STARTED" ] && wineserver -k </dev/null >/dev/null 2>&1
    NEV_WINE_STARTED=
}

nev_xvfb_start() {
    [ -n "$DISPLAY" ] && return 0
    local got
    got=$(nev_xvfb_new 90) || { nev_log "no X server could be started"; return 1; }
    NEV_XVFB_PID=${got#* }
    export DISPLAY=":${got% *}"
}

nev_xvfb_stop() {
    [ -n "$NEV_XVFB_PID" ] && kill "$NEV_XVFB_PID" 2>/dev/null
    NEV_XVFB_PID=
}

# Private displays for the tests that need the pointer, the keyboard, the
# activation or the screen to themselves (label "display", see
# cmake/nev_displays.cmake): each one an Xvfb, a Wine prefix copied from the
# booted main one ($WINEPREFIX-s<i>, kept in the build folder for the next
# run) and its own wineserver started with that DISPLAY (Wine keeps the
# display of whoever started the server). CTest hands them out through a
# resource file (display-resources.json); wine-exec maps the id it was given to the display and
# the prefix exported here. Call after nev_xvfb_start and nev_wine_start.
# NEV_DISPLAYS in the environment overrides how many (0: none, the tests
# then run one after the other on the main display).
NEV_SLOT_IDS=
NEV_SLOT_XVFB_PIDS=

# How many displays a run of ctest -j JOBS can use: JOBS (ctest runs no more
# tests than that at once, so a further display would stand idle).
nev_displays_default() { echo "${1:-$NEV_JOBS}"; }

# A new Xvfb on the first free display number from $1 on: prints "NUMBER PID".
# Another script may take the same number at the same time; the loser's
# server exits at once, and the next number is tried.
nev_xvfb_new() {
    local n=${1:-90} pid
    while [ "$n" -lt 400 ]; do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
            Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
            pid=$!
            for _ in $(seq 100); do
                kill -0 "$pid" 2>/dev/null || break
                [ -e "/tmp/.X11-unix/X$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1 && { echo "$n $pid"; return 0; }
                sleep 0.1
            done
            kill "$pid" 2>/dev/null
        fi
        n=$((n + 1))
    done
    return 1
}

# A copy of the booted prefix $1 at $2 (scripts/prefix-copy).
nev_prefix_copy() { sh "$NEV_ROOT/scripts/prefix-copy" "$1" "$2"; }

# nev_displays_start COUNT
nev_displays_start() {
    local count=${1:-0} i n=100 got pid id prefix ok=1 resources
    [ "$count" -gt 0 ] 2>/dev/null || return 0
    [ -n "$WINEPREFIX" ] && [ -f "$WINEPREFIX/system.reg" ] || { nev_log "no booted prefix to copy for the displays"; return 1; }
    for i in $(seq 0 $((count - 1))); do
        got=$(nev_xvfb_new "$n") || { nev_log "no X server for display s$i"; return 1; }
        n=${got% *}; pid=${got#* }
        NEV_SLOT_XVFB_PIDS="$NEV_SLOT_XVFB_PIDS $pid"
        id=s$i
        NEV_SLOT_IDS="$NEV_SLOT_IDS $id"
        export "NEV_SLOT_DISPLAY_$id=:$n" "NEV_SLOT_PREFIX_$id=$WINEPREFIX-$id"
        n=$((n + 1))
    done
    # The prefixes are copied and their servers started side by side (waited
    # for by their ids: the main Xvfb may be a child of this shell too).
    local waits=()
    for id in $NEV_SLOT_IDS; do
        eval "prefix=\$NEV_SLOT_PREFIX_$id n=\$NEV_SLOT_DISPLAY_$id"
        (
            nev_prefix_copy "$WINEPREFIX" "$prefix" || exit 1
            nev_prefix_tidy "$prefix"
            nev_prefix_private_folders "$prefix"
            export WINEPREFIX=$prefix DISPLAY=$n
            nev_wine_up
            # No window manager on this Xvfb either (see nev_wine_start).
            grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null ||
                wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
            # A display whose desktop could not be held still serves, as
            # before; the note says why its tests may fail.
            nev_desktop_hold
        ) &
        waits+=($!)
    done
    wait "${waits[@]}"
    for id in $NEV_SLOT_IDS; do
        eval "prefix=\$NEV_SLOT_PREFIX_$id"
        [ -f "$prefix/system.reg" ] || { nev_log "display $id: no prefix at $prefix"; ok=; }
    done
    [ -n "$ok" ] || return 1
    resources=$NEV_BUILD/display-resources.json
    {
        printf '{"version": {"major": 1, "minor": 0},\n "local": [{"display": ['
        i=0
        for id in $NEV_SLOT_IDS; do
            [ $i -gt 0 ] && printf ', '
            printf '{"id": "%s", "slots": 1}' "$id"
            i=$((i + 1))
        done
        printf ']}]}\n'
    } >"$resources"
    export NEV_DISPLAY_RESOURCES=$resources
    nev_log "displays:$(for id in $NEV_SLOT_IDS; do eval "printf ' %s=%s' $id \$NEV_SLOT_DISPLAY_$id"; done)"
}

nev_displays_stop() {
    local id prefix
    for id in $NEV_SLOT_IDS; do
        eval "prefix=\$NEV_SLOT_PREFIX_$id"
        WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1
    done
    # shellcheck disable=SC2086
    [ -n "$NEV_SLOT_XVFB_PIDS" ] && kill $NEV_SLOT_XVFB_PIDS 2>/dev/null
    NEV_SLOT_IDS= NEV_SLOT_XVFB_PIDS=
    unset NEV_DISPLAY_RESOURCES
}

# The ctest options that hand the displays out (none without displays).
nev_ctest_displays() { [ -n "${NEV_DISPLAY_RESOURCES:-}" ] && echo "--resource-spec-file $NEV_DISPLAY_RESOURCES"; }

# Where the failed tests of a run are summed up; scripts/test prints the
# file last, as a log shows its end when it is cut.
NEV_FAILURES=${NEV_FAILURES:-/dev/null}

# The failed tests of the last ctest run in a build folder, each with the
# end of its output.
nev_failure_digest() {
    local dir=$1
    echo "[nev] failed in $dir:"
    python3 - "$dir/Testing/Temporary" <<'PY'
import re, sys
tmp = sys.argv[1]
try:
    failed = [l.split(':', 1)[1].strip() for l in open(f'{tmp}/LastTestsFailed.log') if ':' in l]
except OSError:
    failed = []
try:
    log = open(f'{tmp}/LastTest.log', errors='replace').read()
except OSError:
    log = ''
if not failed:
    print('  (ctest named none: the run itself failed)')
for name in failed:
    m = re.search(r'^\d+/\d+ Test: ' + re.escape(name) + r'\n.*?^Output:\n-+\n(.*?)<end of output>\n(.*?)^"',
                  log, re.S | re.M)
    print(f'--- {name}')
    if m:
        out = m.group(1).rstrip('\n').split('\n')
        print('\n'.join(out[-25:]))
        print(' '.join(l.strip() for l in m.group(2).split('\n') if l.strip().strip('-')))
PY
}

# Runs ctest in build folder $1 with $2 tests at once and the further
# arguments, leaving out the tests that passed before with the same inputs
# (scripts/test-cache says what those are); NEV_TEST_CACHE=0 runs them all.
# The run's selection, keys and report are kept in a folder of its own under
# Testing, so that runs at once in one build folder keep theirs apart and no
# report of an earlier run is taken for this one's.
nev_ctest_run() {
    local dir=$1 jobs=$2 cache=${NEV_TEST_CACHE:-1} cached total select=() status=0 run_dir="" a
    shift 2
    # A report sent elsewhere by the arguments is not ours to read.
    for a in "$@"; do [[ $a == --output-junit* ]] && cache=0; done
    if [ "$cache" != 0 ]; then
        mkdir -p "$dir/Testing" && run_dir=$(mktemp -d "$dir/Testing/nev-run.XXXXXX") || cache=0
    fi
    if [ "$cache" != 0 ]; then
        if read -r cached total < <(python3 "$NEV_ROOT/scripts/test-cache" select "$dir" "$run_dir" "$@") &&
           [ -n "$total" ]; then
            if [ "$total" -gt 0 ] && [ "$cached" = "$total" ]; then
                nev_log "all $total tests passed before with these same executables and inputs (NEV_TEST_CACHE=0 runs them again)"
                rm -rf "$run_dir"
                return 0
            fi
            [ "$cached" -gt 0 ] && nev_log "$cached of $total tests passed before with these same executables and inputs: running the other $((total - cached)) (NEV_TEST_CACHE=0 runs them all)"
            read -r -a select < "$run_dir/select"
        else
            nev_log "the record of passed tests could not be read: running every test"
            cache=0
        fi
    fi
    local junit=()
    # The whole output of passed tests too: the record reads from it whether
    # cases were skipped, and ctest keeps only the first kilobyte otherwise.
    [ "$cache" != 0 ] && junit=(--output-junit "$run_dir/junit.xml" --test-output-size-passed 4194304)
    # shellcheck disable=SC2046
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "${junit[@]}" \
        $(nev_ctest_displays) "$@" "${select[@]}" </dev/null) || status=1
    [ "$status" != 0 ] && nev_failure_digest "$dir" >> "$NEV_FAILURES"
    if [ "$cache" != 0 ]; then
        python3 "$NEV_ROOT/scripts/test-cache" record "$dir" "$run_dir" ||
            nev_log "the passed tests could not be recorded: the next run runs them again"
    fi
    [ -n "$run_dir" ] && rm -rf "$run_dir"
    return $status
}
