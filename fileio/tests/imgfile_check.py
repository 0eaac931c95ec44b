#!/usr/bin/python3
"""Reads our exported image files with independent readers: the pixels
ImageMagick (netpbm for TGA) reads must equal the exported composite the test left beside each file,
pngcheck -v must pass every PNG (and show the 300 ppi one's pHYs), and djpeg
must read our JPEG files without a warning.
    imgfile_check.py FOLDER"""
import glob
import os
import subprocess
import sys

IM = "/usr/bin/convert"


def parse_pam(data):
    """(width, height, rows of (r, g, b, a)) of a PAM or binary PNM."""
    head = {}
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
        for line in data[:end].decode().splitlines()[1:-1]:
            key, _, value = line.partition(" ")
            head[key] = value
        width, height, depth = int(head["WIDTH"]), int(head["HEIGHT"]), int(head["DEPTH"])
        body = data[end:]
    elif data[:2] in (b"P5", b"P6"):
        fields, at = [], 2
        while len(fields) < 3:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(int(data[start:at]))
        width, height, head["MAXVAL"] = fields[0], fields[1], str(fields[2])
        depth = 1 if data[:2] == b"P5" else 3
        body = data[at + 1:]
    else:
        raise ValueError("not a PAM or PNM file")
    if head.get("MAXVAL") != "255":
        raise ValueError("not 8-bit")
    pixels = []
    for i in range(width * height):
        s = body[i * depth:(i + 1) * depth]
        if depth <= 2:
            px = (s[0], s[0], s[0], s[1] if depth == 2 else 255)
        else:
            px = (s[0], s[1], s[2], s[3] if depth == 4 else 255)
        pixels.append(px)
    return width, height, pixels


def differences(got, want, alpha):
    gw, gh, gp = got
    ww, wh, wp = want
    if (gw, gh) != (ww, wh):
        return ["size %dx%d, want %dx%d" % (gw, gh, ww, wh)]
    bad = []
    for i, (g, w) in enumerate(zip(gp, wp)):
        if alpha and g[3] != w[3]:
            bad.append((i % gw, i // gw, g, w))
        elif (not alpha or w[3]) and g[:3] != w[:3]:
            bad.append((i % gw, i // gw, g, w))
    return bad


def main():
    folder = sys.argv[1]
    failures = 0
    ours = sorted(glob.glob(os.path.join(folder, "ours_*.*")))
    checked = 0
    for path in ours:
        base, ext = os.path.splitext(path)
        if ext not in (".bmp", ".tga", ".png"):
            continue
        checked += 1
        with open(base + ".expect.pam", "rb") as f:
            want = parse_pam(f.read())
        # Without alpha in the file the composite's alpha is not compared.
        alpha = any(p[3] != 255 for p in want[2])
        if ext == ".tga":
            # ImageMagick 6 reads the first stored row of any TGA as the top
            # one; netpbm keeps to the descriptor.
            read = subprocess.run(["tgatoppm", "-alphaout=" + base + ".alpha.pgm", path], capture_output=True)
        else:
            read = subprocess.run([IM, path, "-depth", "8", "pam:-"], capture_output=True)
        if read.returncode != 0:
            print("FAIL %s: %s" % (path, read.stderr.decode()))
            failures += 1
            continue
        got = parse_pam(read.stdout)
        if ext == ".tga":
            with open(base + ".alpha.pgm", "rb") as f:
                a = parse_pam(f.read())[2]
            got = (got[0], got[1], [p[:3] + (q[0],) for p, q in zip(got[2], a)])
        bad = differences(got, want, alpha)
        if bad:
            print("FAIL %s: %d pixels differ from the composite, first %s" % (path, len(bad), bad[:3]))
            failures += 1
        if ext == ".png":
            check = subprocess.run(["pngcheck", "-v", path], capture_output=True, text=True)
            if check.returncode != 0 or "No errors detected" not in check.stdout:
                print("FAIL %s: pngcheck:\n%s" % (path, check.stdout))
                failures += 1
            if path.endswith("ours_png_300.png") and "11811x11811 pixels/meter" not in check.stdout:
                print("FAIL %s: pHYs is not 11811 per metre:\n%s" % (path, check.stdout))
                failures += 1
    jpegs = [p for p in ours if p.endswith(".jpg")]
    for path in jpegs:
        read = subprocess.run(["djpeg", "-outfile", os.devnull, path], capture_output=True, text=True)
        if read.returncode != 0 or read.stderr:
            print("FAIL %s: djpeg: %s" % (path, read.stderr))
            failures += 1
    if checked < 22 or not jpegs:
        print("FAIL: the interchange test left %d image files and %d JPEG files" % (checked, len(jpegs)))
        failures += 1
    print("%d files checked, %d failures" % (checked + len(jpegs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
