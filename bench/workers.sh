#!/usr/bin/env bash
# What the walk's worker count costs, and what a change to the walk costs against a baseline.
#
#   bench/workers.sh [--rounds N] [--baseline REV] [ROOT]
#
# Memory: peak resident memory of ombrel-scan with 1, 64 and 256 workers on the wide tree
# (100,000 immediate subfolders), where anything kept per worker and per row shows at once.
# Speed: ombrel-scan against the same program built from REV (default: the commit before the
# walk kept its row sums in one place) on the large tree (1,000,000 files), default workers and
# one worker. Runs are interleaved round by round; medians of wall time, CPU time and peak
# memory. Trees live under ROOT (default /tmp/ombrel-bench, shared with bench/run.sh).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench
rounds=7
baseline=79e0769
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --baseline) baseline=$2; shift ;;
        --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done

build=$repo/build-release
base_src=$(mktemp -d)
trap 'git -C "$repo" worktree remove --force "$base_src" 2>/dev/null; rm -rf "$base_src"' EXIT
echo "== building current and $baseline (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target ombrel-scan make-tree timed-run > /dev/null
git -C "$repo" worktree add --detach -f "$base_src" "$baseline" > /dev/null 2>&1
cmake -S "$base_src" -B "$base_src/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$base_src/build" -j2 --target ombrel-scan > /dev/null
current=$build/ombrel-scan
base=$base_src/build/ombrel-scan
timed=$build/bench/timed-run

mkdir -p "$root"
for kind in wide large; do
    id=$("$build/bench/make-tree" --id $kind)
    if [ ! -f "$root/$kind.stamp" ] || [ "$(head -n 1 "$root/$kind.stamp")" != "$id" ]; then
        echo "== generating $kind"
        rm -rf "${root:?}/$kind"
        "$build/bench/make-tree" $kind "$root/$kind" > "$root/$kind.stamp.new"
        mv "$root/$kind.stamp.new" "$root/$kind.stamp"
    fi
done

results=$(mktemp)
# name|tree|command
runs=(
    "current, 1 worker|wide|$current --jobs 1 -- $root/wide"
    "current, 64 workers|wide|$current --jobs 64 -- $root/wide"
    "current, 256 workers|wide|$current --jobs 256 -- $root/wide"
    "baseline, 1 worker|wide|$base --jobs 1 -- $root/wide"
    "baseline, 64 workers|wide|$base --jobs 64 -- $root/wide"
    "baseline, 256 workers|wide|$base --jobs 256 -- $root/wide"
    "current, default|large|$current -- $root/large"
    "baseline, default|large|$base -- $root/large"
    "current, 1 worker|large|$current --jobs 1 -- $root/large"
    "baseline, 1 worker|large|$base --jobs 1 -- $root/large"
)
for entry in "${runs[@]}"; do  # warm the cache, and check both builds agree
    IFS='|' read -r _ _ cmd <<< "$entry"
    $cmd > /dev/null
done
cmp <("$current" -- "$root/large" | sort) <("$base" -- "$root/large" | sort) ||
    { echo "current and baseline disagree on the large tree" >&2; exit 1; }
for ((r = 1; r <= rounds; r++)); do
    echo "== round $r of $rounds"
    for entry in "${runs[@]}"; do
        IFS='|' read -r name tree cmd <<< "$entry"
        read -r -a argv <<< "$cmd"
        echo "$tree|$name|$("$timed" -- "${argv[@]}")" >> "$results"
    done
done

echo
echo "| tree | run | wall s | CPU s | peak MiB |"
echo "|---|---|---|---|---|"
for entry in "${runs[@]}"; do
    IFS='|' read -r name tree _ <<< "$entry"
    rows=$(grep -F "$tree|$name|" "$results" | cut -d'|' -f3)
    wall=$(cut -d' ' -f1 <<< "$rows" | median)
    cpu=$(cut -d' ' -f2 <<< "$rows" | median)
    rss=$(cut -d' ' -f3 <<< "$rows" | median)
    awk -v t="$tree" -v n="$name" -v w="$wall" -v c="$cpu" -v m="$rss" \
        'BEGIN { printf "| %s | %s | %.3f | %.3f | %.1f |\n", t, n, w, c, m / 1024 }'
done
rm -f "$results"
