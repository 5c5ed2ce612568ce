#!/usr/bin/env bash
# Builds Ombrel and runs every test: a normal build, the Debian packages and their checks, one
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the core under
# ThreadSanitizer. Each has its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run() {  # build dir, ctest arguments..., -- cmake arguments...
    local dir=$1; shift
    local ctest_args=()
    while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done; shift
    echo "=== $dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${ctest_args[@]}"
}

# Leaks are errors; every UB report fails the test that made it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run build -- -DOMBREL_WINDOW=ON
echo "=== build-package"
bash scripts/package.sh build-package
bash scripts/check_package.sh build-package/ombrel-scan_*.deb build-package/ombrel_*.deb
echo "=== build-package-2: the same packages, built in another folder"
bash scripts/package.sh build-package-2 >/dev/null
bash scripts/check_reproducible.sh build-package build-package-2
echo "=== the packages installed in a new Debian 12 system"
bash scripts/check_install.sh build-package/ombrel-scan_*.deb build-package/ombrel_*.deb
run build-asan -- -DOMBREL_WINDOW=ON -DOMBREL_SANITIZE=address
run build-tsan -L measure -- -DOMBREL_WINDOW=OFF -DOMBREL_SANITIZE=thread
echo "=== all test runs passed"
