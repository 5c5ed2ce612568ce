#!/usr/bin/env bash
# Writing the JSON export of the large tree (1,000,000 files): ombrel-scan --export against
# ncdu -o and gdu -n -o, each writing to a file beside the tree, round by round in turn so that
# a busy machine weighs on all of them alike. Wall time and peak memory from /usr/bin/time -v;
# medians and the ratios to ours.
#
#   bench/export.sh [--rounds N] OMBREL_SCAN [ROOT]
#
# ROOT defaults to /tmp/ombrel-bench (shared with bench/run.sh, which makes the tree).
set -euo pipefail
export LC_ALL=C
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
rounds=5
[ "${1:-}" = "--rounds" ] && { rounds=$2; shift 2; }
scan=$(realpath "$1")
root=${2:-/tmp/ombrel-bench}
tree=$root/large
[ -d "$tree" ] || { echo "no tree at $tree: make it with bench/run.sh" >&2; exit 2; }
out=$(mktemp -d "$root/export.XXXXXX")
trap 'rm -rf "$out"' EXIT

declare -A cmd=(
    [ombrel]="$scan --export $out/ombrel.json $tree"
    [ncdu]="ncdu -o $out/ncdu.json $tree"
    [gdu]="gdu -n -p -o $out/gdu.json $tree"
)
tools=(ombrel ncdu gdu)
for tool in "${tools[@]}"; do $(echo "${cmd[$tool]}") >/dev/null 2>&1; done  # warm the cache
for ((r = 1; r <= rounds; r++)); do
    for tool in "${tools[@]}"; do
        /usr/bin/time -f "%e %M" -o "$out/t" $(echo "${cmd[$tool]}") >/dev/null 2>&1
        read -r secs kib < "$out/t"
        echo "$secs" >> "$out/$tool.secs"
        echo "$kib" >> "$out/$tool.kib"
    done
done
ours_s=$(median < "$out/ombrel.secs")
ours_m=$(median < "$out/ombrel.kib")
printf '| export of 1,000,000 files | wall (s) | peak memory (MiB) | export (MiB) | time / ours | memory / ours |\n'
printf '|---|---|---|---|---|---|\n'
for tool in "${tools[@]}"; do
    s=$(median < "$out/$tool.secs"); m=$(median < "$out/$tool.kib")
    size=$(du -m --apparent-size "$out/$tool.json" | cut -f1)
    awk -v t="$tool" -v s="$s" -v m="$m" -v z="$size" -v os="$ours_s" -v om="$ours_m" \
        'BEGIN { printf "| %s | %.2f | %.1f | %d | %.2f | %.2f |\n", t, s, m / 1024, z, s / os, m / om }'
done
echo "($rounds rounds, $(nproc) processors)"
