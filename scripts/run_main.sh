#!/usr/bin/env bash
# Sets up, builds the release tree and runs the engine benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
./build/release/bench/engine_bench --benchmark_min_time=0.2
