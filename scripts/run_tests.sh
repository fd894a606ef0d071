#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a normal build and an ASan+UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
run_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DQX_BUILD_BENCH=OFF "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}
run_build build/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
echo "all tests passed"
