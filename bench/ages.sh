#!/usr/bin/env bash
# What counts and ages cost the walk, on the large tree: user-space instructions of one worker
# (callgrind, so the busy machine's noise does not count) of the plain scan against an older
# build's, and of --inodes --time against the plain scan; then wall time against du --inodes and
# du --time, interleaved by hyperfine (warm cache).
#   bench/ages.sh NEW-OMBREL-SCAN [OLD-OMBREL-SCAN] [TREE]
set -eu
new=$1 old=${2:-} tree=${3:-/tmp/ombrel-bench/large}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

instructions() {  # label, command...
    local label=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" "$@" >/dev/null 2>"$tmp/err"
    printf '%-40s %s\n' "$label" "$(sed -n 's/.*Collected : //p' "$tmp/err")"
}
echo "User-space instructions, --jobs 1, $tree:"
[ -n "$old" ] && instructions "before (plain scan)" "$old" --jobs 1 "$tree"
instructions "plain scan" "$new" --jobs 1 "$tree"
instructions "--inodes --time" "$new" --jobs 1 --inodes --time "$tree"

hyperfine -N -w 1 -r "${RUNS:-5}" \
    ${old:+"$old $tree"} "$new $tree" "$new --inodes $tree" "$new --time $tree" \
    "du --inodes -s $tree" "du --time -s $tree"
