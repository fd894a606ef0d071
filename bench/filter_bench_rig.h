#pragma once
// What the filter benchmarks share: 16 voices of a second of noise and of a
// pitch sweep, a module streaming such an array and one summing what it
// hears into a mix, so that a filter's graph and its hand-written loop read
// and write the same data.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <algorithm>

#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "support/test_modules.h"

namespace qx::bench {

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
inline const Inputs& inputs()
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
        // A slice never crosses the end of the second the benchmarks play,
        // but one that did would wrap rather than read past the array.
        const int32_t at = (int32_t)(clock % kSamples);
        const int32_t first = n < kSamples - at ? n : kSamples - at;
        std::memcpy(out + o, data->data() + at, sizeof(float) * (size_t)first);
        std::memcpy(out + o + first, data->data(), sizeof(float) * (size_t)(n - first));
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

// A graph of filters fed by array sources and summed by sinks; the graph's
// modules are made with make(), then start() builds and starts it.
struct FilterGraph
{
    test::TestShell shell;
    QxAudioMaster master{kRate, &shell};
    ug_container* root = new ug_container();
    std::vector<float> mix;

    FilterGraph()
    {
        master.ChooseBlockSize(kHostBlock);
        master.setRoot(root);
        mix.assign((size_t)master.getBlockSize() + kHostBlock, 0.0f);
    }
    ug_base* make(ug_base* m)
    {
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        return m;
    }
    // A new array source streaming `data`.
    ArraySource* source(const std::vector<float>& data)
    {
        auto* s = static_cast<ArraySource*>(make(new ArraySource()));
        s->data = &data;
        return s;
    }
    // A new sink adding into the mix.
    Sink* sink()
    {
        auto* s = static_cast<Sink*>(make(new Sink()));
        s->mix = mix.data();
        return s;
    }
    void start()
    {
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    // A second of audio; the sum of the first mix sample of each host block.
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

} // namespace qx::bench
