#!/usr/bin/env python3
"""A display prefix made by scripts/prefix-copy shares the main prefix's
system folder through hard links: whatever writes a system file of the copy
in place writes the main prefix's. Wine's own update does (it rewrites every
system library in place), and it runs in a copy whose update stamp is not
the installed Wine's.

  test_prefix_copy.py MAIN_PREFIX

works on a full copy of MAIN_PREFIX made here (never on MAIN_PREFIX itself)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIB = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'lib.sh')
COPY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'prefix-copy')
MAIN_PREFIX = None
SYS = os.path.join('drive_c', 'windows', 'system32')


def wine_env(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
    env.pop('DISPLAY', None)
    return env


def wine(prefix, *args, timeout=180):
    subprocess.run(list(args), env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout)


def system_files(prefix):
    """Each system file's size and modification time."""
    out = {}
    root = os.path.join(prefix, SYS)
    for folder, _, names in os.walk(root):
        for n in names:
            st = os.lstat(os.path.join(folder, n))
            out[os.path.relpath(os.path.join(folder, n), root)] = (st.st_size, st.st_mtime_ns)
    return out


def copy_live_prefix(src, dst):
    """cp -a of a prefix that other tests use while it is copied: a file
    they delete between cp's listing of its folder and its copy (history
    data, temporary files) is one the copy does without. Any other error,
    or a copy without the registry, fails."""
    r = subprocess.run(['cp', '-a', src, dst], capture_output=True, text=True)
    if r.returncode == 0:
        return
    inside = src.rstrip('/') + '/'
    gone = (f"cp: cannot stat '{inside}", f"cp: cannot open '{inside}")
    other = [l for l in r.stderr.splitlines()
             if not (l.startswith(gone) and l.endswith(': No such file or directory'))]
    if other or not r.stderr.strip() or not os.path.isfile(os.path.join(dst, 'system.reg')):
        raise AssertionError(f'copy of {src} failed ({r.returncode}): {r.stderr}')


class PrefixCopy(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='nev-prefix-copy-', dir=os.path.dirname(os.path.abspath(MAIN_PREFIX)))
        # (A set-up that fails gets no tearDown: the copy would stay behind.)
        self.addCleanup(shutil.rmtree, self.top, True)
        self.main = os.path.join(self.top, 'wineprefix')  # where nev_wine_start boots
        copy_live_prefix(MAIN_PREFIX, self.main)
        if os.path.lexists(os.path.join(self.main, 'wineserver')):
            os.remove(os.path.join(self.main, 'wineserver'))
        self.copy = os.path.join(self.top, 'copy')
        self.servers = []

    def tearDown(self):
        for p in self.servers:
            wine(p, 'wineserver', '-k', timeout=60)

    def start(self, prefix):
        self.servers.append(prefix)
        wine(prefix, 'wineserver', '-p')
        wine(prefix, 'wine', 'cmd', '/c', 'exit')

    def make_copy(self):
        r = subprocess.run(['sh', COPY, self.main, self.copy], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr)

    def test_wine_in_a_copy_never_writes_the_main_prefix(self):
        # The main prefix as a Wine upgrade leaves it before its next start:
        # its stamp names another Wine. A copy made then and started first
        # (a display prefix used by hand, a run on the copy alone) updates.
        with open(os.path.join(self.main, '.update-timestamp'), 'w') as f:
            f.write('1')
        self.make_copy()
        before = system_files(self.main)
        self.start(self.copy)
        after = system_files(self.main)
        changed = sorted(k for k in before if after.get(k) != before[k])
        self.assertEqual([], changed[:5], f'{len(changed)} of the main prefix\'s system files changed')

    def test_a_copy_made_right_after_an_update_holds_the_updated_registry(self):
        # nev_wine_start boots the main prefix (updating it) under a server
        # that stays up; nev_displays_start copies it at once.
        with open(os.path.join(self.main, '.update-timestamp'), 'w') as f:
            f.write('1')
        with open(os.path.join(self.main, 'system.reg'), 'rb') as f:
            before = f.read()
        self.servers.append(self.main)
        r = subprocess.run(['bash', '-c', '. "$1" && nev_wine_start', 'lib', LIB], env=dict(wine_env(self.main), NEV_BUILD=self.top),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(0, r.returncode, r.stderr)
        self.make_copy()
        # The update gives the keys it writes new times: a registry file
        # the same as before it was saved before it.
        with open(os.path.join(self.copy, 'system.reg'), 'rb') as f:
            copy = f.read()
        self.assertTrue(copy != before, 'the copy holds the system registry from before the update')


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    MAIN_PREFIX = sys.argv.pop(1)
    unittest.main()
