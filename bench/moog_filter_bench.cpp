// 16 "Moog Filter" instances streaming noise in one graph (sources feeding
// them, a sink summing their outputs), with a static pitch and with a pitch
// swept per sample, against a hand-written loop of the same ladder over 16
// states doing the same copies and sum. Timed interleaved in one run; the
// last lines printed are the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "interleaved.h"
#include "qx_vst/engine/internal_modules.h"
#include "qx_vst/engine/qx_audio_master.h"
#include "qx_vst/engine/ug_container.h"
#include "qx_vst/modules/synth/ug_filter_biquad.h"
#include "support/test_modules.h"

using namespace qx;

namespace
{

constexpr int kVoices = 16;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one second
constexpr float kRate = 44100.0f;

// Noise per voice and a pitch sweep per voice (0.3..0.7, 1 V/octave), a second long.
struct Inputs
{
    std::vector<std::vector<float>> noise, sweep;
    Inputs()
    {
        uint32_t s = 12345;
        for (int v = 0; v < kVoices; ++v)
        {
            std::vector<float> n(kSamples), p(kSamples);
            for (int i = 0; i < kSamples; ++i)
            {
                s = s * 1664525u + 1013904223u;
                n[i] = (float)(s >> 8) / 16777216.0f - 0.5f;
                p[i] = 0.5f + 0.2f * (float)std::sin(2.0 * 3.14159265 * (1.0 + v) * i / kSamples);
            }
            noise.push_back(std::move(n));
            sweep.push_back(std::move(p));
        }
    }
};
const Inputs& inputs()
{
    static const Inputs in;
    return in;
}

// Streams a slice of a second-long array, from its start again each second.
struct ArraySource : ug_base
{
    float* out = nullptr;
    const std::vector<float>* data = nullptr;
    ug_base* Create() override { return new ArraySource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&ArraySource::play>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void play(int32_t o, int32_t n)
    {
        const int32_t at = (int32_t)(clock % kSamples);
        std::memcpy(out + o, data->data() + at, sizeof(float) * (size_t)n);
    }
};

// Adds what it hears into a shared mix.
struct Sink : ug_base
{
    float* in = nullptr;
    float* mix = nullptr;
    Sink() { setSubProcess<&Sink::add>(); }
    ug_base* Create() override { return new Sink(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
    void add(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            mix[o + i] += in[o + i];
    }
};

struct Patch
{
    test::TestShell shell;
    QxAudioMaster master{kRate, &shell};
    ug_container* root = new ug_container();
    std::vector<float> mix;
    std::vector<ug_filter_biquad*> filters;

    explicit Patch(bool modulated)
    {
        master.ChooseBlockSize(kHostBlock);
        master.setRoot(root);
        mix.assign((size_t)master.getBlockSize() + kHostBlock, 0.0f);
        for (int v = 0; v < kVoices; ++v)
        {
            auto* f = static_cast<ug_filter_biquad*>(make(InternalModules::Create(L"Moog Filter")));
            filters.push_back(f);
            auto* sig = static_cast<ArraySource*>(make(new ArraySource()));
            sig->data = &inputs().noise[(size_t)v];
            ug_base::Connect(sig->plugs[0], f->plugs[ug_filter_biquad::PN_SIGNAL]);
            if (modulated)
            {
                auto* p = static_cast<ArraySource*>(make(new ArraySource()));
                p->data = &inputs().sweep[(size_t)v];
                ug_base::Connect(p->plugs[0], f->plugs[ug_filter_biquad::PN_PITCH]);
            }
            else
                f->plugs[ug_filter_biquad::PN_PITCH]->SetDefaultFromText("5");
            f->plugs[ug_filter_biquad::PN_RESONANCE]->SetDefaultFromText("5");
            f->plugs[ug_filter_biquad::PN_FREQ_SCALE]->SetDefaultFromText("0");
            f->plugs[ug_filter_biquad::PN_MODE]->SetDefaultFromText("0");
            f->plugs[ug_filter_biquad::PN_BOOST_CUT]->SetDefaultFromText("0");
            auto* s = static_cast<Sink*>(make(new Sink()));
            s->mix = mix.data();
            ug_base::Connect(f->plugs[ug_filter_biquad::PN_OUTPUT], s->plugs[0]);
        }
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    ug_base* make(ug_base* m)
    {
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    }
    float renderSecond()
    {
        float sum = 0.0f;
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            const int n = std::min(kHostBlock, kSamples - done);
            std::fill(mix.begin(), mix.end(), 0.0f);
            master.Run(n);
            sum += mix[0];
        }
        return sum;
    }
};

// The same ladder by hand: per voice, the input copied to a block, filtered,
// added to the mix.
struct HandLoop
{
    struct State
    {
        float x1 = 0, y1 = 0, y1o = 0, y2 = 0, y2o = 0, y3 = 0, y3o = 0, y4 = 0;
    };
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    bool modulated;
    std::vector<State> states{kVoices};
    std::vector<float> scaleT = std::vector<float>(ug_filter_biquad::kTableEntries),
                       kpT = std::vector<float>(ug_filter_biquad::kTableEntries);
    std::vector<float> in, pitch, out, mix;
    int64_t clock = 0;

    explicit HandLoop(bool mod) : modulated(mod), in(block), pitch(block), out(block), mix(block)
    {
        ug_filter_biquad::FillTables(kRate, scaleT.data(), kpT.data());
    }
    static float limit(float y)
    {
        const float c = y - y * y * y * 0.16666667f;
        return ((c < 0.0f) == (y < 0.0f) && c == c) ? c : 0.0f;
    }
    void coefficients(float pv, float& p, float& k, float& r) const
    {
        const float x = std::min(std::max(pv, 0.0f), 1.0f) * 512.0f;
        const int i = (int)x;
        k = kpT[i] + (kpT[i + 1] - kpT[i]) * (x - (float)i);
        p = (k + 1.0f) * 0.5f;
        r = (scaleT[i] + (scaleT[i + 1] - scaleT[i]) * (x - (float)i)) * 0.5f;
    }
    float renderSecond()
    {
        float sum = 0.0f;
        float p0, k0, r0;
        coefficients(0.5f, p0, k0, r0);
        for (int done = 0; done < kSamples; done += block)
        {
            const int n = std::min(block, kSamples - done);
            std::fill(mix.begin(), mix.begin() + n, 0.0f);
            const int at = (int)(clock % kSamples);
            for (int v = 0; v < kVoices; ++v)
            {
                std::memcpy(in.data(), inputs().noise[(size_t)v].data() + at,
                            sizeof(float) * (size_t)n);
                if (modulated)
                    std::memcpy(pitch.data(), inputs().sweep[(size_t)v].data() + at,
                                sizeof(float) * (size_t)n);
                State s = states[(size_t)v];
                float p = p0, k = k0, r = r0;
                for (int i = 0; i < n; ++i)
                {
                    if (modulated) coefficients(pitch[(size_t)i], p, k, r);
                    const float x = in[(size_t)i] - r * s.y4;
                    s.y1 = (x + s.x1) * p - k * s.y1;
                    s.y2 = (s.y1 + s.y1o) * p - k * s.y2;
                    s.y3 = (s.y2 + s.y2o) * p - k * s.y3;
                    s.y4 = limit((s.y3 + s.y3o) * p - k * s.y4);
                    s.y1o = s.y1, s.y2o = s.y2, s.y3o = s.y3, s.x1 = x;
                    out[(size_t)i] = s.y4;
                }
                states[(size_t)v] = s;
                for (int i = 0; i < n; ++i)
                    mix[(size_t)i] += out[(size_t)i];
            }
            clock += n;
            sum += mix[0];
        }
        benchmark::DoNotOptimize(sum);
        return sum;
    }
};

std::optional<bench::Interleaved> result;

void BM_MoogFilterAgainstHandLoop(benchmark::State& state)
{
    Patch fixedPatch(false), sweptPatch(true);
    HandLoop fixedLoop(false), sweptLoop(true);
    float sink = 0.0f;
    for (auto _ : state)
    {
        result.emplace(std::vector<bench::Side>{
            {"patch, static pitch", nullptr, [&](int) { sink += fixedPatch.renderSecond(); }},
            {"hand loop, static pitch", nullptr, [&](int) { sink += fixedLoop.renderSecond(); }},
            {"patch, modulated pitch", nullptr, [&](int) { sink += sweptPatch.renderSecond(); }},
            {"hand loop, modulated pitch", nullptr, [&](int) { sink += sweptLoop.renderSecond(); }},
        });
    }
    benchmark::DoNotOptimize(sink);
    // Both sides filter alike: after a second every voice's last stage agrees.
    Patch a(true);
    HandLoop b(true);
    a.renderSecond();
    b.renderSecond();
    bool same = true;
    for (int v = 0; v < kVoices; ++v)
        same &= std::fabs(a.filters[(size_t)v]->y4 - b.states[(size_t)v].y4) <= 1e-5f;
    if (!same) state.SkipWithError("the hand loop does not filter as the patch does");
    state.counters["static_ratio"] = result->Ratio(0, 1).median;
    state.counters["modulated_ratio"] = result->Ratio(2, 3).median;
}
BENCHMARK(BM_MoogFilterAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 4; ++k)
            std::printf("%s, %d voices: %s us per second of audio\n", result->name(k).c_str(),
                        kVoices, result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        std::printf("Moog Filter / hand loop per voice, static pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
        std::printf("Moog Filter / hand loop per voice, modulated pitch (goal <= 1.3): %s\n",
                    result->Describe(result->Ratio(2, 3)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
