// 16 voices of four "Multiply" modules in a chain, both inputs of each
// streaming (noise, then each product, times a sweep), summed into a mix
// (each stage's 16 multipliers voice clones of one, as a patch's voices are),
// against a hand-written loop of the same formula over 16 voices doing the
// same copies, products and sums; and the same graph of one-routine modules
// of the hand loop's formula, to show the engine's share. Timed interleaved
// in one run; the last line printed is the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "filter_bench_rig.h"
#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_math_mult.h"

using namespace qx;

namespace {

using namespace qx::bench;

using Float4 = float __attribute__((vector_size(16)));

// Multipliers in a chain per voice, each multiplying the last product by the
// sweep again, so that the multipliers, not the sources and sinks around
// them, are most of what is timed.
constexpr int kStages = 4;

// Streams a second-long array like the rig's source, keeping its read
// position instead of dividing the clock, so that the sources cost what the
// hand loop's copies cost and the ratio shows the multipliers.
struct StreamSource : ug_base
{
    float* out = nullptr;
    const std::vector<float>* data = nullptr;
    int32_t at = 0;
    ug_base* Create() override { return new StreamSource(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&StreamSource::play>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void play(int32_t o, int32_t n)
    {
        const int32_t first = n < kSamples - at ? n : kSamples - at;
        std::memcpy(out + o, data->data() + at, sizeof(float) * (size_t)first);
        if (first < n)
            std::memcpy(out + o + first, data->data(), sizeof(float) * (size_t)(n - first));
        at += n;
        if (at >= kSamples)
            at -= kSamples;
    }
};

// Adds four samples at a time into the mix, as the hand loop does; the
// blocks carry the slack for the last group and the mix a group more.
inline void AddInto(float* __restrict mix, const float* __restrict in, int32_t n)
{
    for (int32_t i = 0; i < n; i += 4)
    {
        Float4 m, x;
        std::memcpy(&m, mix + i, sizeof m);
        std::memcpy(&x, in + i, sizeof x);
        m += x;
        std::memcpy(mix + i, &m, sizeof m);
    }
}

struct VectorSink : ug_base
{
    float* in = nullptr;
    float* mix = nullptr;
    VectorSink() { setSubProcess<&VectorSink::add>(); }
    ug_base* Create() override { return new VectorSink(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &in); }
    void add(int32_t o, int32_t n) { AddInto(mix + o, in + o, n); }
};

// The least a module can be: one routine, the group formula four at a
// time, no state handling. The same graph with these in place of "Multiply"
// shows how much of the ratio is the engine's per-module cost.
struct BareMultiply : ug_base
{
    float* a = nullptr;
    float* b = nullptr;
    float* y = nullptr;
    BareMultiply() { setSubProcess<&BareMultiply::run>(); }
    ug_base* Create() override { return new BareMultiply(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &a);
        AddPlug(DR_IN, DT_FSAMPLE, nullptr, &b);
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &y);
    }
    void run(int32_t o, int32_t n)
    {
        const Float4 ten = {10.0f, 10.0f, 10.0f, 10.0f};
        for (int32_t i = o; i < o + n; i += 4)
        {
            Float4 va, vb;
            std::memcpy(&va, a + i, sizeof va);
            std::memcpy(&vb, b + i, sizeof vb);
            const Float4 vy = (va * vb) * ten;
            std::memcpy(y + i, &vy, sizeof vy);
        }
    }
};

struct Patch : FilterGraph
{
    VectorSink* vectorSink()
    {
        auto* s = static_cast<VectorSink*>(make(new VectorSink()));
        s->mix = mix.data();
        return s;
    }
    StreamSource* stream(const std::vector<float>& data)
    {
        auto* s = static_cast<StreamSource*>(make(new StreamSource()));
        s->data = &data;
        return s;
    }
    std::vector<ug_math_mult*> mults;
    // Per voice the blocks of its two sources and of its products.
    struct Blocks
    {
        float* a = nullptr;
        float* b = nullptr;
        float* y[kStages] = {};
    };
    std::vector<Blocks> voices;
    explicit Patch(bool bare = false)
    {
        // Each stage's multipliers are voice clones of the first voice's, as
        // a polyphonic patch's are (one handle, one clone root), so that the
        // run list keeps them together and the engine may run them so.
        ug_base* first[kStages] = {};
        for (int v = 0; v < kVoices; ++v)
        {
            StreamSource* sweep = stream(inputs().sweep[(size_t)v]);
            UPlug* signal = stream(inputs().noise[(size_t)v])->plugs[0];
            Blocks& blocks = voices.emplace_back();
            blocks.a = signal->getBuffer();
            blocks.b = sweep->plugs[0]->getBuffer();
            for (int k = 0; k < kStages; ++k)
            {
                ug_base* m = nullptr;
                if (v == 0)
                {
                    m = make(bare ? new BareMultiply() : InternalModules::Create(L"Multiply"));
                    master.AllocateHandle(m);
                    first[k] = m;
                }
                else
                {
                    m = first[k]->Clone();
                    root->AddModule(m);
                }
                if (!bare)
                    mults.push_back(static_cast<ug_math_mult*>(m));
                ug_base::Connect(signal, m->plugs[0]);
                ug_base::Connect(sweep->plugs[0], m->plugs[1]);
                signal = m->plugs[2];
                blocks.y[k] = signal->getBuffer();
            }
            ug_base::Connect(signal, vectorSink()->plugs[0]);
        }
        start();
    }
};

// The same by hand: per voice both inputs copied to a block each, each
// product into a block of its own four samples at a time, the last added to
// the mix as the sinks add it. It works in the graph's own blocks (each
// voice's two source blocks and its four products): where blocks lie in
// memory against the cache moves both sides' times, so both meet the same
// placement. It cuts its work where the engine does: host calls of up to 512
// samples split on the engine's block grid (a second is not a whole number
// of host calls, so from the second second on each call straddles the grid),
// each piece at its grid offset.
struct HandLoop
{
    const int block = QxAudioMaster::BlockSizeFor(kHostBlock);
    const Float4 ten = {10.0f, 10.0f, 10.0f, 10.0f};
    std::vector<Patch::Blocks> voices;
    std::vector<float> mix;
    int64_t clock = 0;

    explicit HandLoop(const Patch& patch) : voices(patch.voices), mix(patch.mix.size()) {}
    float renderSecond()
    {
        float sum = 0.0f;
        for (int done = 0; done < kSamples; done += kHostBlock)
        {
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (int left = std::min(kHostBlock, kSamples - done); left > 0;)
            {
                const int o = (int)(clock % block);
                const int n = std::min(left, block - o);
                const int at = (int)(clock % kSamples);
                for (int v = 0; v < kVoices; ++v)
                {
                    const Patch::Blocks& w = voices[(size_t)v];
                    std::memcpy(w.a + o, inputs().noise[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                    std::memcpy(w.b + o, inputs().sweep[(size_t)v].data() + at, sizeof(float) * (size_t)n);
                    const float* __restrict x1 = w.a + o;
                    const float* __restrict x2 = w.b + o;
                    float* out = nullptr;
                    for (float* stage : w.y)
                    {
                        out = stage + o;
                        for (int i = 0; i < n; i += 4)
                        {
                            Float4 va, vb;
                            std::memcpy(&va, x1 + i, sizeof va);
                            std::memcpy(&vb, x2 + i, sizeof vb);
                            const Float4 vy = (va * vb) * ten;
                            std::memcpy(out + i, &vy, sizeof vy);
                        }
                        x1 = out;
                    }
                    AddInto(mix.data() + o, out, n);
                }
                clock += n;
                left -= n;
            }
            sum += mix[0];
        }
        benchmark::ClobberMemory(); // the mix is kept
        return sum;
    }
};

std::optional<bench::Interleaved> result;

// The sides for an outside instruction count, a few seconds of audio each.
__attribute__((noinline)) float CountModuleSeconds(Patch& patch)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        sum += patch.renderSecond();
    return sum;
}
__attribute__((noinline)) float CountHandSeconds(HandLoop& hand)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
        sum += hand.renderSecond();
    return sum;
}

void BM_MultiplyAgainstHandLoop(benchmark::State& state)
{
    Patch patch;
    HandLoop hand(patch);
    Patch bare(true);
    float sink = 0.0f;
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"16 Multiply modules", nullptr, [&](int) { sink += patch.renderSecond(); }},
            {"hand loop", nullptr, [&](int) { sink += hand.renderSecond(); }},
            {"16 x 4 bare multiply modules", nullptr, [&](int) { sink += bare.renderSecond(); }},
        });
    benchmark::DoNotOptimize(sink);
    // Both sides compute the same products: a fresh pair agrees on the sum
    // of every host call's first mixed sample over two seconds (the second
    // one's calls straddle the grid), and the modules took the 4-wide path.
    Patch a;
    HandLoop b(a);
    float sa = 0.0f, sb = 0.0f;
    for (int s = 0; s < 2; ++s)
    {
        sa += a.renderSecond();
        sb += b.renderSecond();
    }
    const bool same = a.mults[0]->vectorPath && a.mults.back()->getCloneRoot() == a.mults[kStages - 1] &&
                      sb != 0.0f && std::fabs(sa - sb) <= 1e-4f * (1.0f + std::fabs(sb));
    if (!same)
        state.SkipWithError("the hand loop does not multiply as the modules do");
    const bench::Spread ratio = result->Ratio(0, 1);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_MultiplyAgainstHandLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // --count runs each side a few times in functions of their own
    // (CountModuleSeconds, CountHandSeconds), for callgrind's
    // --toggle-collect; --count-bare counts the one-routine modules.
    if (argc > 1 && std::strncmp(argv[1], "--count", 7) == 0)
    {
        Patch patch(std::strcmp(argv[1], "--count-bare") == 0);
        HandLoop hand(patch);
        patch.renderSecond();
        hand.renderSecond();
        const float sum = CountModuleSeconds(patch) + CountHandSeconds(hand);
        std::printf("counted 3 seconds of audio per side (%g)\n", (double)sum);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 3; ++k)
            std::printf("%s, %d voices, both inputs streaming: %s us per second of audio\n",
                        result->name(k).c_str(), kVoices,
                        result->Describe(result->SecondsOf(k), 1e6, "%.0f").c_str());
        std::printf("bare modules / hand loop (the engine's share): %s\n",
                    result->Describe(result->Ratio(2, 1)).c_str());
        std::printf("Multiply / bare modules (the module's own share): %s\n",
                    result->Describe(result->Ratio(0, 2)).c_str());
        std::printf("Multiply / hand loop, both inputs streaming (goal <= 1.2): %s\n",
                    result->Describe(result->Ratio(0, 1)).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
