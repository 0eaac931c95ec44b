#!/bin/sh
# PSD files made by independent writers for the layered-document tests, with
# what independent readers report of them: ImageMagick writes layered files
# ("convert a.png b.png out.psd") and psd-tools files without layers; for
# each, psd-tools lists the layers (name, bounds, pixels as PAM, top first)
# and "convert f.psd[0]" gives the merged image.
#   psd_make.sh OUTPUT_DIR
set -e
out=${1:?usage: psd_make.sh OUTPUT_DIR}
IM=/usr/bin/convert
PY=/usr/bin/python3
rm -rf "$out"
mkdir -p "$out"
cd "$out"

$IM -size 48x36 gradient:'#ff2000-#0030ff' -depth 8 -fill white -draw 'rectangle 5,5 15,15' a.png
$IM -size 48x36 xc:none -fill '#20c040' -draw 'circle 30,18 40,26' -fill '#8000ff80' -draw 'rectangle 2,20 20,34' \
    -depth 8 b.png
$IM -size 48x36 xc:none -fill '#ffcc00c0' -draw 'rectangle 10,3 44,12' -depth 8 c.png
$IM a.png b.png c.png -type TrueColorAlpha im_layers.psd
$IM a.png -colorspace gray a_grey.png
$IM b.png -colorspace gray b_grey.png
$IM a_grey.png b_grey.png -colorspace gray -type GrayscaleAlpha im_grey.psd

$PY - <<'PYEOF'
from PIL import Image
from psd_tools import PSDImage

def pam(img, path):
    img = img.convert("RGBA")
    w, h = img.size
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
        f.write(img.tobytes())

src = Image.open("a.png").convert("RGB")
PSDImage.frompil(src).save("pt_rgb.psd")
pam(src, "pt_rgb.pam")
rgba = Image.open("b.png").convert("RGBA")
PSDImage.frompil(rgba).save("pt_rgba.psd")
pam(rgba, "pt_rgba.pam")
grey = Image.open("a.png").convert("L")
PSDImage.frompil(grey).save("pt_grey.psd")
pam(grey, "pt_grey.pam")

for base in ("im_layers", "im_grey"):
    psd = PSDImage.open(base + ".psd")
    lines = []
    for i, layer in enumerate(reversed(list(psd))):
        name = "%s_%d.pam" % (base, i)
        pam(layer.topil(), name)
        lines.append("%s %d %d %d %d %s" % (layer.name, layer.left, layer.top, layer.right, layer.bottom, name))
    with open(base + ".txt", "w") as f:
        f.write("\n".join(lines) + "\n")

# ImageMagick deflates the layer channels; the same layers with each row
# deflated as differences (compression 3), by psd-tools' own encoder.
from shutil import copyfile
from psd_tools.constants import Compression
from psd_tools.psd import PSD
with open("im_layers.psd", "rb") as f:
    raw = PSD.read(f)
info = raw.layer_and_mask_information.layer_info
for record, channels in zip(info.layer_records, info.channel_image_data):
    for entry, channel in zip(record.channel_info, channels):
        pixels = channel.get_data(record.width, record.height, 8, raw.header.version)
        channel.compression = Compression.ZIP_WITH_PREDICTION
        channel.set_data(pixels, record.width, record.height, 8, raw.header.version)
        entry.length = len(channel.data) + 2
with open("im_layers_pred.psd", "wb") as f:
    raw.write(f)
copyfile("im_layers.txt", "im_layers_pred.txt")
PYEOF

for f in im_layers im_grey pt_rgb; do
    $IM "$f.psd[0]" -depth 8 -define pam:tupletype=RGB_ALPHA -alpha on pam:"${f}_merged.pam"
done
