#!/usr/bin/env bash
# Builds a Release of the two programs with Debian's hardening flags and makes the Debian
# packages from it: ombrel-scan and ombrel (the window). Prints their paths last,
# BUILD_DIR/ombrel-scan_VERSION_ARCH.deb first.
#   scripts/package.sh [BUILD_DIR]      (default build-package)
# Two builds of one commit give the same bytes, whatever their folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# Every time stamp in the packages is the changelog's latest date.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
umask 022

# The flags Debian builds its own packages with: fortified functions, stack protector,
# full RELRO and immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# Without debug information: the programs are stripped and no debug package is made. Neither
# folder's path may reach the programs; the build folder's map comes last, so it wins for a
# build folder inside the sources.
cxxflags=$(tr ' ' '\n' <<<"$cxxflags" | grep -vx -e -g -e '-ffile-prefix-map=.*' | tr '\n' ' ')
cxxflags+="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=build"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# No tests and no benchmarks in it: the packages hold the programs only. The install step
# then needs only what is built here, not every target.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_STRIP="$root/packaging/strip.sh" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ombrel ombrel-scan ombrel_docs
rm -f "$build"/ombrel*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/ombrel-scan_*.deb "$build"/ombrel_*.deb
