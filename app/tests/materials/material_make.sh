#!/bin/sh
# Bitmaps made by ImageMagick for the material store tests.
#   material_make.sh OUTPUT_DIR
set -e
out=${1:?usage: material_make.sh OUTPUT_DIR}
IM=/usr/bin/convert
rm -rf "$out"
mkdir -p "$out/orders"
cd "$out"
# Grey textures (8 bits, grey palette) of two sizes.
$IM -size 32x48 gradient:white-black -colorspace gray -depth 8 -type Palette -compress none BMP3:grain.bmp
$IM -size 20x20 plasma:fractal -seed 7 -colorspace gray -depth 8 -type Palette -compress none BMP3:canvas.bmp
# A bristle: white with two black hair points.
$IM -size 63x63 xc:white -fill black -draw 'point 31,31' -draw 'point 5,60' -type TrueColor -compress none BMP3:hair.bmp
# A grey brush shape image: dark in the middle, light at the edges (8 bits).
$IM -size 24x24 radial-gradient:black-white -colorspace gray -depth 8 -type Palette -compress none BMP3:shape.bmp
