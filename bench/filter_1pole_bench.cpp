// "1 Pole LP", "1 Pole HP" and "All Pass" with 16 voices streaming: sixteen
// instances fed by one noise source, their pitch either static (the
// fixed-coefficient routine) or a slow sweep (the per-sample table read), the
// all-pass at a fixed resonance, each against a hand-written loop of the same
// filter over sixteen states with the same inputs, timed interleaved in one
// run. One unit is one second of audio. The last lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/lookup_interpolated.h"
#include "qx_vst/modules/synth/pitch_scale.h"
#include "qx_vst/modules/synth/ug_filter_1pole.h"
#include "qx_vst/modules/synth/ug_filter_allpass.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

constexpr int kVoices = 16;
// A second is not a whole number of these blocks: 86 of them make 44032 samples, which leaves a
// last one of 68.
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second
constexpr float kRate = 44100.0f;
constexpr float kStaticPitch = 0.55f;
constexpr float kResonance = 0.5f; // the all-pass's, 5 V

enum class Kind
{
    LowPass,
    HighPass,
    AllPass
};

// Looping input shared by both sides: white noise and a pitch sweep within 3..7 V.
struct Inputs
{
    std::vector<float> noise, sweep;
    Inputs() : noise(kSamples), sweep(kSamples)
    {
        uint32_t r = 12345;
        for (int k = 0; k < kSamples; ++k)
        {
            // The unsigned product wraps modulo 2^32, and the fixed seed gives the same noise on
            // each run. The top 24 bits fit a float exactly and scale to -0.5 up to just under
            // 0.5.
            r = r * 1664525u + 1013904223u;
            noise[k] = (float)(r >> 8) / 16777216.0f - 0.5f;
            // One whole sine cycle fills the list, so looping it makes no jump in pitch.
            sweep[k] = 0.5f + 0.2f * (float)std::sin(2.0 * M_PI * k / kSamples);
        }
    }
};
const Inputs& inputs()
{
    // Built on first use and kept until exit, so sources may hold pointers to its lists.
    static const Inputs in;
    return in;
}

// Streams one of the input lists from the position of its clock.
struct ListSource : ug_base
{
    float* out = nullptr;
    // Must be set before the first play, which reads through it unchecked.
    const std::vector<float>* list = nullptr;
    ug_base* Create() override { return new ListSource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&ListSource::play>();
        // Announces a running signal from time 0, in contrast to the constant sources in Graph,
        // which have running switched off.
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void play(int32_t o, int32_t n)
    {
        const float* l = list->data();
        // The position comes from the clock and not from a counter of its own, so it is right
        // however the engine slices a block: clock 44200 reads from entry 100.
        int32_t at = (int32_t)(clock % kSamples);
        for (int32_t i = 0; i < n; ++i)
        {
            out[o + i] = l[at];
            if (++at == kSamples)
                at = 0;
        }
    }
};

struct Graph : test::Graph
{
    const Kind kind;
    std::vector<ug_base*> filters;

    // Wires one shared noise source and one shared pitch source to all the filters, and calls
    // start() only once every connection is made.
    Graph(Kind k, const wchar_t* module, bool modulated) : test::Graph(kHostBlock), kind(k)
    {
        auto* noise = add<ListSource>();
        noise->list = &inputs().noise;
        ug_base* pitch;
        if (modulated)
        {
            auto* s = add<ListSource>();
            s->list = &inputs().sweep;
            pitch = s;
        }
        else
        {
            auto* s = add<test::TestSource>();
            s->running = false;
            s->value = kStaticPitch;
            pitch = s;
        }
        // Stays null for the one-pole kinds, which is what skips the third connection below.
        ug_base* resonance = nullptr;
        if (kind == Kind::AllPass)
        {
            auto* s = add<test::TestSource>();
            s->running = false;
            s->value = kResonance;
            resonance = s;
        }
        // Signal and pitch are pins 0 and 1 of both module classes.
        static_assert(ug_filter_1pole::PN_SIGNAL == 0 && ug_filter_allpass::PN_SIGNAL == 0);
        static_assert(ug_filter_1pole::PN_PITCH == 1 && ug_filter_allpass::PN_PITCH == 1);
        for (int v = 0; v < kVoices; ++v)
        {
            ug_base* f = make(module);
            f->CreateAllPlugStorage();
            ug_base::Connect(noise->plugs[0], f->plugs[0]);
            ug_base::Connect(pitch->plugs[0], f->plugs[1]);
            if (resonance)
                ug_base::Connect(resonance->plugs[0], f->plugs[ug_filter_allpass::PN_RESONANCE]);
            // Kept in voice order, so back() is the last voice, the one HandLoop::probe reads too.
            filters.push_back(f);
        }
        start();
    }
    void renderSecond()
    {
        // The last run is shortened to 68 samples so that a call renders exactly one second.
        for (int done = 0; done < kSamples; done += kHostBlock)
            master.Run(std::min(kHostBlock, kSamples - done));
    }
    // Reads the last voice's state straight from the module. The casts are unchecked, so kind must
    // match the module name given to the constructor. The benchmark takes a value of exactly 0 as
    // a failure, since a filter fed with noise would not rest there.
    float probe() const
    {
        if (kind == Kind::AllPass)
            return static_cast<ug_filter_allpass*>(filters.back())->w1;
        return static_cast<ug_filter_1pole*>(filters.back())->y;
    }
};

// The same filter by hand: the input lists copied per block as the sources
// do, then each of the sixteen states over the block, the output stored.
struct HandLoop
{
    const Kind kind;
    // Declared ahead of the vectors because their initialisers use it, and members are initialised
    // in declaration order.
    const int block;
    std::vector<float> table, tableA, tableB, x, p, out;
    // Each path keeps its own state: the float one for the high-pass and the modulated low-pass,
    // the double one for the static low-pass, and w1 and w2 for the all-pass.
    float state[kVoices] = {};
    double stateD[kVoices] = {};
    float w1[kVoices] = {}, w2[kVoices] = {};
    int64_t clock = 0;
    bool modulated;

    HandLoop(Kind k, bool mod, int engineBlock)
        : kind(k), block(engineBlock), table(ug_filter_1pole::kTableEntries),
          tableA(ug_filter_allpass::kTableEntries), tableB(ug_filter_allpass::kTableEntries), x(block),
          p(block), out((size_t)block * kVoices), modulated(mod)
    {
        for (int i = 0; i < ug_filter_1pole::kTableEntries; ++i)
        {
            // 512 steps span ten octaves: entry 0 is 13.75 Hz, entry 256 is 440 Hz and entry 512
            // is 14080 Hz. The cap of 21829.5 Hz therefore matters only beyond entry 512. The 440
            // Hz entry holds about 0.939, the part of the distance to the input that remains after
            // one sample.
            const double f = std::min(440.0 * std::exp2(10.0 * i / 512.0 - 5.0), 0.495 * kRate);
            table[i] = (float)std::exp(-2.0 * M_PI * f / kRate);
        }
        for (int i = 0; i < ug_filter_allpass::kTableEntries; ++i)
        {
            // 512 steps make one full turn, so a lookup at x gives exp(-2 pi x) and 2 cos(2 pi x).
            // Entry 128 is a quarter turn, with about 0.208 in tableA and about 0 in tableB.
            const double a = 2.0 * M_PI * i / 512.0;
            tableA[i] = (float)std::exp(-a);
            tableB[i] = (float)(2.0 * std::cos(a));
        }
    }
    // Leaves the clock alone; renderSecond advances it after the block, so noise and sweep are
    // read from the same position.
    void copy(const std::vector<float>& from, float* to, int n) const
    {
        int at = (int)(clock % kSamples);
        for (int i = 0; i < n; ++i)
        {
            to[i] = from[at];
            if (++at == kSamples)
                at = 0;
        }
    }

    // The all-pass's bandwidth factor for the fixed resonance.
    static float BandwidthOf(float q)
    {
        // NaN fails q == q and gets the lower limit. The result stays within 0.5 to 4; a resonance
        // of 0.5 gives 1.25.
        float c = q == q ? 1.5f * q + 0.5f : 0.5f;
        if (!(c > 0.5f))
            c = 0.5f;
        else if (!(c < 4.0f))
            c = 4.0f;
        return c;
    }
    // The all-pass's pole terms for one pitch, as the module works them out.
    void AllPassCoefficients(float pitch, float c, float& c1, float& c2) const
    {
        const float sp = SanePitch(pitch);
        // The frequency as a fraction of the sample rate: pitch 0.55 is half an octave above 440
        // Hz, about 622 Hz, which gives 0.0141.
        float e = (float)(440.0 * std::exp2(10.0 * sp - 5.0) / (double)kRate);
        // The negated test sends NaN to the limit as well as values at or above half the sample
        // rate.
        if (!(e < 0.5f))
            e = 0.5f;
        // Negative pitches are computed directly, the others through the tables. Both branches
        // give c1 = 2 r cos(2 pi e) and c2 = r * r, with r = exp(-pi e c).
        if (sp < 0.0f)
        {
            const float r = std::exp(-(float)M_PI * e * c);
            c1 = 2.0f * r * std::cos(2.0f * (float)M_PI * e);
            c2 = std::exp(-2.0f * (float)M_PI * e * c);
            return;
        }
        float u = e * c;
        if (!(u < 1.0f))
            u = 1.0f;
        // Halving u makes the first lookup r itself, while the full u below gives r squared. For
        // pitch 0.55 and c = 1.25, u is about 0.0176, r about 0.946, c1 about 1.885 and c2 about
        // 0.895.
        c1 = LookupInterpolated(0.5f * u, 512, tableA.data()) * LookupInterpolated(e, 512, tableB.data());
        c2 = LookupInterpolated(u, 512, tableA.data());
    }

    void onePole(int v, int n, float gStatic)
    {
        const float* t = table.data();
        const bool high = kind == Kind::HighPass;
        const float* __restrict in = x.data();
        float* __restrict o = out.data() + (size_t)v * block;
        if (modulated)
        {
            const float* __restrict pp = p.data();
            float s = state[v];
            for (int i = 0; i < n; ++i)
            {
                const float q = pp[i];
                float k;
                // NaN fails both comparisons and lands in the else branch with the out-of-range
                // pitches. There k = 1 holds the state where it is.
                if (q >= 0.0f && q <= 1.0f)
                {
                    const float z = 512.0f * q;
                    // Pitch 0.55 gives z = 281.6, so the result lies 0.6 of the way from entry 281
                    // to 282. Pitch 1 gives j = 512 and reads entry 513, so the table needs at
                    // least 514 entries.
                    const int j = (int)z;
                    k = t[j] + (t[j + 1] - t[j]) * (z - (float)j);
                }
                else
                    k = 1.0f;
                // Shrinks the distance between state and input by the factor k: from 0 towards 0.5
                // with k = 0.94, the state becomes 0.03.
                s = (s - in[i]) * k + in[i];
                o[i] = high ? in[i] - s : s;
            }
            // Without the reset, one infinite or NaN sample would stay in the feedback for good.
            state[v] = std::isfinite(s) ? s : 0.0f;
        }
        else if (high)
        {
            const float k = gStatic;
            float s = state[v];
            for (int i = 0; i < n; ++i)
            {
                const float xi = in[i];
                s = (s - xi) * k + xi;
                o[i] = xi - s;
            }
            state[v] = std::isfinite(s) ? s : 0.0f;
        }
        else
        {
            const double k = gStatic;
            double s = stateD[v];
            for (int i = 0; i < n; ++i)
            {
                const double xi = in[i];
                // Adding and subtracting 1e-18 rounds a tail far below it, such as 1e-40, to
                // exactly zero, so silence does not leave the state decaying into denormals. It
                // works only if the compiler keeps both operations in this order.
                s = ((s - xi) * k + xi + 1e-18) - 1e-18;
                o[i] = (float)s;
            }
            // The state is narrowed to float between blocks, so the extra precision lasts only
            // within one.
            const float f = (float)s;
            stateD[v] = std::isfinite(f) ? f : 0.0f;
        }
    }

    // The modulated path works out its terms per sample from c and ignores a1 and a2; the static
    // path uses only those two.
    void allPass(int v, int n, float c, float a1, float a2)
    {
        const float* __restrict in = x.data();
        float* __restrict o = out.data() + (size_t)v * block;
        float s1 = w1[v], s2 = w2[v];
        if (modulated)
        {
            const float* __restrict pp = p.data();
            for (int i = 0; i < n; ++i)
            {
                float c1, c2;
                AllPassCoefficients(pp[i], c, c1, c2);
                if (c2 >= 1.0f) // the identity at 0 Hz, its state held clear
                {
                    s1 = s2 = 0.0f;
                    o[i] = in[i];
                    continue;
                }
                // s1 and s2 are the last two values of w, and the output needs both before they
                // shift. With clear state and an input of 1, w is 1 and the output is c2; if the
                // next input is 0, w is c1 and the output is c2 * c1 - c1.
                const float l = s1 * c1;
                const float w = in[i] + l - s2 * c2;
                o[i] = c2 * w + s2 - l;
                s2 = s1;
                s1 = w;
            }
        }
        else if (a2 >= 1.0f)
        {
            // Cleared so that no old state rings on if a later call has a usable pole.
            s1 = s2 = 0.0f;
            std::copy(in, in + n, o);
        }
        else
            for (int i = 0; i < n; ++i)
            {
                const float l = s1 * a1;
                const float w = in[i] + l - s2 * a2;
                o[i] = a2 * w + s2 - l;
                s2 = s1;
                s1 = w;
            }
        w1[v] = std::isfinite(s1) ? s1 : 0.0f;
        w2[v] = std::isfinite(s2) ? s2 : 0.0f;
    }

    // States and clock carry over between calls. Each call advances the clock by a whole second,
    // so each starts at entry 0 of the lists.
    void renderSecond()
    {
        const float* t = table.data();
        // Interpolated once per call, outside the block loop, since a static pitch needs no lookup
        // per sample.
        const float gStatic = [&] {
            const float s = 512.0f * kStaticPitch;
            const int i = (int)s;
            return t[i] + (t[i + 1] - t[i]) * (s - (float)i);
        }();
        const float c = BandwidthOf(kResonance);
        float a1, a2;
        AllPassCoefficients(kStaticPitch, c, a1, a2);
        for (int done = 0; done < kSamples;)
        {
            const int n = std::min(block, kSamples - done);
            copy(inputs().noise, x.data(), n);
            if (modulated)
                copy(inputs().sweep, p.data(), n);
            for (int v = 0; v < kVoices; ++v)
                if (kind == Kind::AllPass)
                    allPass(v, n, c, a1, a2);
                else
                    onePole(v, n, gStatic);
            // Nothing reads out, so this keeps the compiler from dropping the stores that are
            // being timed.
            benchmark::ClobberMemory();
            clock += n;
            done += n;
        }
    }
    float probe() const
    {
        if (kind == Kind::AllPass)
            return w1[kVoices - 1];
        // Must choose the same state array that onePole used for this case, or the comparison
        // would read an untouched zero.
        if (modulated || kind == Kind::HighPass)
            return state[kVoices - 1];
        return (float)stateD[kVoices - 1];
    }
};

struct Pair
{
    const char* module;
    Kind kind;
    const char* what;
    const char* ratioLabel; // the low-pass lines name only the case
    bool modulated;
    std::optional<bench::Interleaved> result;
};
// Module name and kind must agree in each row, as kind selects both the hand-written filter and
// the cast in Graph::probe.
Pair pairs[] = {
    {"1 Pole LP", Kind::LowPass, "static pitch", "static pitch", false, {}},
    {"1 Pole LP", Kind::LowPass, "modulated pitch", "modulated pitch", true, {}},
    {"1 Pole HP", Kind::HighPass, "static pitch", "1 Pole HP, static pitch", false, {}},
    {"1 Pole HP", Kind::HighPass, "modulated pitch", "1 Pole HP, modulated pitch", true, {}},
    {"All Pass",
     Kind::AllPass,
     "static pitch, fixed resonance",
     "All Pass, static pitch, fixed resonance",
     false,
     {}},
    {"All Pass",
     Kind::AllPass,
     "modulated pitch, fixed resonance",
     "All Pass, modulated pitch, fixed resonance",
     true,
     {}},
};

// Widens byte by byte, which is right for ASCII names such as those in the table.
std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

void BM_OnePoleAgainstHandLoop(benchmark::State& state)
{
    Pair& pair = pairs[state.range(0)];
    state.SetLabel(std::string(pair.module) + ", " + pair.what);
    Graph graph(pair.kind, Wide(pair.module).c_str(), pair.modulated);
    // Built after the graph because it takes the block size the engine settled on, so both sides
    // cut the second alike.
    HandLoop hand(pair.kind, pair.modulated, graph.master.getBlockSize());
    for (auto _ : state)
        pair.result.emplace(std::vector<bench::Side>{
            {"16 modules", nullptr, [&](int) { graph.renderSecond(); }},
            {"hand loop", nullptr, [&](int) { hand.renderSecond(); }},
        });
    // Both sides filter the same noise the same way: their states agree.
    if (!(std::fabs(graph.probe() - hand.probe()) <= 1e-4f) || graph.probe() == 0.0f)
        state.SkipWithError("the modules and the hand loop disagree");
    // Modules over hand loop, so a value above 1 means the modules are slower.
    const bench::Spread ratio = pair.result->Ratio(0, 1);
    state.counters["modules_us"] = pair.result->SecondsOf(0).median * 1e6;
    state.counters["hand_us"] = pair.result->SecondsOf(1).median * 1e6;
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
// Both bounds are inclusive, hence the - 1; a row added to pairs is picked up without a change
// here.
BENCHMARK(BM_OnePoleAgainstHandLoop)
    ->DenseRange(0, (int)std::size(pairs) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (Pair& p : pairs)
    {
        // Rows left out by a benchmark filter have no result.
        if (!p.result)
            continue;
        std::printf("%s x %d, %s: %s us per second of audio; hand loop %s us\n", p.module, kVoices, p.what,
                    p.result->Describe(p.result->SecondsOf(0), 1e6, "%.0f").c_str(),
                    p.result->Describe(p.result->SecondsOf(1), 1e6, "%.0f").c_str());
    }
    for (Pair& p : pairs)
        if (p.result)
            std::printf("modules/hand-loop ratio per voice, %s (goal <= 1.3): %s\n", p.ratioLabel,
                        p.result->Describe(p.result->Ratio(0, 1)).c_str());
    benchmark::Shutdown();
    return 0;
}
