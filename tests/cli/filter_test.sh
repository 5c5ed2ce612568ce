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
want_export=$("$scan" --export - "$t" | sed 's/"timestamp":[0-9]*//')
# A chain deeper than the descriptors of a low limit.
deep=$tmp/deep
p=$deep
for i in $(seq 1 40); do p=$p/d$i; done
mkdir -p "$p" "$deep/d1/s/x/y/z"
truncate -s 11 "$p/f"
truncate -s 7 "$deep/d1/s/x/y/z/f"
want_deep=$(printf 'Ombrel 18 Bytes\n18\t18 Bytes\td1/')

declare -A message=([EPERM]="Operation not permitted" [EACCES]="Permission denied"
    [ENOSYS]="Function not implemented" [ENOENT]="No such file or directory"
    [EINVAL]="Invalid argument" [EOPNOTSUPP]="Operation not supported")
errnos="EPERM EACCES ENOSYS ENOENT EINVAL EOPNOTSUPP"
want_du=$("$scan" --disk-usage "$t")
for err in $errnos; do
    # statx refused: fstatat gives the same lengths and blocks, whatever the errno; a filter's
    # ENOENT is not taken for files gone since the listing.
    out=$("$refuse" $err statx "$scan" "$t"); rc=$?
    check "statx refused with $err: same rows" "0 $want" "$rc $out"
    out=$("$refuse" $err statx "$scan" --disk-usage "$t"); rc=$?
    check "statx refused with $err: same disk usage" "0 $want_du" "$rc $out"
    # Nothing else reads a folder: a filter's ENOENT is no folder removed meanwhile.
    out=$("$refuse" $err getdents64 "$scan" "$t" 2>&1); rc=$?
    check "getdents64 refused with $err: an error" "1 ombrel-scan: ${message[$err]}" "$rc $out"
    out=$("$refuse" $err getdents64 "$scan" --export "$tmp/e.json" "$t" 2>&1); rc=$?
    check "getdents64 refused with $err: no export" \
        "1 ombrel-scan: $t: ${message[$err]} gone" "$rc $out $([ -e "$tmp/e.json" ] || echo gone)"
    # fstatfs and statfs refused: no knowing whether a folder lies on a pseudo file system.
    out=$("$refuse" $err fstatfs,statfs "$scan" "$t" 2>&1); rc=$?
    check "fstatfs and statfs refused with $err: an error" "1 ombrel-scan: ${message[$err]}" "$rc $out"
    # newfstatat refused once the program runs (the loader needs it): statx stands in, for the
    # listing of DIR too.
    out=$("$refuse" --late $err newfstatat "$scan" "$t" 2>&1); rc=$?
    check "newfstatat refused with $err: same rows" "0 $want" "$rc $out"
    out=$("$refuse" --late $err newfstatat "$scan" --disk-usage "$t" 2>&1); rc=$?
    check "newfstatat refused with $err: same disk usage" "0 $want_du" "$rc $out"
    out=$("$refuse" --late $err newfstatat "$scan" --export "$tmp/e.json" "$t" 2>&1); rc=$?
    check "newfstatat refused with $err: the same export" "0 $want $want_export" \
        "$rc $out $(sed 's/"timestamp":[0-9]*//' "$tmp/e.json")"
    rm -f "$tmp/e.json"
    # openat2 refused with few descriptors: deep folders are reopened name by name.
    out=$(ulimit -n 12; "$refuse" $err openat2 "$scan" --jobs 2 "$deep" 2>&1); rc=$?
    check "openat2 refused with $err: same rows" "0 $want_deep" "$rc $out"
done

# fstatfs refused: statfs still tells a pseudo file system below the chosen folder.
if unshare -m true 2>/dev/null; then
    mkdir "$t/a/p"
    for err in $errnos; do
        out=$(unshare -m --propagation private sh -c \
            'mount -t proc proc "$4/a/p" && exec "$1" "$2" fstatfs "$3" "$4"' \
            sh "$refuse" $err "$scan" "$t")
        check "fstatfs refused with $err: proc below counts 0" "$want" "$out"
    done
else
    echo "skip fstatfs refused over a mount: no right to make a mount namespace here"
fi

finish
