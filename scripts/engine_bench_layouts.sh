#!/usr/bin/env bash
# Rebuilds bench/engine_bench with five code layouts (padding seeds 0..4, each
# putting a different amount of never-run code ahead of both sides' loops),
# runs each build, and prints every build's engine/hand-loop medians and the
# spread across the five. Where the machine has no hardware instruction
# counter and valgrind is installed, it counts each side's instructions under
# callgrind. Usage: scripts/engine_bench_layouts.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-layouts}
jobs=${JOBS:-4}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON \
    ${CMAKE_EXTRA:-} >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"; cmake -S . -B "$build" -DQX_BENCH_LAYOUT_SEED=0 >/dev/null' EXIT

count_under_callgrind() # seed side-function -> instructions
{
    local file="$out/cg.$1.$2"
    valgrind --tool=callgrind --callgrind-out-file="$file" --collect-atstart=no \
        --toggle-collect="*$2*" "$build/bench/engine_bench" --count >/dev/null 2>&1
    awk '/^(summary|totals):/ { print $2; exit }' "$file"
}

for seed in 0 1 2 3 4; do
    cmake -S . -B "$build" -DQX_BENCH_LAYOUT_SEED=$seed >/dev/null
    cmake --build "$build" -j "$jobs" --target engine_bench >/dev/null
    "$build/bench/engine_bench" >"$out/run.$seed" 2>&1
    time_ratio=$(sed -n 's/^engine\/hand-loop ratio[^:]*: median \([0-9.]*\).*/\1/p' "$out/run.$seed")
    instr_ratio=$(sed -n 's/.*instruction ratio \([0-9.]*\).*/\1/p' "$out/run.$seed")
    if [ -z "$instr_ratio" ] && command -v valgrind >/dev/null; then
        e=$(count_under_callgrind $seed CountEngineSeconds)
        h=$(count_under_callgrind $seed CountHandSeconds)
        [ -n "$e" ] && [ -n "$h" ] && instr_ratio=$(awk -v e="$e" -v h="$h" 'BEGIN { printf "%.3f", e / h }')
    fi
    echo "seed $seed: time ratio ${time_ratio:-?}, instruction ratio ${instr_ratio:-n/a}" | tee -a "$out/summary"
    grep -E "^(engine .* us|static chain)" "$out/run.$seed" | sed 's/^/    /'
done
awk '{ t = $5; sub(",", "", t); v[NR] = t + 0; i[NR] = $8 }
     END {
         lo = hi = v[1]; for (k = 2; k <= NR; ++k) { if (v[k] < lo) lo = v[k]; if (v[k] > hi) hi = v[k] }
         printf "five layouts: time ratio medians %.3f..%.3f (spread %.1f %%)", lo, hi, 100 * (hi - lo) / lo
         if (i[1] != "n/a") {
             il = ih = i[1] + 0; for (k = 2; k <= NR; ++k) { if (i[k] + 0 < il) il = i[k] + 0; if (i[k] + 0 > ih) ih = i[k] + 0 }
             printf ", instruction ratios %.3f..%.3f", il, ih
         }
         printf "\n"
     }' "$out/summary"
