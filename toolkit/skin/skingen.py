#!/usr/bin/env python3
"""Assembles "skindata" blocks and colour tables from a text description
into a C++ source and header (run by the build on the host).

    skingen.py DESCRIPTION OUT.cpp OUT.h

Description, one statement a line, '#' starts a comment, a trailing '\\'
continues a line:

  skin NAME table N                 starts a block (ends at 'end')
    values NAME = WORD ...          a value list; the one named 'main' is the
                                    main value table
    expr NAME = OP ...              an expression (ends with 'end' or 32 words)
    palette NAME = A B W | ...      palette entries: colour indices and weight
    bitmap NAME W H = GGAA ... / ...  a grey bitmap with alpha (two hex bytes a
                                    pixel, rows top first, separated by '/')
    raw NAME = WORD ...             32-bit words stored as they are
    program NAME [flags=F] width=WORD height=WORD = OP ...
                                    a vector image program (header and code)
    image NAME BIMG|VIMG DATA PAL   an image record: a bitmap, or a program
                                    (or raw words), and a palette
    piece NAME KIND DATAKIND [key=value ...]
        KIND: normal frame assembly adaptive
        DATAKIND: none parent color tiledsrc imagesrc patvec vector coloridx
        rect=L,T,R,B   coordinate words (default the whole target)
        quantum=Q align=A
        data=E,E,...   colours or colour indices, or @image / 0 for images
        extra=E,...    extra entries of normal pieces (@image for patvec)
        children=P,... child pieces of frames, assemblies, adaptive pieces
        source=l,t,r,b a source rectangle
    part INDEX [values=LIST] pieces=P,...
  end
  colours NAME [count=306] [default=0xRRGGBB]   a colour table
    INDEX = 0xAARRGGBB
  end

Value words: sN (scaled, quantum 0), sNqQ (quantum Q), uN (unscaled), refN
(main table entry), @EXPR (expression), 0x... (raw); suffixes /round, /odd.
Expression operations: sN, uN, mN (main table entry), @EXPR, + - * /, end,
0x... (raw).
Program operations: a mnemonic and its operands (see VECTOR_OPS): bytes
are numbers or variable names (vN, x0 y0 x1 y1 c1x c1y c2x c2y rx ry angle
bevel round side1 side2, w h, ew eh hw hh), floats are numbers, references
are variables or mN (main table entry), offsets are @RAW records (gradient
stops). The program ends with 'end', added when missing.
Coordinates: an anchor L or T (low), R or B (high), M (middle), Z (zero),
then + or - (negative flag) and an offset: N (scaled), uN, mN, @EXPR.

Every offset is checked against the block size after assembly by walking
the finished bytes; any fault stops the build.
"""
import re
import struct
import sys

ALIGN = 8
PIECE_KINDS = {'normal': 0, 'frame': 1, 'assembly': 2, 'adaptive': 3}
DATA_KINDS = {'none': 0, 'parent': 1, 'color': 2, 'tiledsrc': 7, 'imagesrc': 8, 'patvec': 9, 'vector': 10,
              'coloridx': 12}
IMAGE_KINDS = (7, 8, 10)           # data entries are image record offsets
ANCHORS = {'L': 0, 'T': 0, 'R': 1, 'B': 1, 'M': 2, 'Z': 3}
# Mnemonic: (opcode, operand kinds): b byte, h u16, f float, r reference,
# o offset of a raw record.
VECTOR_OPS = {
    'end': (0, ''), 'clear': (1, ''), 'clearc': (2, 'b'), 'composite': (3, 'bh'),
    'fillz': (8, ''), 'fill': (9, 'b'), 'stroke': (10, 'b'),
    'linear': (11, 'o'), 'radial': (12, 'o'), 'conic': (13, 'o'),
    'begin': (16, ''), 'corners': (17, ''), 'move': (18, ''), 'close': (19, ''), 'line': (20, ''),
    'curve': (22, ''), 'arc': (23, 'bb'), 'rect': (24, ''), 'ellipse': (25, 'b'), 'endshape': (31, ''),
    'setm': (128, 'bf'), 'addm': (129, 'bf'), 'subm': (130, 'bf'),
    'setx': (131, 'bf'), 'addx': (132, 'bf'), 'subx': (133, 'bf'),
    'sety': (134, 'bf'), 'addy': (135, 'bf'), 'suby': (136, 'bf'),
    'set': (144, 'bf'), 'add': (145, 'bf'), 'sub': (146, 'bf'), 'mul': (147, 'bf'), 'div': (148, 'bf'),
    'setr': (149, 'br'), 'addr': (150, 'br'), 'subr': (151, 'br'), 'mulr': (152, 'br'), 'divr': (153, 'br'),
    'round': (160, 'br'), 'floor': (161, 'br'), 'ceil': (162, 'br'), 'even': (163, 'br'), 'odd': (164, 'br'),
    'sqrt': (165, 'br'), 'hypot': (168, 'brr'), 'min': (169, 'brr'), 'max': (170, 'brr'),
}
VARIABLES = {'x0': 16, 'y0': 17, 'x1': 18, 'y1': 19, 'c1x': 20, 'c1y': 21, 'c2x': 22, 'c2y': 23, 'rx': 24,
             'ry': 25, 'angle': 26, 'bevel': 32, 'round': 33, 'side1': 34, 'side2': 35, 'w': 48, 'h': 49,
             'ew': 53, 'eh': 54, 'hw': 55, 'hh': 56}
EXPR_OPS = {'end': 0x04000000, '+': 0x04000002, '-': 0x04000003, '*': 0x04000004, '/': 0x04000005}


class SkinError(Exception):
    pass


def fail(where, text):
    raise SkinError('%s: %s' % (where, text))


def number(text, where, lo=0, hi=0xFFFFFFFF):
    try:
        v = int(text, 0)
    except ValueError:
        fail(where, 'not a number: %r' % text)
    if not lo <= v <= hi:
        fail(where, '%s is outside %d..%d' % (text, lo, hi))
    return v


class Block:
    """One skin data block being assembled: named records laid out in order,
    references resolved once every record has its offset."""

    def __init__(self, name, table, where):
        self.name, self.table, self.where = name, table, where
        self.records = {}   # name -> (kind, builder)
        self.order = []
        self.parts = {}

    def add(self, kind, name, builder, where):
        key = (kind, name)
        if key in self.records:
            fail(where, 'second %s named %s' % (kind, name))
        self.records[key] = builder
        self.order.append(key)

    def offset_of(self, kind, name, where):
        if (kind, name) not in self.offsets:
            fail(where, 'no %s named %s' % (kind, name))
        return self.offsets[(kind, name)]

    def assemble(self):
        if ('values', 'main') not in self.records:
            fail(self.where, 'block %s has no main value table' % self.name)
        if not self.parts or sorted(self.parts) != list(range(len(self.parts))):
            fail(self.where, 'block %s: parts must be numbered 0..n-1' % self.name)
        n = len(self.parts)
        head = 32 + 8 * n
        # Sizes first (they do not depend on offsets), then offsets, then bytes.
        self.offsets = {}
        at = align(head)
        for key in self.order:
            self.offsets[key] = at
            at = align(at + self.records[key]['size'])
        part_at = {}
        for i in range(n):
            part_at[i] = at
            at = align(at + 16 + 8 * len(self.parts[i]['pieces']))
        total = at
        out = bytearray(total)
        out[0:8] = b'skindata'
        struct.pack_into('<IIII', out, 8, total, self.table, n, 0)
        struct.pack_into('<Q', out, 24, self.offsets[('values', 'main')])
        for i in range(n):
            struct.pack_into('<Q', out, 32 + 8 * i, part_at[i])
        for key in self.order:
            data = self.records[key]['bytes'](self)
            o = self.offsets[key]
            out[o:o + len(data)] = data
        for i in range(n):
            p = self.parts[i]
            vo = self.offset_of('values', p['values'], p['where']) if p['values'] else 0
            pieces = [self.offset_of('piece', q, p['where']) for q in p['pieces']]
            data = struct.pack('<IIQ', len(pieces), 0, vo) + b''.join(struct.pack('<Q', q) for q in pieces)
            out[part_at[i]:part_at[i] + len(data)] = data
        verify(bytes(out), self.name)
        return bytes(out)


def align(v):
    return (v + ALIGN - 1) // ALIGN * ALIGN


# ---- words ----

def value_word(tok, block, where):
    flags = 0
    parts = tok.split('/')
    for f in parts[1:]:
        if f == 'round':
            flags |= 0x80000000
        elif f == 'odd':
            flags |= 0x40000000
        else:
            fail(where, 'unknown value flag /%s' % f)
    t = parts[0]
    m = re.fullmatch(r's(\d+)(?:q(\d+))?', t)
    if m:
        q = number(m.group(2) or '0', where, 0, 255)
        return lambda b: flags | q << 16 | number(m.group(1), where, 0, 0xFFFF)
    m = re.fullmatch(r'u(\d+)', t)
    if m:
        return lambda b: flags | 1 << 24 | number(m.group(1), where, 0, 0xFFFF)
    m = re.fullmatch(r'ref(\d+)', t)
    if m:
        return lambda b: flags | 2 << 24 | number(m.group(1), where, 0, 0xFFFFFF)
    if t.startswith('@'):
        return lambda b: flags | 3 << 24 | expr_offset(b, t[1:], where)
    if t.startswith('0x'):
        return lambda b: number(t, where)
    fail(where, 'not a value word: %r' % tok)


def expr_offset(block, name, where):
    o = block.offset_of('expr', name, where)
    if o >= 1 << 24:
        fail(where, 'expression %s lies beyond the 24-bit offset range' % name)
    return o


def expr_word(tok, where):
    if tok in EXPR_OPS:
        return lambda b: EXPR_OPS[tok]
    m = re.fullmatch(r'([sum])(\d+)', tok)
    if m:
        kind = {'s': 0, 'u': 1, 'm': 2}[m.group(1)]
        return lambda b: kind << 24 | number(m.group(2), where, 0, 0xFFFF if kind == 0 else 0xFFFFFF)
    if tok.startswith('@'):
        return lambda b: 3 << 24 | expr_offset(b, tok[1:], where)
    if tok.startswith('0x'):
        return lambda b: number(tok, where)
    fail(where, 'not an expression operation: %r' % tok)


def coord_word(tok, where):
    m = re.fullmatch(r'([LTRBMZ])([+-])(u|m|@)?(\w+)', tok)
    if not m:
        fail(where, 'not a coordinate: %r' % tok)
    anchor, neg, kind, arg = ANCHORS[m.group(1)] << 28, (0x80000000 if m.group(2) == '-' else 0), m.group(3), m.group(4)
    if kind == '@':
        return lambda b: neg | anchor | 3 << 24 | expr_offset(b, arg, where)
    k = {None: 0, 'u': 1, 'm': 2}[kind]
    v = number(arg, where, 0, 0xFFFF)
    return lambda b: neg | anchor | k << 24 | v


# ---- records ----

def record_values(block, name, toks, where):
    words = [value_word(t, block, where) for t in toks]
    block.add('values', name, {'size': 8 + 4 * len(words),
                               'bytes': lambda b: struct.pack('<IB3x', len(words), 0) +
                               b''.join(struct.pack('<I', w(b)) for w in words)}, where)


def record_expr(block, name, toks, where):
    words = [expr_word(t, where) for t in toks]
    if not words or len(words) > 32:
        fail(where, 'an expression has 1 to 32 operations')
    if len(toks) < 32 and toks[-1] != 'end':
        fail(where, 'an expression shorter than 32 operations must end with "end"')
    # At least two words: the evaluator caches its result in the first two.
    size = max(8, 4 * len(words))
    block.add('expr', name, {'size': size, 'bytes': lambda b: b''.join(struct.pack('<I', w(b)) for w in words)
                             .ljust(size, b'\0')}, where)


def record_palette(block, name, text, where):
    entries = []
    for e in text.split('|'):
        f = e.split()
        if len(f) != 3:
            fail(where, 'a palette entry is: index A, index B, weight')
        entries.append((number(f[0], where, 0, 0xFFFF), number(f[1], where, 0, 0xFFFF), number(f[2], where, 0, 256)))
    if len(entries) > 32:
        fail(where, 'a palette has at most 32 entries')
    data = struct.pack('<I', len(entries)) + b''.join(struct.pack('<HHHH', a, b, w, 0) for a, b, w in entries)
    block.add('palette', name, {'size': len(data), 'bytes': lambda b: data}, where)


def record_bitmap(block, name, w, h, text, where):
    rows = [r.split() for r in text.split('/')]
    if len(rows) != h or any(len(r) != w for r in rows):
        fail(where, 'bitmap %s is not %d x %d' % (name, w, h))
    # A 32-bit 'BM' image: file header, 108-byte header with channel masks
    # (BI_BITFIELDS), pixels top-down from offset 128 so rows stay aligned.
    pix = bytearray()
    for r in rows:
        for px in r:
            if not re.fullmatch(r'[0-9A-Fa-f]{4}', px):
                fail(where, 'a pixel is four hex digits, grey then alpha: %r' % px)
            g, a = int(px[:2], 16), int(px[2:], 16)
            pix += bytes((g, g, g, a))
    off = 128
    head = struct.pack('<2sIHHI', b'BM', off + len(pix), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 108, w, -h, 1, 32, 3, len(pix), 2835, 2835, 0, 0)
    info += struct.pack('<IIII', 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + struct.pack('<I', 0x57696E20) + bytes(48)
    data = (head + info).ljust(off, b'\0') + bytes(pix)
    block.add('bitmap', name, {'size': len(data), 'bytes': lambda b: data}, where)


def record_raw(block, name, toks, where):
    words = [number(t, where) for t in toks]
    data = b''.join(struct.pack('<I', w) for w in words)
    block.add('raw', name, {'size': len(data), 'bytes': lambda b: data}, where)


def variable(tok, where):
    if tok in VARIABLES:
        return VARIABLES[tok]
    m = re.fullmatch(r'v(\d+)', tok)
    if m:
        return number(m.group(1), where, 0, 63)
    return number(tok, where, 0, 255)


def vector_operand(kind, tok, where):
    if kind == 'b':
        v = variable(tok, where)
        return lambda b: struct.pack('<B', v)
    if kind == 'h':
        v = number(tok, where, 0, 0xFFFF)
        return lambda b: struct.pack('<H', v)
    if kind == 'f':
        try:
            f = float(tok)
        except ValueError:
            fail(where, 'not a float: %r' % tok)
        return lambda b: struct.pack('<f', f)
    if kind == 'r':
        m = re.fullmatch(r'm(\d+)', tok)
        v = 0x02000000 | number(m.group(1), where, 0, 0xFFFFFF) if m else variable(tok, where)
        return lambda b: struct.pack('<I', v)
    if not tok.startswith('@'):
        fail(where, 'an offset operand is @RAW')
    return lambda b: struct.pack('<I', b.offset_of('raw', tok[1:], where))


def record_program(block, name, opts, toks, where):
    for key in opts:
        if key not in ('flags', 'width', 'height'):
            fail(where, 'unknown program setting %s' % key)
    if 'width' not in opts or 'height' not in opts:
        fail(where, 'a program has a width and a height')
    flags = number(opts.get('flags', '0'), where, 0, 255)
    width, height = value_word(opts['width'], block, where), value_word(opts['height'], block, where)
    code, i = [], 0
    while i < len(toks):
        op = toks[i]
        if op not in VECTOR_OPS:
            fail(where, 'unknown program operation %r' % op)
        opcode, kinds = VECTOR_OPS[op]
        if len(kinds) > len(toks) - i - 1:
            fail(where, '%s needs %d operands' % (op, len(kinds)))
        code.append((lambda c: lambda b: struct.pack('<B', c))(opcode))
        code += [vector_operand(k, t, where) for k, t in zip(kinds, toks[i + 1:i + 1 + len(kinds)])]
        i += 1 + len(kinds)
    if not toks or toks[-1] != 'end':
        code.append(lambda b: b'\0')

    def build(b):
        body = b''.join(c(b) for c in code)
        return struct.pack('<BBHII', 0, flags, 0, width(b), height(b)) + body

    # Sizes do not depend on offsets: measure with every offset at 0.
    class Zero:
        def offset_of(self, kind, n, w):
            return 0
    size = len(build(Zero()))
    block.add('program', name, {'size': size, 'bytes': build}, where)


def record_image(block, name, tag, data, pal, where):
    if tag not in ('BIMG', 'VIMG'):
        fail(where, 'an image record is BIMG or VIMG')

    def target(b):
        if tag == 'BIMG':
            return b.offset_of('bitmap', data, where)
        return b.offset_of('program' if ('program', data) in b.records else 'raw', data, where)

    block.add('image', name, {'size': 16, 'bytes': lambda b: struct.pack(
        '<4sIII', tag.encode(), 0, target(b), b.offset_of('palette', pal, where))}, where)


def record_piece(block, name, kind, dkind, opts, where):
    if kind not in PIECE_KINDS:
        fail(where, 'unknown piece kind %s' % kind)
    if dkind not in DATA_KINDS:
        fail(where, 'data kind %s cannot be stored in a block (ready bitmaps and masks are addresses)' % dkind)
    k, d = PIECE_KINDS[kind], DATA_KINDS[dkind]
    known = {'rect', 'quantum', 'align', 'data', 'extra', 'children', 'source'}
    for key in opts:
        if key not in known:
            fail(where, 'unknown piece setting %s' % key)
    rect = (opts.get('rect') or 'L+0,T+0,R-0,B-0').split(',')
    if len(rect) != 4:
        fail(where, 'rect has four coordinates')
    coords = [coord_word(t, where) for t in rect]
    listed = lambda key: [t for t in opts.get(key, '').split(',') if t]
    data, extra, children = listed('data'), listed('extra'), listed('children')
    if k == 0 and children:
        fail(where, 'a normal piece has no children')
    if k != 0 and extra:
        fail(where, 'only normal pieces have extra entries')
    if k == 1 and len(children) != 9:
        fail(where, 'a frame piece has exactly nine children')
    if d in (0, 1) and data:
        fail(where, '%s pieces carry no data entries' % dkind)
    if d == 9 and len(extra) != 1:
        fail(where, 'a patvec piece has one extra entry: its VIMG record')
    if len(data) > 255 or len(extra) + len(children) > 255:
        fail(where, 'too many entries')
    source = listed('source')
    if source and len(source) != 4:
        fail(where, 'source has four numbers')

    def entry(tok, image):
        if image:
            return lambda b: 0 if tok == '0' else image_offset(b, tok, where)
        v = number(tok, where)
        return lambda b: v

    entries = [entry(t, d in IMAGE_KINDS) for t in data]
    entries += [entry(t, d == 9) for t in extra]
    entries += [(lambda c: lambda b: b.offset_of('piece', c, where))(c) for c in children]
    src = [number(t, where, -(1 << 31), (1 << 31) - 1) for t in source]
    quantum = number(opts.get('quantum', '0'), where, 0, 255)
    align_bits = number(opts.get('align', '0'), where, 0, 255)
    size = 24 + 8 * (len(entries) + (2 if src else 0))

    def build(b):
        out = struct.pack('<BBBB', k, d, quantum, 0) + b''.join(struct.pack('<I', c(b)) for c in coords)
        out += struct.pack('<BBBB', len(data), len(extra) + len(children), 1 if src else 0, align_bits)
        out += b''.join(struct.pack('<Q', e(b)) for e in entries)
        if src:
            out += struct.pack('<iiii', *src)
        return out

    block.add('piece', name, {'size': size, 'bytes': build, 'children': children}, where)


def image_offset(block, tok, where):
    if not tok.startswith('@'):
        fail(where, 'an image entry is @NAME or 0')
    return block.offset_of('image', tok[1:], where)


# ---- the check of the finished bytes ----

def verify(data, name):
    """Walks a finished block and checks that every offset lies inside it,
    is 8-byte aligned where a record starts, and that records fit."""
    total = len(data)

    def need(cond, text):
        if not cond:
            raise SkinError('block %s: %s' % (name, text))

    def record(off, size, what):
        need(off != 0 and off % ALIGN == 0, '%s at offset %d is not an aligned record' % (what, off))
        need(off + size <= total, '%s at %d (+%d) runs past the block size %d' % (what, off, size, total))

    need(data[:8] == b'skindata', 'magic')
    size, _table, nparts, _flags = struct.unpack_from('<IIII', data, 8)
    need(size == total, 'stored size %d differs from %d' % (size, total))
    need(32 + 8 * nparts <= total, 'part table past the end')
    main = struct.unpack_from('<Q', data, 24)[0]
    record(main, 8, 'main value table')
    mcount = struct.unpack_from('<I', data, main)[0]
    record(main, 8 + 4 * mcount, 'main value table')

    def values(off, what):
        record(off, 8, what)
        count = struct.unpack_from('<I', data, off)[0]
        record(off, 8 + 4 * count, what)
        for i in range(count):
            word = struct.unpack_from('<I', data, off + 8 + 4 * i)[0]
            if word >> 24 & 15 == 3:
                expr(word & 0xFFFFFF, '%s value %d' % (what, i))

    seen_expr = set()

    def expr(off, what, active=()):
        record(off, 8, 'expression of ' + what)
        # The evaluator reads such a reference as 0: refuse it here.
        need(off not in active, 'expression at %d names itself (through %s)' % (off, what))
        if off in seen_expr:
            return
        seen_expr.add(off)
        for i in range(32):
            need(off + 4 * i + 4 <= total, 'expression at %d runs past the end' % off)
            word = struct.unpack_from('<I', data, off + 4 * i)[0]
            if word == 0x04000000:
                break
            if word >> 24 & 15 == 3:
                expr(word & 0xFFFFFF, 'expression at %d' % off, active + (off,))

    values(main, 'main value table')
    seen_piece = set()

    def image(off, what):
        record(off, 16, 'image record of ' + what)
        tag, _prep, a, b = struct.unpack_from('<4sIII', data, off)
        need(tag in (b'BIMG', b'VIMG'), 'image record at %d has tag %r' % (off, tag))
        record(b, 4, 'palette of image %d' % off)
        n = struct.unpack_from('<I', data, b)[0]
        record(b, 4 + 8 * n, 'palette of image %d' % off)
        if tag == b'BIMG':
            record(a, 54, 'bitmap of image %d' % off)
            need(data[a:a + 2] == b'BM', 'bitmap at %d is not BM' % a)
            fsize, pix = struct.unpack_from('<I', data, a + 2)[0], struct.unpack_from('<I', data, a + 10)[0]
            record(a, fsize, 'bitmap of image %d' % off)
            w, h = struct.unpack_from('<ii', data, a + 18)
            need(pix + abs(w) * abs(h) * 4 <= fsize, 'bitmap at %d: pixels past its size' % a)
        else:
            record(a, 4, 'program of image %d' % off)

    def piece(off, what, depth):
        need(depth <= 7, '%s: pieces nested deeper than 7' % what)
        record(off, 24, what)
        if off in seen_piece:
            return
        seen_piece.add(off)
        kind, dkind = data[off], data[off + 1]
        c, x, src = data[off + 20], data[off + 21], data[off + 22]
        record(off, 24 + 8 * (c + x + (2 if src else 0)), what)
        for i in range(4):
            word = struct.unpack_from('<I', data, off + 4 + 4 * i)[0]
            if word >> 24 & 15 == 3:
                expr(word & 0xFFFFFF, what)
        ent = [struct.unpack_from('<Q', data, off + 24 + 8 * i)[0] for i in range(c + x)]
        if dkind in IMAGE_KINDS:
            for e in ent[:c]:
                if e:
                    image(e, what)
        if dkind == 9:
            need(x == 1, '%s: patvec without its record' % what)
            image(ent[c], what)
        if kind == 1:
            need(x == 9, '%s: a frame with %d children' % (what, x))
        if kind in (1, 2, 3):
            for i, e in enumerate(ent[c:]):
                piece(e, '%s child %d' % (what, i), depth + 1)

    for i in range(nparts):
        p = struct.unpack_from('<Q', data, 32 + 8 * i)[0]
        record(p, 16, 'part %d' % i)
        m, _f, vo = struct.unpack_from('<IIQ', data, p)
        record(p, 16 + 8 * m, 'part %d' % i)
        if vo:
            values(vo, 'values of part %d' % i)
        for j in range(m):
            piece(struct.unpack_from('<Q', data, p + 16 + 8 * j)[0], 'part %d piece %d' % (i, j), 0)


# ---- the description ----

def statements(text, path):
    line_no, buf = 0, ''
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.split('#', 1)[0].rstrip()
        if not buf:
            line_no = n
        if line.endswith('\\'):
            buf += line[:-1] + ' '
            continue
        line = (buf + line).strip()
        buf = ''
        if line:
            yield '%s:%d' % (path, line_no), line


def options(toks, where):
    out = {}
    for t in toks:
        if '=' not in t:
            fail(where, 'expected key=value: %r' % t)
        k, v = t.split('=', 1)
        out[k] = v
    return out


def parse(text, path):
    blocks, tables = [], []
    block = table = None
    for where, line in statements(text, path):
        words = line.split()
        head, _, body = line.partition('=')
        toks = head.split()
        if block is None and table is None:
            if words[0] == 'skin' and len(words) == 4 and words[2] == 'table':
                block = Block(words[1], number(words[3], where, 0, 3), where)
            elif words[0] == 'colours' and len(words) >= 2:
                o = options(words[2:], where)
                table = {'name': words[1], 'count': number(o.get('count', '306'), where, 1, 65536),
                         'default': number(o.get('default', '0'), where), 'set': {}, 'where': where}
            else:
                fail(where, 'expected "skin NAME table N" or "colours NAME"')
            continue
        if toks == ['end']:
            if block:
                blocks.append(block)
            else:
                tables.append(table)
            block = table = None
            continue
        if table is not None:
            k = number(toks[0], where, 1, table['count'] - 1)
            if k in table['set']:
                fail(where, 'colour %d set twice' % k)
            table['set'][k] = number(body.strip(), where)
            continue
        kind, args = words[0], toks[1:]
        if kind == 'values':
            record_values(block, args[0], body.split(), where)
        elif kind == 'expr':
            record_expr(block, args[0], body.split(), where)
        elif kind == 'palette':
            record_palette(block, args[0], body, where)
        elif kind == 'bitmap':
            record_bitmap(block, args[0], number(args[1], where, 1, 4096), number(args[2], where, 1, 4096), body,
                          where)
        elif kind == 'raw':
            record_raw(block, args[0], body.split(), where)
        elif kind == 'program':
            # Settings carry '=' too: the code follows the first ' = '.
            head, sep, code = line.partition(' = ')
            if not sep or len(head.split()) < 2:
                fail(where, 'expected "program NAME SETTINGS = CODE"')
            record_program(block, head.split()[1], options(head.split()[2:], where), code.split(), where)
        elif kind == 'image':
            if len(words) != 5:
                fail(where, 'expected "image NAME BIMG|VIMG DATA PALETTE"')
            record_image(block, words[1], words[2], words[3], words[4], where)
        elif kind == 'piece':
            if len(words) < 4:
                fail(where, 'expected "piece NAME KIND DATAKIND ..."')
            record_piece(block, words[1], words[2], words[3], options(words[4:], where), where)
        elif kind == 'part':
            o = options(words[2:], where)
            i = number(words[1], where, 0, 0xFFFF)
            if i in block.parts:
                fail(where, 'part %d twice' % i)
            pieces = [p for p in o.get('pieces', '').split(',') if p]
            block.parts[i] = {'values': o.get('values'), 'pieces': pieces, 'where': where}
        else:
            fail(where, 'unknown statement %s' % kind)
    if block is not None or table is not None:
        fail(path, 'missing "end"')
    return blocks, tables


def cpp_bytes(data):
    return ',\n'.join('    ' + ', '.join('0x%02x' % b for b in data[i:i + 16]) for i in range(0, len(data), 16))


def generate(text, path):
    blocks, tables = parse(text, path)
    src, hdr = [], []
    for b in blocks:
        data = b.assemble()
        hdr.append('extern const u8 %s[%d];' % (b.name, len(data)))
        src.append('alignas(8) extern const u8 %s[%d] = {\n%s};' % (b.name, len(data), cpp_bytes(data)))
    for t in tables:
        words = [t['count']] + [t['set'].get(k, t['default']) for k in range(1, t['count'])]
        hdr.append('extern const u32 %s[%d];' % (t['name'], len(words)))
        body = ',\n'.join('    ' + ', '.join('0x%08x' % w for w in words[i:i + 8]) for i in range(0, len(words), 8))
        src.append('extern const u32 %s[%d] = {\n%s};' % (t['name'], len(words), body))
    return src, hdr


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    path, out_cpp, out_h = argv[1:]
    try:
        src, hdr = generate(open(path, encoding='utf-8').read(), path)
    except SkinError as e:
        sys.stderr.write('skingen: %s\n' % e)
        return 1
    header = out_h.replace('\\', '/').rsplit('/', 1)[-1]
    note = '// Generated by skingen.py from %s; edit the description, not this file.\n' % path.rsplit('/', 1)[-1]
    with open(out_h, 'w') as f:
        f.write(note + '#pragma once\n\n#include "foundation/base.h"\n\n' + '\n'.join(hdr) + '\n')
    with open(out_cpp, 'w') as f:
        f.write(note + '#include "%s"\n\n' % header + '\n\n'.join(src) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
