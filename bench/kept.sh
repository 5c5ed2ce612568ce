#!/usr/bin/env bash
# What keeping the walked folders costs a scan and saves a navigation, on the large tree
# (1,000,000 files):
#
#   bench/kept.sh [--rounds N] [--docs] [ROOT]
#
# (a) the scan with keeping against without (kept-bench scan: both in one process, alternating
#     round by round), with the default workers and with one;
# (b) the kept tree's size against what ncdu and gdu take to browse the same tree: each runs
#     interactively in tmux, and its peak memory (VmHWM) is read once its browser shows and it
#     has stopped using the processor, less its peak on an empty folder;
# (c) what keeping takes within a ceiling, on the large tree and on the wide one (100,000
#     immediate subfolders): the tree's bytes, and the heap's peak of a scan keeping less that
#     of one keeping nothing (kept-bench ceiling, one worker, the smallest of three each);
# and at the core level, a drill-down into the largest subfolder, into the folder with the most
# subfolders, and up again (kept-bench nav), and into a folder of 1,000 subfolders (kept-bench
# fanout), each against a fresh scan. Medians; the report goes to bench/out/kept.md and, with
# --docs, into docs/benchmarks.md. Trees live under ROOT (default /tmp/ombrel-bench, shared
# with bench/run.sh).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/lib.sh"
root=/tmp/ombrel-bench
rounds=11
docs=0
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --docs) docs=1 ;;
        --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) root=$1 ;;
    esac
    shift
done
for tool in ncdu gdu tmux; do
    command -v $tool > /dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 2; }
done

build=$repo/build-release
echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target kept-bench make-tree > /dev/null
bench=$build/bench/kept-bench
mkdir -p "$root" "$repo/bench/out"
mk=$build/bench/make-tree
for kind in large wide; do make_kind $kind "$root/$kind" "$root/$kind.stamp"; done
large=$root/large
wide=$root/wide
empty=$(mktemp -d)
fanout=$(mktemp -u "$root/fanout.XXXXXX")
session=ombrel-kept-$$
trap 'tmux kill-session -t "$session" 2> /dev/null || true; rm -rf "$empty" "$fanout"' EXIT

# Peak memory in KiB of a browser run in tmux on a folder, once it shows its totals and its
# processor time has stopped growing for a second.
tui_peak() {
    tmux new-session -d -s "$session" -x 160 -y 40 "exec $1 $2"
    local pid last=-1 now idle=0
    pid=$(tmux display -p -t "$session" '#{pane_pid}')
    # ncdu shows no totals for an empty folder, only that it has nothing to show.
    for ((i = 0; i < 1200 && idle < 2; i++)); do
        sleep 0.5
        now=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
        if [ "$now" = "$last" ] &&
           tmux capture-pane -p -t "$session" | grep -qE 'Total disk usage|No items to display'; then
            idle=$((idle + 1))
        else
            idle=0
        fi
        last=$now
    done
    awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"
    tmux kill-session -t "$session"
}

report=$repo/bench/out/kept.md
out=$(mktemp)
{
    echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$repo" rev-parse --short HEAD), $rounds rounds; $(ncdu --version), gdu $(gdu --version 2> /dev/null | sed -n 's/^Version:[[:space:]]*//p' | head -n 1)."
    echo
    echo "#### (a) The scan of the large tree ($(awk '$1 == "files" { print $2 }' "$root/large.stamp") files, $(awk '$1 == "folders" { print $2 }' "$root/large.stamp") folders), keeping against not"
    echo
    echo "Default workers:"
    echo
} > "$out"
echo "== (a) scan, default workers"
"$bench" scan "$large" --rounds "$rounds" >> "$out"
echo "== (a) scan, one worker"
{ echo; echo "One worker:"; echo; } >> "$out"
"$bench" scan "$large" --rounds "$rounds" --jobs 1 | sed '/^Kept tree/d' >> "$out"

echo "== (b) memory"
declare -a ncdu_big=() gdu_big=() ncdu_empty=() gdu_empty=() keep=() plain=()
tree_bytes=0 folders=0
for ((r = 0; r < 3; r++)); do
    ncdu_big+=("$(tui_peak ncdu "$large")")
    gdu_big+=("$(tui_peak gdu "$large")")
    ncdu_empty+=("$(tui_peak ncdu "$empty")")
    gdu_empty+=("$(tui_peak gdu "$empty")")
    read -r k tree_bytes folders < <("$bench" peak "$large" keep)
    keep+=("$k")
    read -r p _ _ < <("$bench" peak "$large" plain)
    plain+=("$p")
done
m() { printf '%s\n' "$@" | median; }
{
    echo
    echo "#### (b) Memory for browsing the large tree"
    echo
    echo "Peaks (VmHWM) are medians of 3 runs; a browser's is less its peak on an empty folder."
    echo
    echo "| what | MiB | bytes per folder ($folders) | ÷ kept tree |"
    echo "|---|---:|---:|---:|"
    awk -v t="$tree_bytes" -v f="$folders" -v nb="$(m "${ncdu_big[@]}")" -v ne="$(m "${ncdu_empty[@]}")" \
        -v gb="$(m "${gdu_big[@]}")" -v ge="$(m "${gdu_empty[@]}")" -v k="$(m "${keep[@]}")" -v p="$(m "${plain[@]}")" '
        function row(what, bytes) { printf "| %s | %.1f | %.1f | %.1f |\n", what, bytes / 1048576, bytes / f, bytes / t }
        BEGIN {
            row("kept tree (`KeptTree::bytes()`)", t)
            row("scan peak with keeping less without (kept-bench peak)", (k - p) * 1024)
            row("ncdu, browsing", (nb - ne) * 1024)
            row("gdu, browsing", (gb - ge) * 1024)
            printf "\nRaw peaks, KiB: ncdu %d (empty folder %d), gdu %d (%d), a scan keeping %d, not keeping %d.\n", nb, ne, gb, ge, k, p
        }'
} >> "$out"
echo "== (c) ceiling"
{
    echo
    echo "#### (c) What keeping takes within a ceiling"
    echo
    echo "Heap peaks count the sizes asked of operator new; a scan keeping less one keeping nothing, with one worker, so that both walks hold the same at the same steps; the smallest of three each."
    echo
    echo "| tree | ceiling | folders kept | tree bytes | ÷ ceiling | cut | heap peak above keeping nothing | ÷ ceiling | rows |"
    echo "|---|---:|---:|---:|---:|---|---:|---:|---|"
    for c in 65536 2097152 4194304 8388608 268435456; do
        printf '| large '; "$bench" ceiling "$large" $c --jobs 1
    done
    for c in 65536 4194304 268435456; do
        printf '| wide '; "$bench" ceiling "$wide" $c --jobs 1
    done
    echo
    echo "#### Navigation at the core level: listing and measuring, from the kept tree against fresh"
    echo
} >> "$out"
echo "== navigation"
"$bench" nav "$large" --rounds "$rounds" >> "$out"
{ echo; echo "A folder of 1,000 subfolders (made for the purpose: the large tree's folders have at most a few dozen):"; echo; } >> "$out"
"$bench" fanout "$fanout" --rounds "$rounds" | sed '/^Kept tree/d' >> "$out"
echo "Load average at the end $(cut -d' ' -f1-3 /proc/loadavg)." >> "$out"
mv "$out" "$report"
cat "$report"

if [ $docs = 1 ]; then
    put_in_docs "$repo/docs/benchmarks.md" "<!-- kept results: written by bench/kept.sh -->" \
        "<!-- end of kept results -->" "$report"
fi
