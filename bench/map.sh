#!/usr/bin/env bash
# What the map costs against walking the tree it shows:
#
#   bench/map.sh [--rounds N] [ROOT]
#
# map-bench on the large tree (1,000,000 files, 83,000 folders) at 1600x1000 and 3200x2000, and
# on the wide one (100,000 immediate subfolders, so 100,000 tiles of the rows' own) at
# 1600x1000: a warm walk keeping nothing; the layout from the kept tree; the cushion painter
# and the floor (the same tiles filled flat); the SVG page; the scan --map runs with its page
# against the plain scan; the hit test; tile counts and their memory. All variants of a tree
# run in one process, in alternating rounds. Then ombrel-scan itself, DIR against --map FILE
# DIR, one process each, in turn round by round (the page streamed to a file as users get it).
# The report goes to bench/out/map.md. Trees live under ROOT (default /tmp/ombrel-bench,
# shared with bench/run.sh).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done

build=$repo/build-release
echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target map-bench make-tree ombrel-scan timed-run > /dev/null
mkdir -p "$root" "$repo/bench/out"
mk=$build/bench/make-tree
for kind in large wide; do make_kind $kind "$root/$kind" "$root/$kind.stamp"; done

out=$repo/bench/out/map.md
{
    echo "## The map ($(date -u +%F), $(nproc) processors)"
    for run in "large 1600x1000" "large 3200x2000" "wide 1600x1000"; do
        set -- $run
        echo
        echo "### $1 at $2"
        echo
        "$build/bench/map-bench" "$root/$1" --rounds "$rounds" --size "$2"
    done
    echo
    echo "### ombrel-scan against ombrel-scan --map, $rounds rounds"
    echo
    page=$(mktemp --suffix=.svg)
    results=$(mktemp)
    scan=$build/ombrel-scan
    runs=()
    for kind in large wide; do
        runs+=("$kind|ombrel-scan DIR|$scan -- $root/$kind" "$kind|ombrel-scan --map FILE DIR|$scan --map $page -- $root/$kind")
    done
    for entry in "${runs[@]}"; do  # warm the cache
        IFS='|' read -r _ _ cmd <<< "$entry"
        read -r -a argv <<< "$cmd"
        "${argv[@]}" > /dev/null
    done
    echo "load before:$(uptime | sed 's/.*load average://')"
    interleave runs "$rounds" "$build/bench/timed-run" "$results" > /dev/null
    echo "load after:$(uptime | sed 's/.*load average://')"
    echo
    ratio_table runs "$results"
    rm -f "$page" "$results"
} | tee "$out"
