#!/usr/bin/env bash
# Draws the Windows installer's artwork into a folder (scripts/package runs it):
#   corvalline.ico  the product's icon (resources/corvalline.svg) at Windows' sizes
#   header.bmp      150 x 57, the header of the inner pages
#   welcome.bmp     164 x 314, the side of the welcome and finish pages
# in the colours of the plug-in's window (source/editor/Palette.h). NSIS takes
# uncompressed 24-bit BMP3 files. Needs ImageMagick, rsvg-convert and the DejaVu fonts.
set -euo pipefail
here=$(dirname "$0")
out=${1:?usage: $0 OUTPUT-FOLDER}
svg="$here/../../resources/corvalline.svg"
convert=/usr/bin/convert-im6.q16
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
regular=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
paper='#f5f2e9'
ink='#233c3b'
muted='#6e7770'
line='#cdcfc5'
accent='#c36a41'

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

icon_png() { rsvg-convert -w "$1" -h "$1" "$svg" -o "$work/icon-$1.png"; }

icon_sizes=(16 24 32 48 64 256)
for size in "${icon_sizes[@]}" 40 112; do
    icon_png "$size"
done
"$convert" $(printf "$work/icon-%s.png " "${icon_sizes[@]}") "$out/corvalline.ico"

# bmp NAME IMAGEMAGICK-ARGUMENTS...
bmp() {
    local name=$1
    shift
    "$convert" "$@" -background "$paper" -alpha remove -type TrueColor "BMP3:$out/$name"
}

# The header: the icon on paper, beside the product's name.
bmp header.bmp -size 150x57 "xc:$paper" \
    "$work/icon-40.png" -geometry +104+8 -composite \
    -fill "$ink" -font "$bold" -pointsize 14 -annotate +8+30 'Corvalline' \
    -fill "$muted" -font "$regular" -pointsize 9 -annotate +8+44 'Tarnwick'

# A compressor's static curve (threshold -24 dB, 4:1, a 12 dB soft knee) over
# -60..0 dB, in pixels of a square with its lower left corner at (left, bottom),
# as single lines: ImageMagick 6 closes a thick polyline.
transfer_curve() {
    local left=$1 bottom=$2 size=$3
    awk -v left="$left" -v bottom="$bottom" -v size="$size" 'BEGIN {
        t = -24; r = 4; k = 12
        for (x = -60; x <= 0; x += 1) {
            if (x < t - k / 2) y = x
            else if (x > t + k / 2) y = t + (x - t) / r
            else y = x + (1 / r - 1) * (x - t + k / 2) ^ 2 / (2 * k)
            px = left + (x + 60) * size / 60; py = bottom - (y + 60) * size / 60
            if (x > -60) printf "line %.1f,%.1f %.1f,%.1f ", lastx, lasty, px, py
            lastx = px; lasty = py
        }
    }'
}

# The side picture: the icon on ink, the name, and the compressor's curve
# against the unity line, as on a level graph.
bmp welcome.bmp -size 164x314 "xc:$ink" \
    "$work/icon-112.png" -geometry +26+22 -composite \
    -fill "$paper" -font "$bold" -pointsize 19 -gravity north -annotate +0+146 'Corvalline' \
    -fill "$line" -font "$regular" -pointsize 10 -annotate +0+172 'by Tarnwick' \
    -gravity northwest -fill none \
    -stroke "$muted" -strokewidth 1 -draw 'line 37,296 127,296' -draw 'line 37,296 37,206' \
    -draw 'stroke-dasharray 3 3 line 37,296 127,206' \
    -stroke "$accent" -strokewidth 3 -draw "stroke-linecap round $(transfer_curve 37 296 90)"
