#!/usr/bin/env bash
# Draws the program icon from the logo mark (a beam fanning out from a point source onto the
# CCD line, on the blue of the header band) and writes it as PNG in the hicolor sizes:
#   hicolor/<n>x<n>/apps/pdux-ka.png
# Needs ImageMagick. The PNGs are kept in the tree, so building and installing do not.
set -euo pipefail
cd "$(dirname "$0")"

BLUE='#0080ff'
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# Drawn once at 512 px; the smaller sizes are scaled down from it.
convert -size 512x512 xc:none \
    -fill "$BLUE" -draw 'roundrectangle 16,16 495,495 72,72' \
    -fill '#a8d4ff' -draw 'polygon 104,256 392,104 392,408' \
    -stroke white -strokewidth 14 \
    -draw 'line 104,256 392,104' -draw 'line 104,256 392,408' \
    -draw 'line 104,256 392,180' -draw 'line 104,256 392,332' \
    -stroke none -fill '#003c80' -draw 'rectangle 244,196 284,316' \
    -fill white -draw 'circle 100,256 100,288' \
    -draw 'rectangle 408,88 440,424' \
    -fill "$BLUE" -draw 'rectangle 408,224 440,292' \
    "$master"

for n in 16 32 48 64 128 256; do
    mkdir -p "hicolor/${n}x${n}/apps"
    # No time stamps in the files, so a rerun changes nothing that did not change.
    convert "$master" -filter Lanczos -resize "${n}x${n}" -strip \
        -depth 8 -define png:exclude-chunks=date,time "PNG32:hicolor/${n}x${n}/apps/pdux-ka.png"
done
