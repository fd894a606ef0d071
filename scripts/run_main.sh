#!/usr/bin/env bash
# Sets up, builds the release tree (the runtime, the tools and the packed demo
# plug-in), runs the benchmarks, then renders the demo phrase through the demo
# plug-in's VST 2 entry with the command-line host and writes a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
./build/release/bench/engine_bench
./build/release/bench/synth_bench
./build/release/bench/voice_bench
for filter in filter_1pole moog_filter sv_filter delay; do
    ./build/release/bench/${filter}_bench
done
./build/release/bench/phase_dist_osc_bench
./build/release/bench/pan_bench
./build/release/bench/shaper_follower_bench
./build/release/bench/logic_bench
./build/release/bench/multiply_bench
./build/release/bench/midi_recorder_bench
./build/release/bench/midi_controllers_bench
./build/release/bench/converters_analyser_bench
./build/release/bench/parametric_eq_bench
./build/release/bench/oversampler_bench
./build/release/bench/panel_paint_bench
./build/release/bench/panel_controls_bench
./build/release/bench/self_drawn_paint_bench
./build/release/bench/skin_image_bench
./build/release/bench/module_xml_bench
./build/release/bench/sdk3_chain_bench
./build/release/bench/soundfont_bench
./build/release/bench/vst_hosting_bench
./build/release/bench/startup_bench
./build/release/bench/render_bench
./build/release/tools/qx_host build/release/demo/qx_demo.so build/release/demo/demo.wav \
    --notes tools/demo/demo_phrase.txt --automation tools/demo/demo_automation.txt \
    --program 0 --program 5@3 --seconds 8 --rate 44100
echo "Demo written to $(pwd)/build/release/demo/demo.wav"
# The demo's panel, painted without a display through the plug-in's entry.
./build/release/tools/qx_panel_png build/release/demo/qx_demo.so build/release/demo/panel.png
