#!/usr/bin/env python3
"""Writes an RGB display profile that libpng takes for one of the published
sRGB profiles it knows by length, rendering intent, Adler-32 and CRC-32
(the 3024-byte relative-colorimetric one that carries no MD5 signature).

Images from cameras and the web carry such profiles; libpng then marks the
image as sRGB and reacts while writing. Only the checksums are matched: the
header and tag table are valid, the rest is filler.

    icc_known_srgb.py OUTPUT
"""
import random
import struct
import sys
import zlib

LENGTH, INTENT, ADLER, CRC = 3024, 1, 0xA054D762, 0x5D5129CE
MOD = 65521


def header_and_tags():
    p = bytearray(LENGTH)
    struct.pack_into(">I", p, 0, LENGTH)
    struct.pack_into(">I", p, 8, 0x02100000)  # version 2.1
    p[12:16] = b"mntr"
    p[16:20] = b"RGB "
    p[20:24] = b"XYZ "
    struct.pack_into(">6H", p, 24, 2004, 7, 21, 18, 57, 42)
    p[36:40] = b"acsp"
    struct.pack_into(">I", p, 64, INTENT)
    struct.pack_into(">3i", p, 68, 0xF6D6, 0x10000, 0xD32D)  # D50
    # One tag: the white point, 20 bytes at 144.
    struct.pack_into(">I", p, 128, 1)
    p[132:136] = b"wtpt"
    struct.pack_into(">II", p, 136, 144, 20)
    p[144:148] = b"XYZ "
    struct.pack_into(">3i", p, 152, 0xF6D6, 0x10000, 0xD32D)
    return p


def crc_linear(delta):
    """The part of CRC-32 that depends on the XOR of two equal-length texts."""
    return zlib.crc32(bytes(delta)) ^ zlib.crc32(bytes(len(delta)))


def crc_neutral_delta(at, width):
    """A non-zero XOR pattern over bytes [at, at + width) that leaves CRC-32 alone."""
    basis = []  # (syndrome, pattern) rows of a GF(2) elimination
    for bit in range(width * 8):
        d = bytearray(LENGTH)
        d[at + bit // 8] = 1 << (bit % 8)
        s, pat = crc_linear(d), 1 << bit
        for bs, bp in basis:
            if s ^ bs < s:
                s, pat = s ^ bs, pat ^ bp
        if s == 0:
            out = bytearray(LENGTH)
            for b in range(width * 8):
                if pat >> b & 1:
                    out[at + b // 8] ^= 1 << (b % 8)
            return out
        basis.append((s, pat))
        basis.sort(reverse=True)
    raise RuntimeError("no neutral pattern")


def adler_parts(p):
    a = (1 + sum(p)) % MOD
    b = (len(p) + sum(v * (len(p) - i) for i, v in enumerate(p))) % MOD
    return a, b


def fix_crc(p, at):
    """Sets the 4 bytes at 'at' so that CRC-32 of p becomes CRC."""
    p[at:at + 4] = b"\0\0\0\0"
    want = zlib.crc32(bytes(p)) ^ CRC
    cols = []
    for bit in range(32):
        d = bytearray(LENGTH)
        d[at + bit // 8] = 1 << (bit % 8)
        cols.append(crc_linear(d))
    # Solve sum of chosen columns == want over GF(2).
    rows = [(cols[i], 1 << i) for i in range(32)]
    basis = []
    for s, m in rows:
        for bs, bm in basis:
            if s ^ bs < s:
                s, m = s ^ bs, m ^ bm
        if s:
            basis.append((s, m))
            basis.sort(reverse=True)
    s, m = want, 0
    for bs, bm in basis:
        if s ^ bs < s:
            s, m = s ^ bs, m ^ bm
    assert s == 0
    for bit in range(32):
        if m >> bit & 1:
            p[at + bit // 8] ^= 1 << (bit % 8)


def forge(seed):
    """The profile, or None when this filler leaves Adler-32 out of reach."""
    rng = random.Random(seed)
    p = header_and_tags()
    for i in range(164, LENGTH):
        p[i] = rng.randrange(256)
    # Bring the byte sum near its value with plain filler changes, so that
    # after the CRC-32 fix only a small change of it is left to the patterns.
    fix_crc(p, 200)
    diff = ((ADLER & 0xFFFF) - adler_parts(p)[0]) % MOD
    if diff > MOD // 2:
        diff -= MOD
    for i in range(1000, LENGTH):
        step = min(255 - p[i], diff) if diff > 0 else max(-p[i], diff)
        p[i] += step
        diff -= step
    fix_crc(p, 200)
    # Disjoint CRC-neutral patterns; a subset of them brings Adler-32 to its
    # value without moving CRC-32 (meet in the middle over two halves).
    deltas = [crc_neutral_delta(300 + 8 * k, 6) for k in range(36)]
    a0, b0 = adler_parts(p)
    effects = []
    for d in deltas:
        q = bytearray(x ^ y for x, y in zip(p, d))
        a1, b1 = adler_parts(q)
        effects.append(((a1 - a0) % MOD, (b1 - b0) % MOD))
    need = (((ADLER & 0xFFFF) - a0) % MOD, ((ADLER >> 16) - b0) % MOD)

    def sums(part, offset):
        table = {(0, 0): 0}
        for j, (ea, eb) in enumerate(part):
            table.update({((a + ea) % MOD, (b + eb) % MOD): m | 1 << (j + offset) for (a, b), m in list(table.items())})
        return table

    left, right = sums(effects[:18], 0), sums(effects[18:], 18)
    for (a, b), m in left.items():
        other = ((need[0] - a) % MOD, (need[1] - b) % MOD)
        if other in right:
            mask = m | right[other]
            break
    else:
        return None
    for k, d in enumerate(deltas):
        if mask >> k & 1:
            p = bytearray(x ^ y for x, y in zip(p, d))
    assert zlib.adler32(bytes(p)) == ADLER and zlib.crc32(bytes(p)) == CRC, "checksums"
    return p


def main():
    # The changes of the small patterns reach only part of the sums' range:
    # other fillers are tried until one is in reach.
    for seed in range(3024, 3034):
        p = forge(seed)
        if p:
            with open(sys.argv[1], "wb") as f:
                f.write(p)
            return
    raise RuntimeError("no filler gave the checksums")


if __name__ == "__main__":
    main()
