// 16 "SV Filter" instances streaming noise in one graph (sources feeding
// them, sinks summing their outputs into a mix): "Low Pass" alone with a
// static pitch and with a pitch swept per sample, and all four outputs with a
// static pitch; each against a hand-written loop of the same recursion over
// 16 states doing the same copies and sums. Timed interleaved in one run;
// the last lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/ug_filter_sv.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

using namespace qx::bench;


using SV = ug_filter_sv;
// Resonance used by the hand loop. The patch sets the same amount as the pin text "5", so a change
// here needs the same change there or the final state check fails.
constexpr float kResonance = 0.5f;

// The order matters: it is also the order of kVariantNames, of the pairs of sides and of the
// ratio_0 to ratio_2 counters.
enum Variant
{
    LP_STATIC,
    LP_SWEPT,
    ALL_STATIC,
};

struct Patch : FilterGraph
{
    // Kept so that the check after the timing can read each filter's L and B and compare them with
    // the hand loop's states.
    std::vector<SV*> filters;

    explicit Patch(Variant variant)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            // The cast is unchecked, so the name passed to Create must yield this very type.
            auto* f = static_cast<SV*>(make(InternalModules::Create(L"SV Filter")));
            filters.push_back(f);
            ArraySource* sig = source(inputs().noise[(size_t)v]);
            ug_base::Connect(sig->plugs[0], f->plugs[SV::PN_SIGNAL]);
            if (variant == LP_SWEPT)
            {
                ArraySource* p = source(inputs().sweep[(size_t)v]);
                ug_base::Connect(p->plugs[0], f->plugs[SV::PN_PITCH]);
            }
            else
                f->plugs[SV::PN_PITCH]->SetDefaultFromText("5");
            f->plugs[SV::PN_RESONANCE]->SetDefaultFromText("5");
            f->plugs[SV::PN_FREQ_SCALE]->SetDefaultFromText("0");
            // The outputs are wired as one run of pin numbers, which relies on the pins from
            // PN_LOW_PASS to PN_BAND_REJECT being consecutive. Each output gets a sink of its own.
            const int32_t last = variant == ALL_STATIC ? SV::PN_BAND_REJECT : SV::PN_LOW_PASS;
            for (int32_t o = SV::PN_LOW_PASS; o <= last; ++o)
            {
                Sink* s = sink();
                ug_base::Connect(f->plugs[o], s->plugs[0]);
            }
        }
        // Comes last, once every filter, source and sink is made and connected.
        start();
    }
};

// The same recursion by hand: per voice, the input copied to a block,
// filtered, the outputs added to the mix.
struct HandLoop
{
    struct State
    {
        float l = 0, b = 0;
    };
    // The engine's own block length for this host block, so both sides copy and sum in pieces of
    // the same size. Declared before the buffers because members initialise in declaration order
    // and the constructor sizes the buffers from it.
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    Variant variant;
    std::vector<State> states{kVoices};
    std::vector<float> table = std::vector<float>(SV::kTableSize);
    std::vector<float> in, pitch, lp, hp, bp, br, mix;
    // The highest coefficient cutoff() may return at this resonance; 0.5 picks entry 256. The
    // damping q below comes to 2 - 2 * 0.5 = 1.
    float limit = SV::ResonanceLimitEntry((int)(512.0f * kResonance));
    float q = 2.0f - 2.0f * kResonance;
    int64_t clock = 0;

    explicit HandLoop(Variant v)
        : variant(v), in(block), pitch(block), lp(block), hp(block), bp(block), br(block), mix(block)
    {
        for (int i = 0; i < SV::kTableSize; ++i)
            table[(size_t)i] = SV::CutoffEntry(i, kRate);
    }
    // Turns a pitch into the filter coefficient: clamps it to 0..1, interpolates linearly between
    // two table entries and caps the result at limit. A pitch of 0.5 gives x = 256 and a fraction
    // of 0, so entry 256 itself. A pitch of 1 gives i = 512 and also reads entry 513, so the table
    // must reach that far.
    float cutoff(float p) const
    {
        const float x = std::min(std::max(p, 0.0f), 1.0f) * 512.0f;
        const int i = (int)x;
        return std::min(table[(size_t)i] + (table[(size_t)i + 1] - table[(size_t)i]) * (x - (float)i), limit);
    }
    float renderSecond()
    {
        float sum = 0.0f;
        // The static pitch, equal to the patch's pin text "5", needs one lookup for the whole
        // second; only the swept variant looks up per sample.
        const float h0 = cutoff(0.5f);
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            // Each call advances the clock by exactly kSamples, so this restarts at 0 with every
            // call and equals done within it. That keeps at + n within the one second of input.
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                std::memcpy(in.data(), inputs().noise[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                // The state is worked on in a local copy and stored back after the block, so it
                // carries over to the next block and the next call.
                State s = states[(size_t)v];
                if (variant == LP_STATIC)
                    for (int i = 0; i < n; ++i)
                    {
                        // The order is part of the recursion: l takes the old b, then b takes the
                        // new l. From zero state with an input of 1, the first low-pass sample is
                        // 0 and b becomes h0; the second is h0 * h0.
                        s.l += h0 * s.b;
                        lp[(size_t)i] = s.l;
                        s.b += (in[(size_t)i] - q * s.b - s.l) * h0;
                    }
                else if (variant == LP_SWEPT)
                {
                    std::memcpy(pitch.data(), inputs().sweep[(size_t)v].data() + at,
                                sizeof(float) * (size_t)n);
                    for (int i = 0; i < n; ++i)
                    {
                        const float h = cutoff(pitch[(size_t)i]);
                        s.l += h * s.b;
                        lp[(size_t)i] = s.l;
                        s.b += (in[(size_t)i] - q * s.b - s.l) * h;
                    }
                }
                else
                    for (int i = 0; i < n; ++i)
                    {
                        s.l += h0 * s.b;
                        lp[(size_t)i] = s.l;
                        // Must be taken after l is updated and before b is, as in the low-pass
                        // loops; the band-pass output is then the updated b, and band-reject the
                        // high-pass plus the low-pass.
                        const float hi = in[(size_t)i] - q * s.b - s.l;
                        hp[(size_t)i] = hi;
                        s.b += h0 * hi;
                        bp[(size_t)i] = s.b;
                        br[(size_t)i] = hi + s.l;
                    }
                states[(size_t)v] = s;
                for (int i = 0; i < n; ++i)
                    mix[(size_t)i] += lp[(size_t)i];
                if (variant == ALL_STATIC)
                    for (const std::vector<float>* o : {&hp, &bp, &br})
                        for (int i = 0; i < n; ++i)
                            mix[(size_t)i] += (*o)[(size_t)i];
            }
            // Advanced only after all voices have run, so they all read the same stretch of their
            // inputs.
            clock += n;
            sum += mix[0];
        }
        benchmark::DoNotOptimize(sum);
        return sum;
    }
};

// Filled by the benchmark and read by main; it stays empty when a command-line filter leaves the
// benchmark out, and main then prints no table.
std::optional<bench::Interleaved> result;
constexpr const char* kVariantNames[] = {"Low Pass, static pitch", "Low Pass, modulated pitch",
                                         "four outputs, static pitch"};

void BM_SvFilterAgainstHandLoop(benchmark::State& state)
{
    std::vector<std::unique_ptr<Patch>> patches;
    std::vector<std::unique_ptr<HandLoop>> loops;
    for (Variant v : {LP_STATIC, LP_SWEPT, ALL_STATIC})
    {
        patches.push_back(std::make_unique<Patch>(v));
        loops.push_back(std::make_unique<HandLoop>(v));
    }
    float sink = 0.0f;
    for (auto _ : state)
    {
        std::vector<bench::Side> sides;
        for (size_t k = 0; k < patches.size(); ++k)
        {
            // Each variant adds its patch and then its hand loop, so variant k has sides 2k and 2k
            // + 1, which every later Ratio call relies on. k is captured by value because it
            // changes while the sides are being collected.
            sides.push_back({std::string("patch, ") + kVariantNames[k], nullptr,
                             [&, k](int) { sink += patches[k]->renderSecond(); }});
            sides.push_back({std::string("hand loop, ") + kVariantNames[k], nullptr,
                             [&, k](int) { sink += loops[k]->renderSecond(); }});
        }
        result.emplace(std::move(sides));
    }
    benchmark::DoNotOptimize(sink);
    // Both sides filter alike: after a second every voice's states agree.
    bool same = true;
    // Fresh pairs are used so that both sides start from zero state and have run exactly one
    // second of the same input when compared.
    for (Variant v : {LP_STATIC, LP_SWEPT, ALL_STATIC})
    {
        Patch a(v);
        HandLoop b(v);
        a.renderSecond();
        b.renderSecond();
        for (int i = 0; i < kVoices; ++i)
            same &= std::fabs(a.filters[(size_t)i]->L - b.states[(size_t)i].l) <= 1e-5f &&
                    std::fabs(a.filters[(size_t)i]->B - b.states[(size_t)i].b) <= 1e-5f;
        // The patch ran the filter, not its rest.
        same &= !a.filters[0]->atRest && a.filters[0]->L != 0.0f;
    }
    // The timings are already stored by now, so main still prints them after this error.
    if (!same)
        state.SkipWithError("the hand loop does not filter as the patch does");
    // For k = 1 this compares sides 2 and 3, the swept patch over its hand loop; above 1 means the
    // patch is slower.
    for (size_t k = 0; k < 3; ++k)
        state.counters[std::string("ratio_") + std::to_string(k)] = result->Ratio(2 * k, 2 * k + 1).median;
}
// One iteration is enough because the interleaved run repeats the sides itself.
BENCHMARK(BM_SvFilterAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        // Six sides, two per variant; the factor 1e6 turns seconds into microseconds.
        for (size_t k = 0; k < 6; ++k)
            std::printf("%s, %d voices: %s us per second of audio\n", result->name(k).c_str(), kVoices,
                        result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        for (size_t k = 0; k < 3; ++k)
            std::printf("SV Filter / hand loop per voice, %s (goal <= 1.3): %s\n", kVariantNames[k],
                        result->Describe(result->Ratio(2 * k, 2 * k + 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
