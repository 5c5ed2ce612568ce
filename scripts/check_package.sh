#!/usr/bin/env bash
# Checks the built Debian packages as a distribution would: lintian, the desktop entry and
# AppStream validators, the manual pages, their control data and file lists, and the programs
# run from the unpacked packages.
#   scripts/check_package.sh SCAN_DEB WINDOW_DEB      (as scripts/package.sh makes them)
set -uo pipefail
export LC_ALL=C.UTF-8
if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 SCAN_DEB WINDOW_DEB" >&2
    exit 2
fi
scan_deb=$(realpath "$1")
window_deb=$(realpath "$2")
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
lintian --fail-on error,warning --display-info --pedantic "$scan_deb" "$window_deb" \
    > "$tmp/lintian" 2>&1
rc=$?
grep -v 'running with root privileges' "$tmp/lintian" | sed 's/^/  lintian: /'
check "lintian: no errors or warnings" 0 "$rc"

field() { dpkg-deb --field "$1" "$2"; }
relations() { echo "$(field "$1" Pre-Depends), $(field "$1" Depends), $(field "$1" Recommends)"; }
version=$(sed -n 's/^set(OMBREL_RELEASE \([0-9.]*\))/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
check "names" "ombrel-scan_${version}_$arch.deb ombrel_${version}_$arch.deb" \
    "$(basename "$scan_deb") $(basename "$window_deb")"
check "sections" "utils utils" "$(field "$scan_deb" Section) $(field "$window_deb" Section)"
echo "  ombrel-scan Depends: $(field "$scan_deb" Depends)"
echo "  ombrel Depends: $(field "$window_deb" Depends)"
echo "  ombrel Recommends: $(field "$window_deb" Recommends)"
check "no build-only dependency" "" \
    "$(tr ',|' '\n\n' <<<"$(relations "$scan_deb"), $(relations "$window_deb")" |
        grep -E -e '-dev\b|-dev-tools\b|^ *(cmake|g\+\+|gcc|build-essential)\b')"
names() { tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ' | sed 's/ $//'; }
check "ombrel-scan needs only the C and C++ run-time libraries" "libc6 libgcc-s1 libstdc++6" \
    "$(names "$(field "$scan_deb" Depends)")"
# The platform plugins come with libqt6gui6; D-Bus asks the file manager to show an item.
check "ombrel needs ombrel-scan and the libraries it links" \
    "libc6 libgcc-s1 libqt6core6 libqt6dbus6 libqt6gui6 libqt6widgets6 libstdc++6 ombrel-scan" \
    "$(names "$(field "$window_deb" Depends)")"
check "ombrel needs ombrel-scan of its own version" "ombrel-scan (= $version)" \
    "$(grep -o 'ombrel-scan ([^)]*)' <<<"$(field "$window_deb" Depends)")"
check "ombrel recommends its font and one with Japanese glyphs" \
    "fonts-wine, fonts-ipafont-gothic | fonts-japanese-gothic" "$(field "$window_deb" Recommends)"
# ombrel 1.0.0 held ombrel-scan: upgrading it must take the file over.
check "ombrel-scan takes its files over from ombrel 1.0.0" "ombrel (<< 1.1.0) ombrel (<< 1.1.0)" \
    "$(field "$scan_deb" Breaks) $(field "$scan_deb" Replaces)"

files() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort; }
# Exactly these files, no more.
check "ombrel-scan's file list" "/usr/bin/ombrel-scan
/usr/share/doc/ombrel-scan/changelog.gz
/usr/share/doc/ombrel-scan/copyright
/usr/share/man/man1/ombrel-scan.1.gz" "$(files "$scan_deb")"
check "ombrel's file list" "/usr/bin/ombrel
/usr/share/applications/io.github.ombrel.Ombrel.desktop
/usr/share/doc/ombrel/changelog.gz
/usr/share/doc/ombrel/copyright
/usr/share/icons/hicolor/16x16/apps/ombrel.png
/usr/share/icons/hicolor/24x24/apps/ombrel.png
/usr/share/icons/hicolor/32x32/apps/ombrel.png
/usr/share/icons/hicolor/scalable/apps/ombrel.svg
/usr/share/man/man1/ombrel.1.gz
/usr/share/metainfo/io.github.ombrel.Ombrel.metainfo.xml" "$(files "$window_deb")"

x=$tmp/root
dpkg-deb -x "$scan_deb" "$x"
dpkg-deb -x "$window_deb" "$x"
for bin in ombrel ombrel-scan; do
    check "$bin stripped" "stripped" "$(file -b "$x/usr/bin/$bin" | grep -o ', stripped' | cut -c3-)"
    check "$bin finds its libraries" "" "$(ldd "$x/usr/bin/$bin" | grep 'not found')"
done

for package in ombrel-scan ombrel; do
    check "$package's copyright holds LICENSE" "$(sed -n '/^Permission/,$p' "$root/LICENSE")" \
        "$(sed -n '/^ Permission/,$p' "$x/usr/share/doc/$package/copyright" | sed 's/^ //; s/^\.$//')"
    check "$package's changelog names this version" "ombrel ($version) " \
        "$(zcat "$x/usr/share/doc/$package/changelog.gz" | head -n1 | grep -o '^ombrel ([^)]*) ')"
done

desktop=$x/usr/share/applications/io.github.ombrel.Ombrel.desktop
check "desktop-file-validate" "" "$(desktop-file-validate "$desktop" 2>&1)"
metainfo=$x/usr/share/metainfo/io.github.ombrel.Ombrel.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" > "$tmp/appstream" 2>&1
rc=$?
sed 's/^/  appstreamcli: /' "$tmp/appstream"
# The one pedantic note left is about the id's capital letter, which the id is meant to have.
check "appstreamcli validate" "0 " "$rc $(grep -E '^[EWI]:' "$tmp/appstream")"
# What software centres want beyond the validator: a caption they need not cut (50
# characters), a picture of at least 624 by 351 whose size the metainfo gives, release notes.
# Each screenshot in the order the metainfo lists them, with its picture in docs/.
n=0
while IFS='|' read -r caption size url; do
    n=$((n + 1))
    check "screenshot $n: caption within 50 characters" yes "$([ "${#caption}" -le 50 ] && echo yes)"
    read -r w h < <(file -b "$root/docs/${url##*/}" | sed -n 's/.*, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
    check "screenshot $n (${url##*/}): size as the metainfo gives it" "width=\"$w\" height=\"$h\"" "$size"
    check "screenshot $n: at least 624x351" yes "$([ "${w:-0}" -ge 624 ] && [ "${h:-0}" -ge 351 ] && echo yes)"
done < <(awk '
    /<caption>/ { c = $0; sub(/.*<caption>/, "", c); sub(/<\/caption>.*/, "", c) }
    /<image / { s = $0; sub(/.*<image type="source" /, "", s); sub(/>.*/, "", s)
                u = $0; sub(/.*">/, "", u); sub(/<\/image>.*/, "", u)
                print c "|" s "|" u }' "$metainfo")
check "screenshots in the metainfo" 2 "$n"
check "release notes for this version" yes "$(awk -v v="version=\"$version\"" '
    /<release / { current = index($0, v) > 0 }
    current && /<description>/ { print "yes"; exit }' "$metainfo")"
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
