#!/usr/bin/env bash
# Installs the two packages as a new user would, in a fresh Debian 12 system made with
# mmdebstrap from Debian's mirror (downloaded packages are kept in a cache for the next run):
# ombrel-scan alone needs nothing more; ombrel with its Depends and Recommends starts and can
# show its Japanese messages. Prints how many packages each pulls in.
#   scripts/check_install.sh SCAN_DEB WINDOW_DEB      (as root; needs the network)
# OMBREL_CACHE names the cache folder (default ~/.cache/ombrel).
set -uo pipefail
export LC_ALL=C.UTF-8
self=$(realpath "$0")
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
        echo "usage: $0 SCAN_DEB WINDOW_DEB" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "skip: a system made with mmdebstrap needs root"
        exit 0
    fi
    cache=${OMBREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrel}/apt-archives
    tmp=$(mktemp -d)
    # Never into a mount a failed run may have left in the system.
    trap 'rm -rf --one-file-system "$tmp"' EXIT
    mkdir -p "$cache" "$tmp/debs"
    cp "$1" "$tmp/debs/scan.deb"
    cp "$2" "$tmp/debs/window.deb"
    # The checks run in a hook, while the system still has its package lists and mounts. The
    # system is thrown away after them, so dpkg need not sync the files it writes.
    mmdebstrap --quiet --mode=root --variant=apt --skip=essential/unlink \
        --dpkgopt=force-unsafe-io \
        --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
        --setup-hook="sync-in $(printf %q "$cache") /var/cache/apt/archives/" \
        --customize-hook="copy-in $(printf %q "$tmp/debs") /tmp" \
        --customize-hook="bash $(printf %q "$self") --inside \"\$1\" > $(printf %q "$tmp/result")" \
        --customize-hook="sync-out /var/cache/apt/archives $(printf %q "$cache")" \
        bookworm "$tmp/root" 2>"$tmp/log"
    rc=$?
    cat "$tmp/result" 2>/dev/null
    if [ $rc -ne 0 ]; then
        sed 's/^/  mmdebstrap: /' "$tmp/log" | tail -n 30
        echo "FAIL the system could not be made or a check failed"
        exit 1
    fi
    exit 0
fi

# From here on, on the outside with the new system's folder in $2; it runs mmdebstrap's hook.
sys=$2
passes=0
fails=0
check() {  # name, expected, actual
    if [ "$2" == "$3" ]; then echo "ok   $1"; passes=$((passes + 1)); else
        echo "FAIL $1"; echo "  expected: $2" | head -20; echo "  actual:   $3" | head -20
        fails=$((fails + 1)); fi
}
in_sys() { chroot "$sys" env DEBIAN_FRONTEND=noninteractive "$@"; }
pulled() {  # apt-get install arguments: how many packages it would install
    in_sys apt-get install --simulate "$@" 2>/dev/null | grep -c '^Inst '
}
space() {  # apt-get install arguments: the disk space the install would take
    in_sys apt-get install --assume-no "$@" 2>/dev/null | grep -o 'After this operation, .*'
}

debs=(/tmp/debs/scan.deb /tmp/debs/window.deb)
scan_count=$(pulled /tmp/debs/scan.deb)
echo "  ombrel-scan alone installs $scan_count package(s): $(space /tmp/debs/scan.deb)"
check "ombrel-scan needs nothing a Debian system lacks" 1 "$scan_count"
depends=$(pulled --no-install-recommends "${debs[@]}")
echo "  ombrel with Depends installs $depends packages:" \
    "$(space --no-install-recommends "${debs[@]}")"
echo "  qt6-qpa-plugins would add $(($(pulled --no-install-recommends "${debs[@]}" \
    qt6-qpa-plugins) - depends)) packages to them"
echo "  ombrel with Depends and Recommends installs $(pulled --install-recommends "${debs[@]}")" \
    "packages: $(space --install-recommends "${debs[@]}")"

# Every character of the Japanese messages, from the sources, as fontconfig's charset list.
charset=$(cat "$root"/measure/*.h "$root"/measure/*.cpp "$root"/window/*.cpp |
    perl -CS -ne 'while (/([\x{3000}-\x{9fff}\x{ff00}-\x{ffef}])/g) { $c{sprintf "%x", ord $1} = 1 }
                  END { print join " ", sort keys %c }')
# fontconfig's own tools, borrowed from this machine so that the check adds no package: they
# need only the library the Qt packages bring.
cp /usr/bin/fc-match /usr/bin/fc-list "$sys/tmp/"
glyphs() {  # whether the font fontconfig picks for Japanese has every character
    local picked
    picked=$(in_sys /tmp/fc-match -f '%{file}' ':lang=ja')
    if [ -z "$picked" ]; then echo "no font"
    elif in_sys /tmp/fc-list -f '%{file}\n' ":charset=$charset" | grep -qxF "$picked"; then echo has
    else echo lacks; fi
}

# As apt installs it by default: with Recommends (mmdebstrap turns them off for itself).
in_sys apt-get install -y -q --install-recommends "${debs[@]}" >/dev/null 2>&1
check "installed" "ii ii" \
    "$(in_sys dpkg-query -W -f '${db:Status-Abbrev}' ombrel-scan ombrel | tr -s ' \n' '  ' | sed 's/ $//')"
check "a font fontconfig picks for :lang=ja has every glyph of the messages" has "$(glyphs)"
echo "  the font for Japanese: $(in_sys /tmp/fc-match -f '%{file}' :lang=ja)"
# fonts-wine alone, as before the Recommends named a Japanese font: no glyphs.
in_sys apt-get remove -y -q fonts-ipafont-gothic fonts-ipafont-mincho >/dev/null 2>&1
check "without the Japanese font the messages have no glyphs" lacks "$(glyphs)"

# libqt6gui6 recommends qt6-qpa-plugins; the window needs only the plugins libqt6gui6 holds.
in_sys apt-get remove -y -q qt6-qpa-plugins >/dev/null 2>&1
plugins=/usr/lib/$(in_sys dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/qt6/plugins/platforms
check "without qt6-qpa-plugins, the xcb platform plugin finds its libraries" "yes " \
    "$(in_sys test -f "$plugins/libqxcb.so" && echo yes) $(in_sys ldd "$plugins/libqxcb.so" | grep 'not found')"
check "without qt6-qpa-plugins, the window starts" 124 \
    "$(in_sys QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/ombrel >/dev/null 2>&1; echo $?)"
check "ombrel-scan runs" "0 ombrel-scan" \
    "$(in_sys ombrel-scan /usr/share/doc >/dev/null; echo "$? $(in_sys ombrel-scan --version | cut -d' ' -f1)")"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
