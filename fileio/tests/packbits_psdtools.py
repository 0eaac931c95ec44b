#!/usr/bin/python3
"""Decodes the packets of fileio_test_packbits with the RLE codec of
psd-tools (its Python and its compiled decoder) and compares the bytes."""
import struct
import sys

from psd_tools.compression import rle, _rle


def main(path):
    data = open(path, "rb").read()
    pos = cases = 0
    while pos < len(data):
        raw_len, packed_len = struct.unpack_from("<II", data, pos)
        pos += 8
        raw = data[pos:pos + raw_len]
        pos += raw_len
        packed = data[pos:pos + packed_len]
        pos += packed_len
        for name, decode in (("rle", rle.decode), ("_rle", _rle.decode)):
            got = bytes(decode(packed, raw_len))
            if got != raw:
                print("case %d: %s decodes %d bytes that differ" % (cases, name, raw_len))
                return 1
        cases += 1
    if cases == 0:
        print("no cases in", path)
        return 1
    print("%d cases decode to the same bytes" % cases)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
