#!/usr/bin/env bash
# Sets up, builds and runs every test twice (a normal build and an ASan+UBSan
# build), then the queue tests once more under ThreadSanitizer.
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
# Only the engine tests are built here: the queue stress test is what needs a
# race detector, and the rest would only slow the step down.
cmake -S . -B build/tsan -G Ninja -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j "$jobs" --target engine_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -j "$jobs" -R '(^|/)Queue' --output-on-failure --timeout 300
# The document object loader under libFuzzer for 60 s, seeded with the
# project writer's fixtures; a separate clang build of the fuzz target only.
# A fixed seed keeps the runs repeatable (what fails here fails again at a
# desk), and one input taking over 30 s counts as a hang at once.
fuzz_opts=(-seed=1 -timeout=30 -print_final_stats=1)
if command -v clang++ >/dev/null; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF \
        -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
    cmake --build build/fuzz -j "$jobs" --target fuzz_archive_objects fuzz_seed_writer
    seeds=$(mktemp -d)
    trap 'rm -rf "$seeds"' EXIT
    ./build/fuzz/fuzz/fuzz_seed_writer "$seeds"
    ./build/fuzz/fuzz/fuzz_archive_objects -max_total_time=60 "${fuzz_opts[@]}" "$seeds"
    # The host chunk reader for 60 s, seeded with valid blocks of every version.
    cmake --build build/fuzz -j "$jobs" --target fuzz_host_chunk fuzz_host_chunk_seeds
    chunk_seeds="$seeds/host_chunk"
    mkdir -p "$chunk_seeds"
    ./build/fuzz/fuzz/fuzz_host_chunk_seeds "$chunk_seeds"
    ./build/fuzz/fuzz/fuzz_host_chunk -max_total_time=60 "${fuzz_opts[@]}" "$chunk_seeds"
    # A whole project as the plug-in reads it, seeded with valid projects of
    # several versions.
    cmake --build build/fuzz -j "$jobs" --target fuzz_project fuzz_project_seeds
    project_seeds="$seeds/project"
    mkdir -p "$project_seeds"
    ./build/fuzz/fuzz/fuzz_project_seeds "$project_seeds"
    ./build/fuzz/fuzz/fuzz_project -max_total_time=45 "${fuzz_opts[@]}" "$project_seeds"
fi
echo "all tests passed"
