#!/usr/bin/env python3
"""The system libraries the build loads at their first call (nev_late_dlls in
CMakeLists.txt) stay out of the start-up imports of every program that links
them: the program and the test programs. A library that names the system's
import library of one of them itself can put it first on the link line; the
program still links and runs, only it loads that DLL (and under Wine what
it loads) at every start again, which only the import table shows.

And in every such program each late function's slot is where its library's
tables say: the linker lays out the tables of the delay-import libraries from
their members' sections, and the loader finds a slot's function by the slot's
place in them, so a slot out of place calls another function.

  test_late_imports.py BUILD_FOLDER"""
import glob
import os
import re
import struct
import subprocess
import sys
import unittest

BUILD = None
OBJDUMP = 'x86_64-w64-mingw32-objdump'
NM = 'x86_64-w64-mingw32-nm'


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


class Image:
    """A PE32+ file's sections, read by offset from the image base."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        pe = struct.unpack_from('<I', self.data, 0x3c)[0]
        count, = struct.unpack_from('<H', self.data, pe + 6)
        optional_size, = struct.unpack_from('<H', self.data, pe + 20)
        self.base, = struct.unpack_from('<Q', self.data, pe + 24 + 24)
        self.sections = []
        for i in range(count):
            at = pe + 24 + optional_size + 40 * i
            vsize, va, rsize, roff = struct.unpack_from('<IIII', self.data, at + 8)
            flags, = struct.unpack_from('<I', self.data, at + 36)
            self.sections.append((va, max(vsize, rsize), roff, rsize, flags))

    def section(self, rva):
        for s in self.sections:
            if s[0] <= rva < s[0] + s[1]:
                return s
        raise ValueError(f'offset {rva:#x} is in no section')

    def read(self, rva, n):
        va, _, roff, rsize, _ = self.section(rva)
        off = rva - va
        return self.data[roff + off:roff + off + n] if off + n <= rsize else bytes(n)

    def u64(self, rva):
        return struct.unpack('<Q', self.read(rva, 8))[0]

    def string(self, rva):
        out = b''
        while (c := self.read(rva + len(out), 1)) != b'\0':
            out += c
        return out.decode()


def late_slot_faults(exe):
    """What is out of place among the late slots of exe: for each library's
    descriptor (the delay-import library's symbol names it), its tables are
    8-byte aligned, its handle writable, and each slot starts at a stub that
    hands the loader that slot and that descriptor, named as the slot's
    symbol (__imp_NAME) in the name table. Returns (slots, faults)."""
    im = Image(exe)
    symbols = {}
    out = subprocess.run([NM, exe], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols.setdefault(parts[2], int(parts[0], 16) - im.base)
    by_slot = {a: n[len('__imp_'):] for n, a in symbols.items() if n.startswith('__imp_')}
    faults, slots = [], 0
    for sym, d in sorted(symbols.items()):
        if not sym.startswith('__DELAY_IMPORT_DESCRIPTOR_'):
            continue
        attributes, name, handle, table, names = struct.unpack('<5I', im.read(d, 20))
        dll = im.string(name)
        if attributes != 1:
            faults.append(f'{dll}: attributes {attributes}')
        if not im.section(handle)[4] & 0x80000000:
            faults.append(f'{dll}: its handle is in a read-only section')
        if table % 8 or names % 8:
            faults.append(f'{dll}: tables at {table:#x} and {names:#x}')
        i = 0
        while entry := im.u64(names + 8 * i):
            slot = table + 8 * i
            i += 1
            slots += 1
            function = ('#%d' % (entry & 0xffff) if entry >> 63 else im.string((entry & 0x7fffffff) + 2))
            if by_slot.get(slot) != function:
                faults.append(f'{dll}: slot {i - 1} is __imp_{by_slot.get(slot)}, its name {function}')
            # lea rax, [rip + slot]; jmp merge. The merge: lea rcx, [rip + descriptor] at 0x1b.
            stub = im.u64(slot) - im.base
            code = im.read(stub, 12)
            if code[:3] != b'\x48\x8d\x05' or code[7:8] != b'\xe9':
                faults.append(f'{dll}!{function}: no stub at its slot ({code.hex()})')
                continue
            loads = stub + 7 + struct.unpack('<i', code[3:7])[0]
            merge = stub + 12 + struct.unpack('<i', code[8:12])[0]
            hand = im.read(merge + 0x1b, 7)
            desc = merge + 0x22 + struct.unpack('<i', hand[3:7])[0]
            if loads != slot or hand[:3] != b'\x48\x8d\x0d' or desc != d:
                faults.append(f'{dll}!{function}: its stub hands slot {loads:#x} and {desc:#x}, not {slot:#x} and {d:#x}')
        if im.u64(table + 8 * i):
            faults.append(f'{dll}: the address table is longer than the name table')
    return slots, faults


class LateImports(unittest.TestCase):
    def programs(self):
        found = sorted(glob.glob(os.path.join(BUILD, 'nev2.exe')) + glob.glob(os.path.join(BUILD, '*', '*_tests.exe')))
        if not found:
            self.skipTest('no program built in ' + BUILD)
        return found

    def test_no_program_loads_a_late_library_at_start(self):
        late = late_dlls(BUILD)
        self.assertIn('user32.dll', late, 'the build has no delay-import library of user32')
        programs = self.programs()
        for exe in programs:
            with self.subTest(exe=os.path.relpath(exe, BUILD)):
                eager = imports(exe)
                self.assertIn('kernel32.dll', eager, 'the import table was not read')
                self.assertEqual(sorted(eager & late), [])

    def test_every_late_slot_is_where_its_tables_say(self):
        programs = self.programs()
        for exe in programs:
            with self.subTest(exe=os.path.relpath(exe, BUILD)):
                slots, faults = late_slot_faults(exe)
                self.assertGreater(slots, 0, 'no late slot found')
                self.assertEqual(faults, [])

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
