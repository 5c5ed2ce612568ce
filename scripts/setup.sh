#!/usr/bin/env bash
# Installs what building, running and testing Ombrel need on Debian 12. Safe to run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-l10n-tools libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth imagemagick xdotool python3-pyatspi at-spi2-core
    fonts-ipafont-gothic fonts-wine
    locales libcap2-bin
    libseccomp-dev fuse3 bindfs
    hyperfine ncdu gdu time
    dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db groff-base xz-utils
    mmdebstrap mount fontconfig
    chromium libxml2-utils python3
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The tests switch to a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
