#!/usr/bin/env bash
# The fuzz step of the test command: a separate clang build of the libFuzzer
# targets only, each run for 30 s. Targets run side by side in waves as wide
# as the machine has cores, so the step's length grows with the number of
# waves, not of targets. Each starts from the valid inputs its seed writer
# makes (and a few files from sox), the corpus kept in fuzz/corpus/<target>
# and the inputs that once failed (fuzz/regressions/<target>); new inputs go
# to a scratch folder, never into the checkout. A fixed seed keeps the runs
# repeatable (what fails here fails again at a desk), and one input taking
# over 30 s counts as a hang at once. Any report of the sanitizers,
# undefined behaviour included, stops the target and fails the step. What
# fails is kept in build/fuzz/artifacts.
#
# Arguments, when given, name the targets to run (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
    echo "fuzzing skipped: no clang++" >&2
    exit 0
fi
jobs=$(nproc)
fuzz_opts=(-seed=1 -timeout=30 -max_total_time=30 -print_final_stats=1)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
all_targets=(fuzz_archive_objects fuzz_host_chunk fuzz_project fuzz_skin_images fuzz_module_xml
             fuzz_riff fuzz_soundfont fuzz_sdk2_host fuzz_wave fuzz_vst_wrapper fuzz_formula
             fuzz_skin_files fuzz_host_events fuzz_program_files fuzz_packed
             fuzz_module_answers)
# Targets whose seed writer is the same file built with seeds on.
seeded=(fuzz_host_chunk fuzz_project fuzz_skin_images fuzz_module_xml fuzz_riff fuzz_soundfont
        fuzz_wave fuzz_vst_wrapper fuzz_formula fuzz_skin_files fuzz_host_events
        fuzz_program_files fuzz_packed fuzz_module_answers)
if [ $# -gt 0 ]; then fuzz_targets=("$@"); else fuzz_targets=("${all_targets[@]}"); fi

# Undefined behaviour is never recovered from, in the library code as in the targets.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF \
    -DQX_BUILD_BENCH=OFF -DQX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
seed_tools=(fuzz_seed_writer)
for t in "${seeded[@]}"; do seed_tools+=("${t}_seeds"); done
cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]}" "${seed_tools[@]}"

# Targets that read files write them into the temporary folder: in memory
# where there is one, so the runs measure the readers and not the disk; a
# folder of the step's own, so a target that fails leaves nothing behind.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
mkdir -p "$fuzz_work/tmp"
export TMPDIR="$fuzz_work/tmp"
mkdir -p build/fuzz/artifacts
for target in "${fuzz_targets[@]}"; do mkdir -p "$fuzz_work/$target"; done
seed() { # target, then the command that writes its seeds into a folder
    local target=$1; shift
    if [ -d "$fuzz_work/$target" ]; then "$@" "$fuzz_work/$target"; fi
}
seed fuzz_archive_objects ./build/fuzz/fuzz/fuzz_seed_writer
for t in "${seeded[@]}"; do seed "$t" "./build/fuzz/fuzz/${t}_seeds"; done
if [ -d "$fuzz_work/fuzz_wave" ]; then
    # and a few files from sox, in the encodings it writes
    for enc in "8000 1 8 unsigned-integer" "44100 2 16 signed-integer" "48000 1 32 floating-point" \
               "22050 2 24 signed-integer"; do
        read -r rate ch bits kind <<<"$enc"
        sox -n -r "$rate" -c "$ch" -b "$bits" -e "$kind" "$fuzz_work/fuzz_wave/sox_${bits}_$ch.wav" \
            synth 0.01 sine 440 2>/dev/null || true
    done
fi

run_target() {
    local target=$1
    local dirs=("$fuzz_work/$target") # the first folder takes what the run finds
    for d in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
        if [ -d "$d" ]; then dirs+=("$d"); fi
    done
    ./build/fuzz/fuzz/"$target" "${fuzz_opts[@]}" -artifact_prefix="build/fuzz/artifacts/$target-" \
        "${dirs[@]}" >"$fuzz_work/$target.log" 2>&1
}

fuzz_failed=()
start=$SECONDS
for ((first = 0; first < ${#fuzz_targets[@]}; first += jobs)); do
    wave=("${fuzz_targets[@]:first:jobs}")
    pids=()
    for target in "${wave[@]}"; do
        run_target "$target" &
        pids+=($!)
    done
    for i in "${!wave[@]}"; do
        target=${wave[$i]}
        if wait "${pids[$i]}"; then
            echo "== $target: passed"
            grep -E '^stat::number_of_executed_units|^Done ' "$fuzz_work/$target.log" || true
        else
            echo "== $target: FAILED"
            cat "$fuzz_work/$target.log"
            fuzz_failed+=("$target")
        fi
    done
done
echo "fuzzing took $((SECONDS - start)) s for ${#fuzz_targets[@]} targets, $jobs side by side"
if [ "${#fuzz_failed[@]}" -ne 0 ]; then
    echo "fuzzing failed: ${fuzz_failed[*]} (inputs in build/fuzz/artifacts)" >&2
    exit 1
fi
