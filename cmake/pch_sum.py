#!/usr/bin/env python3
"""Compiles a precompiled header and writes the checksum the compiler cache
hashes for it instead of its bytes (cmake/nev.cmake, nev_pch_launcher).

  pch_sum.py ROOT BUILD [LAUNCHER...] -- COMPILER ARGS...

Runs LAUNCHER COMPILER ARGS. When the compile makes a precompiled header
(-o NAME.gch), writes NAME.gch.sum beside it: the SHA-256 of the command
and of the header preprocessed with every #define and #undef kept (-E -dD),
the checkout's and the build folder's paths replaced by names of their own.
Other compiles (a target's own sources) only run.

GCC writes a different file at every compile of the same header, even with
the same command in the same folder, so a cache that hashed the file itself
shared no object compiled with it between two builds, let alone two
checkouts. The
sum follows what the header means instead: its text, the macros it leaves
defined (a plain -E would drop a changed #define that no line of the header
uses, and the objects of the old one would be taken), its file names and
lines (which the objects' line tables carry) and the flags it was made with.
Without the sum ccache hashes the header's bytes, as before: the sum is
removed before the compile and written only after it succeeded, and only
when the header preprocesses the same before and after the compile. A file
edited meanwhile (saved during a build) may have been read either way: a
sum of the new text beside a header made of the old one would file every
object compiled with it under the new text, where other checkouts holding
that text find them.
"""
import hashlib
import os
import subprocess
import sys

# Options that name the dependency file and its targets: the preprocessing
# run must not write over the compile's.
DEP_FLAGS = {'-MD', '-MMD'}
DEP_FLAGS_WITH_VALUE = {'-MF', '-MT', '-MQ'}


def output_of(args):
    for i, a in enumerate(args):
        if a == '-o' and i + 1 < len(args):
            return args[i + 1]
        if a.startswith('-o') and len(a) > 2:
            return a[2:]
    return None


def preprocess_command(args):
    out = []
    skip = False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ('-o', *DEP_FLAGS_WITH_VALUE):
            skip = True
            continue
        if a == '-c' or a in DEP_FLAGS or (a.startswith('-o') and len(a) > 2) or \
           any(a.startswith(f) and len(a) > len(f) for f in DEP_FLAGS_WITH_VALUE):
            continue
        out.append(a)
    return out + ['-E', '-dD']


def main(argv):
    if '--' not in argv:
        sys.exit('usage: pch_sum.py ROOT BUILD [LAUNCHER...] -- COMPILER ARGS...')
    sep = argv.index('--')
    if sep < 3:
        sys.exit('pch_sum.py: ROOT and BUILD are needed before --')
    root, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    launcher, cmd = argv[3:sep], argv[sep + 1:]
    out = output_of(cmd)
    if not out or not out.endswith('.gch'):
        os.execvp((launcher + cmd)[0], launcher + cmd)
    sum_path = out + '.sum'
    try:
        os.remove(sum_path)
    except FileNotFoundError:
        pass
    # The compile reports a header that does not preprocess.
    before = subprocess.run(preprocess_command(cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rc = subprocess.call(launcher + cmd)
    if rc != 0:
        return rc
    pp = subprocess.run(preprocess_command(cmd), stdout=subprocess.PIPE)
    if pp.returncode != 0:
        print('pch_sum.py: the header could not be preprocessed for its checksum', file=sys.stderr)
        return 1
    if before.returncode != 0 or before.stdout != pp.stdout:
        print(f'pch_sum.py: {out}: its files changed while it compiled; no checksum (the compiler cache '
              'hashes the header itself)', file=sys.stderr)
        return 0

    # The longer path first: the build folder may sit inside the checkout.
    names = sorted(((root, b'<root>'), (build, b'<build>')), key=lambda p: -len(p[0]))

    def neutral(data):
        for path, name in names:
            data = data.replace(path.encode(), name)
        return data

    h = hashlib.sha256(b'nev pch sum 1\0')
    for a in cmd:
        h.update(neutral(a.encode()) + b'\0')
    h.update(neutral(pp.stdout))
    tmp = sum_path + '.tmp'
    with open(tmp, 'w', encoding='ascii') as f:
        f.write(h.hexdigest() + '\n')
    os.replace(tmp, sum_path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
