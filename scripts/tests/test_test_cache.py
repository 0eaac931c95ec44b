#!/usr/bin/env python3
"""scripts/test-cache on a small CTest folder of its own: which tests a run
leaves out after which change. A test left out wrongly hides a failure; one
run again needlessly only costs time, so the cases below are mostly of the
first kind."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CACHE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'test-cache')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class TestCache(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='nev-test-cache-')
        self.src = os.path.join(self.top, 'src')
        self.build = os.path.join(self.top, 'build')
        write(os.path.join(self.src, 'lib', 'tests', 'data', 'golden.bin'), b'\x01\x02')
        write(os.path.join(self.src, 'lib', 'code.cpp'), 'int f() { return 1; }\n')
        subprocess.run(['git', 'init', '-q', self.src], check=True)
        subprocess.run(['git', '-C', self.src, 'add', '.'], check=True)
        b = self.build
        write(os.path.join(b, 'wine-exec'), '#!/bin/sh\n')
        # The first test program starts helper.exe (named in UTF-16, as a
        # wide string literal) and loads tool.dll (named in ASCII, in upper
        # case); the second names no program of the build.
        write(os.path.join(b, 'a', 'a_tests.exe'), b'MZ code ' + 'helper.exe'.encode('utf-16-le') + b' TOOL.DLL')
        write(os.path.join(b, 'b', 'b_tests.exe'), b'MZ other code')
        write(os.path.join(b, 'helper.exe'), b'MZ helper 1')
        write(os.path.join(b, 'tab', 'fake.dll'), b'MZ fake 1')
        write(os.path.join(b, 'tool.dll'), b'MZ tool 1')
        we, a, bb = os.path.join(b, 'wine-exec'), os.path.join(b, 'a', 'a_tests.exe'), os.path.join(b, 'b', 'b_tests.exe')
        write(os.path.join(b, 'CTestTestfile.cmake'), f'''
add_test(t_a "{we}" "{a}" "--nev_file=one")
add_test(t_b "{we}" "{bb}" "--nev_file=two")
add_test(t_tab "{we}" "{bb}" "--nev_file=three")
set_tests_properties(t_tab PROPERTIES ENVIRONMENT "WINEDLLOVERRIDES=fake=n")
add_test(t_fixture "{we}" "{bb}" "--nev_file=four")
set_tests_properties(t_fixture PROPERTIES FIXTURES_REQUIRED "made")
add_test(t_script "sh" "-c" "true")
''')
        self.env = dict(os.environ, NEV_SOURCE_ROOT=self.src)
        for k in list(self.env):
            if k.startswith('NEV_') and k != 'NEV_SOURCE_ROOT':
                del self.env[k]

    def tearDown(self):
        shutil.rmtree(self.top)

    def select(self, *args):
        """The tests a run picks now, by name."""
        self.run_dir = tempfile.mkdtemp(dir=self.top)
        res = subprocess.run([sys.executable, CACHE, 'select', self.build, self.run_dir] + list(args), env=self.env,
                             check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        cached, total = int(res[0]), int(res[1])
        with open(os.path.join(self.run_dir, 'select')) as f:
            picked = f.read().split()
        if cached == total:
            return []
        listed = subprocess.run(['ctest', '-N'] + list(args) + picked, cwd=self.build, check=True,
                                stdout=subprocess.PIPE, text=True).stdout
        names = [line.split(':', 1)[1].strip() for line in listed.splitlines() if line.strip().startswith('Test')
                 and '#' in line]
        self.assertEqual(len(names), total - cached, listed)
        return names

    def record(self, results):
        """Records the last select's run, whose tests ended as results says
        (name: 'pass' or 'fail')."""
        cases = ''
        for n, r in results.items():
            failure = '' if r == 'pass' else '<failure message="Failed"/>'
            status = 'run' if r == 'pass' else 'fail'
            cases += f'<testcase name="{n}" classname="{n}" time="1" status="{status}">{failure}</testcase>'
        write(os.path.join(self.run_dir, 'junit.xml'),
              f'<?xml version="1.0"?><testsuite name="x" tests="{len(results)}">{cases}</testsuite>')
        subprocess.run([sys.executable, CACHE, 'record', self.build, self.run_dir], env=self.env, check=True)

    def assert_each_change_reruns(self, cases, always):
        """After each change (what, change, tests) the next run picks those
        tests and the ones that always run; then everything passes."""
        for what, change, again in cases:
            with self.subTest(what):
                change()
                self.assertEqual(sorted(self.select()), sorted(again + always))
                self.pass_all()

    def pass_all(self):
        names = self.select()
        self.record({n: 'pass' for n in names})
        return names

    def test_only_passed_program_tests_are_left_out_until_an_input_changes(self):
        all_tests = ['t_a', 't_b', 't_tab', 't_fixture', 't_script']
        self.assertEqual(self.pass_all(), all_tests)
        # Scripts and tests that read what other tests make always run.
        self.assertEqual(self.select(), ['t_fixture', 't_script'])
        cases = [
            ('the test program', lambda: write(os.path.join(self.build, 'b', 'b_tests.exe'), b'MZ other code 2'),
             ['t_b', 't_tab']),
            ('a program the test program names', lambda: write(os.path.join(self.build, 'helper.exe'), b'MZ helper 2'),
             ['t_a']),
            ('a library the test program names', lambda: write(os.path.join(self.build, 'tool.dll'), b'MZ tool 2'),
             ['t_a']),
            ('a library the entry names without its extension',
             lambda: write(os.path.join(self.build, 'tab', 'fake.dll'), b'MZ fake 2'), ['t_tab']),
            ('a data file of the checkout',
             lambda: write(os.path.join(self.src, 'lib', 'tests', 'data', 'golden.bin'), b'\x01\x03'),
             ['t_a', 't_b', 't_tab']),
            ('a new data file not yet known to git',
             lambda: write(os.path.join(self.src, 'lib', 'tests', 'data', 'new.bin'), b'\x09'),
             ['t_a', 't_b', 't_tab']),
            ('the runner script', lambda: write(os.path.join(self.build, 'wine-exec'), '#!/bin/sh\n# 2\n'),
             ['t_a', 't_b', 't_tab']),
            ('a variable of the environment', lambda: self.env.update(NEV_STRESS_LONG='1'), ['t_a', 't_b', 't_tab']),
            # Which X display numbers were free when the run started, and how
            # many displays it has, change nothing a test does.
            ('the displays of the run', lambda: self.env.update(NEV_SLOT_DISPLAY_s0=':117', NEV_SLOT_PREFIX_s0='/p-s0',
                                                                 NEV_SLOT_DISPLAY_s7=':140', NEV_TEST_JOBS='8'), []),
        ]
        for what, change, again in cases:
            with self.subTest(what):
                change()
                self.assertEqual(self.select(), sorted(again + ['t_fixture', 't_script'], key=all_tests.index))
                self.pass_all()
        # Source files reach the tests only through the programs.
        write(os.path.join(self.src, 'lib', 'code.cpp'), 'int f() { return 2; }\n')
        self.assertEqual(self.select(), ['t_fixture', 't_script'])

    def test_a_script_labelled_as_reading_the_checkout_is_left_out_until_an_input_changes(self):
        # A script of the checkout started by an interpreter outside it; the
        # script starts helper.exe. Unlabelled, the same script always runs.
        script = os.path.join(self.src, 'lib', 'tests', 'check.py')
        write(script, 'import subprocess  # starts helper.exe\n')
        interpreter = os.path.join(self.top, 'bin', 'py')
        write(interpreter, f'#!/bin/sh\nexec "{sys.executable}" "$@"\n')
        os.chmod(interpreter, 0o755)
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'a') as f:
            f.write(f'add_test(t_py "{interpreter}" "{script}")\n'
                    'set_tests_properties(t_py PROPERTIES LABELS "scripts;checkout_inputs")\n'
                    f'add_test(t_py_plain "{interpreter}" "{script}")\n')
        always = ['t_fixture', 't_script', 't_py_plain']
        self.pass_all()
        self.assertEqual(sorted(self.select()), sorted(always))
        cases = [
            ('a program the script names', lambda: write(os.path.join(self.build, 'helper.exe'), b'MZ helper 2'),
             ['t_a', 't_py']),
            ('the interpreter', lambda: write(interpreter, f'#!/bin/sh\n# 2\nexec "{sys.executable}" "$@"\n'),
             ['t_py']),
            ('the script', lambda: write(script, 'import subprocess  # starts helper.exe, twice\n'),
             ['t_a', 't_b', 't_tab', 't_py']),
            ('a source file', lambda: write(os.path.join(self.src, 'lib', 'code.cpp'), 'int f() { return 3; }\n'), []),
        ]
        self.assert_each_change_reruns(cases, always)

    def test_a_labelled_script_runs_again_after_a_change_the_checkouts_file_list_misses(self):
        # Labelled scripts whose inputs git's list of the checkout does not
        # cover: one in a folder git ignores (as a build folder inside the
        # checkout is), one given a note for people (.md), one run by the
        # interpreter its first line names, found on PATH, and one whose
        # interpreter's version is picked in the folder it runs in.
        ignored = os.path.join(self.src, 'build-x', 'gen.py')
        write(os.path.join(self.src, '.gitignore'), '/build*/\n')
        write(ignored, 'print("ok")\n')
        checker = os.path.join(self.src, 'lib', 'tests', 'doccheck.py')
        note = os.path.join(self.src, 'README.md')
        write(checker, 'import sys\nsys.exit("scripts/run" not in open(sys.argv[1]).read())\n')
        write(note, 'Start it with scripts/run.\n')
        shim = os.path.join(self.top, 'shims', 'nevpy')
        write(shim, f'#!/bin/sh\nexec "{sys.executable}" "$@"\n')
        os.chmod(shim, 0o755)
        self.env['PATH'] = os.path.dirname(shim) + os.pathsep + self.env['PATH']
        direct = os.path.join(self.src, 'lib', 'tests', 'direct.py')
        write(direct, '#!/usr/bin/env nevpy\nprint("ok")\n')
        os.chmod(direct, 0o755)
        # A version manager's shim picks the version by a file of the folder
        # it starts in: the test's, not the one the record is read from.
        picker = os.path.join(self.top, 'shims', 'pickpy')
        write(picker, '#!/bin/sh\n[ "$1" = --version ] && exec cat .python-version\n'
                      f'exec "{sys.executable}" "$@"\n')
        os.chmod(picker, 0o755)
        folder = os.path.join(self.top, 'work')
        write(os.path.join(folder, '.python-version'), '3.11\n')
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'a') as f:
            f.write(f'add_test(t_ignored "{sys.executable}" "{ignored}")\n'
                    f'add_test(t_note "{sys.executable}" "{checker}" "{note}")\n'
                    f'add_test(t_direct "{direct}")\n'
                    f'add_test(t_picked "{picker}" "{checker}" "{note}")\n'
                    f'set_tests_properties(t_picked PROPERTIES WORKING_DIRECTORY "{folder}")\n'
                    'set_tests_properties(t_ignored t_note t_direct t_picked PROPERTIES LABELS "checkout_inputs")\n')
        always = ['t_fixture', 't_script']
        self.pass_all()
        self.assertEqual(sorted(self.select()), sorted(always))
        cases = [
            ('a script in a folder git ignores', lambda: write(ignored, 'raise SystemExit(1)\n'), ['t_ignored']),
            ('the note the script is given', lambda: write(note, 'Start it by hand.\n'), ['t_note', 't_picked']),
            ('the interpreter of the first line', lambda: write(shim, '#!/bin/sh\nexit 1\n'), ['t_direct']),
            ('the version the test\'s folder picks',
             lambda: write(os.path.join(folder, '.python-version'), '3.6\n'), ['t_picked']),
        ]
        self.assert_each_change_reruns(cases, always)

    def test_a_program_named_beyond_ascii_is_followed(self):
        # Any file name may end up in a build folder; one beyond ASCII named
        # by a test program must be found like any other, not stop the pick.
        wide = os.path.join(self.build, 'c', 'c_tests.exe')
        lib = os.path.join(self.build, 'größe.dll')
        write(wide, b'MZ code ' + 'größe.dll'.encode())
        write(lib, b'MZ 1')
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'a') as f:
            f.write(f'add_test(t_c "{os.path.join(self.build, "wine-exec")}" "{wide}" "--nev_file=five")\n')
        self.pass_all()
        self.assertEqual(self.select(), ['t_fixture', 't_script'])
        write(lib, b'MZ 2')
        self.assertEqual(self.select(), ['t_fixture', 't_script', 't_c'])

    def test_a_failure_is_run_again_and_a_filtered_run_picks_within_its_filter(self):
        self.pass_all()
        self.select()
        self.record({'t_b': 'fail'})
        self.assertEqual(self.select(), ['t_b', 't_fixture', 't_script'])
        # Counted within the tests the filter picks.
        self.assertEqual(self.select('-R', 't_[bt]'), ['t_b'])
        self.assertEqual(self.select('-R', 't_a'), [])
        # A failure after a pass on record takes the pass away (each record
        # follows the pick of its own run, as in scripts/test).
        self.select()
        self.record({'t_b': 'pass'})
        self.select()
        self.record({'t_a': 'fail'})
        self.assertEqual(self.select('-E', 't_(fixture|script)'), ['t_a'])

    def test_a_broken_record_runs_the_tests_again(self):
        self.pass_all()
        write(os.path.join(self.build, 'Testing', 'nev-passed'), 't_a\nt_b 12 34\ngarbage\n')
        self.assertEqual(self.select(), ['t_a', 't_b', 't_tab', 't_fixture', 't_script'])


if __name__ == '__main__':
    unittest.main()
