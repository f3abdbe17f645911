#!/usr/bin/env bash
# Renders the application icon from icons/pdxdesk.svg into the PNG sizes of the hicolor theme
# (icons/NxN/pdxdesk.png). The PNGs are kept in the repository, so a build needs no renderer;
# run this again after changing the SVG (needs rsvg-convert, Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --output "${size}x${size}/pdxdesk.png" pdxdesk.svg
done
