#!/usr/bin/env bash
# Draws the window icons and the images the interface serves from the drawings in web/art.
# The results are checked in, so a build needs none of these tools; run this again after
# changing a drawing:
#   apt-get install librsvg2-bin icoutils icnsutils graphicsmagick
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$here/web/art"
public="$here/web/public"
icons="$here/web/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$public" "$icons"

# A square drawing at one size, as PNG.
square() { rsvg-convert -w "$2" -h "$2" "$art/$1.svg" -o "$3"; }

for size in 16 24 32 48 64 128 256 512 1024; do square velto-mark "$size" "$work/mark-$size.png"; done

# The window's icons, and the other platforms' bundles of the same mark.
cp "$work/mark-32.png" "$icons/32x32.png"
cp "$work/mark-128.png" "$icons/128x128.png"
cp "$work/mark-256.png" "$icons/128x128@2x.png"
icotool --create --output="$icons/icon.ico" "$work"/mark-{16,24,32,48,64}.png --raw="$work/mark-256.png"
png2icns "$icons/icon.icns" "$work"/mark-{16,32,48,128,256,512,1024}.png >/dev/null

# The images served beside the pages.
icotool --create --output="$public/favicon.ico" "$work"/mark-{16,32,48}.png
for size in 16 32 128 1024; do square quarnex-coin "$size" "$public/quarnex-coin-$size.png"; done
# GIF keeps one colour of transparency at most: these drawings are opaque.
( cd "$art" && rsvg-convert velto-logo.svg -o "$work/logo.png" && rsvg-convert velto-shell.svg -o "$work/shell.png" )
gm convert "$work/logo.png" "$public/velto-ide-logo.gif"
cp "$public/velto-ide-logo.gif" "$public/velto-ide-demo.gif"
gm convert "$work/shell.png" "$public/velto-ide-shell.gif"
