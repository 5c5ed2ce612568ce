#!/usr/bin/env bash
# Checks a built Debian package as a distribution would: lintian, the desktop entry and
# AppStream validators, the manual pages, its control data and file list, and the programs
# run from the unpacked package.
#   scripts/check_package.sh DEB        (as scripts/package.sh makes it)
set -uo pipefail
export LC_ALL=C.UTF-8
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 DEB" >&2
    exit 2
fi
deb=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
passes=0
fails=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check() {  # name, expected, actual
    if [ "$2" == "$3" ]; then echo "ok   $1"; passes=$((passes + 1)); else
        echo "FAIL $1"; echo "  expected: $2" | head -20; echo "  actual:   $3" | head -20
        fails=$((fails + 1)); fi
}

# Errors and warnings fail; informational and pedantic tags are shown for the record.
lintian --fail-on error,warning --display-info --pedantic "$deb" > "$tmp/lintian" 2>&1
rc=$?
grep -v 'running with root privileges' "$tmp/lintian" | sed 's/^/  lintian: /'
check "lintian: no errors or warnings" 0 "$rc"

field() { dpkg-deb --field "$deb" "$1"; }
version=$(sed -n 's/^project(Ombrel VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
check "name" "ombrel_${version}_$(dpkg --print-architecture).deb" "$(basename "$deb")"
check "section" utils "$(field Section)"
echo "  Depends: $(field Depends)"
relations="$(field Pre-Depends), $(field Depends), $(field Recommends)"
check "no build-only dependency" "" "$(tr ',|' '\n\n' <<<"$relations" | grep -E -e '-dev\b|-dev-tools\b|^ *(cmake|g\+\+|gcc|build-essential)\b')"
check "Qt libraries from the binaries" "libqt6core6 libqt6gui6 libqt6widgets6" \
    "$(tr ',' '\n' <<<"$(field Depends)" | grep -o 'libqt6[a-z0-9]*' | sort | tr '\n' ' ' | sed 's/ $//')"

# Exactly these files, no more.
expected="/usr/bin/ombrel
/usr/bin/ombrel-scan
/usr/share/applications/io.github.ombrel.Ombrel.desktop
/usr/share/doc/ombrel/changelog.gz
/usr/share/doc/ombrel/copyright
/usr/share/icons/hicolor/16x16/apps/ombrel.png
/usr/share/icons/hicolor/24x24/apps/ombrel.png
/usr/share/icons/hicolor/32x32/apps/ombrel.png
/usr/share/icons/hicolor/scalable/apps/ombrel.svg
/usr/share/man/man1/ombrel-scan.1.gz
/usr/share/man/man1/ombrel.1.gz
/usr/share/metainfo/io.github.ombrel.Ombrel.metainfo.xml"
check "file list" "$expected" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)"

x=$tmp/root
dpkg-deb -x "$deb" "$x"
for bin in ombrel ombrel-scan; do
    check "$bin stripped" "stripped" "$(file -b "$x/usr/bin/$bin" | grep -o ', stripped' | cut -c3-)"
    check "$bin finds its libraries" "" "$(ldd "$x/usr/bin/$bin" | grep 'not found')"
done

check "copyright holds LICENSE" "$(sed -n '/^Permission/,$p' "$root/LICENSE")" \
    "$(sed -n '/^ Permission/,$p' "$x/usr/share/doc/ombrel/copyright" | sed 's/^ //; s/^\.$//')"
check "changelog names this version" "ombrel ($version) " \
    "$(zcat "$x/usr/share/doc/ombrel/changelog.gz" | head -n1 | grep -o '^ombrel ([^)]*) ')"

desktop=$x/usr/share/applications/io.github.ombrel.Ombrel.desktop
check "desktop-file-validate" "" "$(desktop-file-validate "$desktop" 2>&1)"
metainfo=$x/usr/share/metainfo/io.github.ombrel.Ombrel.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" > "$tmp/appstream" 2>&1
rc=$?
sed 's/^/  appstreamcli: /' "$tmp/appstream"
# The one pedantic note left is about the id's capital letter, which the id is meant to have.
check "appstreamcli validate" "0 " "$rc $(grep -E '^[EWI]:' "$tmp/appstream")"
appstreamcli validate-tree --no-net "$x" > "$tmp/appstream-tree" 2>&1
check "appstreamcli validate-tree" "0" "$?"
grep -E '^[EW]:' "$tmp/appstream-tree" | sed 's/^/  appstreamcli: /'

for page in ombrel ombrel-scan; do
    check "man $page renders without warnings" "" \
        "$(MANWIDTH=80 man --warnings -l "$x/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
done

# The unpacked programs, on a small folder made here.
scan=$x/usr/bin/ombrel-scan
out=$("$scan" --help); rc=$?
check "ombrel-scan --help" "0 usage: ombrel-scan [OPTION]... [--] DIR" "$rc $(head -n1 <<<"$out")"
check "ombrel-scan --version" "ombrel-scan $version" "$("$scan" --version)"
t=$tmp/tree
mkdir -p "$t/big/.hidden" "$t/small/deeper" "$t/empty"
truncate -s 3000 "$t/big/a"
truncate -s 1000000 "$t/big/.hidden/b"
truncate -s 700 "$t/small/deeper/c"
truncate -s 2000 "$t/loose"
ln -s big "$t/link"
out=$("$scan" "$t")
# The dot folder below "big" is not entered; the link is a row of 0; the two rows of 0 come in
# no promised order.
check "scan of a made folder" "$(printf '%s\n' 'Ombrel 5.57 KB' '3000	2.93 KB	big/' \
    '2000	1.95 KB	Files' '700	700 Bytes	small/' '0	0 Bytes	empty/' '0	0 Bytes	link/')" \
    "$(head -n 4 <<<"$out"; tail -n +5 <<<"$out" | sort)"
check "window starts from the package" 124 \
    "$(QT_QPA_PLATFORM=offscreen timeout 3 "$x/usr/bin/ombrel" >/dev/null 2>&1; echo $?)"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
