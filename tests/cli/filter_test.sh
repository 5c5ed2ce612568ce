#!/usr/bin/env bash
# ombrel-scan in a sandbox that refuses system calls: the same figures by another road, or an
# error where there is none, never a short count passed off as exact.
set -u
scan=$1
refuse=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/tree
mkdir -p "$t/a/b" "$t/c"
truncate -s 3000 "$t/a/f"
truncate -s 1200 "$t/a/b/g"
truncate -s 900 "$t/c/h"
truncate -s 5 "$t/loose"
want=$("$scan" "$t")
check "unfiltered rows" "$(printf 'Ombrel 4.99 KB\n4200\t4.10 KB\ta/\n900\t900 Bytes\tc/\n5\t5 Bytes\tFiles')" "$want"

declare -A message=([EPERM]="Operation not permitted" [EACCES]="Permission denied"
    [ENOSYS]="Function not implemented")
for err in EPERM EACCES ENOSYS; do
    # statx refused: fstatat gives the same lengths.
    out=$("$refuse" $err statx "$scan" "$t"); rc=$?
    check "statx refused with $err: same rows" "0 $want" "$rc $out"
    # Nothing else reads a folder.
    out=$("$refuse" $err getdents64 "$scan" "$t" 2>&1); rc=$?
    check "getdents64 refused with $err: an error" "1 ombrel-scan: ${message[$err]}" "$rc $out"
    out=$("$refuse" $err getdents64 "$scan" --export "$tmp/e.json" "$t" 2>&1); rc=$?
    check "getdents64 refused with $err: no export" \
        "1 ombrel-scan: $t: ${message[$err]} gone" "$rc $out $([ -e "$tmp/e.json" ] || echo gone)"
    # fstatfs and statfs refused: no knowing whether a folder lies on a pseudo file system.
    out=$("$refuse" $err fstatfs,statfs "$scan" "$t" 2>&1); rc=$?
    check "fstatfs and statfs refused with $err: an error" "1 ombrel-scan: ${message[$err]}" "$rc $out"
done

# fstatfs refused: statfs still tells a pseudo file system below the chosen folder.
if unshare -m true 2>/dev/null; then
    mkdir "$t/a/p"
    out=$(unshare -m --propagation private sh -c \
        'mount -t proc proc "$3/a/p" && exec "$1" EPERM fstatfs "$2" "$3"' sh "$refuse" "$scan" "$t")
    check "fstatfs refused: proc below counts 0" "$want" "$out"
else
    echo "skip fstatfs refused over a mount: no right to make a mount namespace here"
fi

finish
