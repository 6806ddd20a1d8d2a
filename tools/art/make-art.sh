#!/usr/bin/env bash
# Draws the launcher's artwork into resources/images/. Run by hand when the art changes; the
# images are committed. Needs ImageMagick and the DejaVu fonts.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/resources/images"
mkdir -p "$out"
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# Program icon: a dark tower on a green hill, 256 x 256 with alpha.
convert -size 256x256 xc:none \
  -fill '#3a7d44' -draw 'roundrectangle 8,8 248,248 40,40' \
  -fill '#2d2d2d' -draw 'rectangle 96,70 160,200' \
  -fill '#2d2d2d' -draw 'rectangle 88,52 104,78 rectangle 120,52 136,78 rectangle 152,52 168,78' \
  -fill '#C53649' -draw 'rectangle 118,150 138,200' \
  -fill '#f2e9d8' -draw 'rectangle 120,96 136,116' \
  PNG32:"$out/icon.png"

# Logo: the product's name, 600 x 75 with alpha.
convert -size 600x75 xc:none -font "$bold" -pointsize 62 -fill white \
  -gravity center -annotate +0+0 'Tarnholm' PNG32:"$out/tarnholm.png"

# Close image: a white cross, 25 x 25 with alpha.
convert -size 25x25 xc:none -stroke white -strokewidth 3 \
  -draw 'line 4,4 20,20' -draw 'line 20,4 4,20' PNG32:"$out/close.png"

# Community-chat image: a generic speech-bubble badge, 300 x 82 with alpha.
convert -size 300x82 xc:none \
  -fill '#4a5bd4' -draw 'roundrectangle 0,0 299,81 18,18' \
  -fill white -draw 'roundrectangle 18,16 78,56 10,10' \
  -fill white -draw 'polygon 30,54 30,70 46,55' \
  -fill '#4a5bd4' -draw 'circle 34,36 38,36 circle 48,36 52,36 circle 62,36 66,36' \
  -font "$bold" -pointsize 30 -fill white -annotate +96+52 'Community' \
  PNG32:"$out/discord.png"

# Background: a dusk gradient with hills, 1280 x 768 JPEG.
convert -size 1280x768 gradient:'#1b2738-#3b5068' \
  -fill '#22323f' -draw 'ellipse 300,800 700,260 0,360' \
  -fill '#1a2630' -draw 'ellipse 1000,820 640,300 0,360' \
  -quality 88 "$out/background.jpg"
