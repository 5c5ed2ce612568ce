#!/usr/bin/env bash
# Writing the JSON export of the large tree (1,000,000 files): ombrel-scan --export against
# the scans it is made of (the plain scan, and --all, which enters dot folders as the export
# does), ncdu -o and gdu -n -o, round by round in turn so that a busy machine weighs on all of
# them alike. Exports go to a file beside the tree, or with --null to /dev/null (the cost of
# making the text alone). Wall time, processor time (user + system) and peak memory from
# /usr/bin/time -v; medians, ranges and the ratios to ours.
#
#   bench/export.sh [--rounds N] [--null] OMBREL_SCAN [ROOT]
#
# ROOT defaults to /tmp/ombrel-bench (shared with bench/run.sh, which makes the tree).
set -euo pipefail
export LC_ALL=C
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
rounds=5
null=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --null) null=1; shift ;;
        *) break ;;
    esac
done
scan=$(realpath "$1")
root=${2:-/tmp/ombrel-bench}
tree=$root/large
[ -d "$tree" ] || { echo "no tree at $tree: make it with bench/run.sh" >&2; exit 2; }
out=$(mktemp -d "$root/export.XXXXXX")
trap 'rm -rf "$out"' EXIT
dest() { if [ -n "$null" ]; then echo /dev/null; else echo "$out/$1.json"; fi; }

declare -A cmd=(
    [ombrel]="$scan --export $(dest ombrel) $tree"
    [scan]="$scan $tree"
    [scan-all]="$scan --all $tree"
    [ncdu]="ncdu -o $(dest ncdu) $tree"
    [gdu]="gdu -n -p -o $(dest gdu) $tree"
)
tools=(ombrel scan scan-all ncdu gdu)
for tool in "${tools[@]}"; do $(echo "${cmd[$tool]}") >/dev/null 2>&1; done  # warm the cache
for ((r = 1; r <= rounds; r++)); do
    for tool in "${tools[@]}"; do
        /usr/bin/time -f "%e %U %S %M" -o "$out/t" $(echo "${cmd[$tool]}") >/dev/null 2>&1
        read -r secs user sys kib < "$out/t"
        echo "$secs" >> "$out/$tool.secs"
        awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >> "$out/$tool.cpu"
        echo "$kib" >> "$out/$tool.kib"
    done
done
range() { sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
ours_s=$(median < "$out/ombrel.secs")
ours_c=$(median < "$out/ombrel.cpu")
ours_m=$(median < "$out/ombrel.kib")
printf '| export of 1,000,000 files | wall (s) | range | CPU (s) | range | peak memory (MiB) | export (MiB) | time / ours | CPU / ours | memory / ours |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for tool in "${tools[@]}"; do
    s=$(median < "$out/$tool.secs"); c=$(median < "$out/$tool.cpu"); m=$(median < "$out/$tool.kib")
    size=-
    [ -f "$out/$tool.json" ] && size=$(du -m --apparent-size "$out/$tool.json" | cut -f1)
    awk -v t="$tool" -v s="$s" -v c="$c" -v m="$m" -v z="$size" -v os="$ours_s" -v oc="$ours_c" \
        -v om="$ours_m" -v rs="$(range "$out/$tool.secs")" -v rc="$(range "$out/$tool.cpu")" \
        'BEGIN { printf "| %s | %.2f | %s | %.2f | %s | %.1f | %s | %.2f | %.2f | %.2f |\n",
                 t, s, rs, c, rc, m / 1024, z, s / os, c / oc, m / om }'
done
# The export's cost over each scan, round by round (the rounds ran side by side), then the median.
for base in scan scan-all; do
    for kind in secs cpu; do
        paste "$out/ombrel.$kind" "$out/$base.$kind" | awk '{ print $1 / $2 }' > "$out/ratio"
        printf 'export / %s, %s: median %.3f, range %s\n' "$base" "$kind" \
            "$(median < "$out/ratio")" "$(range "$out/ratio")"
    done
done
echo "($rounds rounds, $(nproc) processors${null:+, exports to /dev/null})"
