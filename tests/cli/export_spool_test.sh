#!/usr/bin/env bash
# --export where descriptors are few, TMPDIR cannot be written or the output fills up: the
# export is the same as anywhere else, or the message names the file that failed.
set -u
scan=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/tree
mkdir -p "$t/a/b" "$t/c/.d"
for i in 1 2 3 4 5 6 7 8; do truncate -s "$i$i" "$t/a/f$i" "$t/a/b/g$i" "$t/c/.d/h$i"; done
# The export with its time stamp taken out: two runs give the same text.
export_of() { "$@" | sed -E '1s/"timestamp":[0-9]+//'; }
want=$(export_of "$scan" --export - "$t")
check "a plain export" 0 "$?"

for n in 8 10 12 16; do
    got=$(ulimit -n "$n" && export_of "$scan" --export - "$t" 2>&1)
    check "ulimit -n $n: the same export" "$want" "$got"
done
got=$(ulimit -n 64 && export_of "$scan" --jobs 64 --export - "$t" 2>&1)
check "ulimit -n 64 --jobs 64: the same export" "$want" "$got"

got=$(TMPDIR=$tmp/none export_of "$scan" --export - "$t" 2>&1)
check "TMPDIR that does not exist: the same export" "$want" "$got"
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null &&
    unshare -m true 2>/dev/null; then
    mkdir "$tmp/ro"
    got=$(TMPDIR=$tmp/ro unshare -m sh -c 'mount --bind -o ro "$1" "$1" &&
        "$2" --export - "$3" | sed -E "1s/\"timestamp\":[0-9]+//"' sh "$tmp/ro" "$scan" "$t" 2>&1)
    check "read-only TMPDIR: the same export" "$want" "$got"
else
    echo "skip read-only TMPDIR: needs root and a mount namespace"
fi

if [ -w /dev/full ]; then
    err=$("$scan" --export /dev/full "$t" 2>&1 >/dev/null); rc=$?
    check "a full output is named" "1 ombrel-scan: /dev/full: write: No space left on device" \
        "$rc $err"
    err=$("$scan" --export - "$t" 2>&1 >/dev/full); rc=$?
    check "a full standard output is named -" "1 ombrel-scan: -: write: No space left on device" \
        "$rc $err"
fi

finish
