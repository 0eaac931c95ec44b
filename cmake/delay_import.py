#!/usr/bin/env python3
"""delay_import.py NM DLLTOOL IMPORT_LIB DLL OUT

Makes OUT, a delay-import library of DLL, from the toolchain's import library
IMPORT_LIB: every function the import library names (a name with both its
import pointer and its call stub; data exports, which cannot be loaded late,
are left to the import library itself). A program linked with OUT loads DLL
at its first call into it instead of at start.
"""
import os
import subprocess
import sys


def functions(nm, lib):
    out = subprocess.run([nm, lib], check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    pointers, stubs = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        kind, name = parts[1], parts[2]
        if kind == 'I' and name.startswith('__imp_'):
            pointers.add(name[len('__imp_'):])
        elif kind == 'T':
            stubs.add(name)
    return sorted(pointers & stubs)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    nm, dlltool, lib, dll, out = argv
    names = functions(nm, lib)
    if not names:
        sys.exit(f'delay_import.py: {lib} names no functions')
    definition = out + '.def'
    with open(definition, 'w') as f:
        f.write(f'LIBRARY {dll}\nEXPORTS\n')
        for n in names:
            f.write(n + '\n')
    part = out + '.part'
    if os.path.exists(part):
        os.remove(part)
    subprocess.run([dlltool, '-d', definition, '-D', dll, '-y', part], check=True)
    # The address and name tables' entries are 8 bytes, but dlltool marks
    # their sections 4-byte aligned: lld then places a table at a 4-byte
    # boundary, where the loader's reads and its write of the slot (which
    # another thread may be calling through) are split.
    # The library's descriptor (its name, handle and tables, which the
    # loader only reads) comes in a writable data section named .text$2:
    # GNU ld put it in the code section, lld made a section of its own of it,
    # a writable one named .text. It goes with the read-only data instead.
    objcopy = os.path.join(os.path.dirname(dlltool), os.path.basename(dlltool).replace('dlltool', 'objcopy'))
    subprocess.run([objcopy, '--set-section-alignment', '.idata$4=8', '--set-section-alignment', '.idata$5=8',
                    '--rename-section', '.text$2=.rdata$didat,contents,alloc,load,readonly,data', part],
                   check=True)
    os.replace(part, out)


if __name__ == '__main__':
    main(sys.argv[1:])
