#!/usr/bin/env bash
# The command-line front end: output format, escaping, exit codes and failed writes.
set -u
scan=$1
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/tree
mkdir -p "$t/big" "$t/Files" "$t/$(printf 'tab\there')" "$t/$(printf 'new\nline')" \
    "$t/back\\slash" "$t/$(printf 'bad\xffutf8')" "$t/ünï" "$t/$(printf 'ctl\x01\x7f')"
truncate -s 3000 "$t/big/f"
truncate -s 1500 "$t/Files/f"
truncate -s 700 "$t/loose"
out=$("$scan" "$t"); rc=$?
check "exit 0" 0 "$rc"
check "heading" "Ombrel 5.08 KB" "$(head -n1 <<<"$out")"
check "largest first" "3000	2.93 KB	big/" "$(sed -n 2p <<<"$out")"
check "folder named Files" "1500	1.46 KB	Files/" "$(sed -n 3p <<<"$out")"
check "loose files" "700	700 Bytes	Files" "$(sed -n 4p <<<"$out")"
check "escaped names" "$(printf '%s\n' 'back\\slash/' 'bad\xffutf8/' 'ctl\x01\x7f/' 'new\nline/' 'tab\there/' 'ünï/')" \
    "$(tail -n +5 <<<"$out" | cut -f3 | LC_ALL=C sort)"
check "one line per row" 10 "$(wc -l <<<"$out")"
check "--jobs 1 same rows" "$(sort <<<"$out")" "$("$scan" --jobs 1 "$t" | sort)"
check "-- ends options" "$out" "$(cd "$t/.." && "$scan" -- tree)"

LC_ALL=de_DE.UTF-8 check "comma from locale" "Ombrel 5,08 KB" "$(LC_ALL=de_DE.UTF-8 "$scan" "$t" | head -n1)"

err=$("$scan" "$t/missing" 2>&1 >/dev/null); rc=$?
check "missing folder exits 1" 1 "$rc"
# The fixed message, and the system's reason in the user's language: a log tells them apart.
ln -s nowhere "$tmp/dangling"
ln -s loop "$tmp/loop"
for locale in C de_DE.UTF-8; do
    for c in "missing|$t/missing|2" "a file|$t/Files/f|20" "a dangling link|$tmp/dangling|2" \
        "a loop of links|$tmp/loop|40"; do
        IFS='|' read -r what path errno <<<"$c"
        reason=$(LC_ALL=$locale python3 -c 'import locale, os, sys
locale.setlocale(locale.LC_ALL, "")
print(os.strerror(int(sys.argv[1])))' "$errno")
        err=$(LC_ALL=$locale "$scan" "$path" 2>&1 >/dev/null); rc=$?
        check "$what as DIR ($locale)" \
            "1 ombrel-scan: $path: 指定されたパスが見つかりません. ($reason)" "$rc $err"
    done
done
err=$("$scan" "   " 2>&1 >/dev/null); rc=$?
check "blank path" "1 ombrel-scan:    : パスに無効な文字が含まれています." "$rc $err"

for args in "" "''" "a b" "--jobs 0 $t" "--jobs x $t" "--bogus $t"; do
    eval "\"$scan\" $args" >/dev/null 2>&1; rc=$?
    check "usage error: [$args]" 2 "$rc"
done
# --jobs takes plain decimal digits only; 2^64 + 7 must not wrap round to 7.
for value in "+5" " 7" "7 " "0x10" "" "0" "257" "1e2" "-1" "-0" "1.5" "٣" \
    "99999999999999999999999" "18446744073709551623" "4294967303"; do
    "$scan" --jobs "$value" "$t" >/dev/null 2>&1; rc=$?
    check "usage error: --jobs [$value]" 2 "$rc"
    "$scan" "--jobs=$value" "$t" >/dev/null 2>&1; rc=$?
    check "usage error: --jobs=[$value]" 2 "$rc"
done
for value in 1 7 007 256; do
    "$scan" --jobs "$value" "$t" >/dev/null 2>&1; rc=$?
    check "accepted: --jobs $value" 0 "$rc"
done
"$scan" "$t" --jobs >/dev/null 2>&1; rc=$?
check "usage error: --jobs without a value" 2 "$rc"

out=$("$scan" --help); rc=$?
check "--help" "0 usage: ombrel-scan [OPTION]... [--] DIR" "$rc $(head -n1 <<<"$out")"

if [ -w /dev/full ]; then
    err=$("$scan" "$t" 2>&1 >/dev/full); rc=$?
    check "full disk" "1 ombrel-scan: No space left on device" "$rc $err"
    err=$("$scan" --help 2>&1 >/dev/full); rc=$?
    check "--help on a full disk" "1 ombrel-scan: No space left on device" "$rc $err"
fi
# A closed pipe: more output than a pipe holds, and a reader that reads none of it. It ends
# the scan as it ends du: by SIGPIPE, with nothing on standard error.
mkdir -p "$t/many"
(cd "$t/many" && seq -f "%060g" 1 2000 | xargs mkdir)
err=$( { "$scan" "$t/many" | true; echo "rc ${PIPESTATUS[0]}"; } 2>&1)
check "closed pipe" "rc 141" "$err"
err=$( { "$scan" "$t/many" | head -n 1 >/dev/null; echo "rc ${PIPESTATUS[0]}"; } 2>&1)
check "| head" "rc 141" "$err"
err=$( { "$scan" --export - "$t/many" | head -c 10 >/dev/null; echo "rc ${PIPESTATUS[0]}"; } 2>&1)
check "--export - | head" "rc 141" "$err"

# A FUSE mount that answers stat from its cache for ten minutes (bindfs, attr_timeout=600): a
# file grown underneath since the last scan shows its new length, in the rows, with
# --disk-usage and in an export, whether the mount is DIR or lies below it.
fz=$tmp/fuse
mkdir -p "$fz/src/a" "$fz/mnt"
truncate -s 1000 "$fz/src/a/f"
if [ -w /dev/fuse ] && command -v bindfs >/dev/null &&
    bindfs -o attr_timeout=600,entry_timeout=600 "$fz/src" "$fz/mnt" 2>/dev/null; then
    trap 'fusermount -u "$fz/mnt" 2>/dev/null; chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT
    # DIR, the row that holds the file, what the row holds underneath, the file's names.
    for how in "$fz/mnt a/ $fz/src/a 1" "$fz mnt/ $fz/src 2"; do
        read -r dir row src names <<<"$how"
        "$scan" "$dir" >/dev/null; "$scan" --disk-usage "$dir" >/dev/null
        "$scan" --export - "$dir" >/dev/null
        head -c 500000 /dev/zero >> "$fz/src/a/f"
        len=$(stat -c %s "$fz/src/a/f")
        pick() { awk -F '\t' -v row="$row" '$3 == row { print $1 }'; }
        check "FUSE cache ($dir): fresh length" \
            "$(find "$src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')" \
            "$("$scan" "$dir" | pick)"
        check "FUSE cache ($dir): fresh blocks" "$(du -B1 -s "$src" | cut -f1)" \
            "$("$scan" --disk-usage "$dir" | pick)"
        check "FUSE cache ($dir): fresh export" "$names" \
            "$("$scan" --export - "$dir" | grep -c "\"name\":\"f\",\"asize\":$len,")"
    done
    fusermount -u "$fz/mnt"
else
    echo "skip FUSE caches: bindfs cannot mount here"
fi

finish
