#!/usr/bin/env bash
# Deep chains under few descriptors: ombrel-scan against du -sb, each run under the same limit
# on open files.
#
#   bench/deep.sh [--depth N] [--rounds N] [--timeout S] [--scan PROGRAM] [ROOT]
#
# Two chains of N levels (default 20,000) under ROOT (default /tmp/ombrel-bench-deep): a plain
# one, and one with a sibling folder at every level, so that every level has a folder left to
# open while the walk is below it. Each is walked with ulimit -n 1024 and 8, with one worker and
# the default count. Runs are interleaved round by round; medians of wall time and CPU time,
# and the ratio to the wall time of du -sb under ulimit -n 1024 (under 8 it stops with "Too
# many open files"). A run past the timeout (default 600 s) is cut and shown as "> S"; one that
# fails, as its exit status. --scan times another build of ombrel-scan (an older one, for a
# before-and-after).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench-deep
depth=20000 rounds=3 limit_s=600 scan=""
while [ $# -gt 0 ]; do
    case $1 in
        --depth) depth=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        --timeout) limit_s=$2; shift ;;
        --scan) scan=$2; shift ;;
        --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done

build=$repo/build-release
echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target ombrel-scan make-chain timed-run > /dev/null
[ -n "$scan" ] || scan=$build/ombrel-scan
timed=$build/bench/timed-run

mkdir -p "$root"
for kind in plain siblings; do
    if [ "$(cat "$root/$kind.stamp" 2>/dev/null)" != "$depth" ]; then
        echo "== making the $kind chain of $depth levels"
        rm -rf "${root:?}/$kind"
        "$build/bench/make-chain" "$root/$kind" "$depth" $([ $kind = siblings ] && echo --siblings) > /dev/null
        echo "$depth" > "$root/$kind.stamp"
    fi
done
# Both must find every level's file: the warm-up checks it.
for kind in plain siblings; do
    du -sb "$root/$kind" > /dev/null
    got=$("$scan" -- "$root/$kind" | sed -n 2p | cut -f1)
    [ "$got" = "$depth" ] || { echo "ombrel-scan counts $got bytes in $root/$kind, not $depth" >&2; exit 1; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
# Runs one command under a descriptor limit; prints "WALL CPU", "exit N", or "> S" past the
# timeout (which ends the command itself, not only timed-run).
run() {
    local limit=$1; shift
    local out
    out=$(ulimit -n "$limit" && timeout "$limit_s" "$timed" -- timeout "$limit_s" "$@" 2>/dev/null) || true
    set -- $out
    if [ $# -lt 4 ] || [ "$4" = 124 ]; then echo "> $limit_s"
    elif [ "$4" != 0 ]; then echo "exit $4"
    else echo "$1 $2"; fi
}
runs=()
for kind in plain siblings; do
    for limit in 1024 8; do
        runs+=("$kind|$limit|du -sb|du -sb $root/$kind")
        runs+=("$kind|$limit|ombrel-scan --jobs 1|$scan --jobs 1 -- $root/$kind")
        runs+=("$kind|$limit|ombrel-scan|$scan -- $root/$kind")
    done
done
for ((r = 1; r <= rounds; r++)); do
    echo "== round $r of $rounds"
    for entry in "${runs[@]}"; do
        IFS='|' read -r kind limit name cmd <<< "$entry"
        read -r -a argv <<< "$cmd"
        echo "$kind|$limit|$name|$(run "$limit" "${argv[@]}")" >> "$results"
    done
done

echo
echo "| chain of $depth | ulimit -n | run | wall s | CPU s | wall / du |"
echo "|---|---|---|---|---|---|"
for entry in "${runs[@]}"; do
    IFS='|' read -r kind limit name _ <<< "$entry"
    rows=$(grep -F "$kind|$limit|$name|" "$results" | cut -d'|' -f4)
    if grep -q '>' <<< "$rows"; then
        echo "| $kind | $limit | $name | > $limit_s | | |"
        continue
    fi
    if grep -q 'exit' <<< "$rows"; then
        echo "| $kind | $limit | $name | fails ($(head -n 1 <<< "$rows")) | | |"
        continue
    fi
    wall=$(cut -d' ' -f1 <<< "$rows" | median)
    cpu=$(cut -d' ' -f2 <<< "$rows" | median)
    du_wall=$(grep -F "$kind|1024|du -sb|" "$results" | cut -d'|' -f4 | cut -d' ' -f1 | median)
    awk -v k="$kind" -v l="$limit" -v n="$name" -v w="$wall" -v c="$cpu" -v d="$du_wall" \
        'BEGIN { printf "| %s | %s | %s | %.2f | %.2f | %.1f |\n", k, l, n, w, c, w / d }'
done
