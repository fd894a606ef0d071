#!/usr/bin/env bash
# Sets up, builds the release tree (the runtime, the tools and the packed demo
# plug-in), runs the benchmarks, renders the demo phrase through the demo
# plug-in's VST 2 entry with the command-line host, paints its panel, and
# ends with one table of the benchmarks' headline figures against their goals.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

# Each benchmark's output is shown and kept for the table.
results=build/release/bench-results
rm -rf "$results"
mkdir -p "$results"
benches=(engine_bench synth_bench voice_bench filter_1pole_bench moog_filter_bench sv_filter_bench
         delay_bench phase_dist_osc_bench pan_bench shaper_follower_bench logic_bench multiply_bench
         midi_recorder_bench midi_controllers_bench converters_analyser_bench parametric_eq_bench
         oversampler_bench panel_paint_bench panel_controls_bench self_drawn_paint_bench
         skin_image_bench module_xml_bench sdk3_chain_bench soundfont_bench vst_hosting_bench
         startup_bench render_bench instances_bench anchor_bench filter_clones_bench)
for bench in "${benches[@]}"; do
    ./build/release/bench/"$bench" 2>&1 | tee "$results/$bench.txt"
done

# The demo phrase: program 0 ("Warm Pad"), then program 5 ("Acid") from 3 s
# while the host sweeps its cut-off (README, "The demo instrument").
./build/release/tools/qx_host build/release/demo/qx_demo.so build/release/demo/demo.wav \
    --notes tools/demo/demo_phrase.txt --automation tools/demo/demo_automation.txt \
    --program 0 --program 5@3 --seconds 8 --rate 44100
echo "Demo written to $(pwd)/build/release/demo/demo.wav"
# The demo's panel, painted without a display through the plug-in's entry.
./build/release/tools/qx_panel_png build/release/demo/qx_demo.so build/release/demo/panel.png
echo "Its panel painted into $(pwd)/build/release/demo/panel.png"
echo "The plug-in itself: $(pwd)/build/release/demo/qx_demo.so"

echo
python3 scripts/bench_table.py "$results" "${benches[@]}"
