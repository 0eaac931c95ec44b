#!/usr/bin/env python3
"""The skin generator's refusals: faulty descriptions and damaged blocks
must stop the build with a message naming the fault."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skingen  # noqa: E402

GOOD = """
skin t table 3
  values main = s4 @e
  expr e = s1 s2 + end
  palette p = 1 2 0
  bitmap b 1 1 = FFFF
  image i BIMG b p
  piece a normal color data=0x10
  piece c normal imagesrc data=@i
  part 0 pieces=a,c
end
"""


def refused(text, needle):
    try:
        skingen.generate(text, 'case')
    except skingen.SkinError as e:
        if needle not in str(e):
            return 'refused for another reason: %s (wanted %r)' % (e, needle)
        return None
    return 'accepted, wanted a refusal mentioning %r' % needle


def block_refused(data, needle):
    try:
        skingen.verify(bytes(data), 'case')
    except skingen.SkinError as e:
        return None if needle in str(e) else 'refused for another reason: %s (wanted %r)' % (e, needle)
    return 'damaged block accepted, wanted %r' % needle


def main():
    faults = []
    src, hdr = skingen.generate(GOOD, 'good')
    if len(src) != 1 or 'extern const u8 t[' not in hdr[0]:
        faults.append('the good description did not give one block')

    cases = [
        (GOOD.replace('  values main = s4 @e\n', ''), 'no main value table'),
        (GOOD.replace('part 0', 'part 1'), 'numbered 0..n-1'),
        (GOOD.replace('@e', '@nothere'), 'no expr named nothere'),
        (GOOD.replace('s1 s2 + end', 's1 s2 +'), 'must end with "end"'),
        (GOOD.replace('s1 s2 + end', 's1 @e + end'), 'names itself'),
        (GOOD.replace('s1 s2 + end', 's1 @f + end\n  expr f = @e s1 + end'), 'names itself'),
        (GOOD.replace('data=@i', 'data=@j'), 'no image named j'),
        (GOOD.replace('piece a normal color', 'piece a frame none children=a'), 'exactly nine children'),
        (GOOD.replace('piece a normal color data=0x10', 'piece a normal parent data=1'), 'carry no data'),
        (GOOD.replace('piece a normal color', 'piece a normal image'), 'cannot be stored'),
        (GOOD.replace('1 2 0', '1 2 300'), 'outside 0..256'),
        (GOOD.replace('= FFFF', '= FFFF FFFF'), 'is not 1 x 1'),
        (GOOD.replace('s4 @e', 's70000'), 'outside 0..65535'),
        (GOOD.replace('color data', 'color rect=L+0,T+0 data'), 'four coordinates'),
        (GOOD.replace('pieces=a,c', 'pieces=a,zz'), 'no piece named zz'),
        (GOOD + 'colours c count=306\n  306 = 0x1\nend\n', 'outside 1..305'),
        (GOOD.replace('\nend\n', '\n'), 'missing "end"'),
        (GOOD.replace('  part 0', '  program v width=s4 height=s4 = wobble\n  part 0'), 'unknown program operation'),
        (GOOD.replace('  part 0', '  program v width=s4 height=s4 = clear hypot 1 x0\n  part 0'), 'needs 3 operands'),
        (GOOD.replace('  part 0', '  program v width=s4 = clear\n  part 0'), 'a width and a height'),
        (GOOD.replace('  part 0', '  program v width=s4 height=s4 = linear @nothing\n  part 0'), 'no raw named'),
        (GOOD.replace('  part 0', '  program v width=s4 height=s4 = set v64 1\n  part 0'), 'outside 0..63'),
        (GOOD.replace('  part 0', '  program v width=s4 height=s4 = set x0 one\n  part 0'), 'not a float'),
    ]
    for text, needle in cases:
        why = refused(text, needle)
        if why:
            faults.append(why)

    # A program: header (flags, width and height words), then the code with
    # its operands little-endian and an end added.
    prog = GOOD.replace('  part 0', '  raw stops = 1 0xFF\n'
                        '  program v flags=3 width=s20 height=ref0 = setm x0 1.5 setr side1 m3 hypot h x0 v7 '
                        'linear @stops composite 1 256\n  image vi VIMG v p\n  part 0')
    blk = skingen.parse(prog, 'prog')[0][0]
    data = blk.assemble()
    at = blk.offsets[('program', 'v')]
    stops = blk.offsets[('raw', 'stops')]
    want = (struct.pack('<BBHII', 0, 3, 0, 20, 2 << 24) + struct.pack('<BBf', 128, 16, 1.5) +
            struct.pack('<BBI', 149, 34, 0x02000003) + struct.pack('<BBII', 168, 49, 16, 7) +
            struct.pack('<BI', 11, stops) + struct.pack('<BBH', 3, 1, 256) + b'\0')
    if data[at:at + len(want)] != want:
        faults.append('program bytes %s, wanted %s' % (data[at:at + len(want)].hex(), want.hex()))

    # Damaged copies of a good block: the walk of the finished bytes catches
    # offsets out of the block or off alignment.
    good = skingen.parse(GOOD, 'good')[0][0].assemble()
    size = len(good)
    main_at = struct.unpack_from('<Q', good, 24)[0]
    part_at = struct.unpack_from('<Q', good, 32)[0]
    piece_at = struct.unpack_from('<Q', good, part_at + 16)[0]
    image_piece = struct.unpack_from('<Q', good, part_at + 24)[0]
    damage = [
        (24, struct.pack('<Q', size + 8), 'main value table'),
        (32, struct.pack('<Q', part_at + 4), 'not an aligned record'),
        (part_at + 16, struct.pack('<Q', size - 8), 'runs past the block size'),
        (main_at, struct.pack('<I', 10000), 'runs past the block size'),
        (8, struct.pack('<I', size + 1), 'stored size'),
        (image_piece + 24, struct.pack('<Q', size - 8), 'runs past the block size'),
        (image_piece + 24, struct.pack('<Q', main_at + 4), 'not an aligned record'),
        (piece_at + 20, bytes([200]), 'runs past the block size'),
    ]
    for at, patch, needle in damage:
        data = bytearray(good)
        data[at:at + len(patch)] = patch
        why = block_refused(data, needle)
        if why:
            faults.append('damage at %d: %s' % (at, why))

    for f in faults:
        print('FAIL', f)
    print('%d cases, %d faults' % (len(cases) + len(damage) + 1, len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
