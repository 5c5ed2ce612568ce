#!/usr/bin/env bash
# --exclude against du --exclude: the same patterns leave out the same entries, DIR's own
# components taking part, whatever form DIR is typed in. Every row and the total, as bytes on
# disk, on a nested tree without hard links (du counts those once in all its output).
set -u
export LC_ALL=C
scan=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/tree
n=0
for f in node_modules/x/f a/b/c/x/f a/b/c/y a/node_modules/p/f src/c/x/y/f src/c/xf \
    q/a/z/q/f q/a/zq .hid/r/s/f .hid/rs b/build/f.o b/keep.o b/keep.c ab/f x loose.o; do
    mkdir -p "$(dirname "$t/$f")"
    n=$((n + 1))
    head -c $((n * 1500)) /dev/zero > "$t/$f"  # written, so each takes blocks of its own
done

# "NAME/ BYTES" per folder row, sorted, then "total BYTES": ours, and du's from its -a lines
# (the root's last; a row is a folder one name below it).
folders=$(find "$t" -mindepth 1 -maxdepth 1 -type d -printf '%P/\n')
ours() { "$scan" --jobs 1 --all --disk-usage --total --exclude "$1" "$2" 2>/dev/null |
    awk -F '\t' 'NR > 1 && $3 ~ /\/$/ { print $3, $1 } $3 == "total" { t = $1 }
                 END { print "total", t + 0 }' | sort; }
ref() {
    local out; out=$(du -a -B1 --exclude="$1" "$2")
    [ -z "$out" ] && { echo "total 0"; return; }  # DIR itself left out
    awk -F '\t' -v own="$(( $(stat -c %b "$2") * 512 ))" -v folders="$folders" '
        BEGIN { split(folders, f, "\n"); for (i in f) row[f[i]] = 1 }
        { size[NR] = $1; path[NR] = $2 }
        END {
            root = path[NR]; p = root ~ /\/$/ ? root : root "/"
            print "total", size[NR] - own
            for (i = 1; i < NR; ++i) {
                name = substr(path[i], length(p) + 1) "/"
                if (index(path[i], p) == 1 && (name in row)) print name, size[i]
            }
        }' <<<"$out" | sort
}

patterns=('*/node_modules' 'node_modules' 'c/x' 'a/b/c/x' 'b/c' '*.o' 'b*' 'a*q' 'a?b' 'r?s'
    '[ab]/*' '*/x/*' 'x' '.hid' 'src/c' 'q/a' 'tree' 'tr*' '*tree/a' 'tree/src' '*/' '*'
    'nomatch/*' '\*' '[!a]' 'z/q')
# Every pattern from DIR absolute and relative; the other forms of DIR with the patterns that
# meet its components.
cd "$tmp" || exit 1
for dir in "$t" tree; do
    for p in "${patterns[@]}"; do
        check "--exclude '$p' $dir = du --exclude" "$(ref "$p" "$dir")" "$(ours "$p" "$dir")"
    done
done
for dir in ./tree tree/ tree// "$tmp//tree"; do
    for p in 'tree' 'tr*' '*tree/a' 'tree/src' '*/' '*/node_modules'; do
        check "--exclude '$p' $dir = du --exclude" "$(ref "$p" "$dir")" "$(ours "$p" "$dir")"
    done
done
# Several patterns at once, from a file too.
printf '%s\n' '*/node_modules' 'c/x' 'a*q' > "$tmp/patterns"
check "--exclude-from = du --exclude-from" \
    "$(du -a -B1 --exclude-from="$tmp/patterns" tree | tail -n1 | cut -f1)" \
    "$(( $("$scan" --jobs 1 --all --disk-usage --total --exclude-from "$tmp/patterns" tree |
        tail -n1 | cut -f1) + $(stat -c %b tree) * 512 ))"

finish
