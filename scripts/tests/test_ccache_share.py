#!/usr/bin/env python3
"""The compiler cache shares an object between two checkouts when its inputs
are the same there, and only then (CMakeLists.txt: CCACHE_BASEDIR and the
path maps; cmake/nev.cmake and cmake/pch_sum.py: the precompiled headers).

  test_ccache_share.py BUILD

reads BUILD's compile commands (ninja -t compdb). Every compile must name
the checkout and the build folder only where the cache makes the path
relative, and carry the path maps. Then three small checkouts made here are
compiled with those commands (a library file, a precompiled header and a
file that uses it) into a cache of their own: the second, a copy of the
first in a folder of another name, must take every object from the cache and
get the same bytes; the third, one header changed, none."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None

# Options whose value ccache makes relative to the build folder, given
# joined (-I/path) or as the next word.
PATH_OPTIONS = ('-I', '-isystem', '-iquote', '-idirafter', '-include', '-imacros', '-MF', '-o')


def config():
    build = os.path.abspath(BUILD)
    root = None
    with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as f:
        for line in f:
            if line.startswith('CMAKE_HOME_DIRECTORY:INTERNAL='):
                root = line.split('=', 1)[1].strip()
    commands = json.loads(subprocess.run(['ninja', '-C', build, '-t', 'compdb'], check=True,
                                         capture_output=True, text=True).stdout)
    compiles = []
    for e in commands:
        words = shlex.split(e['command'])
        # The mingw C and C++ compilers' compiles (not windres, links or archives).
        if any(re.search(r'x86_64-w64-mingw32-g(cc|\+\+)(-posix)?$', w) for w in words) and '-c' in words:
            compiles.append(words)
    return root, build, compiles


def launcher_and_compiler(words):
    """The words before the compiler, and the compile itself."""
    for i, w in enumerate(words):
        if re.search(r'x86_64-w64-mingw32-g(cc|\+\+)(-posix)?$', w):
            return words[:i], words[i:]
    raise ValueError(words)


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip('/') + '/')


def base_of(root, build):
    """The base folder the build gives ccache: the deepest folder holding
    both, but never the machine's root (a build folder beside nothing of the
    checkout keeps its paths)."""
    base = os.path.commonpath([root, build])
    return root if base == '/' else base


class Commands(unittest.TestCase):
    """The build folder's own compile commands."""

    @classmethod
    def setUpClass(cls):
        cls.root, cls.build, cls.compiles = config()
        cls.base = base_of(cls.root, cls.build)

    def test_every_compile_carries_the_maps_and_names_paths_only_where_ccache_rewrites_them(self):
        self.assertGreater(len(self.compiles), 100)
        rel = os.path.relpath(self.root, self.build)
        root_map = f'-ffile-prefix-map={self.root}/={rel}/'
        build_map = f'-ffile-prefix-map={self.build}=.'
        build_files_map = f'-ffile-prefix-map={self.build}/='
        for words in self.compiles:
            launcher, cmd = launcher_and_compiler(words)
            text = ' '.join(words)
            with self.subTest(command=text[-200:]):
                for m in (root_map, build_map, build_files_map):
                    self.assertIn(m, cmd)
                # GCC tries the last map first; the build folder's are the
                # more specific ones where it sits inside the checkout, and
                # the one of its files must come before "." is tried.
                self.assertLess(cmd.index(root_map), cmd.index(build_map))
                self.assertLess(cmd.index(build_map), cmd.index(build_files_map))
                cached = 'ccache' in [os.path.basename(w) for w in launcher]
                if cached:
                    bases = [w.split('=', 1)[1] for w in launcher if w.startswith('CCACHE_BASEDIR=')]
                    self.assertEqual(len(bases), 1, 'ccache without its base folder')
                    self.assertEqual(bases[0], self.base)
                else:
                    # Only the precompiled headers compile without the cache,
                    # through the checksum writer.
                    self.assertTrue(any(w.endswith('/cmake/pch_sum.py') for w in launcher), text[:300])
                    self.assertRegex(text, r'/nev_(test_pch(_win)?|lib_pch)\.dir/')
                    continue
                for i, w in enumerate(cmd[1:], 1):
                    if self.root not in w or w in (root_map, build_map, build_files_map):
                        continue
                    joined = any(w.startswith(o + self.root) for o in PATH_OPTIONS)
                    alone = w.startswith(self.root) and (cmd[i - 1] in PATH_OPTIONS or cmd[i - 1] == '-c'
                                                         or i == len(cmd) - 1)
                    self.assertTrue(joined or alone, f'{w!r}: a path the cache leaves absolute')


FIXTURE_PCH_HEADER = '#pragma once\nstruct FixturePch { int x; };\n#define NEV_FIXTURE_VALUE {value}\n'
FIXTURE_USER = '#include "lib/pch.h"\nint fixture_value() { return NEV_FIXTURE_VALUE + FixturePch{1}.x; }\n'
# As the test files read the prelude: only through the precompiled header.
FIXTURE_PCH_USER = FIXTURE_USER.split('\n', 1)[1]
FIXTURE_HEADER = '#pragma once\ninline int fixture_twice(int v) { return {factor} * v; }\n'
FIXTURE_SOURCE = '#include "lib/plain.h"\nint fixture_plain(int v) { return fixture_twice(v) + 1; }\n'


class Sharing(unittest.TestCase):
    """Three checkouts compiled with the build folder's commands."""

    @classmethod
    def setUpClass(cls):
        cls.root, cls.build, compiles = config()
        cls.base = base_of(cls.root, cls.build)
        if shutil.which('ccache') is None:
            raise unittest.SkipTest('no ccache')
        cls.plain = cls.pch = cls.user = cls.lib_pch = cls.lib_user = None
        pch_dir = os.path.join(cls.build, 'CMakeFiles', 'nev_test_pch.dir')
        lib_pch_dir = os.path.join(cls.build, 'CMakeFiles', 'nev_lib_pch.dir')
        for words in compiles:
            launcher, cmd = launcher_and_compiler(words)
            text = ' '.join(cmd)
            cached = 'ccache' in [os.path.basename(w) for w in launcher]
            if cls.pch is None and cmd[cmd.index('-o') + 1].endswith('nev_test_pch.dir/cmake_pch.hxx.gch'):
                cls.pch = words
            elif cls.user is None and cached and f'{pch_dir}/cmake_pch.hxx' in cmd:
                cls.user = words
            elif cls.lib_pch is None and cmd[cmd.index('-o') + 1].endswith('nev_lib_pch.dir/cmake_pch.hxx.gch'):
                cls.lib_pch = words
            elif cls.lib_user is None and cached and f'{lib_pch_dir}/cmake_pch.hxx' in cmd:
                cls.lib_user = words
            elif cls.plain is None and cached and '-include' not in cmd and f'-I{cls.root}' in cmd \
                    and cmd[-1].endswith('.cpp') and inside(cmd[-1], cls.root) and not inside(cmd[-1], cls.build):
                cls.plain = words
        if not (cls.plain and cls.pch and cls.user and cls.lib_pch and cls.lib_user):
            raise unittest.SkipTest('the build compiles without ccache or without precompiled headers')

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='nev-ccache-share-')
        self.env = dict(os.environ, CCACHE_DIR=os.path.join(self.top, 'cache'))
        for k in ('CCACHE_BASEDIR', 'CCACHE_DISABLE', 'CCACHE_RECACHE', 'CCACHE_READONLY', 'CCACHE_NOHASHDIR',
                  'CCACHE_HASHDIR', 'CCACHE_DEBUG'):
            self.env.pop(k, None)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def layout(self, name):
        """Checkout `name`, its build folder and their base folder, placed as
        the build folder's are (a build folder beside the checkout too). One
        outside the base folder names its paths in full, and no other checkout
        shares them: the fixture's then sits inside its checkout."""
        top = os.path.join(self.top, name)
        if not inside(self.build, self.base):
            return top, os.path.join(top, 'build'), top
        return (os.path.normpath(os.path.join(top, os.path.relpath(self.root, self.base))),
                os.path.normpath(os.path.join(top, os.path.relpath(self.build, self.base))), top)

    def checkout(self, name, value, factor, user=FIXTURE_USER):
        root, build, _ = self.layout(name)
        os.makedirs(os.path.join(root, 'lib'))
        os.makedirs(os.path.join(build, 'CMakeFiles', 'nev_test_pch.dir'))
        os.makedirs(os.path.join(build, 'CMakeFiles', 'nev_lib_pch.dir'))
        os.makedirs(os.path.join(build, 'out'))
        files = {
            (root, 'lib/pch.h'): FIXTURE_PCH_HEADER.replace('{value}', str(value)),
            (root, 'lib/user.cpp'): user,
            (root, 'lib/plain.h'): FIXTURE_HEADER.replace('{factor}', str(factor)),
            (root, 'lib/plain.cpp'): FIXTURE_SOURCE,
            # As CMake writes a target's precompiled header.
            (build, 'CMakeFiles/nev_test_pch.dir/cmake_pch.hxx'): '#pragma GCC system_header\n#include "lib/pch.h"\n',
            (build, 'CMakeFiles/nev_test_pch.dir/cmake_pch.hxx.cxx'): '/* generated */\n',
            # The libraries' one holding a header of the checkout too.
            (build, 'CMakeFiles/nev_lib_pch.dir/cmake_pch.hxx'): '#pragma GCC system_header\n#include "lib/pch.h"\n',
            (build, 'CMakeFiles/nev_lib_pch.dir/cmake_pch.hxx.cxx'): '/* generated */\n',
        }
        for (folder, rel), text in files.items():
            with open(os.path.join(folder, rel), 'w') as f:
                f.write(text)
        return root, build

    def moved(self, words, root, build, source=None, out=None):
        """A command of the build folder, as checkout `root` would run it."""
        base = os.path.commonpath([root, build]) if inside(self.build, self.base) else root
        names = sorted(((self.build, build), (self.root, root), (self.base, base)), key=lambda p: -len(p[0]))
        res = []
        for w in words:
            # The checksum writer stays the build's own.
            if not w.endswith('/cmake/pch_sum.py'):
                for old, new in names:
                    w = w.replace(old, new)
            res.append(w)
        if source:
            res[-1] = os.path.join(root, source)
        if out:
            for opt, val in (('-o', out), ('-MT', out), ('-MF', out + '.d')):
                if opt in res:
                    res[res.index(opt) + 1] = val
        return res

    def stats(self):
        out = subprocess.run(['ccache', '--print-stats'], env=self.env, check=True, capture_output=True,
                             text=True).stdout
        counts = dict(line.split('\t') for line in out.splitlines() if '\t' in line)
        hits = int(counts.get('direct_cache_hit', 0)) + int(counts.get('preprocessed_cache_hit', 0))
        return hits, int(counts.get('cache_miss', 0))

    def compile(self, words, build):
        before = self.stats()
        r = subprocess.run(words, cwd=build, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, ' '.join(words) + '\n' + r.stdout + r.stderr)
        after = self.stats()
        return after[0] - before[0], after[1] - before[1]

    def build_checkout(self, name, value, factor, pch_launcher=None, user=FIXTURE_USER):
        """pch_launcher(root): words the checksum writer runs the header's compile with."""
        root, build = self.checkout(name, value, factor, user)
        pch = self.moved(self.pch, root, build)
        sep = pch.index('--')
        pch[sep:sep] = pch_launcher(root) if pch_launcher else []
        r = subprocess.run(pch, cwd=build, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, ' '.join(pch) + '\n' + r.stdout + r.stderr)
        gch = os.path.join(build, 'CMakeFiles', 'nev_test_pch.dir', 'cmake_pch.hxx.gch')
        got = {'sum': None}
        if os.path.exists(gch + '.sum'):
            with open(gch + '.sum') as f:
                got['sum'] = f.read()
        for kind, words, src in (('user', self.user, 'lib/user.cpp'), ('plain', self.plain, 'lib/plain.cpp')):
            obj = f'out/{kind}.obj'
            got[kind + '_cache'] = self.compile(self.moved(words, root, build, src, obj), build)
            with open(os.path.join(build, obj), 'rb') as f:
                got[kind] = f.read()
            self.assertNotIn(root.encode(), got[kind], f'{kind}: the object names its checkout')
        return got

    def test_same_inputs_share_and_a_changed_header_does_not(self):
        one = self.build_checkout('one', 1, 2)
        self.assertEqual((one['user_cache'], one['plain_cache']), ((0, 1), (0, 1)))
        # Another folder of another name's length, the same files.
        two = self.build_checkout('checkout-two', 1, 2)
        self.assertEqual(two['sum'], one['sum'])
        self.assertEqual((two['user_cache'], two['plain_cache']), ((1, 0), (1, 0)))
        self.assertEqual(two['user'], one['user'])
        self.assertEqual(two['plain'], one['plain'])
        # A macro the precompiled header defines but does not use itself, and
        # an inline function's body in a plain header.
        three = self.build_checkout('three', 5, 3)
        self.assertNotEqual(three['sum'], one['sum'])
        self.assertEqual((three['user_cache'], three['plain_cache']), ((0, 1), (0, 1)))
        self.assertNotEqual(three['user'], one['user'])
        self.assertNotEqual(three['plain'], one['plain'])

    def test_a_header_edited_while_its_precompiled_header_compiles_gets_no_checksum(self):
        # The compile reads the value 1 and the header says 5 when it ends, as
        # when an editor saves during a build. A checksum of the 5 beside a
        # header made of the 1 would file the objects compiled with it under
        # the 5, for every checkout that holds the 5.
        def edit(root):
            return ['sh', '-c', 'h=$1; shift; "$@" && sed -i "s/NEV_FIXTURE_VALUE 1/NEV_FIXTURE_VALUE 5/" "$h"', 'edit',
                    os.path.join(root, 'lib', 'pch.h')]
        two = self.build_checkout('two', 1, 2, pch_launcher=edit, user=FIXTURE_PCH_USER)
        self.assertIsNone(two['sum'])
        three = self.build_checkout('three', 5, 2, user=FIXTURE_PCH_USER)
        self.assertIsNotNone(three['sum'])
        self.assertEqual(three['user_cache'], (0, 1))
        self.assertNotEqual(three['user'], two['user'])

    def test_a_header_that_no_longer_preprocesses_fails_its_compile_and_keeps_no_checksum(self):
        # Compiled once with its checksum; compiled again, its header gone by
        # the time the checksum is taken: the old checksum must not stay
        # beside the new header.
        def remove(root):
            return ['sh', '-c', 'h=$1; shift; "$@" && rm "$h"', 'remove', os.path.join(root, 'lib', 'pch.h')]
        root, build = self.checkout('one', 1, 2)
        pch = self.moved(self.pch, root, build)
        gch = os.path.join(build, 'CMakeFiles', 'nev_test_pch.dir', 'cmake_pch.hxx.gch')
        for launcher, status in (([], 0), (remove(root), 1)):
            sep = pch.index('--')
            r = subprocess.run(pch[:sep] + launcher + pch[sep:], cwd=build, env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode != 0, bool(status), r.stderr)
            self.assertEqual(os.path.exists(gch + '.sum'), not status)
        self.assertIn('could not be preprocessed', r.stderr)

    def test_a_macro_changed_in_the_libraries_precompiled_header_reaches_its_users(self):
        # Made as the build makes the libraries' precompiled header, from a
        # header of the checkout whose macro only its users read. The cache's
        # preprocessed text of a header drops such a macro: a header taken
        # from the cache would be the other checkout's.
        objects = []
        for name, value in (('one', 1), ('two', 5)):
            root, build = self.checkout(name, value, 2, FIXTURE_PCH_USER)
            pch = self.moved(self.lib_pch, root, build)
            r = subprocess.run(pch, cwd=build, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, ' '.join(pch) + '\n' + r.stdout + r.stderr)
            self.compile(self.moved(self.lib_user, root, build, 'lib/user.cpp', 'out/user.obj'), build)
            with open(os.path.join(build, 'out', 'user.obj'), 'rb') as f:
                objects.append(f.read())
        self.assertFalse(objects[1] == objects[0], 'the checkout of the 5 compiled with the 1 (its header from the cache)')

    def test_a_moved_line_or_a_flag_of_the_precompiled_header_changes_its_checksum(self):
        # The objects' line tables carry the header's lines; a flag that
        # defines no macro (the debug information's level) shows only in the
        # command.
        one = self.build_checkout('one', 1, 2)

        def moved_line(root, pch):
            path = os.path.join(root, 'lib', 'pch.h')
            with open(path) as f:
                text = f.read()
            with open(path, 'w') as f:
                f.write(text.replace('#pragma once\n', '#pragma once\n\n'))
            return pch

        def flag(root, pch):
            return pch[:-1] + ['-g2', pch[-1]]

        for n, change in enumerate((moved_line, flag)):
            with self.subTest(change=change.__name__):
                root, build = self.checkout(f'two{n}', 1, 2)
                pch = change(root, self.moved(self.pch, root, build))
                r = subprocess.run(pch, cwd=build, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(build, 'CMakeFiles', 'nev_test_pch.dir', 'cmake_pch.hxx.gch.sum')) as f:
                    self.assertNotEqual(f.read(), one['sum'])

if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main()
