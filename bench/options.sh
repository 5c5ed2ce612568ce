#!/usr/bin/env bash
# What ombrel-scan's command-line rules cost.
#
#   bench/options.sh [--rounds N] [--baseline REV] [--top] [ROOT]
#
# Large tree (1,000,000 files): the default scan, against which the same program built from
# REV (default: the commit before the options came), --disk-usage, -x, --exclude, --top 10 and
# --top 10000 are set. With --top, only the default scan and --top: 10 and 10,000 with the
# default workers and with one, and REV's --top 10000 (give a REV that has it). Dotted tree (a home folder whose dot folders hold most of its files):
# --all against du -sb and gdu -n -a, which enter dot folders too. Runs are interleaved round by
# round; per tree, the median wall time, CPU time and peak memory of each run, and each run's
# ratio to the first run of its tree, taken round by round (median, least and most), of wall
# time and of CPU time (user + system), which a loaded machine disturbs less.
# Trees live under ROOT (default /tmp/ombrel-bench, shared with bench/run.sh).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench
rounds=5
baseline=8429d12
top_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --baseline) baseline=$2; shift ;;
        --top) top_only=1 ;;
        --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done
for tool in du gdu; do
    command -v $tool > /dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 2; }
done

base_src=$(mktemp -d)
trap 'rm -rf "$base_src"' EXIT
build_with_baseline "$repo" "$baseline" "$base_src"

mkdir -p "$root"
make_kind large "$root/large" "$root/large.stamp"
if [ $top_only = 1 ]; then
    runs=(
        "large|current, default|$current -- $root/large"
        "large|current, --top 10|$current --top 10 -- $root/large"
        "large|current, --top 10000|$current --top 10000 -- $root/large"
        "large|baseline, --top 10000|$base --top 10000 -- $root/large"
        "large|current, --jobs 1|$current --jobs 1 -- $root/large"
        "large|current, --jobs 1 --top 10000|$current --jobs 1 --top 10000 -- $root/large"
    )
    "$current" -- "$root/large" > /dev/null  # warm the cache
    cmp <("$current" --top 10000 -- "$root/large") <("$base" --top 10000 -- "$root/large") ||
        { echo "current and baseline disagree on --top 10000" >&2; exit 1; }
else
    # A home folder: a cache and a repository's history in dot folders below the row, a little
    # visible work beside them.
    dotted=$root/dotted/home
    make_kind medium "$dotted/alice/.cache" "$root/dotted.cache.stamp"
    make_kind small "$dotted/alice/src/.git" "$root/dotted.git.stamp"
    make_kind small "$dotted/bob/.local" "$root/dotted.local.stamp"
    make_kind small "$dotted/bob/work" "$root/dotted.work.stamp"

    # tree|name|command; the first run of a tree is what the others are set against.
    runs=(
        "large|current, default|$current -- $root/large"
        "large|baseline, default|$base -- $root/large"
        "large|current, --disk-usage|$current --disk-usage -- $root/large"
        "large|current, -x|$current -x -- $root/large"
        "large|current, --exclude *.tmp|$current --exclude *.tmp -- $root/large"
        "large|current, --top 10|$current --top 10 -- $root/large"
        "large|current, --top 10000|$current --top 10000 -- $root/large"
        "dotted|ombrel-scan --all|$current --all -- $dotted"
        "dotted|du -sb|du -sb $dotted"
        "dotted|gdu -n -a|gdu -n -p -a --no-prefix $dotted"
    )
    for entry in "${runs[@]}"; do  # warm the cache
        IFS='|' read -r _ _ cmd <<< "$entry"
        read -r -a argv <<< "$cmd"  # split, never globbed
        "${argv[@]}" > /dev/null
    done
    cmp <("$current" -- "$root/large" | sort) <("$base" -- "$root/large" | sort) ||
        { echo "current and baseline disagree on the large tree" >&2; exit 1; }
    all_total=$("$current" --all -- "$dotted" | tail -n +2 | cut -f1 | awk '{ s += $1 } END { printf "%.0f\n", s }')
    du_total=$(du -sb "$dotted" | cut -f1)
    echo "== dotted: ombrel-scan --all $all_total bytes of files; du -sb $du_total with folders and links"
fi

results=$(mktemp)
trap 'rm -rf "$base_src" "$results"' EXIT
echo "== load before:$(uptime | sed 's/.*load average://')"
interleave runs "$rounds" "$timed" "$results"
echo "== load after:$(uptime | sed 's/.*load average://')"

echo
ratio_table runs "$results"
