#!/usr/bin/env bash
# Sets up, builds the release tree, runs the engine and synth benchmarks, then
# renders the demo phrase to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
./build/release/bench/engine_bench --benchmark_min_time=0.2
./build/release/bench/synth_bench
./build/release/tools/synth_demo build/release/synth_demo.wav
echo "Demo written to $(pwd)/build/release/synth_demo.wav"
