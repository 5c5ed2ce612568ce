#!/usr/bin/env bash
# Renders docs/screenshot.png: the window after a real scan of a made-up folder, under Xvfb at
# 96 dpi. Usage: scripts/screenshot.sh [BUILD_DIR] (default build-window, built with tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-window}
tool=$build/tests/window/ombrel_screenshot
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d /tmp/ombrel-shot.XXXX)
trap 'rm -rf "$work"' EXIT
home=$work/alex
# Sparse files: only their lengths count, so gigabytes cost nothing.
make_file() { mkdir -p "$(dirname "$home/$1")"; truncate -s "$2" "$home/$1"; }
make_file "Videos/holiday.mkv" 7800M
make_file "写真/2024/IMG_0001.jpg" 2300M
make_file "Projects/ombrel/build/app" 950M
make_file "音楽/album/track01.flac" 610M
make_file "Documents/report.pdf" 120M
make_file ".cache/thumbs.db" 45M
make_file "R&D notes/plan.txt" 9M
mkdir -p "$home/Empty"
make_file "notes.txt" 300M

xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb "$tool" "$home" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
