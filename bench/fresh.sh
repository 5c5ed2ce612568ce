#!/usr/bin/env bash
# What asking FUSE and network file systems afresh costs, there and on local disks.
#
#   bench/fresh.sh [--rounds N] [--baseline REV] [ROOT]
#
# Large tree (1,000,000 files, a local disk): the default scan and --disk-usage, against the
# same program built from REV (default: the commit before entries were asked afresh), which
# local file systems must not feel. /usr through bindfs with attr_timeout=600: the scan that
# asks each entry afresh against REV's, answered from the FUSE cache. Runs are interleaved
# round by round; the table is bench/lib.sh's ratio_table. The FUSE daemon's CPU time is not
# the scan's: on the bindfs mount read the wall time.
# Trees live under ROOT (default /tmp/ombrel-bench, shared with bench/run.sh).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench
rounds=9
baseline=10acbd0
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --baseline) baseline=$2; shift ;;
        --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done
command -v bindfs > /dev/null || { echo "missing bindfs: run scripts/setup.sh" >&2; exit 2; }

base_src=$(mktemp -d)
mnt=$(mktemp -d)
results=$(mktemp)
trap 'fusermount -u "$mnt" 2>/dev/null; rmdir "$mnt"; rm -rf "$base_src" "$results"' EXIT
build_with_baseline "$repo" "$baseline" "$base_src"

mkdir -p "$root"
make_kind large "$root/large" "$root/large.stamp"
bindfs -o attr_timeout=600,entry_timeout=600 /usr "$mnt"

# tree|name|command; the first run of a tree is what the others are set against.
runs=(
    "large|current, default|$current -- $root/large"
    "large|baseline, default|$base -- $root/large"
    "large|current, --disk-usage|$current --disk-usage -- $root/large"
    "large|baseline, --disk-usage|$base --disk-usage -- $root/large"
    "usr over bindfs|baseline, cached|$base -- $mnt"
    "usr over bindfs|current, afresh|$current -- $mnt"
    "usr over bindfs|baseline, cached, --disk-usage|$base --disk-usage -- $mnt"
    "usr over bindfs|current, afresh, --disk-usage|$current --disk-usage -- $mnt"
)
for entry in "${runs[@]}"; do  # warm the caches, the FUSE one too
    IFS='|' read -r _ _ cmd <<< "$entry"
    read -r -a argv <<< "$cmd"
    "${argv[@]}" > /dev/null
done
cmp <("$current" -- "$root/large" | sort) <("$base" -- "$root/large" | sort) ||
    { echo "current and baseline disagree on the large tree" >&2; exit 1; }
cmp <("$current" -- "$mnt" | sort) <("$base" -- "$mnt" | sort) ||
    { echo "current and baseline disagree on /usr through bindfs" >&2; exit 1; }

interleave runs "$rounds" "$timed" "$results"
echo
ratio_table runs "$results"
