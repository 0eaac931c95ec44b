#!/bin/sh
# Image files made by independent writers (ImageMagick, cjpeg) for the image
# file tests, each with the pixels an independent reader gives for it:
# "convert f pam:" (8 bits a sample), tgatoppm for TGA, djpeg for JPEG.
#   imgfile_make.sh OUTPUT_DIR
set -e
out=${1:?usage: imgfile_make.sh OUTPUT_DIR}
IM=/usr/bin/convert
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# A display profile that libpng takes for a published sRGB profile.
python3 "$here/icc_known_srgb.py" known_srgb.icc

# Gradient, flat areas and shapes; a copy with opaque, clear and half-clear
# columns.
$IM -size 67x45 gradient:'#ff2000-#0030ff' -depth 8 -fill white -draw 'rectangle 5,5 15,15' \
    -fill '#808000' -draw 'circle 40,22 50,30' -fill black -draw 'rectangle 55,30 66,44' src.png
$IM src.png -alpha set -channel A -fx 'i<20?1:(i<40?0:0.5)' +channel -depth 8 srca.png
$IM src.png -alpha set -channel A -fx 'i<30?1:0' +channel -depth 8 srcb.png

# BMP: the Windows 2 form (12-byte header), BMP3 (40 bytes) and BMP V5.
$IM src.png -colors 16 -compress none BMP2:bmp2_pal4.bmp
$IM src.png -colors 2 -compress none BMP3:bmp3_pal1.bmp
$IM src.png -colors 16 -compress none BMP3:bmp3_pal4.bmp
$IM src.png -colors 200 -compress none BMP3:bmp3_pal8.bmp
$IM src.png -colorspace gray -type Palette -compress none BMP3:bmp3_grey.bmp
$IM src.png -type TrueColor -compress none BMP3:bmp3_rgb24.bmp
$IM src.png -colors 2 -compress none BMP:bmp5_pal1.bmp
$IM src.png -colors 16 -compress none BMP:bmp5_pal4.bmp
$IM src.png -colors 200 -compress none BMP:bmp5_pal8.bmp
$IM src.png -type TrueColor -define bmp:subtype=RGB555 BMP:bmp5_rgb555.bmp
$IM src.png -type TrueColor -define bmp:subtype=RGB565 BMP:bmp5_rgb565.bmp
$IM srcb.png -type TrueColorAlpha BMP:bmp5_rgba32.bmp

# TGA types 2 and 3.
$IM src.png -type TrueColor -compress none TGA:tga2_rgb24.tga
$IM srcb.png -type TrueColorAlpha -compress none TGA:tga2_rgba32.tga
$IM src.png -colorspace gray -type Grayscale -compress none TGA:tga3_grey.tga

# PNG.
$IM srca.png -depth 16 PNG64:png_rgba16.png
$IM srcb.png PNG8:png_pal_trns.png
$IM src.png -colors 200 PNG8:png_pal.png
for d in 1 2 4; do
    $IM src.png -colorspace gray -define png:color-type=0 -define png:bit-depth=$d -depth $d png_grey$d.png
done
$IM src.png -depth 8 PNG24:png_plain.png
$IM src.png -depth 8 -interlace PNG PNG24:png_adam7.png
$IM src.png -depth 8 -density 300 -units PixelsPerInch PNG24:png_300.png

for f in *.bmp *.png; do
    case $f in src*) continue ;; esac
    $IM "$f" -depth 8 pam:"${f%.*}.pam"
done
# ImageMagick 6 takes the first stored row of a TGA for the top one whatever
# the descriptor says; netpbm's reader keeps to the descriptor (bit 5 clear:
# the first stored row is the bottom one).
for f in *.tga; do
    tgatoppm -alphaout="${f%.*}.alpha.pgm" "$f" > "${f%.*}.pnm"
done

# JPEG by cjpeg, the pixels by djpeg.
$IM src.png -depth 8 ppm:src.ppm
cjpeg -quality 90 -outfile jpeg_base.jpg src.ppm
cjpeg -quality 85 -sample 1x1 -outfile jpeg_444.jpg src.ppm
cjpeg -quality 80 -sample 1x1 -progressive -outfile jpeg_prog.jpg src.ppm
cjpeg -quality 90 -grayscale -outfile jpeg_grey.jpg src.ppm
cjpeg -quality 90 -sample 1x1 -restart 2 -outfile jpeg_restart.jpg src.ppm
for f in jpeg_*.jpg; do
    djpeg -dct int -pnm -outfile "${f%.jpg}.pnm" "$f"
done

# Files the readers refuse, written by ImageMagick and by PIL: CMYK JPEG
# (Adobe APP14 marker), run-length encoded TGA (types 10 and 11); and a large
# flat PNG whose first bytes cannot hold its rows.
$IM src.png -colorspace CMYK -quality 90 refuse_cmyk_im.jpg
$IM src.png -type TrueColor -compress RLE TGA:refuse_rle_im.tga
$IM -size 2000x2000 xc:'#3366cc' -depth 8 PNG24:png_flat_big.png
/usr/bin/python3 - <<'PY'
from PIL import Image
src = Image.open("src.png").convert("RGB")
src.convert("CMYK").save("refuse_cmyk_pil.jpg", quality=90)
src.save("refuse_rle_pil.tga", rle=True)
src.convert("L").save("refuse_rle_grey_pil.tga", rle=True)
# 4:2:0 with hard colour edges: cells of 5 pixels in two colours of
# middle lightness, so no channel clips.
cells = Image.new("RGB", (61, 43))
cells.putdata([(0xC0, 0x40, 0x40) if (x // 5 + y // 5) % 2 else (0x40, 0x40, 0xC0)
               for y in range(43) for x in range(61)])
cells.save("jpeg_420_cells_pil.jpg", quality=95, subsampling=2)
PY
