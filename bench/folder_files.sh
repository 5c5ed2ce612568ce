#!/usr/bin/env bash
# Listing one folder of 100,000 files as the window's "Files" row does, against `ls -lU` of it,
# in turn round by round (hyperfine), the folder warm in the cache.
#   bench/folder_files.sh FOLDER_FILES_PROGRAM [ROOT]      (default ROOT /tmp/ombrel-bench)
set -euo pipefail
export LC_ALL=C
prog=$(realpath "$1")
root=${2:-/tmp/ombrel-bench}
dir=$root/files-100k
if [ ! -f "$dir/.done" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && seq -f 'f%06g' 0 99999 | xargs truncate -s 1234)
    touch "$dir/.done"
fi
hyperfine -N -w 2 -r 15 "$prog $dir" "ls -lU $dir"
