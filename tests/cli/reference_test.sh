#!/usr/bin/env bash
# ombrel-scan's rows and total against a reference made by find(1), on a generated tree full
# of odd names, links and hard links, and on this machine's /usr.
set -u
scan=$1 make_tree=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
"$make_tree" small "$tmp/small" >/dev/null || { echo "make-tree failed"; exit 1; }
for dir in "$tmp/small" /usr; do
    if "$here/../../scripts/check_reference.sh" "$dir" "$scan"; then echo "ok   $dir"
    else echo "FAIL $dir"; fails=$((fails + 1)); fi
done
echo "$((2 - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
