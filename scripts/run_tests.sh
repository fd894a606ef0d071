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
# Only the tests that need a race detector are built here: the queue stress
# test, the event pool's threads and host automation meeting the audio
# thread; the rest would only slow the step down.
cmake -S . -B build/tsan -G Ninja -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j "$jobs" --target engine_tests shell_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -j "$jobs" -R '(^|/)(Queue|EventPoolThreads|HostParameterThreads|InstanceThreads|EditorThreads|EnvelopeTableThreads|PatternSequencerThreads|SoundfontControlThreads)' \
    --output-on-failure --timeout 300
# Ten libFuzzer targets side by side for 30 s each: the document object
# loader, the host chunk reader, a whole project as the plug-in reads it,
# skin images (PNG blocks, image records, skin lists), module-description
# XML, the RIFF walker, SoundFont banks (load, zones, a few notes) and WAV
# files (read, then a short playback through "Wave Player");
# a separate clang build of the fuzz targets only. Each starts from the valid
# inputs its seed writer makes, the corpus kept in fuzz/corpus/<target> and
# the inputs that once failed (fuzz/regressions/<target>); new inputs go to a
# scratch folder, never into the checkout. A fixed seed keeps the runs
# repeatable (what fails here fails again at a desk), and one input taking
# over 30 s counts as a hang at once. What fails is kept in build/fuzz/artifacts.
fuzz_opts=(-seed=1 -timeout=30 -max_total_time=30 -print_final_stats=1)
fuzz_targets=(fuzz_archive_objects fuzz_host_chunk fuzz_project fuzz_skin_images fuzz_module_xml
              fuzz_riff fuzz_soundfont fuzz_sdk2_host fuzz_wave fuzz_vst_wrapper)
if command -v clang++ >/dev/null; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF \
        -DQX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
    cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]}" fuzz_seed_writer \
        fuzz_host_chunk_seeds fuzz_project_seeds fuzz_skin_images_seeds fuzz_module_xml_seeds \
        fuzz_riff_seeds fuzz_soundfont_seeds fuzz_wave_seeds fuzz_vst_wrapper_seeds
    fuzz_work=$(mktemp -d)
    trap 'rm -rf "$fuzz_work"' EXIT
    mkdir -p build/fuzz/artifacts
    for target in "${fuzz_targets[@]}"; do mkdir -p "$fuzz_work/$target"; done
    ./build/fuzz/fuzz/fuzz_seed_writer "$fuzz_work/fuzz_archive_objects"
    ./build/fuzz/fuzz/fuzz_host_chunk_seeds "$fuzz_work/fuzz_host_chunk"
    ./build/fuzz/fuzz/fuzz_project_seeds "$fuzz_work/fuzz_project"
    ./build/fuzz/fuzz/fuzz_skin_images_seeds "$fuzz_work/fuzz_skin_images"
    ./build/fuzz/fuzz/fuzz_module_xml_seeds "$fuzz_work/fuzz_module_xml"
    ./build/fuzz/fuzz/fuzz_riff_seeds "$fuzz_work/fuzz_riff"
    ./build/fuzz/fuzz/fuzz_soundfont_seeds "$fuzz_work/fuzz_soundfont"
    ./build/fuzz/fuzz/fuzz_wave_seeds "$fuzz_work/fuzz_wave"
    # and a few files from sox, in the encodings it writes
    for enc in "8000 1 8 unsigned-integer" "44100 2 16 signed-integer" "48000 1 32 floating-point" \
               "22050 2 24 signed-integer"; do
        read -r rate ch bits kind <<<"$enc"
        sox -n -r "$rate" -c "$ch" -b "$bits" -e "$kind" "$fuzz_work/fuzz_wave/sox_${bits}_$ch.wav" \
            synth 0.01 sine 440 2>/dev/null || true
    done
    ./build/fuzz/fuzz/fuzz_vst_wrapper_seeds "$fuzz_work/fuzz_vst_wrapper"
    fuzz_pids=()
    for target in "${fuzz_targets[@]}"; do
        dirs=("$fuzz_work/$target") # the first folder takes what the run finds
        for d in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
            if [ -d "$d" ]; then dirs+=("$d"); fi
        done
        ./build/fuzz/fuzz/"$target" "${fuzz_opts[@]}" -artifact_prefix="build/fuzz/artifacts/$target-" \
            "${dirs[@]}" >"$fuzz_work/$target.log" 2>&1 &
        fuzz_pids+=($!)
    done
    fuzz_failed=()
    for i in "${!fuzz_targets[@]}"; do
        target=${fuzz_targets[$i]}
        if wait "${fuzz_pids[$i]}"; then
            echo "== $target: passed"
            grep -E '^stat::number_of_executed_units|^Done ' "$fuzz_work/$target.log" || true
        else
            echo "== $target: FAILED"
            cat "$fuzz_work/$target.log"
            fuzz_failed+=("$target")
        fi
    done
    if [ "${#fuzz_failed[@]}" -ne 0 ]; then
        echo "fuzzing failed: ${fuzz_failed[*]} (inputs in build/fuzz/artifacts)" >&2
        exit 1
    fi
fi
echo "all tests passed"
