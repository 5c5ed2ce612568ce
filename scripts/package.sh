#!/usr/bin/env bash
# Builds a Release of the two programs with Debian's hardening flags and makes the Debian
# package from it. Prints the package's path (BUILD_DIR/ombrel_VERSION_ARCH.deb) last.
#   scripts/package.sh [BUILD_DIR]      (default build-package)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}

# The flags Debian builds its own packages with: fortified functions, stack protector,
# full RELRO and immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# Without debug information: the programs are stripped and no debug package is made.
cxxflags=$(tr ' ' '\n' <<<"$cxxflags" | grep -vx -- -g | tr '\n' ' ')
ldflags=$(dpkg-buildflags --get LDFLAGS)

# No tests and no benchmarks in it: the package holds the programs only. The install step
# then needs only what is built here, not every target.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_STRIP="$root/packaging/strip.sh" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ombrel ombrel-scan ombrel_docs
rm -f "$build"/ombrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/ombrel_*.deb
