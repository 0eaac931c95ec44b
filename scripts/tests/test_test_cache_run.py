#!/usr/bin/env python3
"""scripts/test-cache through nev_ctest_run (scripts/lib.sh), on small CTest
folders of stand-in tests: shell scripts named like our executables, started
by a stand-in wine-exec, each writing its name to a log when it runs. A test
the cache leaves out must be one that passed before with the same inputs; a
test whose inputs changed, or that did not pass, must run."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(SCRIPTS, 'test-cache')


class Folder:
    """A checkout (a git repository with one fixture file) and a build folder
    configured from it, with tests alpha, bravo and charlie."""

    NAMES = ('alpha', 'bravo', 'charlie')

    def __init__(self, root):
        self.root = root
        self.src = os.path.join(root, 'src')
        self.build = os.path.join(root, 'build')
        os.makedirs(self.src)
        os.makedirs(self.build)
        with open(os.path.join(self.src, 'fixture.txt'), 'w') as f:
            f.write('one\n')
        subprocess.run(['git', 'init', '-q', self.src], check=True)
        with open(os.path.join(self.build, 'CMakeCache.txt'), 'w') as f:
            f.write(f'CMAKE_HOME_DIRECTORY:INTERNAL={self.src}\n')
        self.wine_exec = os.path.join(self.build, 'wine-exec')
        self.write(self.wine_exec, '#!/bin/bash\nexe=$1; shift; exec /bin/bash "$exe" "$@"\n')
        self.log = os.path.join(root, 'ran.log')
        for n in self.NAMES:
            self.program(n, 'exit 0')
        self.entries({})

    @staticmethod
    def write(path, text):
        # A new file renamed over the old one: a test still running the old
        # script keeps reading the old file.
        with open(path + '.tmp', 'w') as f:
            f.write(text)
        os.chmod(path + '.tmp', 0o755)
        os.replace(path + '.tmp', path)

    def exe(self, name):
        return os.path.join(self.build, f'{name}_tests.exe')

    def program(self, name, body):
        self.write(self.exe(name), f'#!/bin/bash\necho {name} >> {self.log}\n{body}\n')

    def entries(self, props):
        lines = []
        for n in self.NAMES:
            lines.append(f'add_test({n} {self.wine_exec} {self.exe(n)})')
            if n in props:
                lines.append(f'set_tests_properties({n} PROPERTIES {props[n]})')
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def run(self, *args, taskset=None, background=False, env=None):
        """nev_ctest_run on the folder; (status, tests that ran)."""
        if os.path.exists(self.log):
            os.remove(self.log)
        script = f'. {SCRIPTS}/lib.sh >/dev/null 2>&1; nev_ctest_run "$0" 1 "$@"'
        cmd = (['taskset', '-c', taskset] if taskset else []) + ['bash', '-c', script, self.build] + list(args)
        env = dict({k: v for k, v in os.environ.items() if k != 'NEV_TEST_CACHE'}, **(env or {}))
        if background:
            return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        return status, self.ran()

    def ran(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return sorted(f.read().split())


class TestCache(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='nev-test-cache-')
        self.f = Folder(self.tmp)
        # Everything passes once; after that nothing runs.
        self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))
        self.assertEqual(self.f.run(), (0, []))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_test_that_did_not_pass_runs_again(self):
        # A failure, a time-out and a crash each run again on the next run.
        cases = [('exit 1', ''), ('sleep 20', 'TIMEOUT 1'), ('kill -SEGV $$', '')]
        for body, props in cases:
            with self.subTest(body=body):
                self.f.program('bravo', body)
                self.f.entries({'bravo': props} if props else {})
                self.assertEqual(self.f.run(), (1, ['bravo']))
                self.assertEqual(self.f.run(), (1, ['bravo']))
                self.f.program('bravo', 'exit 0')
                self.f.entries({})
                self.assertEqual(self.f.run(), (0, ['bravo']))

    def test_a_test_that_skipped_cases_runs_again(self):
        # A case skipped for want of something (free memory, a display)
        # passed without running: the next run tries again. GoogleTest says
        # so where it skips and in its summary, after any amount of output.
        cases = [
            'echo "foo.cpp:12: Skipped"; echo "less than 8 GB of free memory"',
            'echo "[  PASSED  ] 3 tests."; echo "[  SKIPPED ] 1 test."',
            'for i in $(seq 3000); do echo "[       OK ] Case.N$i (0 ms)"; done; echo "[  SKIPPED ] 1 test."',
        ]
        for body in cases:
            with self.subTest(body=body[:40]):
                self.f.program('bravo', body)
                self.assertEqual(self.f.run(), (0, ['bravo']))
                self.assertEqual(self.f.run(), (0, ['bravo']))
        self.f.program('bravo', 'echo "[  PASSED  ] 4 tests."')
        self.assertEqual(self.f.run(), (0, ['bravo']))
        self.assertEqual(self.f.run(), (0, []))

    def test_tests_picked_by_number_run_as_picked(self):
        # The caller's own -I picks bravo and charlie; charlie changed and
        # fails. The cache's selection by number must not replace the
        # caller's (it ran alpha or bravo in charlie's place).
        self.f.program('charlie', 'exit 1')
        status, ran = self.f.run('-I', '0,0,0,2,3')
        self.assertEqual(status, 1)
        self.assertIn('charlie', ran)
        self.assertNotIn('alpha', ran)

    def test_a_report_ctest_did_not_write_records_nothing(self):
        # The caller sends the report elsewhere: the last run's report, where
        # bravo passed, must not record the failing bravo as passed.
        self.f.program('bravo', 'exit 1')
        elsewhere = os.path.join(self.tmp, 'mine.xml')
        status, ran = self.f.run('--output-junit', elsewhere)
        self.assertEqual(status, 1)
        self.assertIn('bravo', ran)
        self.assertTrue(os.path.exists(elsewhere))
        self.assertEqual(self.f.run(), (1, ['bravo']))

    def test_runs_at_once_record_their_own_results(self):
        # Run A starts alpha as it was; alpha then changes to fail and run B
        # runs it while A's alpha still runs. A ends last: its pass belongs
        # to the old alpha and must not make the new one pass.
        flag = os.path.join(self.tmp, 'go')
        self.f.program('alpha', f'while [ ! -f {flag} ]; do sleep 0.05; done')
        a = self.f.run(background=True)
        for _ in range(400):
            if 'alpha' in self.f.ran():
                break
            time.sleep(0.05)
        self.assertIn('alpha', self.f.ran())
        self.f.program('alpha', 'exit 1')
        self.assertEqual(self.f.run(), (1, ['alpha']))
        open(flag, 'w').close()
        self.assertEqual(a.wait(timeout=60), 0)
        self.assertEqual(self.f.run(), (1, ['alpha']))

    def test_fewer_processors_run_the_tests_again(self):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            self.skipTest('one processor: no smaller set to run on')
        # A test that needs several cores at once passes on one by skipping
        # its body: its pass there says nothing about more cores, and back.
        self.assertEqual(self.f.run(taskset=str(cpus[0])), (0, ['alpha', 'bravo', 'charlie']))
        self.assertEqual(self.f.run(taskset=str(cpus[0])), (0, []))
        self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))

    def test_a_fixture_of_the_configured_checkout_runs_the_tests_again(self):
        # The build folder's own checkout, not the one scripts/ lives in.
        with open(os.path.join(self.f.src, 'fixture.txt'), 'w') as f:
            f.write('two\n')
        self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))
        # A new file not yet added to git counts as well.
        with open(os.path.join(self.f.src, 'new.bin'), 'w') as f:
            f.write('x')
        self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))
        self.assertEqual(self.f.run(), (0, []))

    def test_an_environment_that_picks_cases_runs_the_tests_again(self):
        # GoogleTest reads its flags from the environment too: a run whose
        # GTEST_FILTER matched no case passed every test without running one.
        for var, value in [('GTEST_FILTER', 'NoSuch.*'), ('NEV_STRESS_LONG', '1'),
                           ('WINEDLLOVERRIDES', 'wintab32=b')]:
            with self.subTest(var=var):
                self.assertEqual(self.f.run(env={var: value}), (0, ['alpha', 'bravo', 'charlie']))
                self.assertEqual(self.f.run(env={var: value}), (0, []))
                self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))
        # Only how many tests run at once: nothing runs again.
        self.assertEqual(self.f.run(env={'NEV_TEST_JOBS': '7'}), (0, []))

    def test_a_damaged_record_runs_what_it_cannot_vouch_for(self):
        record = os.path.join(self.f.build, 'Testing', 'nev-passed')
        with open(record) as f:
            lines = f.read().splitlines()
        # bravo's key cut short (a half-written line), charlie's line garbled.
        with open(record, 'w') as f:
            f.write(lines[0] + '\n' + lines[1][:-7] + '\n' + 'charlie\x00\x01 x y\n')
        self.assertEqual(self.f.run(), (0, ['bravo', 'charlie']))
        # Bytes that are no text at all: every test runs, and the record
        # is whole again after the run.
        with open(record, 'wb') as f:
            f.write(b'\xff\xfe not a record')
        self.assertEqual(self.f.run(), (0, ['alpha', 'bravo', 'charlie']))
        self.assertEqual(self.f.run(), (0, []))


if __name__ == '__main__':
    unittest.main(verbosity=2)
