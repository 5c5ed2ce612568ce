#!/usr/bin/env bash
# --export, --import and --compare from the command line, and the peers reading our exports.
set -u
scan=$1
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/tree
mkdir -p "$t/big/.git" "$t/big/sub" "$t/$(printf 'odd\t\xff"\\')" "$t/.dot/in" "$t/gone"
truncate -s 30000 "$t/big/sub/f"
truncate -s 999 "$t/big/.git/pack"
truncate -s 1200 "$t/.dot/in/x"
truncate -s 77 "$t/$(printf 'odd\t\xff"\\')/f"
truncate -s 700 "$t/loose"
ln "$t/loose" "$t/big/hard"
ln -s big "$t/to_big"
ln -s loose "$t/to_loose"
mkfifo "$t/big/fifo"

rows=$("$scan" "$t")
out=$("$scan" --export "$tmp/e.json" "$t"); rc=$?
check "export exits 0" 0 "$rc"
check "export prints the scan's rows" "$(sort <<<"$rows")" "$(sort <<<"$out")"
out=$("$scan" --import "$tmp/e.json"); rc=$?
check "import exits 0" 0 "$rc"
check "import prints the scan's rows" "$rows" "$out"
"$scan" --export - "$t" >"$tmp/stdout.json"; rc=$?
check "export to standard output: the export only" "0 [1,2,{\"progname\":\"ombrel-scan\"" \
    "$rc $(head -c 30 "$tmp/stdout.json")"
check "import from standard input" "$rows" "$("$scan" --import - <"$tmp/stdout.json")"
check "--export=FILE" "$rows" "$("$scan" --export="$tmp/eq.json" "$t" >/dev/null && "$scan" --import="$tmp/eq.json")"

# The peers read what we write: gdu to the same totals as its own scan, ncdu to an export of its
# own that reads back to our total.
if command -v gdu >/dev/null; then
    for flag in "" -a; do
        check "gdu -n -f total $flag" "$(gdu -n -s -p --no-prefix $flag "$t" | awk '{print $1}')" \
            "$(gdu -n -s -p --no-prefix $flag -f "$tmp/e.json" | awk '{print $1}')"
    done
else
    echo "skip gdu: not installed"
fi
if command -v ncdu >/dev/null; then
    ncdu -f "$tmp/e.json" -o "$tmp/ncdu.json" 2>/dev/null; rc=$?
    check "ncdu -f reads the export" 0 "$rc"
    check "ncdu's copy reads back to our heading" "$(head -n1 <<<"$rows")" \
        "$("$scan" --import "$tmp/ncdu.json" | head -n1)"
    # Every byte a name may hold, each in a folder of its own and a file beside it: ncdu takes
    # the whole file. It exits 0 even when it gives up ("Line L byte B: ..." on standard error,
    # its copy cut short), so its copy must read back to our rows.
    b=$tmp/bytes
    mkdir "$b"
    for i in $(seq 1 255); do
        [ "$i" = 47 ] && continue
        c=$(printf "\\x$(printf %02x "$i")x"); c=${c%x}  # a newline too
        mkdir "$b/d$c"; truncate -s "$i" "$b/d$c/f" "$b/f$c"
    done
    brows=$("$scan" --export "$tmp/bytes.json" "$b")
    err=$(ncdu -f "$tmp/bytes.json" -o "$tmp/ncdu-bytes.json" 2>&1)
    check "ncdu -f takes every name byte: no complaint" "" "$(grep -o 'Line [0-9]* byte.*' <<<"$err")"
    check "ncdu -f takes every name byte: its copy reads back to our rows" \
        "$(sort <<<"$brows")" "$("$scan" --import "$tmp/ncdu-bytes.json" 2>&1 | sort)"
else
    echo "skip ncdu: not installed"
fi

# Faults: exit 1, the file and the byte named, nothing on standard output.
head -c 200 "$tmp/e.json" >"$tmp/cut.json"
out=$("$scan" --import "$tmp/cut.json" 2>"$tmp/err"); rc=$?
check "cut export" "1||ombrel-scan: $tmp/cut.json: unexpected end of file at byte 200" \
    "$rc|$out|$(cat "$tmp/err")"
printf '[2,0,{},[{"name":"/"}]]' >"$tmp/v2.json"
out=$("$scan" --import "$tmp/v2.json" 2>"$tmp/err"); rc=$?
check "unknown version" "1||ombrel-scan: $tmp/v2.json: not a known export version at byte 1" \
    "$rc|$out|$(cat "$tmp/err")"
out=$("$scan" --import "$tmp/none.json" 2>"$tmp/err"); rc=$?
check "missing export" "1||ombrel-scan: $tmp/none.json: No such file or directory" \
    "$rc|$out|$(cat "$tmp/err")"
out=$("$scan" --export "$tmp/no/dir/e.json" "$t" 2>"$tmp/err"); rc=$?
check "export to a missing folder" "1||ombrel-scan: $tmp/no/dir/e.json: No such file or directory" \
    "$rc|$out|$(cat "$tmp/err")"
err=$("$scan" --export "$tmp/e2.json" "$t/missing" 2>&1); rc=$?
check "export of a missing folder" \
    "1 ombrel-scan: $t/missing: 指定されたパスが見つかりません. (No such file or directory)" "$rc $err"
if [ -w /dev/full ]; then
    err=$("$scan" --export /dev/full "$t" 2>&1 >/dev/null); rc=$?
    check "export to a full disk" "1 ombrel-scan: /dev/full: write: No space left on device" "$rc $err"
    check "a device is never removed" "yes" "$([ -c /dev/full ] && echo yes)"
fi

# Compare: last week's export against the folder now.
cp "$tmp/e.json" "$tmp/old.json"
truncate -s 40000 "$t/big/sub/f"
rm -r "$t/gone"
mkdir "$t/new"; truncate -s 5 "$t/new/n"
out=$("$scan" --compare "$tmp/old.json" "$t"); rc=$?
check "compare" "0|Ombrel $("$scan" "$t" | head -n1 | cut -d' ' -f2-)
+10000	40700	30700	big/
+5	5	0	new/
+0	1200	1200	.dot/
+0	700	700	Files
+0	0	0	gone/
+0	77	77	odd\t\xff\"\\\\/
+0	0	0	to_big/" "$rc|$out"
# A folder that became a file leaves its row; its bytes join "Files". Equal changes come in
# the order of their names' bytes.
"$scan" --export "$tmp/before.json" "$t" >/dev/null
rm -r "$t/new"; truncate -s 5 "$t/new"
check "folder became a file" "+5	705	700	Files
-5	0	5	new/" "$("$scan" --compare "$tmp/before.json" "$t" | grep -E 'new/|Files$')"

# Folders that cannot be read: run as nobody when root (root reads everything), skipped where
# that cannot be done. A folder of mode 000, and one of 744 (listed, its entries not looked at).
as_user=()
if [ "$(id -u)" = 0 ]; then
    if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
    run() { "${as_user[@]}" "$@"; }
    chmod 755 "$tmp"
    u=$tmp/perm; o=$tmp/out
    mkdir -p "$u/a/locked/in" "$u/b/half/sub" "$u/c" "$o"; chmod 777 "$o"
    truncate -s 4000 "$u/a/locked/in/secret"; truncate -s 300 "$u/a/f"
    truncate -s 2000 "$u/b/half/f"; truncate -s 100 "$u/b/half/sub/g"; truncate -s 50 "$u/c/h"
    "$scan" --export "$o/whole.json" "$u" >/dev/null
    chmod 000 "$u/a/locked"; chmod 744 "$u/b/half"
    # Messages sorted: workers meet the folders in any order.
    rows=$(run "$scan" "$u" 2>"$tmp/err"); rc=$?
    want="$rc $(sort "$tmp/err")"
    check "rows: an unreadable folder below is exit 3 (the reference)" 3 "$rc"
    out=$(run "$scan" --export "$o/e.json" "$u" 2>"$tmp/err"); rc=$?
    check "export: exit and messages as rows" "$want" "$rc $(sort "$tmp/err")"
    check "export: the rows printed" "$rows" "$out"
    check "export: the file marks them" 3 "$(grep -o '"read_error":true' "$o/e.json" | wc -l)"
    run "$scan" --export - "$u" >"$o/stdout.json" 2>"$tmp/err"; rc=$?
    check "export to standard output: exit and messages as rows" "$want" "$rc $(sort "$tmp/err")"
    out=$("$scan" --import "$o/e.json" 2>"$tmp/err"); rc=$?
    check "import: the rows" "$rows" "$out"
    check "import: exit 3, the marked folders named" \
        "3 $(sed 's/: Permission denied$/: read_error in the export/' <<<"${want#3 }")" \
        "$rc $(sort "$tmp/err")"
    err=$(run "$scan" --export "$o/e2.json" "$u/a/locked" 2>&1); rc=$?
    check "export of an unreadable DIR: exit 1, as rows" \
        "1 ombrel-scan: $u/a/locked: Permission denied no file" \
        "$rc $err $([ -e "$o/e2.json" ] && echo file || echo no file)"
    for args in "$u/c $u/a/locked" "$u/a/locked $u/c" "$o/whole.json $u/a/locked"; do
        out=$(run "$scan" --compare $args 2>"$tmp/err"); rc=$?
        check "compare with an unreadable side [$args]: exit 1, nothing on standard output" \
            "1||ombrel-scan: $u/a/locked: Permission denied" "$rc|$out|$(cat "$tmp/err")"
    done
    out=$(run "$scan" --compare "$o/whole.json" "$u" 2>"$tmp/err"); rc=$?
    check "compare with unreadable folders below: exit and messages as rows" "$want" \
        "$rc $(sort "$tmp/err")"
    check "compare with unreadable folders below: the changes" "-4000	300	4300	a/
-2100	0	2100	b/
+0	50	50	c/" "$(tail -n +2 <<<"$out")"
    out=$("$scan" --compare "$o/e.json" "$o/whole.json" 2>"$tmp/err"); rc=$?
    check "compare from an export with read_error marks: exit 3, named" "3 3" \
        "$rc $(grep -c ': read_error in the export$' "$tmp/err")"
    chmod 755 "$u/a/locked" "$u/b/half"
else echo "skip unreadable folders: cannot run as nobody here"; fi

# Rows that print the same name (gdu writes one replacement character for any byte that is not
# UTF-8, and a crafted export may repeat a name) are each kept: the first meets the first.
dup() {  # sizes of the first and the second "caf\ufffd", then of a third when given
    printf '[1,2,{},[{"name":"/r"},[{"name":"caf\\ufffd"},{"name":"f","asize":%s}],' "$1"
    printf '[{"name":"caf\\ufffd"},{"name":"f","asize":%s}],' "$2"
    [ -n "${3:-}" ] && printf '[{"name":"caf\\ufffd"},{"name":"f","asize":%s}],' "$3"
    printf '[{"name":"x"},{"name":"f","asize":10}]]]'
}
dup 7000 3000 >"$tmp/dup-old.json"; dup 7100 3000 >"$tmp/dup-new.json"
dup 7000 3000 500 >"$tmp/dup-three.json"
out=$("$scan" --compare "$tmp/dup-old.json" "$tmp/dup-new.json"); rc=$?
fffd=$'\xef\xbf\xbd'
check "equal names: every row, first with first" "0|Ombrel 9.87 KB
+100	7100	7000	caf$fffd/
+0	3000	3000	caf$fffd/
+0	10	10	x/" "$rc|$out"
out=$("$scan" --compare "$tmp/dup-three.json" "$tmp/dup-old.json")
check "equal names: the one left over counts 0; the changes add up to the total's" \
    "4 -500 -500" "$(tail -n +2 <<<"$out" | awk -F '\t' '{ n++; d += $1; t += $2 - $3 } END { print n, d, t }')"
for args in "--export" "--import" "--import $tmp/e.json $t" "--compare $tmp/e.json" \
    "--export $tmp/e.json --import $tmp/e.json $t"; do
    eval "\"$scan\" $args" >/dev/null 2>&1; rc=$?
    check "usage error: [$args]" 2 "$rc"
done

finish
