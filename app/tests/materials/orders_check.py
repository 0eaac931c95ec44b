#!/usr/bin/python3
# The Orders sections the program wrote through the private-profile API,
# read by configparser and compared with what the test expected:
# expected.txt holds lines "file<TAB>key<TAB>value".
import configparser
import os
import sys

folder = os.path.join(sys.argv[1], "orders")
expected = {}
with open(os.path.join(folder, "expected.txt"), encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\r\n")
        if line:
            name, key, value = line.split("\t")
            expected.setdefault(name, {})[key] = value
if not expected:
    sys.exit("no expectations were written")
bad = 0
for name, keys in expected.items():
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    with open(os.path.join(folder, name), encoding="utf-16" if open(os.path.join(folder, name), "rb").read(2) == b"\xff\xfe" else "utf-8") as f:
        ini.read_file(f)
    got = dict(ini["Orders"]) if ini.has_section("Orders") else {}
    if got != keys:
        print(f"{name}: expected {keys}, read {got}")
        bad += 1
print(f"{len(expected)} files checked, {bad} differ")
sys.exit(1 if bad else 0)
