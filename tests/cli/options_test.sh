#!/usr/bin/env bash
# ombrel-scan's command-line walk rules (--all, --disk-usage, -x, --exclude) against find(1) and
# du(1) on one fixture, and its exit status and messages when folders cannot be read. Run as
# root, the scans run as nobody (an unreadable folder needs an ordinary user) and a tmpfs is
# mounted inside the tree; elsewhere what cannot be done is skipped with the reason.
set -u
export LC_ALL=C
scan=$1
tmp=$(mktemp -d)
mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
    chmod -R u+rwx "$tmp"; rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"

. "$(dirname "$0")/check.sh"

as_user=()
if [ "$(id -u)" = 0 ]; then
    if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else echo "skip unreadable folders: cannot run as nobody here"; fi
fi
run() { "${as_user[@]}" "$@"; }

t=$tmp/tree
mkdir -p "$t/a/sub/.cache/deep" "$t/a/.hidden/.deeper" "$t/a/locked/in" "$t/b/build/x" \
    "$t/.dot/d" "$t/e"
head -c 5000 /dev/urandom > "$t/a/f"
truncate -s 1G "$t/a/sparse"                       # holds no block
head -c 3000 /dev/urandom > "$t/a/h1"; ln "$t/a/h1" "$t/a/h2"   # two names in one row
head -c 9000 /dev/urandom > "$t/a/x"; ln "$t/a/x" "$t/b/x"; ln "$t/a/x" "$t/lx"  # across rows
ln -s "$(printf 'long%.0s' {1..60})" "$t/a/longlink"  # past the inode: a block of its own
ln -s f "$t/a/short"
ln -s "$t/b/build" "$t/linkrow"                    # a link to a folder: a row of its own
head -c 7000 /dev/urandom > "$t/a/sub/.cache/deep/c"
head -c 1100 /dev/urandom > "$t/a/.hidden/h"
head -c 1300 /dev/urandom > "$t/a/.hidden/.deeper/hh"
head -c 4000 /dev/urandom > "$t/a/locked/in/secret"
head -c 2500 /dev/urandom > "$t/b/build/x/o"
head -c 600 /dev/urandom > "$t/b/keep.o"
head -c 800 /dev/urandom > "$t/b/keep.c"
head -c 1700 /dev/urandom > "$t/.dot/d/k"
head -c 900 /dev/urandom > "$t/loose"
mkfifo "$t/b/fifo"
mounted=0
mkdir "$t/a/mnt" "$t/m"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m ombrel-test "$t/a/mnt" 2>/dev/null; then
    mounts+=("$t/a/mnt")
    mount -t tmpfs -o size=4m ombrel-test "$t/m" && mounts+=("$t/m")
    head -c 6000 /dev/urandom > "$t/a/mnt/on-tmpfs"
    head -c 2000 /dev/urandom > "$t/m/on-tmpfs"
    chmod 755 "$t/a/mnt" "$t/m"
    mounted=1
else echo "skip the mounted tmpfs: cannot mount here (not root, or no mount allowed)"; fi
locked=0
if [ ${#as_user[@]} -gt 0 ] || [ "$(id -u)" != 0 ]; then chmod 000 "$t/a/locked"; locked=1; fi

# The rows ombrel-scan prints, as "NAME SIZE" lines, sorted.
rows() { run "$scan" "$@" 2>/dev/null | tail -n +2 | awk -F '\t' '{ print $3, $1 }' | sort; }
sum() { awk '{ s += $1 } END { print s + 0 }'; }
# Reference rows: "NAME SIZE" for each immediate subfolder (links to folders too) and "Files".
ref_rows() {  # function sizing one subfolder given by name (run in DIR), loose-files size
    local size=$1 files=$2 name
    (cd "$t" && for name in * .[!.]*; do
        if [ -d "$name" ]; then echo "$name/ $("$size" "$name")"; fi
    done
    [ "$files" -gt 0 ] && echo "Files $files") | sort
}
find_bytes() { run find "$@" -type f -printf '%s\n' 2>/dev/null | sum; }
du_bytes() { run du -s -B1 "$@" 2>/dev/null | cut -f1; }
loose_bytes() { find_bytes "$t" -mindepth 1 -maxdepth 1; }
own_blocks() { echo $(( $(stat -c %b "$t") * 512 )); }

# --all: each row is what find lists below it; a link row is 0, as find SUB does not follow.
files_below() { if [ -L "$1" ]; then echo 0; else find_bytes "$1"; fi; }
ref=$(ref_rows files_below "$(loose_bytes)")
check "--all = find -type f" "$ref" "$(rows --all "$t")"
check "-a = --all" "$(rows --all "$t")" "$(rows -a "$t")"
# Without it, dot folders below the rows stay out: a's .hidden and sub/.cache hold 9400 bytes.
a_all=$(rows --all "$t" | awk '$1 == "a/" { print $2 }')
a_def=$(rows "$t" | awk '$1 == "a/" { print $2 }')
check "dot folders only with --all" 9400 "$((a_all - a_def))"
check ".dot row walked in full" "$(find_bytes "$t/.dot")" "$(rows "$t" | awk '$1 == ".dot/" { print $2 }')"

# --disk-usage --all: each row is du -s -B1 on it alone (the total, which no row shows, is
# checked against du in the core's tests).
du_ref=$(ref_rows du_bytes 0)
got=$(rows --all --disk-usage "$t")
check "--disk-usage --all rows = du -s -B1 SUB" "$du_ref" "$(grep -v '^Files ' <<<"$got")"
# A file under three names in three rows counts in each: the total, which du gives, is less.
du_total=$(( $(du_bytes "$t") - $(own_blocks) ))
check "rows' sum less the file counted twice more = du -s -B1 DIR less DIR" "$du_total" \
    "$(( $(cut -d' ' -f2 <<<"$got" | sum) - 2 * $(stat -c %b "$t/lx") * 512 ))"
# --total: a last line with the heading's total to the byte, as du -c ends; as
# "BYTES total SAME", SAME 1 when its size text is the heading's.
tot() {
    local out; out=$(run "$scan" --total "$@" 2>/dev/null)
    awk -F '\t' -v h="$(head -n1 <<<"$out")" 'END { print $1, $3, ("Ombrel " $2 == h) }' <<<"$out"
}
check "--total --disk-usage --all = du -s -B1 DIR less DIR" "$du_total total 1" \
    "$(tot --disk-usage --all "$t")"
check "--total = the rows' sum" "$(rows "$t" | cut -d' ' -f2 | sum) total 1" "$(tot "$t")"
check "--total in another locale" "$(tot "$t")" "$(LC_ALL=de_DE.UTF-8 tot "$t")"
"$scan" --export "$tmp/e.json" "$t" >/dev/null 2>&1
check "--import --total = the scan's" "$("$scan" --total "$t" 2>/dev/null | tail -n1)" \
    "$("$scan" --total --import "$tmp/e.json" | tail -n1)"
check "--compare --total: the totals' change" "+0	$(tail -n1 <<<"$("$scan" --total "$t" 2>/dev/null)" | cut -f1 | sed 's/.*/&	&/')	total" \
    "$("$scan" --compare "$tmp/e.json" "$tmp/e.json" --total | tail -n1)"
check "sparse file holds no block" 0 "$(stat -c %b "$t/a/sparse")"
check "long link takes a block here" 1 "$([ "$(stat -c %b "$t/a/longlink")" -gt 0 ] && echo 1 || echo 0)"

if [ $mounted = 1 ]; then
    # -x: a mount point's row is 0; below a row nothing on the tmpfs counts.
    # A mount point's row is 0, where find SUB -xdev and du -x SUB would measure the tmpfs.
    files_xdev() { if [ -L "$1" ] || [ "$1" = m ]; then echo 0; else find_bytes "$1" -xdev; fi; }
    du_xdev() { if [ "$1" = m ]; then echo 0; else du_bytes -x "$1"; fi; }
    ref=$(ref_rows files_xdev "$(loose_bytes)")
    check "-x --all = find -xdev" "$ref" "$(rows -x --all "$t")"
    check "-ax = -a -x" "$(rows -a -x "$t")" "$(rows -ax "$t")"
    ref=$(ref_rows du_xdev 0)
    check "--one-file-system --disk-usage --all = du -x -s -B1" "$ref" \
        "$(rows --one-file-system --disk-usage --all "$t" | grep -v '^Files ')"
    check "-x --total --disk-usage --all = du -x -s -B1 DIR less DIR" \
        "$(( $(du_bytes -x "$t") - $(own_blocks) )) total 1" "$(tot -x --disk-usage --all "$t")"
    check "without -x the tmpfs counts" "$(find_bytes "$t/m")" "$(rows "$t" | awk '$1 == "m/" { print $2 }')"
fi

# --exclude: by name at any depth, by path, a whole row; --exclude-from the same (exclude_test.sh
# holds them against du).
files_kept() {
    run find "./$1" \( -name '*.o' -o -name .cache -o -path ./b/build \) -prune -o -type f \
        -printf '%s\n' 2>/dev/null | sum
}
ref=$(ref_rows files_kept "$(loose_bytes)")
got=$(rows --all --exclude '*.o' --exclude=.cache --exclude 'b/build' "$t")
check "--exclude = find -prune" "$ref" "$got"
printf '*.o\n\n.cache\nb/build\n' > "$tmp/patterns"
check "--exclude-from = --exclude" "$got" "$(rows --all --exclude-from "$tmp/patterns" "$t")"
check "--exclude-from= too" "$got" "$(rows --all "--exclude-from=$tmp/patterns" "$t")"
check "--exclude-from - reads standard input" "$got" \
    "$(rows --all --exclude-from - "$t" < "$tmp/patterns")"
printf '*.o \r\n\t\r\n.cache\t\r\nb/build\r\n' > "$tmp/patterns.crlf"
check "--exclude-from drops trailing blanks and carriage returns, as du" "$got" \
    "$(rows --all --exclude-from "$tmp/patterns.crlf" "$t")"
check "an excluded row has none" "" "$(rows --exclude 'b' --exclude '.d*' "$t" | grep -E '^(b|\.dot)/')"
check "excluded loose file" "" "$(rows --exclude 'lo?se' --exclude lx "$t" | grep '^Files ')"
check "a non-matching pattern changes nothing" "$(rows "$t")" "$(rows --exclude 'zz*' --exclude 'a/zz' "$t")"
check "excluded under --disk-usage" "$(rows --disk-usage --all "$t" | awk '$1 == "b/" { print $2 - 0 }')" \
    "$(( $(rows --disk-usage --all --exclude keep.c "$t" | awk '$1 == "b/" { print $2 }') + $(stat -c %b "$t/b/keep.c") * 512 ))"

# --top N: the N largest files the rows count, against find's files sorted by size, equal sizes
# by path bytes, under the same rules; N cuts the three names of a/x (9000 bytes) in two.
not_dot=('(' -type d -path './*/.*' ')' -prune -o)  # dot folders below the rows
ref_top() {  # N, bytes of a block (1 for lengths), find's arguments before -type f
    local n=$1 block=$2; shift 2
    (cd "$t" && run find . "$@" -type f -printf "$([ "$block" = 1 ] && echo %s || echo %b)\t%P\n" \
        2>/dev/null) | awk -F '\t' -v b="$block" '{ print $1 * b "\t" $2 }' |
        sort -t "$(printf '\t')" -k1,1nr -k2,2 | head -n "$n"
}
top() { run "$scan" "$@" 2>/dev/null | cut -f1,3; }
for n in 3 1000; do
    check "--top $n = find" "$(ref_top $n 1 "${not_dot[@]}")" "$(top --top $n "$t")"
    check "--top $n --all = find" "$(ref_top $n 1)" "$(top --top=$n --all "$t")"
    check "--top $n --jobs 1 = find" "$(ref_top $n 1 "${not_dot[@]}")" "$(top --top $n --jobs 1 "$t")"
    check "--top $n --disk-usage --all = find's blocks" "$(ref_top $n 512)" \
        "$(top --top $n --disk-usage --all "$t")"
    check "--top $n --disk-usage = find's blocks" "$(ref_top $n 512 "${not_dot[@]}")" \
        "$(top --top $n --disk-usage "$t")"
    check "--top $n --exclude = find -prune" \
        "$(ref_top $n 1 '(' -name '*.o' -o -name .cache -o -path ./b/build ')' -prune -o)" \
        "$(top --top $n --all --exclude '*.o' --exclude=.cache --exclude 'b/build' "$t")"
    [ $mounted = 1 ] && check "--top $n -x --all = find -xdev" "$(ref_top $n 1 -xdev)" \
        "$(top --top $n -x --all "$t")"
done
out=$(run "$scan" --top 2 --total "$t" 2>/dev/null)
check "--top with --total: the size text, then the whole total" \
    "1073741824	1.00 GB	a/sparse
9000	8.79 KB	a/x
$(run "$scan" --total "$t" 2>/dev/null | tail -n1)" "$out"
# Many files of one size in several rows, walked by several workers: the merge keeps path order.
mkdir -p "$tmp/ties/$(printf 'new\nline')"
for d in p q r s; do mkdir "$tmp/ties/$d"; for i in $(seq 10 49); do
    head -c 100 /dev/zero > "$tmp/ties/$d/$i"; done; done
head -c 100 /dev/zero > "$tmp/ties/$(printf 'new\nline')/f"
check "--top: ties by path across workers, escaped" "100	new\\nline/f
100	p/10
100	p/11" "$("$scan" --top 3 --jobs 4 "$tmp/ties" | cut -f1,3)"
check "--top: the last of a tie" "100	s/49" "$("$scan" --top 161 --jobs 4 "$tmp/ties" | tail -n1 | cut -f1,3)"

# Exit status and messages.
if [ $locked = 1 ]; then
    err=$(run "$scan" "$t" 2>&1 >/dev/null); rc=$?
    check "unreadable folder below: exit 3" 3 "$rc"
    check "unreadable folder below: message" \
        "ombrel-scan: $t/a/locked: Permission denied
ombrel-scan: 1 folder could not be read; it counts 0 bytes" "$err"
    out=$(run "$scan" "$t" 2>/dev/null)
    check "rows printed all the same" "Ombrel " "$(head -c 7 <<<"$out")"
    err=$(run "$scan" "$t/a/locked" 2>&1); rc=$?
    check "unreadable DIR: exit 1" "1 ombrel-scan: $t/a/locked: Permission denied" "$rc $err"
    # A DIR that lists but cannot be entered (r--): no rows, as du and ncdu fail there, with
    # or without folders among its entries; empty, there is nothing to look at.
    mkdir -p "$tmp/listed/sub" "$tmp/listed-files" "$tmp/listed-empty"
    echo x > "$tmp/listed/f"; echo x > "$tmp/listed-files/f"
    chmod 744 "$tmp/listed" "$tmp/listed-files"; chmod 444 "$tmp/listed-empty"
    for d in listed listed-files; do
        for opt in "" --disk-usage; do
            out=$(run "$scan" $opt "$tmp/$d" 2>"$tmp/err"); rc=$?
            check "DIR listed, not entered ($d $opt): exit 1, no rows" \
                "1 .ombrel-scan: $tmp/$d: Permission denied" "$rc $out.$(cat "$tmp/err")"
        done
    done
    out=$(run "$scan" "$tmp/listed-empty" 2>&1); rc=$?
    check "empty DIR listed, not entered: 0 bytes" "0 Ombrel 0 Bytes" "$rc $out"
    chmod 755 "$tmp/listed" "$tmp/listed-files" "$tmp/listed-empty"
    # Seven unreadable folders: the first five named, then how many.
    mkdir -p "$tmp/seven/r"/{1..7}; chmod 000 "$tmp/seven/r"/*; chmod 755 "$tmp/seven"
    err=$(run "$scan" "$tmp/seven" 2>&1 >/dev/null); rc=$?
    check "seven unreadable: exit 3" 3 "$rc"
    check "seven unreadable: five named" 5 "$(grep -c ": Permission denied$" <<<"$err")"
    check "seven unreadable: the count" "ombrel-scan: 7 folders could not be read; they count 0 bytes" \
        "$(tail -n1 <<<"$err")"
    err=$(run "$scan" --disk-usage "$t/a" 2>&1 >/dev/null); rc=$?
    check "unreadable row under --disk-usage: exit 3" "3 ombrel-scan: $t/a/locked: Permission denied" \
        "$rc $(head -n1 <<<"$err")"
    err=$(run "$scan" --top 3 "$t" 2>&1 >/dev/null); rc=$?
    check "--top, unreadable folder below: exit 3" "3 ombrel-scan: $t/a/locked: Permission denied" \
        "$rc $(head -n1 <<<"$err")"
    out=$(run "$scan" --top 3 "$t/a/locked" 2>/dev/null); rc=$?
    check "--top, unreadable DIR: exit 1, nothing printed" "1 " "$rc $out"
else echo "skip exit 3: no folder here is unreadable to this user"; fi
chmod 755 "$t/a/locked"
run "$scan" --all --disk-usage -x "$t" >/dev/null 2>&1; rc=$?
check "every folder read: exit 0" 0 "$rc"
err=$("$scan" "$t/no/such" 2>&1); rc=$?
check "missing DIR" "1 ombrel-scan: $t/no/such: 指定されたパスが見つかりません. (No such file or directory)" "$rc $err"
err=$("$scan" "$t/loose" 2>&1); rc=$?
check "a file as DIR" "1 ombrel-scan: $t/loose: 指定されたパスが見つかりません. (Not a directory)" "$rc $err"
err=$("$scan" "" 2>&1); rc=$?
err=$(head -n1 <<<"$err")
check "empty argument" "2 ombrel-scan: the folder argument is empty" "$rc $err"
err=$("$scan" --exclude-from "$tmp/none" "$t" 2>&1); rc=$?
check "missing --exclude-from file" "2 ombrel-scan: $tmp/none: No such file or directory" "$rc $err"
# A usage error is one line and where to look, as du gives it, not the whole usage.
err=$("$scan" --bogus "$t" 2>&1 >/dev/null); rc=$?
check "usage error: the problem and a pointer to --help" "2 ombrel-scan: unknown option --bogus
Try 'ombrel-scan --help' for more information." "$rc $err"
for args in "--exclude" "--exclude-from" "-ay $t" "--all=1 $t" "--disk-usage=1 $t" \
    "--all --export $tmp/e.json $t" "--disk-usage --compare $t $t" "-x --import $tmp/e.json" \
    "--exclude a --export - $t" "--total --export - $t" "--top 0 $t" "--top -1 $t" "--top x $t" \
    "--top" "--top 3 --export $tmp/e.json $t" "--top 3 --import $tmp/e.json" \
    "--top=3 --compare $t $t"; do
    eval "\"$scan\" $args" >/dev/null 2>&1; rc=$?
    check "usage error: [$args]" 2 "$rc"
done

# A bind mount that shows a folder again below itself: walked once, as du walks it; the folder
# is named and the status is 3. In a mount namespace of its own.
c=$tmp/cycle
mkdir -p "$c/a/b" "$c/a/c"; head -c 5000 /dev/urandom > "$c/a/f"; head -c 3000 /dev/urandom > "$c/a/c/g"
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    got=$(unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1/a" "$1/a/b" &&
        "$2" --disk-usage --all --total "$1" 2>&1 >"$3/cycle.out"; echo "rc $?"
        tail -n1 "$3/cycle.out" | cut -f1; du -s -B1 "$1" | cut -f1' sh "$c" "$scan" "$tmp")
    check "a bind mount cycle: named, exit 3, du's total less DIR's own blocks" \
        "ombrel-scan: $c/a/b: a folder already being walked, shown again by a mount; not entered
ombrel-scan: 1 folder could not be read; it counts 0 bytes
rc 3" "$(head -n3 <<<"$got")"
    check "a bind mount cycle: du's figure" \
        "$(( $(sed -n 5p <<<"$got") - $(stat -c %b "$c") * 512 ))" "$(sed -n 4p <<<"$got")"
else echo "skip the bind mount cycle: cannot make a mount namespace here (not root)"; fi

finish
