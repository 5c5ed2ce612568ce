#!/usr/bin/env bash
# Builds Ombrel and runs every test: the Debian packages and their checks, the tests on the
# packages' own build, one build with AddressSanitizer and UndefinedBehaviorSanitizer, and the
# core under ThreadSanitizer. Each has its own folder.
#
# Each configuration is built once. What waits more than it computes (a build's tests, the
# packages installed in a new system) runs beside the next build, its output kept in a log
# and shown when it ends, so two cores stay busy.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$SECONDS

# Leaks are errors; every UB report fails the test that made it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() {  # build dir, cmake arguments...
    local dir=$1; shift
    local generator=()
    # Ninja schedules the two cores better; a folder made before keeps its own generator.
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
    cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build() {  # build dir, cmake arguments...
    echo "=== $1: build ($((SECONDS - start)) s)"
    configure "$@"
    cmake --build "$1" -j "$jobs"
}

# Started in the background, each to its own log; `finish` shows them in order and fails for
# any that failed.
names=() pids=()
beside() {  # name, command...
    local name=$1; shift
    echo "=== $name: started beside ($((SECONDS - start)) s)"
    ("$@") >"$logs/${#names[@]}.log" 2>&1 &
    names+=("$name") pids+=($!)
}
finish() {
    local failed=0 i
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then rc=0; else rc=$?; fi
        echo "=== ${names[$i]} (ended by $((SECONDS - start)) s, exit $rc)"
        cat "$logs/$i.log"
        [ "$rc" -eq 0 ] || failed=1
    done
    return $failed
}

tests() {  # build dir, ctest arguments...
    local dir=$1; shift
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

packages() {
    bash scripts/check_package.sh build-package/ombrel-scan_*.deb build-package/ombrel_*.deb
    echo "--- the same packages, built in another folder"
    bash scripts/package.sh build-package-2 >/dev/null
    bash scripts/check_reproducible.sh build-package build-package-2
}

echo "=== build-package ($((SECONDS - start)) s)"
bash scripts/package.sh build-package
beside "the packages installed in a new Debian 12 system" \
    bash scripts/check_install.sh build-package/ombrel-scan_*.deb build-package/ombrel_*.deb
beside "build-package: checks, and build-package-2 to compare" packages
# The tests and benchmarks join the packages' own build, flags and all: what is tested is
# what ships, and the programs are not compiled twice.
echo "=== build-package: tests and benchmarks ($((SECONDS - start)) s)"
cmake -S . -B build-package -DBUILD_TESTING=ON -DOMBREL_BENCH=ON >/dev/null
cmake --build build-package -j "$jobs"
beside "build-package: tests" tests build-package
# The sanitizers' builds hold the tests and what they run, not the benchmarks, and line tables
# for their reports rather than full debug information: they build in far less time.
sanitized=(-DOMBREL_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
build build-asan -DOMBREL_WINDOW=ON -DOMBREL_SANITIZE=address "${sanitized[@]}"
beside "build-asan: tests" tests build-asan
build build-tsan -DOMBREL_WINDOW=OFF -DOMBREL_SANITIZE=thread "${sanitized[@]}"
# Reading exports is single-threaded, and its fuzzing is the longest test under this
# sanitizer: it runs in the two builds above.
beside "build-tsan: tests" tests build-tsan -L measure -E '^Export\.MutatedExports'
finish
echo "=== all test runs passed ($((SECONDS - start)) s)"
