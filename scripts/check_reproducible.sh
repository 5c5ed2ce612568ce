#!/usr/bin/env bash
# Checks that two package builds of one commit, made in two folders, gave the same bytes; for
# a package that differs, lists what differs in it.
#   scripts/check_reproducible.sh BUILD_DIR BUILD_DIR_2      (each made by scripts/package.sh)
set -uo pipefail
export LC_ALL=C.UTF-8
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
    echo "usage: $0 BUILD_DIR BUILD_DIR_2" >&2
    exit 2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
count=0
for a in "$1"/ombrel*.deb; do
    b=$2/$(basename "$a")
    count=$((count + 1))
    if cmp -s "$a" "$b"; then echo "ok   $(basename "$a") the same in both"; continue; fi
    echo "FAIL $(basename "$a") differs"
    fails=$((fails + 1))
    diff <(ar tv "$a") <(ar tv "$b") | sed 's/^/  ar: /'
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") | sed 's/^/  data: /'
    rm -rf "$tmp/a" "$tmp/b"
    dpkg-deb -R "$a" "$tmp/a" && dpkg-deb -R "$b" "$tmp/b"
    diff -rq "$tmp/a" "$tmp/b" | sed "s|$tmp/||g; s/^/  /"
done
[ "$count" -eq 2 ] || { echo "FAIL expected two packages in $1, found $count"; exit 1; }
[ "$fails" -eq 0 ]
