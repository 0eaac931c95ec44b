#!/usr/bin/env python3
"""The system libraries the build loads at their first call (nev_late_dlls in
CMakeLists.txt) stay out of the start-up imports of every program that links
them: the program and the test programs. A library that names the system's
import library of one of them itself can put it first on the link line; the
program still links and runs, only it loads that DLL (and under Wine what
it loads) at every start again, which only the import table shows.

  test_late_imports.py BUILD_FOLDER"""
import glob
import os
import re
import subprocess
import sys
import unittest

BUILD = None
OBJDUMP = 'x86_64-w64-mingw32-objdump'


def late_dlls(build):
    """The DLL names of the build's delay-import libraries, lower case."""
    names = set()
    for definition in glob.glob(os.path.join(build, 'late_dlls', '*.def')):
        with open(definition) as f:
            m = re.match(r'LIBRARY\s+(\S+)', f.readline())
        if m:
            names.add(m.group(1).lower())
    return names


def imports(exe):
    """The DLLs the executable's import table names (loaded at its start),
    lower case."""
    out = subprocess.run([OBJDUMP, '-p', exe], capture_output=True, text=True, check=True).stdout
    names, inside = set(), False
    for line in out.splitlines():
        if line.startswith('The '):
            inside = line.startswith('The Import Tables')
        m = re.match(r'\s*DLL Name:\s*(\S+)', line)
        if m and inside:
            names.add(m.group(1).lower())
    return names


class LateImports(unittest.TestCase):
    def test_no_program_loads_a_late_library_at_start(self):
        late = late_dlls(BUILD)
        self.assertIn('user32.dll', late, 'the build has no delay-import library of user32')
        programs = sorted(glob.glob(os.path.join(BUILD, 'nev2.exe')) +
                          glob.glob(os.path.join(BUILD, '*', '*_tests.exe')))
        if not programs:
            self.skipTest('no program built in ' + BUILD)
        for exe in programs:
            with self.subTest(exe=os.path.relpath(exe, BUILD)):
                eager = imports(exe)
                self.assertIn('kernel32.dll', eager, 'the import table was not read')
                self.assertEqual(sorted(eager & late), [])

    def test_the_reader_sees_a_start_import(self):
        # The desktop holder links the window library plainly: it calls it
        # at once.
        hold = os.path.join(BUILD, 'nev_desktop_hold.exe')
        if not os.path.exists(hold):
            self.skipTest('nev_desktop_hold.exe not built')
        self.assertIn('user32.dll', imports(hold))


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main()
