// The oversampler's elliptic filters in the forms the in and out modules run
// against the cascade sample by sample, interleaved in one run: the
// upsampler's groups over zero-stuffed input (used from x8 on) and the
// decimator that computes only the samples it keeps. The lines printed are
// the ratios (the module's form / the cascade).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "interleaved.h"
#include "qx_vst/engine/graph/oversampler_filters.h"

using namespace qx;

namespace {

std::vector<std::string> lines;

// Runs the whole comparison in one pass: for each of the ten factor and order pairs it builds both
// forms from one design, hands them to bench::Interleaved as four sides and stores two lines of
// text. The time the benchmark itself reports also covers designing the filters and filling
// buffers, so the ratios are the result to read.
void BM_OversamplerFilterForms(benchmark::State& state)
{
    for (auto _ : state)
    {
        lines.clear();
        for (int32_t factor : {2, 4, 8, 16, 32})
            for (int32_t order : {4, 9})
            {
                EllipticDesign d;
                if (!DesignOversamplerIir(order, factor, d))
                {
                    // Leaving the state loop early is allowed once the error is set. Lines
                    // gathered for earlier pairs stay in the list and are still printed by main.
                    state.SkipWithError("no design");
                    return;
                }
                // One state per running form: a recursive filter carries its history from sample
                // to sample, so sharing one would mix the signals of two sides.
                OversamplerIirState cascadeUp, groupedUp, cascadeDown;
                cascadeUp.Load(d);
                groupedUp.Load(d);
                cascadeDown.Load(d);
                OversamplerIirInterpolator interpolator;
                interpolator.Load(groupedUp, factor);
                OversamplerIirDecimator decimator;
                decimator.Load(d, factor);
                // Every inner length is a multiple of 512, the least being 4096 * 2 = 8192, so the
                // decimator's fixed-size calls below end exactly at the buffer's end.
                std::vector<float> outer(4096), inner(outer.size() * (size_t)factor), kept(outer.size());
                // A repeatable pattern within -0.5 to 0.499: i = 0 gives -0.5, i = 1 gives 919 /
                // 1000 - 0.5 = 0.419.
                for (size_t i = 0; i < outer.size(); ++i)
                    outer[i] = (float)((i * 7919) % 1000) / 1000.0f - 0.5f;
                // Only a starting content, each outer sample held factor times; the up sides
                // overwrite this buffer and the down sides read it.
                for (size_t i = 0; i < inner.size(); ++i)
                    inner[i] = outer[i / (size_t)factor];
                const auto f = (size_t)factor;
                bench::Interleaved r({
                    {"up, cascade", nullptr,
                     [&](int) {
                         // Scaling by factor makes up for the level lost to the stuffed zeros: at
                         // x4, 0.419 enters as 1.676 followed by three zeros.
                         for (size_t m = 0; m < outer.size(); ++m)
                             for (size_t j = 0; j < f; ++j)
                                 inner[m * f + j] = cascadeUp.Step(j == 0 ? factor * outer[m] : 0.0f);
                         benchmark::DoNotOptimize(inner.data());
                     }},
                    {"up, groups", nullptr,
                     [&](int) {
                         for (size_t m = 0; m < outer.size(); ++m)
                             interpolator.Group(groupedUp, factor * outer[m], inner.data() + m * f);
                         benchmark::DoNotOptimize(inner.data());
                     }},
                    {"down, cascade", nullptr,
                     [&](int) {
                         // The cascade has to step through every sample, as each output depends on
                         // the state before it. At x4 only the outputs at 0, 4, 8 and so on are
                         // stored.
                         for (size_t i = 0; i < inner.size(); ++i)
                         {
                             const float y = cascadeDown.Step(inner[i]);
                             if (i % f == 0)
                                 kept[i / f] = y;
                         }
                         benchmark::DoNotOptimize(kept.data());
                     }},
                    {"down, kept samples only", nullptr,
                     [&](int) {
                         // In calls of one inner block, as the out module gets them.
                         for (size_t at = 0, w = 0; at < inner.size(); at += 512)
                             w += (size_t)decimator.Run(inner.data() + at, 512, 0, kept.data() + w);
                         benchmark::DoNotOptimize(kept.data());
                     }},
                });
                char text[256];
                // Ratio takes positions in the list of sides above, so reordering the list changes
                // what these lines mean. Below 1, the module's form is the faster.
                std::snprintf(text, sizeof text, "x%d order %d: upsampler groups / cascade %s", factor, order,
                              r.Describe(r.Ratio(1, 0)).c_str());
                lines.push_back(text);
                std::snprintf(text, sizeof text, "x%d order %d: decimator / cascade %s", factor, order,
                              r.Describe(r.Ratio(3, 2)).c_str());
                lines.push_back(text);
            }
    }
}
BENCHMARK(BM_OversamplerFilterForms)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string& l : lines)
        std::printf("%s\n", l.c_str());
    benchmark::Shutdown();
    return 0;
}
