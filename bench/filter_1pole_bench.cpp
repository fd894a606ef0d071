// "1 Pole LP" with 16 voices streaming: sixteen instances fed by one noise
// source, their pitch either static (the fixed-coefficient routine) or a
// slow sweep (the per-sample table read), against a hand-written loop of the
// same filter over sixteen states with the same inputs, timed interleaved in
// one run. One unit is one second of audio. The last lines printed are the
// ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/ug_filter_1pole.h"
#include "support/test_modules.h"

using namespace qx;

namespace
{

constexpr int kVoices = 16;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second
constexpr float kRate = 44100.0f;
constexpr float kStaticPitch = 0.55f;

// Looping input shared by both sides: white noise and a pitch sweep within 3..7 V.
struct Inputs
{
    std::vector<float> noise, sweep;
    Inputs() : noise(kSamples), sweep(kSamples)
    {
        uint32_t r = 12345;
        for (int k = 0; k < kSamples; ++k)
        {
            r = r * 1664525u + 1013904223u;
            noise[k] = (float)(r >> 8) / 16777216.0f - 0.5f;
            sweep[k] = 0.5f + 0.2f * (float)std::sin(2.0 * M_PI * k / kSamples);
        }
    }
};
const Inputs& inputs()
{
    static const Inputs in;
    return in;
}

// Streams one of the input lists from the position of its clock.
struct ListSource : ug_base
{
    float* out = nullptr;
    const std::vector<float>* list = nullptr;
    ug_base* Create() override { return new ListSource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&ListSource::play>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void play(int32_t o, int32_t n)
    {
        const float* l = list->data();
        int32_t at = (int32_t)(clock % kSamples);
        for (int32_t i = 0; i < n; ++i)
        {
            out[o + i] = l[at];
            if (++at == kSamples) at = 0;
        }
    }
};

struct Graph
{
    test::TestShell shell;
    QxAudioMaster master{kRate, &shell};
    ug_container* root = new ug_container();
    std::vector<ug_filter_1pole*> filters;

    template <class T> T* add(T* m)
    {
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    explicit Graph(bool modulated)
    {
        master.ChooseBlockSize(kHostBlock);
        master.setRoot(root);
        auto* noise = add(new ListSource());
        noise->list = &inputs().noise;
        ug_base* pitch;
        if (modulated)
        {
            auto* s = add(new ListSource());
            s->list = &inputs().sweep;
            pitch = s;
        }
        else
        {
            auto* s = add(new test::TestSource());
            s->running = false;
            s->value = kStaticPitch;
            pitch = s;
        }
        for (int v = 0; v < kVoices; ++v)
        {
            auto* f = static_cast<ug_filter_1pole*>(InternalModules::Create(L"1 Pole LP"));
            add(f);
            ug_base::Connect(noise->plugs[0], f->plugs[ug_filter_1pole::PN_SIGNAL]);
            ug_base::Connect(pitch->plugs[0], f->plugs[ug_filter_1pole::PN_PITCH]);
            filters.push_back(f);
        }
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    void renderSecond()
    {
        for (int done = 0; done < kSamples; done += kHostBlock)
            master.Run(std::min(kHostBlock, kSamples - done));
    }
    float probe() const { return filters.back()->y; }
};

// The same filter by hand: the input lists copied per block as the sources
// do, then each of the sixteen states over the block, the output stored.
struct HandLoop
{
    const int block;
    std::vector<float> table, x, p, out;
    float state[kVoices] = {};
    double stateD[kVoices] = {};
    int64_t clock = 0;
    bool modulated;

    HandLoop(bool mod, int engineBlock)
        : block(engineBlock), table(ug_filter_1pole::kTableEntries), x(block), p(block),
          out((size_t)block * kVoices), modulated(mod)
    {
        for (int i = 0; i < ug_filter_1pole::kTableEntries; ++i)
        {
            const double f = std::min(440.0 * std::exp2(10.0 * i / 512.0 - 5.0), 0.495 * kRate);
            table[i] = (float)std::exp(-2.0 * M_PI * f / kRate);
        }
    }
    void copy(const std::vector<float>& from, float* to, int n) const
    {
        int at = (int)(clock % kSamples);
        for (int i = 0; i < n; ++i)
        {
            to[i] = from[at];
            if (++at == kSamples) at = 0;
        }
    }
    void renderSecond()
    {
        const float* t = table.data();
        const float gStatic = [&]
        {
            const float s = 512.0f * kStaticPitch;
            const int i = (int)s;
            return t[i] + (t[i + 1] - t[i]) * (s - (float)i);
        }();
        for (int done = 0; done < kSamples;)
        {
            const int n = std::min(block, kSamples - done);
            copy(inputs().noise, x.data(), n);
            if (modulated) copy(inputs().sweep, p.data(), n);
            for (int v = 0; v < kVoices; ++v)
            {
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
                        if (q >= 0.0f && q <= 1.0f)
                        {
                            const float z = 512.0f * q;
                            const int j = (int)z;
                            k = t[j] + (t[j + 1] - t[j]) * (z - (float)j);
                        }
                        else
                            k = 1.0f;
                        s = (s - in[i]) * k + in[i];
                        o[i] = s;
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
                        s = ((s - xi) * k + xi + 1e-18) - 1e-18;
                        o[i] = (float)s;
                    }
                    const float f = (float)s;
                    stateD[v] = std::isfinite(f) ? f : 0.0f;
                }
            }
            benchmark::ClobberMemory();
            clock += n;
            done += n;
        }
    }
    float probe() const { return modulated ? state[kVoices - 1] : (float)stateD[kVoices - 1]; }
};

struct Pair
{
    const char* what;
    bool modulated;
    std::optional<bench::Interleaved> result;
};
Pair pairs[] = {{"static pitch", false, {}}, {"modulated pitch", true, {}}};

void BM_OnePoleAgainstHandLoop(benchmark::State& state)
{
    Pair& pair = pairs[state.range(0)];
    Graph graph(pair.modulated);
    HandLoop hand(pair.modulated, graph.master.getBlockSize());
    for (auto _ : state)
        pair.result.emplace(std::vector<bench::Side>{
            {"16 modules", nullptr, [&](int) { graph.renderSecond(); }},
            {"hand loop", nullptr, [&](int) { hand.renderSecond(); }},
        });
    // Both sides filter the same noise the same way: their states agree.
    if (!(std::fabs(graph.probe() - hand.probe()) <= 1e-4f) || graph.probe() == 0.0f)
        state.SkipWithError("the modules and the hand loop disagree");
    const bench::Spread ratio = pair.result->Ratio(0, 1);
    state.counters["modules_us"] = pair.result->SecondsOf(0).median * 1e6;
    state.counters["hand_us"] = pair.result->SecondsOf(1).median * 1e6;
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_OnePoleAgainstHandLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (Pair& p : pairs)
    {
        if (!p.result) continue;
        std::printf("1 Pole LP x %d, %s: %s us per second of audio; hand loop %s us\n", kVoices,
                    p.what, p.result->Describe(p.result->SecondsOf(0), 1e6, "%.0f").c_str(),
                    p.result->Describe(p.result->SecondsOf(1), 1e6, "%.0f").c_str());
    }
    for (Pair& p : pairs)
        if (p.result)
            std::printf("modules/hand-loop ratio per voice, %s (goal <= 1.3): %s\n", p.what,
                        p.result->Describe(p.result->Ratio(0, 1)).c_str());
    benchmark::Shutdown();
    return 0;
}
