#!/usr/bin/env python3
"""Groups a folder's test files into combined sources (cmake/nev.cmake).

  test_unity.py OUT_DIR PREFIX BATCH ROOT --win WIN_LIST_FILE -- TEST_FILES...

Each test file still runs as a CTest test of its own (test_main.cpp selects a
file's tests by the file name each TEST records), but compiling a folder's
files a few at a time parses the headers they share once per group instead of
once per file; that parse, and the set-up of every compile, was most of a
test file's compile time.

A group compiles its files' includes first, each file's under its own name
(NEV_TEST_FILE, which the test prelude gives global test environments), then
each file's own code inside a namespace of its own: the file's anonymous
namespace, helpers and fixtures then meet no other file's, as when it
compiles alone (its #include lines there find their headers already read).
Files are grouped only where that changes nothing:
- a group holds files that reach <windows.h> or files that do not (they take
  different precompiled headers, and some of the others use names that
  <windows.h> defines as macros);
- no two files of a group include a header that registers a global test
  environment: the header is read once per compile, and its environment
  belongs to the file that included it;
- a file compiles alone when it picks its own Windows version, when it
  defines a macro or tests one before its last #include (its headers could
  read it), or when test_unity.txt beside this script names it (a file
  whose code must sit at global scope: a PrintTo for a type of the program);
- the macros a file defines are undefined after it.

Prints the sources to compile, one a line: the combined ones and the files
left alone. A combined source is rewritten only when its text changes, so an
unchanged group is not compiled again after a re-configure.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
DIRECTIVE = re.compile(r'^\s*#\s*(if|ifdef|ifndef|define|undef|pragma|line)\b')
DEFINE = re.compile(r'^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)', re.M)
OWN_WINNT = re.compile(r'^#define _WIN32_WINNT ', re.M)
ENV = 'AddGlobalTestEnvironment'
PRELUDE = 'foundation/tests/testmain/test_prelude.h'
REGISTER = re.compile(r'^\s*#\s*define\s+AddGlobalTestEnvironment\(.*NEV_TEST_FILE')


def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def main():
    out_dir, prefix, batch, root = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    args = sys.argv[5:]
    win_file = args[args.index('--win') + 1]
    files = args[args.index('--') + 1:]
    with open(win_file, encoding='utf-8') as f:
        win = {os.path.normpath(line.strip()) for line in f if line.strip()}
    alone_names = set()
    for line in read(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'test_unity.txt')).splitlines():
        words = line.split('#')[0].split()
        if words[:1] == ['alone'] and len(words) == 2:
            alone_names.add(words[1])
        elif words:
            sys.exit('test_unity.txt: cannot read: ' + line)

    memo = {}

    def reached(path, active):
        """The project headers reached from path."""
        if path in memo:
            return memo[path]
        if path in active:
            return frozenset()
        active.add(path)
        found = set()
        for line in read(path).splitlines():
            m = INCLUDE.match(line)
            if not m or m.group(1) == '<':
                continue
            for base in (os.path.dirname(path), root):
                cand = os.path.normpath(os.path.join(base, m.group(2)))
                if os.path.isfile(cand):
                    found.add(cand)
                    found |= reached(cand, active)
                    break
        active.discard(path)
        memo[path] = frozenset(found)
        return memo[path]

    def clash(headers, group):
        """Whether a file reaching headers may not join group."""
        envs = {h for h in headers if ENV in read(h)}
        return bool(envs & group['headers'])

    def includes(f, text):
        """The file's #include lines, or None when a directive before the last
        of them could change what a header reads."""
        lines = text.splitlines()
        last = max((i for i, line in enumerate(lines) if INCLUDE.match(line)), default=-1)
        if any(DIRECTIVE.match(line) for line in lines[:last]):
            return None
        out = []
        for line in lines[:last + 1]:
            m = INCLUDE.match(line)
            if m:
                # A header beside the file is named from the project root (the
                # group's source sits in the build folder).
                beside = os.path.join(os.path.dirname(f), m.group(2))
                if m.group(1) == '"' and os.path.isfile(beside):
                    line = '#include "%s"' % os.path.relpath(beside, root).replace(os.sep, '/')
                out.append(line.strip())
        return out

    alone = []
    kinds = {}
    incs = {}
    for f in sorted(os.path.normpath(x) for x in files):
        text = read(f)
        incs[f] = includes(f, text)
        if OWN_WINNT.search(text) or incs[f] is None or os.path.basename(f) in alone_names or batch < 2:
            alone.append(f)
            continue
        kinds.setdefault(f in win, []).append(f)

    def support(f):
        # Files that share test-support headers share the most in a group.
        return tuple(sorted(i for i in incs[f] if '/tests/' in i)), f

    groups = []
    for key in sorted(kinds):
        open_groups = []
        for f in sorted(kinds[key], key=support):
            headers = reached(f, set())
            for g in open_groups:
                if len(g['files']) < batch and not clash(headers, g):
                    break
            else:
                g = {'files': [], 'headers': set(), 'win': key}
                open_groups.append(g)
                groups.append(g)
            g['files'].append(f)
            g['headers'] |= headers

    # The prelude's registration macro, repeated at the top of each group: a
    # group names its files' environments through NEV_TEST_FILE, and a
    # precompiled prelude older than the group (the compiler cache's, or one
    # a build folder kept) would name them all after the group's own source,
    # so that none is ever set up.
    register = next((line.strip() for line in read(os.path.join(root, PRELUDE)).splitlines()
                     if REGISTER.match(line)), None)
    if groups and not register:
        sys.exit('test_unity.py: no AddGlobalTestEnvironment definition in ' + PRELUDE)

    os.makedirs(out_dir, exist_ok=True)
    wanted = set()
    outputs = []
    for i, g in enumerate(groups):
        if len(g['files']) == 1:
            alone.append(g['files'][0])
            continue
        lines = ['// Made by cmake/test_unity.py: test files compiled together (see there).',
                 '#undef AddGlobalTestEnvironment', register]
        rels = [os.path.relpath(f, root).replace(os.sep, '/') for f in g['files']]
        for f, rel in zip(g['files'], rels):
            lines += ['#undef NEV_TEST_FILE', f'#define NEV_TEST_FILE "{rel}"'] + incs[f]
        for f, rel in zip(g['files'], rels):
            space = 'nev_unity_' + re.sub(r'\W', '_', os.path.splitext(os.path.basename(f))[0])
            lines += ['#undef NEV_TEST_FILE', f'#define NEV_TEST_FILE "{rel}"',
                      f'namespace {space} {{', f'#include "{rel}"', f'}} // namespace {space}']
            lines += [f'#undef {name}' for name in sorted(set(DEFINE.findall(read(f))))]
        name = os.path.join(out_dir, f'{prefix}_{"win" if g["win"] else "plain"}_{i:02d}.cpp')
        text = '\n'.join(lines) + '\n'
        if read(name) != text:
            with open(name, 'w', encoding='utf-8') as f:
                f.write(text)
        wanted.add(name)
        outputs.append(name)
    # Groups that no longer exist (files moved or removed).
    for old in os.listdir(out_dir):
        p = os.path.join(out_dir, old)
        if old.startswith(prefix + '_') and old.endswith('.cpp') and p not in wanted:
            os.remove(p)
    for o in outputs + sorted(alone):
        print(o)


if __name__ == '__main__':
    main()
