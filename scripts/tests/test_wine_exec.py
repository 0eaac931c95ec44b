#!/usr/bin/env python3
"""wine-exec, the runner of every test and benchmark program: what it tells
CTest about a program's run, and the test program's folder in memory. Wine is
replaced by a stand-in loader (NEV_WINE) whose behaviour each case sets.

  test_wine_exec.py"""
import os
import stat
import subprocess
import tempfile
import unittest

TEMPLATE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'wine-exec.in')
KEY = 'testkey0wexe'

# The stand-in loader: $1 is the program, the rest its arguments. MODE says
# what it does; RUNS counts its starts in a file.
STANDIN = r'''#!/bin/sh
n=$(cat "$RUNS" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$RUNS"
case "$MODE" in
pass) echo "banner $*"; printf 'test_main: ended with status 0\r\n' ;;
early) echo "banner" ;;
status3) echo "banner"; echo "test_main: ended with status 3"; exit 3 ;;
silent_once) [ $n = 1 ] && exit 1; echo "banner"; echo "test_main: ended with status 0" ;;
silent) exit 1 ;;
crash) echo "banner"; echo "nev-crash: frame 0 rva=0x1000" >&2; exit 3 ;;
stderr) echo "banner"; echo "oops" >&2; echo "test_main: ended with status 0" ;;
temp)
    printf 'TEMP=%s\n' "$NEV_TEST_TEMP"
    d=$(printf '%s' "${NEV_TEST_TEMP#Z:}" | tr '\\' /)
    [ -d "$d" ] && echo "exists" && touch "$d/scratch"
    echo "test_main: ended with status 0" ;;
esac
exit 0
'''


# Stand-ins for the tools that name a crash record's frames: the image base,
# and the name the debug information gives the frame (NAME).
OBJDUMP = '#!/bin/sh\nprintf "ImageBase\\t\\t0000000140000000\\n"\n'
ADDR2LINE = '#!/bin/sh\nprintf "%s\\n" "$NAME"\n'


def write_script(path, body):
    with open(path, 'w') as f:
        f.write(body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class WineExec(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='nev-wine-exec-')
        with open(TEMPLATE) as f:
            text = f.read()
        text = text.replace('@NEV_WINEPREFIX@', os.path.join(self.top, 'prefix')).replace('@NEV_BUILD_KEY@', KEY)
        self.exec = os.path.join(self.top, 'wine-exec')
        self.standin = os.path.join(self.top, 'standin')
        for path, body in ((self.exec, text), (self.standin, STANDIN)):
            write_script(path, body)
        self.runs = os.path.join(self.top, 'runs')
        self.root = f'/dev/shm/nev-tests-{KEY}'

    def tearDown(self):
        subprocess.run(['rm', '-rf', self.top])

    def run_exec(self, mode, *args, env=None):
        e = dict(os.environ, NEV_WINE=self.standin, MODE=mode, RUNS=self.runs)
        e.pop('CTEST_RESOURCE_GROUP_0_DISPLAY', None)
        e.update(env or {})
        return subprocess.run([self.exec, 'prog.exe', *args], env=e, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def starts(self):
        with open(self.runs) as f:
            return int(f.read())

    def test_what_ctest_is_told(self):
        # (mode, arguments, exit status, in stdout, in stderr, starts)
        cases = [
            ('pass', ['--nev_file=test_a'], 0, 'banner prog.exe --nev_file=test_a', '', 1),
            ('early', ['--nev_file=test_a'], 1, 'banner', 'before its tests finished', 1),
            ('early', [], 0, 'banner', '', 1),  # not a test program: no last line expected
            ('status3', ['--nev_file=test_a'], 3, 'ended with status 3', '', 1),
            ('silent_once', ['--nev_file=test_a'], 0, 'banner', 'starting it once more', 2),
            ('silent', ['--nev_file=test_a'], 1, '', 'printed nothing', 2),
            ('stderr', ['--nev_file=test_a'], 0, 'banner', 'oops', 1),
        ]
        for mode, args, status, out, err, starts in cases:
            with self.subTest(mode=mode, args=args):
                if os.path.exists(self.runs):
                    os.remove(self.runs)
                r = self.run_exec(mode, *args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
                if mode == 'stderr':
                    self.assertNotIn('oops', r.stdout)
                self.assertEqual(self.starts(), starts)

    def test_a_crash_record_names_the_files_of_this_checkout(self):
        # The debug information names files relative to the build folder that
        # compiled them: "./" and the checkout seen from there, or a file of
        # that build folder. A checked build links test objects that the
        # normal build folder compiled (NEV_TEST_OBJECTS_FROM), here at
        # another depth.
        root = os.path.join(self.top, 'co +1')
        normal = os.path.join(root, 'build')
        checked = os.path.join(self.top, 'deep', 'x', 'chk')
        for rel in ('foundation/a.cpp', 'foundation/tests/t.cpp', 'build/foundation/unity/g.cpp'):
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            open(os.path.join(root, rel), 'w').close()
        os.makedirs(os.path.join(checked, 'toolkit', 'skin'))
        open(os.path.join(checked, 'toolkit', 'skin', 's.cpp'), 'w').close()
        tools = os.path.join(self.top, 'tools')
        os.makedirs(tools)
        write_script(os.path.join(tools, 'x86_64-w64-mingw32-objdump'), OBJDUMP)
        write_script(os.path.join(tools, 'x86_64-w64-mingw32-addr2line'), ADDR2LINE)
        with open(TEMPLATE) as f:
            template = f.read()
        gtest = 'testing::Test::Run() at /usr/src/googletest/googletest/src/gtest.cc:2599'
        builds = {
            # build folder: (its checkout path, the test objects' folder, its checkout path)
            'normal': (normal, '..', '', ''),
            'checked': (checked, '../../../co +1', normal, '..'),
        }
        # (build, what the debug information says, what the record says)
        cases = [
            ('normal', 'f() at ./../foundation/a.cpp:12', f'f() at {root}/foundation/a.cpp:12'),
            ('normal', 'g() at ./foundation/unity/g.cpp:7 (discriminator 2)',
             f'g() at {normal}/foundation/unity/g.cpp:7 (discriminator 2)'),
            ('normal', gtest, gtest),
            ('normal', '?? ??:0', '?? ??:0'),
            ('checked', 'f() at ./../../../co +1/foundation/a.cpp:12', f'f() at {root}/foundation/a.cpp:12'),
            ('checked', 's() at ./toolkit/skin/s.cpp:3', f's() at {checked}/toolkit/skin/s.cpp:3'),
            ('checked', 'T::TestBody() at ./../foundation/tests/t.cpp:165',
             f'T::TestBody() at {root}/foundation/tests/t.cpp:165'),
            ('checked', 'g() at ./foundation/unity/g.cpp:7 (discriminator 2)',
             f'g() at {normal}/foundation/unity/g.cpp:7 (discriminator 2)'),
            ('checked', gtest, gtest),
        ]
        for build, (folder, root_rel, objects, objects_root_rel) in builds.items():
            text = template
            for name, value in (('PROJECT_SOURCE_DIR', root), ('CMAKE_BINARY_DIR', folder),
                                ('NEV_ROOT_FROM_BUILD', root_rel), ('NEV_OBJECTS_BUILD', objects),
                                ('NEV_ROOT_FROM_OBJECTS_BUILD', objects_root_rel),
                                ('NEV_WINEPREFIX', os.path.join(self.top, 'prefix')), ('NEV_BUILD_KEY', KEY)):
                text = text.replace(f'@{name}@', value)
            write_script(os.path.join(self.top, f'wine-exec-{build}'), text)
        for build, said, named in cases:
            with self.subTest(build=build, said=said):
                e = dict(os.environ, NEV_WINE=self.standin, MODE='crash', RUNS=self.runs, NAME=said,
                         PATH=tools + os.pathsep + os.environ['PATH'])
                e.pop('CTEST_RESOURCE_GROUP_0_DISPLAY', None)
                r = subprocess.run([os.path.join(self.top, f'wine-exec-{build}'), 'prog.exe'], env=e,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True)
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(f'nev-crash: #0 {named}\n', r.stderr)

    @unittest.skipUnless(os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK), 'no /dev/shm')
    def test_the_test_programs_folder_in_memory(self):
        os.makedirs(self.root, exist_ok=True)
        # Left by runs that were killed: a folder and an output file of dead
        # processes go, those of a live one stay.
        dead = 2 ** 22 + 12345
        while True:
            try:
                os.kill(dead, 0)
                dead += 1
            except ProcessLookupError:
                break
            except PermissionError:
                dead += 1
        stale_dir, stale_out = os.path.join(self.root, str(dead)), os.path.join(self.root, f'{dead}.out')
        live_dir = os.path.join(self.root, str(os.getpid()))
        for d in (stale_dir, live_dir):
            os.makedirs(d, exist_ok=True)
        open(stale_out, 'w').close()
        try:
            r = self.run_exec('temp', '--nev_file=test_a')
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            line = [l for l in r.stdout.splitlines() if l.startswith('TEMP=')][0]
            temp = line[len('TEMP='):]
            self.assertRegex(temp, r'^Z:\\dev\\shm\\nev-tests-' + KEY + r'\\[0-9]+$')
            self.assertIn('exists', r.stdout)
            unix = temp[2:].replace('\\', '/')
            self.assertFalse(os.path.exists(unix), 'the folder outlived its run')
            self.assertFalse(os.path.exists(unix + '.out') or os.path.exists(unix + '.err'))
            self.assertFalse(os.path.exists(stale_dir) or os.path.exists(stale_out))
            self.assertTrue(os.path.isdir(live_dir))
            # Without the folder in memory the program keeps the prefix's own.
            r = self.run_exec('temp', '--nev_file=test_a', env={'NEV_TEST_TMPFS': '0'})
            self.assertIn('TEMP=\n', r.stdout + '\n')
            self.assertEqual(r.returncode, 0)
            # Not a test program: no folder either.
            r = self.run_exec('temp')
            self.assertIn('TEMP=\n', r.stdout + '\n')
        finally:
            subprocess.run(['rm', '-rf', live_dir, stale_dir, stale_out])
            try:
                os.rmdir(self.root)
            except OSError:
                pass


if __name__ == '__main__':
    unittest.main()
