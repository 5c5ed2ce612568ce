#!/usr/bin/env bash
# Renders docs/screenshot.png: the window after real scans of made-up folders, under Xvfb at
# 96 dpi, drawn at twice the size as on a high-density screen (software centres want at least
# 624 by 351 pixels). It runs in a private mount and process namespace whose "/" is a small
# made-up system (home with sparse files, var, srv and the like; the machine's /usr and /etc
# bound read-only for the programs), so the picture shows no folder of the machine it is made
# on.
# With "map" it renders docs/screenshot-map.png instead: the same folder as a map (F6), over a
# home with more folders in it.
# Usage: scripts/screenshot.sh [BUILD_DIR] [map|largest|menu] (default build-window, built with tests). As
# root, or where unprivileged user namespaces are allowed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-window}" && pwd)
mode=${2:-}
shot=screenshot${mode:+-$mode}.png
tool=$build/tests/window/ombrel_screenshot
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build)" >&2; exit 1; }

if [ -z "${OMBREL_SHOT_ROOT:-}" ]; then
    new=$(mktemp -d /tmp/ombrel-root.XXXX)
    trap 'rmdir "$new"' EXIT
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    OMBREL_SHOT_ROOT=$new unshare --mount --pid --fork --propagation private "${as_root[@]}" \
        "$0" "$build" $mode
    echo "wrote $root/docs/$shot"
    exit
fi

# From here on, inside the namespace: the made-up "/" and its mounts vanish with it.
new=$OMBREL_SHOT_ROOT
mount -t tmpfs -o mode=755 tmpfs "$new"
mkdir -p "$new"/{boot,dev,etc,home,media,mnt,opt,proc,root,run,srv,sys,tmp,usr,var}
chmod 1777 "$new/tmp"
mkdir -p "$new"/var/{cache/fontconfig,lib/xkb,log,tmp}
for dir in usr etc; do mount --bind -o ro "/$dir" "$new/$dir"; done
mount --rbind /dev "$new/dev"
mount -t proc proc "$new/proc"
# bin, lib and the like: links into /usr as on this machine, or its folders bound read-only.
for dir in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$dir" ]; then
        ln -s "$(readlink "/$dir")" "$new/$dir"
    elif [ -d "/$dir" ]; then
        mkdir "$new/$dir" && mount --bind -o ro "/$dir" "$new/$dir"
    fi
done
mkdir -p "$new/tmp/shot"
cp "$tool" "$new/tmp/shot/"

home=$new/home/alex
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
mkdir -p "$new/home/sam/Documents" "$new/srv/www" "$new/opt/tools"
if [ "$mode" = map ] || [ "$mode" = largest ]; then
    # Years of photos, albums, a source tree and its build: folders at several depths.
    for year in 2019 2020 2021 2022 2023; do
        for month in 01 03 05 07 09 11; do
            for n in 1 2 3; do
                make_file "写真/$year/$month/IMG_$n.jpg" $(((year - 2015) * 10#$month * n * 7))M
            done
        done
    done
    for artist in Aoi Bruno Chiara Dmitri Emeka Farah; do
        for album in 1 2 3; do
            make_file "音楽/$artist/album $album/disc.flac" $((${#artist} * album * 61))M
        done
    done
    for part in core ui net store cli docs; do
        for n in 1 2 3 4; do
            make_file "Projects/ombrel/src/$part/mod$n.o" $((${#part} * n * 23))M
            make_file "Projects/ombrel/build/$part/lib$n.a" $((${#part} * n * 41))M
        done
    done
    for show in one two three four; do
        make_file "Videos/$show/episode 1.mkv" $((${#show} * 900))M
        make_file "Videos/$show/episode 2.mkv" $((${#show} * 700))M
    done
fi

# The menu as a user sees it: run as root, the window offers no "Open".
user=()
if [ "$mode" = menu ]; then user=(--userspec=65534:65534); chmod 777 "$new/tmp/shot"; fi
chroot "${user[@]}" "$new" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/shot LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 2048x1536x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
    /tmp/shot/ombrel_screenshot "/home/alex/写真" "/tmp/shot/$shot" $mode
cp "$new/tmp/shot/$shot" "$root/docs/$shot"
