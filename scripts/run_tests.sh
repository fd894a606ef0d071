#!/usr/bin/env bash
# Sets up, builds and runs every test twice (a normal build and an ASan+UBSan
# build), the Windows stage under Wine, then the queue tests once more under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The sources as .clang-format writes them (scripts/check_format.sh).
./scripts/check_format.sh
jobs=$(nproc)
run_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DQX_BUILD_BENCH=OFF -DQX_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}
run_build build/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Windows DLL cross-built and tested under Wine; it packs and compares
# against the build above (scripts/run_windows.sh, docs/windows.md).
QX_JOBS=$jobs QX_LINUX_BUILD=build/tests ./scripts/run_windows.sh
# intercept_tls_get_addr=0: up to GCC 13 the sanitizer's __tls_get_addr hook
# takes a thread-local block that malloc happens to place 16 bytes into a page
# for an old glibc header and reads a range from before it, so the leak
# checker's tracer crashes at exit (after a test passed) whenever plug-in
# copies with thread-locals were loaded; which tests hit it moves with the
# heap's layout.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
# Only the tests that need a race detector are built here: the queue stress
# test, the event pool's threads and host automation meeting the audio
# thread; the rest would only slow the step down.
cmake -S . -B build/tsan -G Ninja -DQX_BUILD_BENCH=OFF -DQX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j "$jobs" --target engine_tests shell_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -j "$jobs" -R '(^|/)(Queue|EventPoolThreads|HostParameterThreads|InstanceThreads|EditorThreads|EnvelopeTableThreads|PatternSequencerThreads|SoundfontControlThreads)' \
    --output-on-failure --timeout 300
# The libFuzzer targets, in waves as wide as the cores, 30 s each (scripts/run_fuzz.sh).
./scripts/run_fuzz.sh
echo "all tests passed"
