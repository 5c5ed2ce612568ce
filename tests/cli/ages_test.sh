#!/usr/bin/env bash
# ombrel-scan --inodes and --time against du --inodes and du --time, row by row, on a fixture of
# dated files, hard links, dot folders at several depths and a folder of 10,000 empty files.
set -u
export LC_ALL=C TZ=UTC
scan=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/check.sh"

t=$tmp/tree
mkdir -p "$t/src/lib/.git/objects" "$t/src/doc/.cache/x/y" "$t/.config/app/.state" "$t/many" \
    "$t/old/deep/er" "$t/empty"
for i in $(seq 1 10000); do printf '' > "$t/many/$i"; done
echo a > "$t/src/lib/a.c"; echo b > "$t/src/lib/.git/objects/pack"; echo c > "$t/src/doc/.cache/x/y/z"
touch -d '2031-05-06 07:08' "$t/src/doc/.cache/x/y/z"   # newest of all, below a dot folder
echo h > "$t/src/h1"; ln "$t/src/h1" "$t/src/lib/h2"     # two names in one row
echo x > "$t/old/x"; ln "$t/old/x" "$t/many/x"; ln "$t/old/x" "$t/loose-x"  # across rows
ln -s a.c "$t/src/lib/link"; mkfifo "$t/src/fifo"
ln -s src "$t/linkrow"                                   # a link to a folder: a row of its own
echo s > "$t/.config/app/.state/s"; echo l > "$t/loose"
touch -d '1999-12-31 23:59' "$t/old/x" "$t/old/deep/er"
touch -h -d '2029-01-02 03:04' "$t/src/lib/link"        # a link newer than its row's files
touch -d '2001-01-01 00:00' "$t/loose" "$t/src/lib/a.c" "$t/src/h1" "$t/src/doc/.cache/x/y" \
    "$t/src/lib/.git/objects/pack" "$t/.config/app/.state/s"
for d in "$t/old/deep/er" "$t/old/deep" "$t/old" "$t/src/lib/.git/objects" "$t/src/lib/.git" \
    "$t/src/lib" "$t/src/doc/.cache/x" "$t/src/doc/.cache" "$t/src/doc" "$t/src" "$t/many" \
    "$t/.config/app/.state" "$t/.config/app" "$t/.config" "$t/empty"; do
    touch -d '2002-02-02 02:02' "$d"
done
touch -d '1998-01-01 00:00' "$t/old/deep/er" "$t/old/deep" "$t/old"
touch -h -d '2003-03-03 03:03' "$t/linkrow"

field() { printf '%s\n' "$1" | cut -f"$2"; }

# With --all every row is du's for its folder, and the total du's for DIR less DIR itself.
out=$("$scan" --all --inodes --time --total "$t")
check "the heading groups the count" "Ombrel $(($(du --inodes -s "$t" | cut -f1) - 1))" \
    "$(printf '%s\n' "$out" | head -1 | tr -d ,)"
rows=$(printf '%s\n' "$out" | tail -n +2)
while IFS= read -r line; do
    name=$(field "$line" 4)
    case $name in
        total)
            check "total count" "$(($(du --inodes -s "$t" | cut -f1) - 1))" "$(field "$line" 1)"
            check "total time" "$(du --time -s "$t" | cut -f2)" "$(field "$line" 3)" ;;
        Files)
            loose=$(find "$t" -mindepth 1 -maxdepth 1 ! -type d ! -xtype d)
            check "Files count" "$(printf '%s\n' "$loose" | wc -l)" "$(field "$line" 1)"
            check "Files time" "$(printf '%s\n' "$loose" | xargs stat -c %Y | sort -n | tail -1 |
                xargs -I{} date -d @{} '+%Y-%m-%d %H:%M')" "$(field "$line" 3)" ;;
        *)
            sub=$t/${name%/}
            check "$name count as du --inodes" "$(du --inodes -s "$sub" | cut -f1)" "$(field "$line" 1)"
            check "$name time as du --time" "$(du --time -s "$sub" | cut -f2)" "$(field "$line" 3)" ;;
    esac
done <<< "$rows"
check "rows: every entry once, and the total" 8 "$(printf '%s\n' "$rows" | wc -l)"
check "most entries first, grouped" "10002	10,002	$(du --time -s "$t/many" | cut -f2)	many/" \
    "$(printf '%s\n' "$rows" | head -1)"
check "equal counts by name" "empty/ linkrow/" \
    "$(printf '%s\n' "$rows" | awk -F'\t' '$1 == 1 { printf "%s%s", s, $4; s = " " }')"

# Under the window's rules a dot folder below a row counts as one entry, its content not at all.
expect=$(find "$t/src" \( -name '.*' -prune -printf '%i\n' \) -o -printf '%i\n' | sort -u | wc -l)
check "src without --all" "$expect	src/" "$("$scan" --inodes "$t" | awk -F'\t' '$3 == "src/" { print $1 "\t" $3 }')"
check "time without --all skips what dot folders hold" "2029-01-02 03:04	src/" \
    "$("$scan" --time "$t" | awk -F'\t' '$4 == "src/" { print $3 "\t" $4 }')"
check "size rows keep their columns" "Ombrel 14 Bytes" "$("$scan" "$t" | head -1)"
check "--inodes refuses --export" 2 "$("$scan" --inodes --export - "$t" >/dev/null 2>&1; echo $?)"
# The export gives each entry's mtime, which ncdu -e reads (and writes again) and gdu reads.
"$scan" --export "$tmp/e.json" "$t" >/dev/null
check "the export's mtime of a file" 1 "$(grep -c '"name":"a.c","asize":2,"dsize":[0-9]*,"ino":[0-9]*,"mtime":978307200,' "$tmp/e.json")"
if command -v ncdu >/dev/null; then
    ncdu -e -f "$tmp/e.json" -o "$tmp/n.json" 2>/dev/null
    check "ncdu -e reads it" 1 "$(grep -c '"name":"a.c",.*"mtime":978307200' "$tmp/n.json")"
else echo "skip ncdu: not installed"; fi
if command -v gdu >/dev/null; then
    check "gdu reads it" 0 "$(gdu -f "$tmp/e.json" -n >/dev/null 2>&1; echo $?)"
else echo "skip gdu: not installed"; fi
finish
