#!/usr/bin/env python3
"""Prints those of the given source files that reach <windows.h> through
their own includes (quoted includes are looked up beside the file and from
the project root). The build gives only these files the precompiled
<windows.h> (cmake/nev.cmake): loading it costs a file that never parses
<windows.h> more than that file's whole compile."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main():
    root = sys.argv[1]
    memo = {}

    def reaches(path, active):
        if path in memo:
            return memo[path]
        if path in active:
            return False
        active.add(path)
        found = False
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
        except OSError:
            lines = []
        for line in lines:
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == '<':
                if name.lower() == 'windows.h':
                    found = True
                    break
                continue
            for base in (os.path.dirname(path), root):
                cand = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(cand):
                    if reaches(cand, active):
                        found = True
                    break
            if found:
                break
        active.discard(path)
        memo[path] = found
        return found

    for src in sys.argv[2:]:
        if reaches(os.path.normpath(src), set()):
            print(src)


if __name__ == '__main__':
    main()
