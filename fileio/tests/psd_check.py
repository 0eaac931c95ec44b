#!/usr/bin/python3
"""Reads our PSD and PSB files with psd-tools and compares what it finds with
the list the interchange test wrote next to each file: layer nesting, names
(from "luni"), blend keys, opacity, clipping, visibility, bounds, masks,
resources 1005, 1024 and 1026, and the merged image against our composite."""
import sys

from PIL import Image
from psd_tools import PSDImage
from psd_tools.api.pil_io import _remove_white_background
from psd_tools.constants import Resource, Tag


def read_pam(path):
    data = open(path, "rb").read()
    head, _, pixels = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    return Image.frombytes("RGBA", (w, h), pixels[: w * h * 4])


def check(path):
    failures = []
    expect = [line.split(" ") for line in open(path + ".txt").read().splitlines()]
    psd = PSDImage.open(path)
    found = {}
    for layer in psd.descendants():
        depth, parent = 0, layer.parent
        while parent is not None and parent is not psd:
            depth, parent = depth + 1, parent.parent
        found[layer.name.replace(" ", "_")] = (layer, depth)
    layers = [e for e in expect if e[0] == "layer"]
    if len(found) != len(layers):
        failures.append("%d layers, want %d" % (len(found), len(layers)))
    for e in layers:
        depth, parent, kind, key, opacity, clipping, visible = int(e[1]), e[2], e[3], e[4].replace("_", " "), int(e[5]), int(e[6]), int(e[7])
        bounds = tuple(int(v) for v in e[8:12])
        mask = e[12:17]
        name = e[17]
        if name not in found:
            failures.append("no layer %r" % name)
            continue
        layer, got_depth = found[name]
        got_parent = layer.parent.name.replace(" ", "_") if layer.parent is not psd else "-"
        record = layer._record
        checks = [
            ("depth", got_depth, depth),
            ("parent", got_parent, parent),
            ("kind", "group" if layer.is_group() else "pixel", kind),
            ("opacity", layer.opacity, opacity),
            ("clipping", int(layer.clipping_layer), clipping),
            ("visible", int(layer.visible), visible),
        ]
        if kind == "group":
            checks.append(("key", layer.blend_mode.value.decode("latin-1"), key))
        else:
            checks.append(("key", record.blend_mode.value.decode("latin-1"), key))
            if bounds[2] > bounds[0]:
                checks.append(("bounds", (layer.left, layer.top, layer.right, layer.bottom), bounds))
        if mask[0] != "-":
            m = layer.mask
            checks.append(("mask", (m.left, m.top, m.right, m.bottom, m.background_color) if m else None,
                           (int(mask[0]), int(mask[1]), int(mask[2]), int(mask[3]), int(mask[4]))))
        for what, got, want in checks:
            if got != want:
                failures.append("%s %s: %r, want %r" % (name, what, got, want))
    # Resources: 1024 names the current layer's record, 1026 gives the
    # layers of one link group one number and the others none, 1005 the
    # pixels per inch twice.
    ir = psd.image_resources
    records = psd._record.layer_and_mask_information.layer_info.layer_records
    def record_name(r):
        name = r.tagged_blocks.get_data(Tag.UNICODE_LAYER_NAME) if r.tagged_blocks else None
        return (name if name is not None else r.name).replace(" ", "_")
    current = [e[1] for e in expect if e[0] == "current"][0]
    index = ir.get_data(Resource.LAYER_STATE_INFO)
    if index is None or index >= len(records) or record_name(records[index]) != current:
        failures.append("1024: %r does not name %s" % (index, current))
    numbers = list(ir.get_data(Resource.LAYER_GROUP_INFO) or [])
    if len(numbers) != len(records):
        failures.append("1026: %d entries for %d records" % (len(numbers), len(records)))
    else:
        by_name = {record_name(r): n for r, n in zip(records, numbers)}
        ids = {e[1]: int(e[2]) for e in expect if e[0] == "group"}
        for name, gid in ids.items():
            got = by_name.get(name)
            if (gid == 0) != (got == 0):
                failures.append("1026: %s has %r for link group %d" % (name, got, gid))
        for a in ids:
            for b in ids:
                if ids[a] and ids[b] and (ids[a] == ids[b]) != (by_name.get(a) == by_name.get(b)):
                    failures.append("1026: %s and %s: %r and %r" % (a, b, by_name.get(a), by_name.get(b)))
    ppi = int([e[1] for e in expect if e[0] == "ppi"][0])
    res = ir.get_data(Resource.RESOLUTION_INFO)
    if res.horizontal != ppi or res.vertical != ppi:
        failures.append("1005: %r, %r, want %d" % (res.horizontal, res.vertical, ppi))
    ours = read_pam(path + ".pam")
    merged = psd.topil()
    if merged.mode in ("L", "LA"):
        # Grey documents: the grey is the composite's first byte (blue).
        want = [ours.split()[2]] + ([ours.split()[3]] if merged.mode == "LA" else [])
        same = all(a.tobytes() == b.tobytes() for a, b in zip(merged.split(), want))
    else:
        merged = merged.convert("RGBA")
        if psd.channels == 3:
            ours = Image.merge("RGBA", ours.split()[:3] + (Image.new("L", ours.size, 255),))
        else:
            # The merged colour of a transparent document is matted with
            # white (as our composite is); psd-tools removes the matte.
            ours = _remove_white_background(ours)
        same = merged.tobytes() == ours.tobytes()
    if not same:
        failures.append("merged image differs from our composite")
    return failures


def main(folder):
    bad = 0
    for name in ("ours.psd", "ours_alpha.psd", "ours_grey.psb", "ours.psb", "deep.psd", "deep.psb"):
        failures = check(folder + "/" + name)
        for f in failures:
            print("%s: %s" % (name, f))
        bad += len(failures)
        print("%s: %s" % (name, "ok" if not failures else "%d failures" % len(failures)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
