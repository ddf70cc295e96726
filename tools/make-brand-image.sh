#!/usr/bin/env bash
# Draws the Tarnwick brand mark (2172 x 724, transparent background) into
# resources/brand.png. Needs ImageMagick and the DejaVu fonts.
set -euo pipefail
out="${1:-$(dirname "$0")/../resources/brand.png}"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
ink='#233c3b'
accent='#c36a41'

/usr/bin/convert-im6.q16 -size 2172x724 xc:none \
    -fill "$accent" -draw "roundrectangle 96,110 560,574 60,60" \
    -fill none -stroke '#f5f2e9' -strokewidth 34 -draw "circle 328,342 328,200" \
    -draw "line 200,342 456,342" \
    -stroke none -fill "$ink" -font "$font" -pointsize 250 -annotate +620+430 'TARNWICK' \
    -define png:color-type=6 "PNG32:$out"
