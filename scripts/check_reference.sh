#!/usr/bin/env bash
# Compares ombrel-scan's rows and total for DIR with a reference built by find(1) under the
# same walk rules, and checks the order of the rows. Prints every difference; exits 0 when
# there is none, 1 when there is, 2 on wrong usage or when a tool fails.
#
#   scripts/check_reference.sh DIR [OMBREL_SCAN]
#
# The walk rules the reference applies: only regular files count, with their length, once per
# name; links are never followed (a link among DIR's own entries that leads to a folder is a
# row of 0); folders whose names begin with "." are not entered below DIR's immediate
# subfolders; kernel pseudo file systems count 0 (DIR itself included); other mounts are
# crossed. Sums are exact and stop at the largest signed 64-bit value.
set -uo pipefail
export LC_ALL=C

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
    echo "usage: $0 DIR [OMBREL_SCAN]" >&2
    exit 2
fi
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
scan=${2:-$here/../build/ombrel-scan}
if [ ! -x "$scan" ]; then
    echo "$0: no ombrel-scan at $scan" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kernel pseudo file systems, as find's -fstype names them (the types in /proc/mounts).
pseudo=(proc sysfs cgroup cgroup2 debugfs tracefs securityfs devpts pstore bpf configfs
        efivarfs binfmt_misc fusectl selinuxfs nsfs mqueue)
fstype_test=()
for t in "${pseudo[@]}"; do fstype_test+=(-fstype "$t" -o); done
unset 'fstype_test[${#fstype_test[@]}-1]'

# One pass, pre-order, NUL-terminated records "DEPTH TYPE TARGET-TYPE SIZE NAME": the entries
# of a row follow its depth-1 record. SIZE is "-" for what lies on a pseudo file system.
# Run from inside DIR so that "below the immediate subfolders" is the path pattern ./*/*.
(cd -- "$dir" && find . -mindepth 1 \
    \( \( "${fstype_test[@]}" \) -prune -printf '%d %y %Y - %f\0' \) -o \
    \( -path './*/*' -type d -name '.*' -prune \) -o \
    -printf '%d %y %Y %s %f\0') > "$work/find" 2> "$work/find.err"
if [ -s "$work/find.err" ]; then
    echo "note: find reported $(wc -l < "$work/find.err") problem(s) (unreadable entries count 0):"
    head -5 "$work/find.err" | sed 's/^/  /'
fi

# Exact decimal sums in awk (whose numbers are doubles): nine-digit limbs, then the cap.
awk_lib='
function add(a, b,   la, lb, ha, hb, lo, hi) {
    la = length(a) > 9 ? substr(a, length(a) - 8) : a; ha = length(a) > 9 ? substr(a, 1, length(a) - 9) : 0
    lb = length(b) > 9 ? substr(b, length(b) - 8) : b; hb = length(b) > 9 ? substr(b, 1, length(b) - 9) : 0
    lo = la + lb; hi = ha + hb
    if (lo >= 1000000000) { lo -= 1000000000; hi += 1 }
    return hi > 0 ? sprintf("%.0f%09d", hi, lo) : sprintf("%d", lo)
}
function cap(a) {
    if (length(a) > 19 || (length(a) == 19 && a > "9223372036854775807")) return "9223372036854775807"
    return a
}
# The escaping ombrel-scan uses for names: \\ \t \n, \xHH for other control bytes, 0x7F and
# bytes outside valid UTF-8.
function esc(s,   out, i, n, c, b, len, k, ok, lo, hi) {
    out = ""; n = length(s); i = 1
    while (i <= n) {
        c = substr(s, i, 1); b = ord[c]
        if (b == 92) { out = out "\\\\"; i++; continue }
        if (b == 9) { out = out "\\t"; i++; continue }
        if (b == 10) { out = out "\\n"; i++; continue }
        if (b < 32 || b == 127) { out = out sprintf("\\x%02x", b); i++; continue }
        if (b < 128) { out = out c; i++; continue }
        len = 0; lo = 128; hi = 191
        if (b >= 194 && b <= 223) len = 2
        else if (b >= 224 && b <= 239) { len = 3; if (b == 224) lo = 160; if (b == 237) hi = 159 }
        else if (b >= 240 && b <= 244) { len = 4; if (b == 240) lo = 144; if (b == 244) hi = 143 }
        ok = len > 0 && i + len - 1 <= n
        for (k = 1; ok && k < len; k++) {
            b = ord[substr(s, i + k, 1)]
            if (b < (k == 1 ? lo : 128) || b > (k == 1 ? hi : 191)) ok = 0
        }
        if (ok) { out = out substr(s, i, len); i += len }
        else { out = out sprintf("\\x%02x", ord[c]); i++ }
    }
    return out
}
BEGIN { for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i }
'

# Reference: "NAME<TAB>SIZE" per row, escaped as ombrel-scan escapes, folder rows ending in "/".
awk "$awk_lib"'
BEGIN { RS = "\0"; row = -1; files = "0" }
{
    d = $1; y = $2; t = $3; s = $4
    name = $0; sub(/^[^ ]* [^ ]* [^ ]* [^ ]* /, "", name)
    if (d == 1) {
        row = -1
        if (y == "d" || (y == "l" && t == "d")) {
            row = n++; names[row] = esc(name) "/"; sums[row] = "0"
            if (y == "l" || s == "-") row = -1
        } else if (y == "f" && s != "-") files = add(files, s)
        next
    }
    if (row >= 0 && y == "f" && s != "-") sums[row] = add(sums[row], s)
}
END {
    for (r = 0; r < n; r++) print names[r] "\t" cap(sums[r])
    if (files != "0") print "Files\t" cap(files)
}' "$work/find" > "$work/ref.unsorted"
sort "$work/ref.unsorted" > "$work/ref"

"$scan" -- "$dir" > "$work/out" 2> "$work/out.err"
rc=$?
if [ $rc -ne 0 ]; then
    echo "$0: $scan exited $rc:" >&2
    cat "$work/out.err" >&2
    exit 2
fi

status=0
if ! head -n 1 "$work/out" | grep -q '^Ombrel [^	]*$'; then
    echo "heading: expected \"Ombrel <size text>\", got: $(head -n 1 "$work/out")"
    status=1
fi
tail -n +2 "$work/out" > "$work/rows"
if awk -F '\t' 'NF != 3 || $1 !~ /^[0-9]+$/ { bad = 1; print "malformed row " NR ": " $0 } END { exit bad }' \
        "$work/rows"; then :; else status=1; fi
awk -F '\t' '{ print $3 "\t" $1 }' "$work/rows" | sort > "$work/got"

# Pairs: names on one side only, and names whose sizes differ.
join -t "$(printf '\t')" -a 1 -a 2 -e MISSING -o 0,1.2,2.2 "$work/ref" "$work/got" > "$work/joined"
awk -F '\t' '
    $2 == "MISSING" { print "only in ombrel-scan: " $1 " = " $3; bad = 1; next }
    $3 == "MISSING" { print "missing from ombrel-scan: " $1 " (reference " $2 ")"; bad = 1; next }
    $2 != $3 { print "size differs: " $1 ": reference " $2 ", ombrel-scan " $3; bad = 1 }
    END { exit bad }' "$work/joined" || status=1

# Totals: the saturated sum of the rows on each side.
total() { awk "$awk_lib"'BEGIN { t = "0" } { t = add(t, $NF) } END { print cap(t) }' FS='\t' "$1"; }
ref_total=$(total "$work/ref")
got_total=$(awk -F '\t' '{ print $2 }' "$work/got" | total /dev/stdin)
if [ "$ref_total" != "$got_total" ]; then
    echo "total differs: reference $ref_total, ombrel-scan $got_total"
    status=1
fi

# Order: sizes chained within 500 bytes form groups that come largest group first; inside a
# group any order is allowed. (The 500-byte steps are taken in doubles: exact below 2^53.)
cut -f 1 "$work/rows" | sort -u -n -r > "$work/sizes"
awk -F '\t' '
    NR == FNR { if (NR > 1 && prev - $1 > 500) g++; group[$1] = g; prev = $1; next }
    {
        gi = group[$1]
        if (FNR > 1 && gi < last) { print "order: row " FNR " (" $1 " bytes) comes after a smaller group"; bad = 1 }
        last = gi
    }
    END { exit bad }' "$work/sizes" "$work/rows" || status=1

rows=$(wc -l < "$work/ref")
if [ $status -eq 0 ]; then
    echo "ok: $rows rows, total $ref_total bytes, as the reference"
else
    echo "FAILED: ombrel-scan differs from the reference for $dir ($rows reference rows, total $ref_total)"
fi
exit $status
