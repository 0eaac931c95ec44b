#!/bin/sh
# Material bitmaps made by ImageMagick for the material interchange test,
# with the grey values ImageMagick reads from the texture.
#   material_make.sh OUTPUT_DIR
set -e
out=${1:?usage: material_make.sh OUTPUT_DIR}
IM=/usr/bin/convert
rm -rf "$out"
mkdir -p "$out"
cd "$out"
# A grey texture (8 bits, grey palette) and its grey values, one byte a pixel.
$IM -size 30x256 gradient:white-black -rotate 90 -colorspace gray -depth 8 -type Palette -compress none BMP3:tex_grey.bmp
$IM tex_grey.bmp -depth 8 gray:tex_grey.raw
# A texture with a colour palette: its indices are the texture.
$IM -size 67x45 gradient:'#ff2000-#0030ff' -colors 200 -compress none BMP3:tex_pal.bmp
# A bristle: white with three black hair points.
$IM -size 63x63 xc:white -fill black -draw 'point 31,31' -draw 'point 5,60' -draw 'point 62,0' \
    -type TrueColor -compress none BMP3:hair.bmp
# Shapes: 8-bit grey (a ramp), and 32 bits with alpha (half-clear red square
# on clear).
$IM -size 40x256 gradient:white-black -rotate 90 -colorspace gray -depth 8 -type Palette -compress none BMP3:shape8.bmp
$IM -size 50x40 xc:none -fill '#ff000080' -draw 'rectangle 5,5 30,30' -type TrueColorAlpha BMP:shape32.bmp
