#!/usr/bin/python3
"""Reads the material files our writers left in FOLDER with ImageMagick: the
grey export must read as an 8-bit grey image with the pixels the test left
beside it, the bristle file as a 63 x 63 8-bit RGB image whose black pixels
are exactly the hair points the test wrote.
    material_check.py FOLDER"""
import subprocess
import sys

IM = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"


def identify(path, fmt):
    return subprocess.run([IDENTIFY, "-format", fmt, path], check=True, capture_output=True, text=True).stdout


def main(folder):
    failures = []
    grey = folder + "/ours_grey.bmp"
    # A palette bitmap reads in an RGB colour space; its type tells it is grey.
    depth, kind = identify(grey, "%z %[type]").split()
    if depth != "8" or kind not in ("Grayscale", "Bilevel"):
        failures.append(f"grey export reads as {depth}-bit {kind}")
    pixels = subprocess.run([IM, grey, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    with open(folder + "/ours_grey.raw", "rb") as f:
        expected = f.read()
    if pixels != expected:
        failures.append(f"grey export pixels differ ({len(pixels)} bytes read, {len(expected)} expected)")
    hair = folder + "/ours_bristle.bmp"
    w, h, depth, space = identify(hair, "%w %h %z %[colorspace]").split()
    header = open(hair, "rb").read(30)
    bits = header[28] | header[29] << 8
    if (w, h, depth, space, bits) != ("63", "63", "8", "sRGB", 24):
        failures.append(f"bristle reads as {w}x{h} {depth}-bit {space}, {bits} bits a pixel")
    rgb = subprocess.run([IM, hair, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    black = sorted((i // 3 % 63, i // 3 // 63) for i in range(0, len(rgb), 3) if rgb[i:i + 3] == b"\0\0\0")
    with open(folder + "/ours_bristle.txt") as f:
        points = sorted(tuple(int(v) for v in line.split()) for line in f if line.strip())
    if black != points:
        failures.append(f"bristle black pixels {black} != points {points}")
    for f in failures:
        print("FAIL:", f)
    print("material files read by ImageMagick:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
