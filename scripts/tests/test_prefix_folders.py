#!/usr/bin/env python3
"""The Wine prefixes the tests run in keep their documents folders to
themselves. Wine links a new prefix's Documents (Desktop, Pictures, ...) to
the home folder; programs in two prefixes run under two wineservers, which do
not see each other's open files, so two programs in two prefixes wrote one
settings file at once (a corrupt allocation table, a write log deleted under
the other one and the file I/O error box that then held the program at its
exit).

  test_prefix_folders.py MAIN_PREFIX

checks scripts/lib.sh's nev_prefix_private_folders on a prefix made here, and
then the main prefix given and every display prefix of the run
(NEV_SLOT_PREFIX_*, exported by scripts/lib.sh)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIB = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'lib.sh')
MAIN_PREFIX = None


def escaping_entries(prefix):
    """The entries of the prefix's user folders that lead outside it."""
    root = os.path.realpath(prefix)
    out = []
    for entry in glob.glob(os.path.join(root, 'drive_c', 'users', '*', '*')):
        target = os.path.realpath(entry)
        if target != root and not target.startswith(root + os.sep):
            out.append(f'{entry} -> {target}')
    return out


def make_private(prefix):
    return subprocess.run(['bash', '-c', '. "$1" && nev_prefix_private_folders "$2"', 'lib', LIB, prefix],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


class PrivateFolders(unittest.TestCase):
    """A prefix as wineboot leaves it: the shell folders link to a home
    folder that holds another prefix's settings."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='nev-prefix-folders-')
        self.home = os.path.join(self.top, 'home')
        settings = os.path.join(self.home, 'Vendor', 'settings')
        os.makedirs(settings)
        with open(os.path.join(settings, 'settings.bin'), 'wb') as f:
            f.write(b'theirs')
        self.prefix = os.path.join(self.top, 'prefix')
        self.user = os.path.join(self.prefix, 'drive_c', 'users', 'someone')
        os.makedirs(os.path.join(self.user, 'AppData', 'Local'))
        os.makedirs(os.path.join(self.prefix, 'drive_c', 'shared'))
        for name in ('Documents', 'Desktop', 'Pictures'):
            os.symlink(self.home, os.path.join(self.user, name))
        # A link that stays inside the prefix is its own already.
        os.symlink(os.path.join(self.prefix, 'drive_c', 'shared'), os.path.join(self.user, 'Shared'))
        public = os.path.join(self.prefix, 'drive_c', 'users', 'Public')
        os.makedirs(public)
        os.symlink(self.home, os.path.join(public, 'Documents'))

    def tearDown(self):
        shutil.rmtree(self.top)

    def test_links_out_of_the_prefix_become_empty_folders_of_its_own(self):
        self.assertEqual(len(escaping_entries(self.prefix)), 4)
        r = make_private(self.prefix)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(escaping_entries(self.prefix), [])
        for name in ('Documents', 'Desktop', 'Pictures'):
            path = os.path.join(self.user, name)
            self.assertFalse(os.path.islink(path), name)
            self.assertTrue(os.path.isdir(path), name)
            self.assertEqual(os.listdir(path), [], name)
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, 'drive_c', 'users', 'Public', 'Documents')))
        # The home folder and what another prefix left there are untouched.
        with open(os.path.join(self.home, 'Vendor', 'settings', 'settings.bin'), 'rb') as f:
            self.assertEqual(f.read(), b'theirs')
        self.assertTrue(os.path.islink(os.path.join(self.user, 'Shared')))
        self.assertTrue(os.path.isdir(os.path.join(self.user, 'AppData', 'Local')))

    def test_a_second_call_keeps_what_the_prefix_wrote(self):
        self.assertEqual(make_private(self.prefix).returncode, 0)
        mine = os.path.join(self.user, 'Documents', 'mine.bin')
        with open(mine, 'wb') as f:
            f.write(b'mine')
        r = make_private(self.prefix)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(mine, 'rb') as f:
            self.assertEqual(f.read(), b'mine')

    def test_a_prefix_named_through_a_link_is_its_real_folder(self):
        alias = os.path.join(self.top, 'alias')
        os.symlink(self.prefix, alias)
        self.assertEqual(make_private(alias).returncode, 0)
        self.assertEqual(escaping_entries(self.prefix), [])
        self.assertTrue(os.path.islink(os.path.join(self.user, 'Shared')))


class RunPrefixes(unittest.TestCase):
    """The prefixes this run's programs use (made by scripts/lib.sh)."""

    def test_no_user_folder_leads_out_of_its_prefix(self):
        prefixes = [MAIN_PREFIX] + [v for k, v in sorted(os.environ.items()) if k.startswith('NEV_SLOT_PREFIX_')]
        booted = [p for p in prefixes if p and os.path.isfile(os.path.join(p, 'system.reg'))]
        if not booted:
            self.skipTest('no booted prefix: the test programs have not run in this build folder yet')
        for prefix in booted:
            with self.subTest(prefix=prefix):
                self.assertEqual(escaping_entries(prefix), [])


if __name__ == '__main__':
    if len(sys.argv) > 1:
        MAIN_PREFIX = sys.argv.pop(1)
    unittest.main()
