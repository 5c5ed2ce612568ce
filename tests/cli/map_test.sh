#!/usr/bin/env bash
# ombrel-scan --map: the page is well-formed XML, one <rect> per tile with its path and size,
# the same from a scan and from its export, and a real browser draws the tiles where they lie.
set -u
scan=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT

. "$here/check.sh"

t=$tmp/tree
odd=$(printf 'odd\t\xff"<&>')
mkdir -p "$t/big/sub" "$t/$odd" "$t/.dot/in" "$t/empty" "$t/big/.hid"
truncate -s 30000 "$t/big/sub/f"
truncate -s 5000 "$t/big/loose"
truncate -s 4000 "$t/big/.hid/x"
truncate -s 2000 "$t/$odd/f"
truncate -s 1200 "$t/.dot/in/x"
truncate -s 700 "$t/loose"

tiles() { python3 "$here/map_check.py" tiles "$1"; }

rows=$("$scan" "$t")
out=$("$scan" --map "$tmp/m.svg" --map-size 400x300 "$t"); rc=$?
check "--map exits 0 and prints the rows" "0 $rows" "$rc $out"
check "the page is well-formed XML" "ok" "$(python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1]); print("ok")' "$tmp/m.svg" 2>&1)"
if command -v xmllint >/dev/null; then
    check "xmllint reads the page" "0" "$(xmllint --noout "$tmp/m.svg" 2>&1; echo $?)"
else
    echo "skip xmllint: not installed"
fi
check "its size" 'width="400" height="300"' "$(grep -o 'width="400" height="300"' "$tmp/m.svg" | head -n1)"
# big (its sub and its files; .hid is not entered below the first level, as in the rows), the
# odd name, .dot and its "in", the loose files; nothing for the empty folder. Each file is a
# tile of its own in its folder's; the "Files" row's frame says whose files it holds.
esc='odd\t\xff"<&>'
check "one rect per tile, each with its path and size" "$(printf '%s\n' \
    "frame | $t/big | 34.2 KB" "frame | $t/big/sub | 29.3 KB" "frame | $t/.dot | 1.17 KB" \
    "frame | $t/.dot/in | 1.17 KB" "frame | $t/$esc | 1.95 KB" "frame | Files in $t | 700 Bytes" \
    "#8293ff | $t/big/sub/f | 29.3 KB" "#8293ff | $t/big/loose | 4.88 KB" \
    "#de900c | $t/$esc/f | 1.95 KB" "#2aa28c | $t/.dot/in/x | 1.17 KB" "#fa528c | $t/loose | 700 Bytes" | sort)" \
    "$(tiles "$tmp/m.svg" | cut -d' ' -f5- | sort)"
check "every label in its tile, apart from the others" "labels 7 wrong 0" \
    "$(python3 "$here/map_check.py" labels "$tmp/m.svg" | tail -n1)"
check "the top tiles are the rows, largest first from the top-left below the heading" "0.0 24.0" \
    "$(tiles "$tmp/m.svg" | grep "| $t/big | 34.2 KB" | cut -d' ' -f1,2)"

"$scan" --map - --map-size 400x300 "$t" >"$tmp/out.svg"; rc=$?
check "--map - writes the page alone to standard output" "0 $(tiles "$tmp/m.svg")" "$rc $(tiles "$tmp/out.svg")"
check "a path with . in it maps the same folder" "$(tiles "$tmp/m.svg")" \
    "$(cd "$t/big" && "$scan" --map - --map-size=400x300 .. | python3 "$here/map_check.py" tiles /dev/stdin)"
"$scan" --export "$tmp/e.json" "$t" >/dev/null
out=$("$scan" --map "$tmp/i.svg" --map-size 400x300 --import "$tmp/e.json"); rc=$?
check "--map from an export: its rows" "0 $rows" "$rc $out"
# An export lists no file of its own: the same folders' tiles, the same places.
folders() {
    tiles "$1" | grep -v -e '/f |' -e '/loose |' -e '/x |' -e '| Files in ' |
        sed -E 's/^(([^ ]+ ){4})[^ ]+ /\1/' | cut -d'|' -f1,3 | sort
}
check "--map from an export: the same tiles" "$(folders "$tmp/m.svg")" "$(folders "$tmp/i.svg")"
"$scan" --map "$tmp/d.svg" "$t" >/dev/null
check "the default size" 'width="1600" height="1000"' "$(grep -o 'width="1600" height="1000"' "$tmp/d.svg" | head -n1)"

# The largest files are tiles of their own: those of --top's list big enough to draw, and no
# other file; hostile names keep the page well-formed and their labels in their tiles.
h=$tmp/hostile
python3 - "$h" <<'PY'
import os, sys
names = ["l" * 240, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd.txt", "e\u0301\u0301\u0301\u0308x",
         "\U0001fab8\U000e0001missing", "\ufdfd\ufdfd\ufdfd", "\u202eevil.exe", "tab\there"]
for d, sizes in (("a", 1), ("b/c", 3), ("", 7)):
    os.makedirs(os.path.join(sys.argv[1], d), exist_ok=True)
    for k, n in enumerate(names):
        with open(os.path.join(sys.argv[1], d, f"{n}{k}"), "wb") as f:
            f.truncate((k + 1) * sizes * 100000)
    for k in range(40):  # too small to draw
        with open(os.path.join(sys.argv[1], d, f"s{k}"), "wb") as f:
            f.truncate(k + 1)
PY
"$scan" --map "$tmp/h.svg" --map-size 500x400 "$h" >/dev/null; rc=$?
check "hostile names: xmllint reads the page" "0 0" \
    "$rc $(xmllint --noout "$tmp/h.svg" 2>&1; echo $?)"
check "hostile names: every label in its tile, apart from the others" "wrong 0" \
    "$(python3 "$here/map_check.py" labels "$tmp/h.svg" | tail -n1 | cut -d' ' -f3-)"
top=$("$scan" --top 1000 "$h" | awk -F'\t' -v t="$h/" '$1 >= 1000 {print t $3 " | " $2}' | sort)
check "the file tiles are --top's files big enough to draw" "$top" \
    "$(tiles "$tmp/h.svg" | grep -v -e '^.* frame |' -e '| Files in ' | cut -d'|' -f2- | sed 's/^ //' | sort)"

# A page of many tiles is made in two halves at once: every tile once, each with its own path.
w=$tmp/wide
python3 - "$w" <<'PY'
import os, sys
for i in range(4000):
    for sub, share in (("a", 2), ("b", 1)):
        os.makedirs(f"{sys.argv[1]}/d{i:04}/{sub}")
        with open(f"{sys.argv[1]}/d{i:04}/{sub}/f", "wb") as f:
            f.truncate((10000 + i) * share)
PY
wrows=$("$scan" --map "$tmp/w.svg" "$w"); rc=$?
wtitles=$(tiles "$tmp/w.svg" | sed 's/.* | \(.*\) | .*/\1/' | grep -v '/f$')
expected=$(for i in $(seq -f %04g 0 3999); do printf '%s\n' "$w/d$i" "$w/d$i/a" "$w/d$i/b"; done | sort)
check "12,000 tiles: each folder's once, in a well-formed page" "0 $expected" \
    "$rc $(sort <<<"$wtitles")"
check "in the rows' order" "$(tail -n +2 <<<"$wrows" | cut -f3 | sed "s|^|$w/|; s|/\$||")" \
    "$(grep -v '/[ab]$' <<<"$wtitles")"

# Characters XML forbids, in names, in DIR and in the export's name in the title: each written
# as the rows write a byte that is not UTF-8, so that the page stays well-formed and two names
# stay apart. U+FFFE and U+FFFF are valid UTF-8; the rest the rows escape already.
x=$tmp/$(printf 'x\xef\xbf\xbf')
for name in 'nc\xef\xbf\xbe' 'nc\xef\xbf\xbf' 'nc\\xef\\xbf\\xbe' 'c0\x01\x1f' 'cr\r' 'del\x7f' \
    'sur\xed\xa0\x80' 'bad\xc3' 'c1\xc2\x85'; do
    mkdir -p "$x/$(printf "$name")" && truncate -s 100 "$x/$(printf "$name")/f"
done
"$scan" --map "$tmp/x.svg" --map-size 400x300 "$x" >/dev/null; rc=$?
"$scan" --export "$tmp/$(printf 'e\xef\xbf\xbe').json" "$x" >/dev/null
"$scan" --map "$tmp/xi.svg" --map-size 400x300 --import "$tmp/$(printf 'e\xef\xbf\xbe').json" >/dev/null
for page in x xi; do
    if command -v xmllint >/dev/null; then
        check "forbidden characters escaped: xmllint reads $page.svg" "0" \
            "$(xmllint --noout "$tmp/$page.svg" 2>&1; echo $?)"
    fi
done
xe='x\xef\xbf\xbf'
check "forbidden characters: each name escaped once, told apart" "0
$(printf '%s\n' \
    "$tmp/$xe/bad\xc3" "$tmp/$xe/c0\x01\x1f" "$tmp/$xe/c1$(printf '\xc2\x85')" "$tmp/$xe/cr\x0d" \
    "$tmp/$xe/del\x7f" "$tmp/$xe/nc\\\\xef\\\\xbf\\\\xbe" "$tmp/$xe/nc\xef\xbf\xbe" \
    "$tmp/$xe/nc\xef\xbf\xbf" "$tmp/$xe/sur\xed\xa0\x80" | sort)" \
    "$rc
$(tiles "$tmp/x.svg" | sed 's/.* | \(.*\) | .*/\1/' | grep -v '/f$' | sort)"
check "forbidden characters: the export's name in the title" "$tmp/e\\xef\\xbf\\xbe.json" \
    "$(python3 -c 'import sys, xml.dom.minidom as m; t = m.parse(sys.argv[1]).getElementsByTagName("title")[0]; print(t.firstChild.data.rsplit(" — ", 1)[0])' "$tmp/xi.svg")"

# The command line's rules make the tiles as they make the rows: each row's tile by its figure,
# each folder's tile as the row a scan of its parent gives it, and its tiles adding up to it.
r=$tmp/rules
mkdir -p "$r/big/sub/.cache" "$r/big/.hid/in" "$r/big/obj" "$r/.dot/in" "$r/other"
for f in big/sub/f:30000 big/loose:5000 big/sub/.cache/c:7000 big/.hid/in/x:4000 \
    big/obj/a.o:6000 .dot/in/x:1200 other/y:9000; do
    head -c "${f#*:}" /dev/urandom >"$r/${f%:*}"
done
truncate -s 90000 "$r/big/sub/sparse"
ln "$r/other/y" "$r/big/sub/hard"
printf '%s\n' '*.o' >"$tmp/patterns"
if [ "$(id -u)" = 0 ] && mkdir "$r/big/m" && mount -t tmpfs -o size=1m tmpfs "$r/big/m" 2>/dev/null; then
    head -c 20000 /dev/urandom >"$r/big/m/t"
    mounted=$r/big/m
else
    mounted=
    echo "skip --map -x over a mount: cannot mount a tmpfs here"
fi
for rules in "" "--disk-usage" "-a" "-a --disk-usage" "-x" "-x --disk-usage" "--exclude sub" \
    "--exclude-from $tmp/patterns --disk-usage -a"; do
    [ -z "$mounted" ] && [[ $rules == -x* ]] && continue
    rows=$("$scan" $rules "$r")
    out=$("$scan" --map "$tmp/r.svg" --map-size 500x400 $rules "$r"); rc=$?
    check "--map $rules: exits 0 and prints the rows" "0 $rows" "$rc $out"
    check "--map $rules: each row's tile by its figure" \
        "$(tail -n +2 <<<"$rows" | awk -F '\t' '$1 > 0' | tr '\t' ' ')" \
        "$(python3 "$here/map_check.py" rows "$tmp/r.svg" "$r" <(echo "$rows"))"
    check "--map $rules: each folder's tile as its row, its tiles adding up to it" "wrong 0" \
        "$(python3 "$here/map_check.py" nested "$tmp/r.svg" "$scan" $rules | cut -d' ' -f3-)"
done
[ -n "$mounted" ] && umount "$mounted"
"$scan" --export "$tmp/r.json" "$r" >/dev/null
rows=$("$scan" --disk-usage "$r")
check "--import --disk-usage: the walk's --disk-usage rows" "$rows" \
    "$("$scan" --import "$tmp/r.json" --disk-usage)"
out=$("$scan" --map "$tmp/ri.svg" --map-size 500x400 --import "$tmp/r.json" --disk-usage); rc=$?
check "--map --import --disk-usage: the rows by size on disk" "0 $rows" "$rc $out"
check "--map --import --disk-usage: each row's tile by its size on disk" \
    "$(tail -n +2 <<<"$rows" | awk -F '\t' '$1 > 0' | tr '\t' ' ')" \
    "$(python3 "$here/map_check.py" rows "$tmp/ri.svg" "$tmp/r.json" <(echo "$rows"))"
check "--map --import --disk-usage: the tiles of the walk's page" \
    "$("$scan" --map - --map-size 500x400 --disk-usage "$r" | python3 "$here/map_check.py" tiles /dev/stdin | cut -d'|' -f1,3)" \
    "$(python3 "$here/map_check.py" tiles "$tmp/ri.svg" | cut -d'|' -f1,3)"

# The page's first line, and its title, say which folder, how much, counted how and when: the
# walk's time or the export's, in the local zone.
heading() { python3 "$here/map_check.py" heading "$1"; }
before=$(TZ=Asia/Kolkata date +'%Y-%m-%d %H:%M %z')
TZ=Asia/Kolkata "$scan" --map "$tmp/h.svg" --map-size 500x400 "$r" >/dev/null
after=$(TZ=Asia/Kolkata date +'%Y-%m-%d %H:%M %z')
total=$("$scan" "$r" | head -n1 | cut -d' ' -f2-)
got=$(heading "$tmp/h.svg")
want() { printf '%s\n' "$r — $total, file lengths, scanned $1" "$r — $total, file lengths, scanned $1"; }
[ "$got" = "$(want "$after")" ] && before=$after
check "the title and the line: folder, total, lengths, the walk's time" "$(want "$before")" "$got"
stamp=$(grep -o '"timestamp":[0-9]*' "$tmp/r.json" | cut -d: -f2)
total=$("$scan" --disk-usage "$r" | head -n1 | cut -d' ' -f2-)
made="$(TZ=America/St_Johns date -d "@$stamp" +'%Y-%m-%d %H:%M %z')"
check "from an export: size on disk, the export's time" \
    "$tmp/r.json — $total, size on disk, exported $made" \
    "$(TZ=America/St_Johns "$scan" --map - --import "$tmp/r.json" --disk-usage | python3 "$here/map_check.py" heading /dev/stdin | sed -n 1p)"
check "the page's line of text comes before the tiles" "text" \
    "$(grep -o -m1 '<text\|<rect x' "$tmp/h.svg" | head -n1 | tr -d '<')"

# Hostile folder names in the heading: the page stays well-formed and the path reads as the rows
# print names. Each line: the name, and the text shown, as printf formats.
while IFS=' ' read -r raw shown; do
    d=$tmp/$(printf "$raw")
    mkdir -p "$d/in" && truncate -s 100 "$d/in/f"
    "$scan" --map "$tmp/n.svg" --map-size 300x200 "$d" >/dev/null
    if command -v xmllint >/dev/null; then
        check "a folder named $raw: xmllint reads the page" "0" "$(xmllint --noout "$tmp/n.svg" 2>&1; echo $?)"
    fi
    check "a folder named $raw: the heading names it" "$tmp/$(printf "$shown")" \
        "$(heading "$tmp/n.svg" | sed -n '2s/ — [^—]*$//p')"
done <<'NAMES'
a<b&c>"d'e a<b&c>"d'e
tab\tnl\ncr\r tab\\tnl\\ncr\\x0d
bad\xff\xc3 bad\\xff\\xc3
nc\xef\xbf\xbe nc\\xef\\xbf\\xbe
rtl\xe2\x80\xaeabc rtl\xe2\x80\xaeabc
e\xcc\x81\xcc\x81\xcc\x81 e\xcc\x81\xcc\x81\xcc\x81
back\\slash back\\\\slash
NAMES
long=$(printf 'L%.0s' $(seq 250))
mkdir -p "$tmp/$long/in" && truncate -s 100 "$tmp/$long/in/f"
"$scan" --map "$tmp/n.svg" --map-size 300x200 "$tmp/$long" >/dev/null
check "a long path: cut before the facts, whole in the title" "$tmp/$long" \
    "$(heading "$tmp/n.svg" | sed -n '1s/ — [^—]*$//p')"

for bad in "--map-size 0x10" "--map-size 10" "--map-size 10x-3" "--map-size 20000x10"; do
    "$scan" --map "$tmp/bad.svg" $bad "$t" >/dev/null 2>&1; rc=$?
    check "refused: --map $bad" 2 "$rc"
done
# An export was made under the default rules.
for bad in "-a" "-x" "--exclude big"; do
    "$scan" --map "$tmp/bad.svg" --import "$tmp/r.json" $bad >/dev/null 2>&1; rc=$?
    check "refused: --map --import $bad" 2 "$rc"
done
"$scan" --map-size 10x10 "$t" >/dev/null 2>&1; rc=$?
check "refused: --map-size alone" 2 "$rc"
out=$("$scan" --map "$tmp/no/such/m.svg" "$t" 2>&1); rc=$?
check "a page that cannot be made: exit 1, no rows" "1 ombrel-scan: $tmp/no/such/m.svg: No such file or directory" "$rc $out"
# Standard output that fails past the stdio buffer: a reader gone ends it quietly by SIGPIPE,
# as the rows; a full disk is named.
"$scan" --map - "$w" 2>"$tmp/err" | head -c 100 >/dev/null
check "--map - into a pipe closed early: SIGPIPE, quietly" "141 " "${PIPESTATUS[0]} $(cat "$tmp/err")"
if [ -w /dev/full ]; then
    err=$("$scan" --map - "$w" 2>&1 >/dev/full); rc=$?
    check "--map - into a full disk: named" "1 ombrel-scan: No space left on device" "$rc $err"
fi
if [ "$(id -u)" != 0 ]; then
    mkdir -p "$t/shut/in" && truncate -s 10 "$t/shut/in/f" && chmod 000 "$t/shut/in"
    "$scan" --map "$tmp/u.svg" "$t" >/dev/null 2>&1; rc=$?
    check "an unreadable folder: exit 3, the page written" "3 ok" \
        "$rc $(python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1]); print("ok")' "$tmp/u.svg")"
    chmod 755 "$t/shut/in"; rm -rf "$t/shut"
fi

# A real browser draws each tile where the page says: the middle of every tile shows its
# cushion's brightest colour, and the rows' colours differ.
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -n "$browser" ]; then
    HOME=$tmp timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
        --screenshot="$tmp/shot.png" --window-size=400,300 "file://$tmp/m.svg" >/dev/null 2>&1
    check "the browser draws every tile in its place" "checked 5 wrong 0" \
        "$(python3 "$here/map_check.py" pixels "$tmp/m.svg" "$tmp/shot.png")"
else
    echo "skip the browser's picture: chromium is not installed (scripts/setup.sh installs it)"
fi

finish
