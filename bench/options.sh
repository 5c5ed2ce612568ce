#!/usr/bin/env bash
# What ombrel-scan's command-line rules cost.
#
#   bench/options.sh [--rounds N] [--baseline REV] [ROOT]
#
# Large tree (1,000,000 files): the default scan, against which the same program built from
# REV (default: the commit before the options came), --disk-usage, -x, --exclude, --top 10 and
# --top 10000 are set. Dotted tree (a home folder whose dot folders hold most of its files):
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
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --baseline) baseline=$2; shift ;;
        --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done
for tool in du gdu; do
    command -v $tool > /dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 2; }
done

build=$repo/build-release
base_src=$(mktemp -d)
trap 'rm -rf "$base_src"' EXIT
echo "== building current and $baseline (Release)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target ombrel-scan make-tree timed-run > /dev/null
git -C "$repo" archive "$baseline" | tar -x -C "$base_src"
cmake -S "$base_src" -B "$base_src/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$base_src/build" -j2 --target ombrel-scan > /dev/null
current=$build/ombrel-scan
base=$base_src/build/ombrel-scan
timed=$build/bench/timed-run
mk=$build/bench/make-tree

mkdir -p "$root"
make_kind() {  # KIND DIR STAMP: a make-tree tree, rebuilt when the generator changes
    local id
    id=$("$mk" --id "$1")
    if [ ! -f "$3" ] || [ "$(head -n 1 "$3")" != "$id" ]; then
        echo "== generating $1 in $2"
        rm -rf "${2:?}"
        mkdir -p "$(dirname "$2")"
        "$mk" "$1" "$2" > "$3.new"
        mv "$3.new" "$3"
    fi
}
make_kind large "$root/large" "$root/large.stamp"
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

results=$(mktemp)
trap 'rm -rf "$base_src" "$results"' EXIT
for ((r = 1; r <= rounds; r++)); do
    echo "== round $r of $rounds"
    for entry in "${runs[@]}"; do
        IFS='|' read -r tree name cmd <<< "$entry"
        read -r -a argv <<< "$cmd"
        echo "$r|$tree|$name|$("$timed" -- "${argv[@]}")" >> "$results"
    done
done

echo
# Each run's ratio to the first run of its tree, round by round: "median (least-most)".
ratio() {  # FIELD (1 wall, 2 CPU) FIRST THIS
    local r
    r=$(awk -F'|' -v a="$2" -v b="$3" -v f="$1" '
        { split($4, t, " "); w[$1, $2 "|" $3] = t[f]; if ($1 > n) n = $1 }
        END { for (r = 1; r <= n; r++) print w[r, b] / w[r, a] }' "$results")
    printf '%.3f (%.3f-%.3f)' "$(median <<< "$r")" "$(sort -g <<< "$r" | head -n1)" \
        "$(sort -g <<< "$r" | tail -n1)"
}
echo "| tree | run | wall s | CPU s | peak MiB | wall ratio | CPU ratio |"
echo "|---|---|---|---|---|---|---|"
first=""
for entry in "${runs[@]}"; do
    IFS='|' read -r tree name _ <<< "$entry"
    [ "${first%%|*}" = "$tree" ] || first="$tree|$name"
    rows=$(grep -F "|$tree|$name|" "$results" | cut -d'|' -f4)
    wall=$(cut -d' ' -f1 <<< "$rows" | median)
    cpu=$(cut -d' ' -f2 <<< "$rows" | median)
    rss=$(cut -d' ' -f3 <<< "$rows" | median)
    awk -v t="$tree" -v n="$name" -v w="$wall" -v c="$cpu" -v m="$rss" \
        -v rw="$(ratio 1 "$first" "$tree|$name")" -v rc="$(ratio 2 "$first" "$tree|$name")" \
        'BEGIN { printf "| %s | %s | %.3f | %.3f | %.1f | %s | %s |\n", t, n, w, c, m / 1024, rw, rc }'
done
