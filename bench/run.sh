#!/usr/bin/env bash
# Times ombrel-scan against du, ncdu, gdu and the floor walker on generated trees and on /usr.
#
#   bench/run.sh [--quick] [--cold] [--rounds N] [--trees LIST] [--docs] [ROOT]
#
# Builds the project in Release mode (build-release/), makes the trees under ROOT (default
# /tmp/ombrel-bench; kept between runs and rebuilt only when the generator or seed changes),
# checks every tool's total, warms the cache and runs the tools round-robin, ROUNDS times per
# tree. Prints medians of wall time, CPU time (user + system) and peak memory with ratios, to
# the terminal and to bench/out/latest.md; a run of the whole set (and --docs) also puts them
# into docs/benchmarks.md.
#
#   --quick        the small and medium trees, 3 rounds (a few minutes)
#   --cold         drop the page cache before every run (needs root); adds runs with more
#                  workers than cores
#   --rounds N     rounds per tree (default 5)
#   --trees LIST   comma-separated: small,medium,large,wide,deep,lopsided,usr
#   --docs         write docs/benchmarks.md from a quick or partial run too
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
build=$repo/build-release
out=$repo/bench/out
root=/tmp/ombrel-bench
rounds=5
trees=small,medium,large,wide,deep,lopsided,usr
quick=0 cold=0 docs=0 trees_given=0 rounds_given=0
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --cold) cold=1 ;;
        --docs) docs=1 ;;
        --rounds) rounds=$2; rounds_given=1; shift ;;
        --trees) trees=$2; trees_given=1; shift ;;
        --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done
if [ $quick = 1 ]; then
    [ $trees_given = 1 ] || trees=small,medium
    [ $rounds_given = 1 ] || rounds=3
fi
[ $cold = 1 ] && [ $trees_given = 0 ] && [ $quick = 0 ] && trees=medium,lopsided,deep,usr
# Only a run of the whole set writes the docs, so that a trial run cannot replace them.
[ $quick = 0 ] && [ $trees_given = 0 ] && [ $rounds_given = 0 ] && docs=1
mode=$([ $cold = 1 ] && echo cold || echo warm)
IFS=, read -r -a tree_list <<< "$trees"
cores=$(nproc)
started=$SECONDS

if [ $cold = 1 ]; then
    if ! { sync && echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
        echo "--cold: cannot drop the page cache here (needs root and a writable /proc/sys)" >&2
        exit 2
    fi
fi
for tool in du ncdu gdu; do
    command -v $tool > /dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 2; }
done

echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target ombrel-scan make-tree floor-walk timed-run > /dev/null
scan=$build/ombrel-scan
mk=$build/bench/make-tree
floor=$build/bench/floor-walk
timed=$build/bench/timed-run

mkdir -p "$root" "$out"

# The tree for a name: generated ones under ROOT, rebuilt when the generator's identity changes.
tree_dir() {
    if [ "$1" = usr ]; then echo /usr; else echo "$root/$1"; fi
}
prepare_tree() {
    local kind=$1 dir id
    [ "$kind" = usr ] && return 0
    dir=$root/$kind
    id=$("$mk" --id "$kind")
    if [ -f "$root/$kind.stamp" ] && [ "$(head -n 1 "$root/$kind.stamp")" = "$id" ]; then
        return 0
    fi
    echo "== generating $kind in $dir"
    rm -rf "$dir" "$root/$kind.stamp" "$root/$kind.view"
    local t0=$SECONDS
    "$mk" "$kind" "$dir" > "$root/$kind.stamp.new"
    mv "$root/$kind.stamp.new" "$root/$kind.stamp"
    echo "   $(grep -E '^(files|folders)' "$root/$kind.stamp" | tr '\n' ' ')in $((SECONDS - t0)) s"
}

# What each kind of tool should report for a tree, from one find pass: the walk rules' total
# (regular files once per name, nothing inside dot folders below the immediate subfolders) and
# du's view (every entry's length: files, folders and links, each hard-linked file once, dot
# folders entered), with the parts that separate the two.
compute_view() {
    local kind=$1 dir view
    dir=$(tree_dir "$kind")
    view=$root/$kind.view
    if [ "$kind" != usr ] && [ -f "$view" ] && [ "$view" -nt "$root/$kind.stamp" ] &&
       [ "$(head -n 1 "$view")" = "view 2" ]; then
        return 0
    fi
    (cd "$dir" && find . -printf '%y %i %n %s %P\0') | awk '
        BEGIN { RS = "\0" }
        {
            y = $1; s = $4 + 0
            if (y == "d" && s > 4096) excess += s - 4096
            if (y == "f") {
                names += s
                path = $0; sub(/^[^ ]* [^ ]* [^ ]* [^ ]* /, "", path)
                if (path ~ /^[^\/]*\/([^\/]*\/)*\.[^\/]*\//) dot += s
                if ($3 > 1 && seen[$2]++) dup += s
            } else if (y == "d") folders += s
            else if (y == "l") links += s
            else other += s
        }
        END {
            printf "view 2\nrules %.0f\ndu %.0f\ndot %.0f\nfolders %.0f\nlinks %.0f\nduplicates %.0f\nexcess %.0f\n",
                names - dot, names - dup + folders + links + other, dot, folders, links, dup, excess
        }' > "$view.new"
    mv "$view.new" "$view"
}
view_value() { awk -v k="$2" '$1 == k { print $2 }' "$root/$1.view"; }

# name|command: the tools run on every tree ("DIR" is replaced by the tree).
tools=(
    "ombrel|$scan -- DIR"
    "ombrel-j1|$scan --jobs 1 -- DIR"
    "du|du -b -d 1 DIR"
    "ncdu|ncdu -0 -o /dev/null DIR"
    "gdu|gdu -n -p -a --no-prefix DIR"
    "gdu-m1|gdu -n -p -a --no-prefix -m 1 DIR"
    "floor|$floor --jobs $cores DIR"
    "floor-j1|$floor --jobs 1 DIR"
    "ombrel-jN|$scan --jobs $cores -- DIR"
)
# ombrel-scan's default is four workers per core: a worker waiting on the disk leaves its core
# to another. On a cold cache the floor gets the same count.
if [ $cold = 1 ]; then
    tools+=("floor-4x|$floor --jobs $((4 * cores)) DIR")
fi

run_tool() {  # tree-dir tool-index output-file -> "wall cpu rss exit"
    local entry=${tools[$2]} cmd
    cmd=${entry#*|}
    local -a argv
    read -r -a argv <<< "${cmd//DIR/}"
    if [ $cold = 1 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi
    "$timed" --out "$3" -- "${argv[@]}" "$1"
}

# Totals each tool printed, from its verification run.
total_of() {  # tool file
    case $1 in
        ombrel*)  # the saturated sum of the rows, in bash's 64-bit arithmetic
            local t=0 size rest max=9223372036854775807
            while IFS=$'\t' read -r size rest; do
                if ((t > max - size)); then t=$max; else t=$((t + size)); fi
            done < <(tail -n +2 "$2")
            echo "$t" ;;
        du) tail -n 1 "$2" | cut -f 1 ;;
        floor*) cat "$2" ;;
        *) echo "" ;;
    esac
}


report=$out/latest.md
{
    echo "Mode: $mode cache, $rounds rounds, trees: $trees."
    echo
} > "$report"

for kind in "${tree_list[@]}"; do
    prepare_tree "$kind"
done

for kind in "${tree_list[@]}"; do
    dir=$(tree_dir "$kind")
    echo "== $kind ($dir)"
    compute_view "$kind"
    rules=$(view_value "$kind" rules)
    duview=$(view_value "$kind" du)
    excess=$(view_value "$kind" excess)
    if [ "$kind" != usr ]; then
        made=$(awk '$1 == "expected-total" { print $2 }' "$root/$kind.stamp")
        [ "$made" = "$rules" ] || echo "   warning: make-tree expected $made, find gives $rules"
    fi

    # Verification runs, which also warm the cache; ncdu and gdu report totals only this way.
    declare -A total=()
    for i in "${!tools[@]}"; do
        name=${tools[$i]%%|*}
        r=$(run_tool "$dir" "$i" "$out/$kind.$name.out")
        [ "${r##* }" = 0 ] || echo "   $name exited ${r##* } on the verification run"
        total[$name]=$(total_of "$name" "$out/$kind.$name.out")
    done
    ncdu -0 -o "$out/$kind.ncdu.json" "$dir" 2> /dev/null || true
    total[ncdu]=$(awk '{
            if (!match($0, /"asize":[0-9]+/)) next
            a = substr($0, RSTART + 8, RLENGTH - 8)
            if ($0 ~ /"hlnkc":true/ && match($0, /"ino":[0-9]+/) && seen[substr($0, RSTART, RLENGTH)]++) next
            t += a
        } END { printf "%.0f\n", t }' "$out/$kind.ncdu.json")
    total[gdu]=$(gdu -n -p -s -a --no-prefix "$dir" 2> /dev/null | awk '{ print $1 }')
    rm -f "$out/$kind.ncdu.json"
    total[gdu-m1]=${total[gdu]}

    # Timed rounds, round-robin, each round starting one tool further on.
    runs=$out/$kind.runs
    : > "$runs"
    n=${#tools[@]}
    for ((r = 0; r < rounds; r++)); do
        for ((k = 0; k < n; k++)); do
            i=$(((k + r) % n))
            name=${tools[$i]%%|*}
            echo "$name $(run_tool "$dir" "$i" /dev/null)" >> "$runs"
        done
        printf '   round %d/%d done\n' $((r + 1)) "$rounds"
    done

    # Medians and the table for this tree.
    declare -A wall=() cpu=() rss=()
    for i in "${!tools[@]}"; do
        name=${tools[$i]%%|*}
        wall[$name]=$(awk -v t="$name" '$1 == t { print $2 }' "$runs" | median)
        cpu[$name]=$(awk -v t="$name" '$1 == t { print $3 }' "$runs" | median)
        rss[$name]=$(awk -v t="$name" '$1 == t { print $4 }' "$runs" | median)
        failed=$(awk -v t="$name" '$1 == t && $5 != 0' "$runs" | wc -l)
        [ "$failed" = 0 ] || echo "   $name failed $failed time(s)"
    done
    {
        files=$( [ "$kind" = usr ] && find /usr -type f | wc -l || awk '$1 == "files" { print $2 }' "$root/$kind.stamp")
        echo "### $kind ($files files)"
        echo
        echo "| tool | wall s | CPU s | peak RSS MiB | wall ÷ ombrel | wall ÷ ombrel-j1 | total bytes | total check |"
        echo "|---|---:|---:|---:|---:|---:|---:|---|"
        for i in "${!tools[@]}"; do
            name=${tools[$i]%%|*}
            cmd=${tools[$i]#*|}
            cmd=${cmd//"$build/bench/"/}
            cmd=${cmd//"$build/"/}
            cmd=${cmd//DIR/}
            cmd=${cmd// -- / }
            t=${total[$name]}
            case $name in
                ombrel*|floor*) want=$rules ;;
                gdu*) want=$((duview - excess)) ;;
                *) want=$duview ;;
            esac
            if [ -z "$t" ]; then check="no total"
            elif [ "$t" = "$want" ]; then
                case $name in
                    ombrel*|floor*) check="= walk rules" ;;
                    gdu*) check="= du view, folders as 4096" ;;
                    *) check="= du view" ;;
                esac
            else check="differs by $(awk -v a="$t" -v b="$want" 'BEGIN { printf "%+.0f", a - b }')"
            fi
            awk -v n="\`${cmd% }\`" -v w="${wall[$name]}" -v c="${cpu[$name]}" -v m="${rss[$name]}" \
                -v o="${wall[ombrel]}" -v o1="${wall[ombrel-j1]}" -v t="$t" -v ck="$check" \
                'BEGIN { printf "| %s | %.3f | %.3f | %.1f | %.2f | %.2f | %s | %s |\n", n, w, c, m / 1024, w / o, w / o1, t, ck }'
        done
        echo
        echo "Walk rules' total $rules; du view $duview = walk rules + folders $(view_value "$kind" folders)" \
             "+ links $(view_value "$kind" links) + inside dot folders $(view_value "$kind" dot)" \
             "− repeated hard-link names $(view_value "$kind" duplicates); gdu counts every folder as 4096," \
             "$excess less."
        echo
    } | tee -a "$report"
    echo "${kind} ${wall[ombrel]} ${wall[ombrel-j1]} ${wall[du]} ${wall[ncdu]} ${wall[gdu]} ${wall[gdu-m1]} ${wall[floor]} ${wall[floor-j1]} ${rss[ombrel]} ${wall[ombrel-jN]} ${wall[floor-4x]:-0}" >> "$out/summary.$$"
    unset total wall cpu rss
done

# One line per tree with the ratios the targets speak of.
{
    echo "### Ratios ($mode cache, medians)"
    echo
    echo "A peer's time ÷ ombrel-scan's: above 1, ombrel-scan is faster. ombrel-scan's ÷ the floor's:"
    echo "above 1, ombrel-scan is slower than the floor. ombrel = the default ($((4 * cores)) workers),"
    echo "jN = $cores workers (one per core, as the floor), j1 = one thread."
    echo
    more="ombrel ÷ ombrel-jN"
    [ $cold = 1 ] && more="$more | ombrel ÷ floor-$((4 * cores))"
    echo "| tree | du ÷ ombrel | ncdu ÷ ombrel | gdu ÷ ombrel | ncdu ÷ ombrel-j1 | gdu -m 1 ÷ ombrel-j1 | ombrel-jN ÷ floor | ombrel-j1 ÷ floor-j1 | $more | ombrel peak MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|$([ $cold = 1 ] && echo '---:|')---:|"
    awk -v cold=$cold '{
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %.2f |",
               $1, $4 / $2, $5 / $2, $6 / $2, $5 / $3, $7 / $3, $11 / $8, $3 / $9, $2 / $11
        if (cold) printf " %.2f |", $2 / $12
        printf " %.1f |\n", $10 / 1024
    }' "$out/summary.$$"
    echo
} | tee -a "$report"
rm -f "$out/summary.$$"

elapsed=$((SECONDS - started))
machine="$(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $cores cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB, Linux $(uname -r), $(findmnt -n -o FSTYPE -T "$root") under $root"
versions="$(du --version | head -n 1), $(ncdu --version), gdu $(gdu --version 2>/dev/null | sed -n 's/^Version:[[:space:]]*//p' | head -n 1)"
{
    echo "Machine: $machine."
    echo "Peers: $versions."
    commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')
    git -C "$repo" diff --quiet HEAD -- measure cli bench 2>/dev/null || commit="$commit with local changes"
    echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, $elapsed s in all."
    cat "$report"
} > "$report.new"
mv "$report.new" "$report"
echo "== done in $elapsed s; table in $report"

if [ $docs = 1 ]; then
    put_in_docs "$repo/docs/benchmarks.md" "<!-- $mode results: written by bench/run.sh -->" \
        "<!-- end of $mode results -->" "$report"
fi
