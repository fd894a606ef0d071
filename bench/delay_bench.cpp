// "Delay" with 16 voices streaming: 16 instances in one graph, each fed a
// streaming signal, feedback 3 V, the default 0.25 s line; once with a static
// "Modulation" (the read position found once per slice), once with a
// streaming one (found per sample). Each is timed against a hand-written
// loop of the same delay over 16 lines, interleaved in one run; the outputs
// of both are checked to be the same samples first. The sources replay a
// buffer filled once, so both sides read the same prepared input.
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
#include "qx_vst/modules/synth/ug_delay.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

// Signal levels here use 1.0 for 10 V: a feedback of 3 V is 0.3 and a modulation of +5 V is 0.5.
constexpr int kVoices = 16;
constexpr int kHostBlock = 512;
constexpr int kSamples = 44100; // one unit: a second of audio
constexpr float kRate = 44100.0f;
constexpr float kFeedback = 0.3f;

// The signal a source streams: sample k of every block.
float SignalAt(int voice, int k) { return 0.5f * std::sin(0.013f * (float)(k + 1) * (float)(voice + 1)); }
// Swings within ±0.3, so (0.5 - m) stays between 0.2 and 0.8 and the read position moves through
// the middle of the line without reaching the limits in delayFor().
float ModulationAt(int voice, int k) { return 0.3f * std::sin(0.003f * (float)k + (float)voice); }

// Streams a block buffer filled once at open: no work of its own per sample.
class Replay : public ug_base
{
public:
    float* out = nullptr;
    // Both fields are read once, in open(), so they must be set before the graph starts.
    int voice = 0;
    bool modulation = false;
    ug_base* Create() override { return new Replay(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        for (int k = 0; k < master->getBlockSize(); ++k)
            out[k] = modulation ? ModulationAt(voice, k) : SignalAt(voice, k);
        // The buffer stays as filled, block after block, yet the plug reports ST_RUN so that the
        // modules it feeds treat it as a streaming signal.
        setSubProcess<&ug_base::process_nothing>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
};

struct DelayGraph : test::Graph
{
    std::vector<ug_delay*> delays;

    // Holds an input at a fixed value through a source of its own that is not running, in contrast
    // to the streaming Replay.
    void constant(UPlug* to, float value)
    {
        auto* s = add<test::TestSource>();
        s->running = false;
        s->value = value;
        ug_base::Connect(s->plugs[0], to);
    }
    explicit DelayGraph(bool modulated) : test::Graph(kHostBlock)
    {
        for (int v = 0; v < kVoices; ++v)
        {
            auto* d = static_cast<ug_delay*>(make(L"Delay"));
            // Pushed in voice order, so the index in delays is the voice number that output()
            // takes.
            delays.push_back(d);
            auto* in = add<Replay>();
            in->voice = v;
            ug_base::Connect(in->plugs[0], d->plugs[ug_delay::PN_IN]);
            if (modulated)
            {
                auto* mod = add<Replay>();
                mod->voice = v;
                mod->modulation = true;
                ug_base::Connect(mod->plugs[0], d->plugs[ug_delay::PN_MODULATION]);
            }
            else
                constant(d->plugs[ug_delay::PN_MODULATION], 0.5f); // +5 V: the whole line
            constant(d->plugs[ug_delay::PN_FEEDBACK], kFeedback);
            // Must agree with the 0.25f given to LineLength() in HandLoop, or the two sides would
            // have lines of different lengths.
            d->plugs[ug_delay::PN_TIME]->SetDefaultFromText("0.25");
            // The hand loop reads at whole-sample positions, and the exact comparison in
            // Mismatch() depends on both sides doing so.
            d->plugs[ug_delay::PN_INTERPOLATE]->SetDefaultFromText("0");
        }
        start();
    }
    // Makes 86 calls of 512 samples and a last one of 68, since 44100 is not a multiple of 512.
    void renderSecond()
    {
        for (int done = 0; done < kSamples; done += kHostBlock)
            master.Run(std::min(kHostBlock, kSamples - done));
    }
    // Points into the module's output buffer, which holds one block and is overwritten as
    // rendering goes on.
    const float* output(int v) const { return delays[(size_t)v]->plugs[ug_delay::PN_OUT]->getBuffer(); }
};

// The same delay by hand: 16 circular lines of L + 1 samples, the engine's
// block of input replayed, feedback from the previous output sample.
struct HandLoop
{
    // buf is the circular line, w its next write index and last the previous output sample. in,
    // mod and out each hold one block, indexed by block position.
    struct Line
    {
        std::vector<float> buf, in, mod, out;
        int32_t w = 0;
        float last = 0.0f;
    };
    std::vector<Line> lines;
    int32_t length = 0, block = 0;
    int64_t clock = 0; // the engine's block position is clock % block
    bool modulated;

    HandLoop(bool modulated_, int32_t blockSize) : modulated(modulated_)
    {
        length = ug_delay::LineLength(kRate, 0.25f);
        block = blockSize;
        lines.resize(kVoices);
        for (int v = 0; v < kVoices; ++v)
        {
            Line& l = lines[(size_t)v];
            // One sample more than the longest delay: with only length samples, a delay of length
            // would land on the sample just written.
            l.buf.assign((size_t)length + 1, 0.0f);
            l.in.resize((size_t)block);
            l.mod.resize((size_t)block);
            l.out.resize((size_t)block);
            for (int k = 0; k < block; ++k)
            {
                l.in[(size_t)k] = SignalAt(v, k);
                l.mod[(size_t)k] = modulated ? ModulationAt(v, k) : 0.5f;
            }
        }
    }
    // Puts the lines back to silence and the clock to the start of a block, so each round starts
    // from the same state.
    void restart()
    {
        for (Line& l : lines)
        {
            std::fill(l.buf.begin(), l.buf.end(), 0.0f);
            l.w = 0;
            l.last = 0.0f;
        }
        clock = 0;
    }
    // Turns a modulation value into a delay of 1 to length samples. With a length of 100, 0.5
    // gives p = 0 and a delay of 100, 0 gives p = 50 and a delay of 51, and -0.5 gives p = 100 and
    // a delay of 1.
    int32_t delayFor(float m) const
    {
        const float lf = (float)length;
        const float p = (0.5f - m) * lf;
        // Written as a negated comparison so that a NaN also takes this branch and does not reach
        // the integer cast.
        if (!(p >= 1.0f))
            return length;
        if (p >= lf)
            return 1;
        return length + 1 - (int32_t)p;
    }
    // Runs one voice over n samples from block position o. The piece must lie inside one block (o
    // + n <= block) and n must be at least 1, as mod[0] is read before the loop.
    void run(Line& l, int32_t o, int32_t n)
    {
        float* __restrict buf = l.buf.data();
        const float* __restrict in = l.in.data() + o;
        const float* __restrict mod = l.mod.data() + o;
        float* __restrict out = l.out.data() + o;
        const int32_t size = length + 1;
        int32_t w = l.w;
        float last = l.last;
        int32_t d = delayFor(mod[0]);
        for (int32_t i = 0; i < n; ++i)
        {
            float x = in[i] + kFeedback * last;
            // A NaN or an infinity becomes zero here; otherwise the feedback would keep it
            // circulating in the line.
            if (!(std::fabs(x) <= 3.40282347e+38f))
                x = 0.0f;
            buf[w] = x;
            if (modulated)
                d = delayFor(mod[i]);
            // As d is between 1 and size - 1, r differs from w and one addition is enough to wrap
            // it. With size 101, w = 5 and d = 100, r is -95 and then 6, the oldest sample in the
            // line.
            int32_t r = w - d;
            if (r < 0)
                r += size;
            const float y = buf[r];
            out[i] = y;
            last = y;
            if (++w == size)
                w = 0;
        }
        l.w = w;
        l.last = last;
    }
    void renderSecond()
    {
        for (int done = 0; done < kSamples;)
        {
            // Cuts the second at block boundaries. With a block of 512 the first second ends at
            // position 68, so the next one starts with a piece of 444 samples.
            const int32_t o = (int32_t)(clock % block);
            const int32_t n = std::min(block - o, kSamples - done);
            for (Line& l : lines)
                run(l, o, n);
            done += n;
            clock += n;
        }
    }
};

// Both sides from silence for two seconds: the same last block, voice by voice.
std::string Mismatch(bool modulated)
{
    DelayGraph g(modulated);
    HandLoop h(modulated, g.master.getBlockSize());
    g.renderSecond();
    g.renderSecond();
    h.renderSecond();
    h.renderSecond();
    // Number of valid samples in the last block after two seconds: with a block of 512, 88200 %
    // 512 = 136. A remainder of zero means the whole block was filled.
    const int32_t last = (2 * kSamples) % h.block == 0 ? h.block : (2 * kSamples) % h.block;
    bool sounding = false;
    for (int v = 0; v < kVoices; ++v)
        for (int32_t k = 0; k < last; ++k) // the last block's samples so far
        {
            // Two silent sides would match as well, so at least one sample has to be nonzero for
            // the check to count. An empty string means success.
            sounding = sounding || g.output(v)[k] != 0.0f;
            if (g.output(v)[k] != h.lines[(size_t)v].out[(size_t)k])
                return "voice " + std::to_string(v) + " sample " + std::to_string(k) + " differs";
        }
    return sounding ? std::string() : std::string("the delays are silent");
}

// timing stays empty until its benchmark has run, for instance when a filter leaves it out;
// Print() then skips it.
struct Result
{
    std::optional<bench::Interleaved> timing;
    std::string error;
};
Result staticResult, modulatedResult;

void Measure(benchmark::State& state, bool modulated, Result& out)
{
    out.error = Mismatch(modulated);
    std::unique_ptr<DelayGraph> graph;
    std::unique_ptr<HandLoop> hand;
    for (auto _ : state)
        out.timing.emplace(std::vector<bench::Side>{
            {"16 Delay modules",
             [&](int) {
                 // A new graph for each round, played for one second before the timed one, which
                 // outlasts the 0.25 s line.
                 graph = std::make_unique<DelayGraph>(modulated);
                 graph->renderSecond(); // the lines full
             },
             [&](int) {
                 graph->renderSecond();
                 benchmark::ClobberMemory();
             }},
            {"hand loop",
             [&](int) {
                 // Created once and reused. It takes its block size from the engine's graph, so
                 // both sides cut their work at the same positions.
                 if (!hand)
                     hand = std::make_unique<HandLoop>(modulated,
                                                       graph ? graph->master.getBlockSize() : kHostBlock);
                 hand->restart();
                 hand->renderSecond();
             },
             [&](int) {
                 hand->renderSecond();
                 benchmark::ClobberMemory();
             }},
        });
    // A mismatch does not stop the timing; it marks the benchmark as failed, and Print() shows the
    // text after the ratio.
    if (!out.error.empty())
        state.SkipWithError(out.error.c_str());
    const bench::Spread r = out.timing->Ratio(0, 1);
    state.counters["modules_us"] = out.timing->SecondsOf(0).median * 1e6;
    state.counters["hand_us"] = out.timing->SecondsOf(1).median * 1e6;
    state.counters["ratio"] = r.median;
    state.counters["ratio_min"] = r.min;
    state.counters["ratio_max"] = r.max;
}

void BM_DelayStaticModulation(benchmark::State& state) { Measure(state, false, staticResult); }
void BM_DelayStreamingModulation(benchmark::State& state) { Measure(state, true, modulatedResult); }
// One iteration is enough, because the Interleaved object built in it does the repeated rounds
// itself.
BENCHMARK(BM_DelayStaticModulation)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DelayStreamingModulation)->Iterations(1)->Unit(benchmark::kMillisecond);

void Print(const char* what, const Result& r)
{
    if (!r.timing)
        return;
    std::printf("%s: modules %s us, hand loop %s us per second of audio, %d voices\n", what,
                r.timing->Describe(r.timing->SecondsOf(0), 1e6, "%.0f").c_str(),
                r.timing->Describe(r.timing->SecondsOf(1), 1e6, "%.0f").c_str(), kVoices);
    std::printf("%s: modules/hand-loop ratio (goal <= 1.3): %s%s\n", what,
                r.timing->Describe(r.timing->Ratio(0, 1)).c_str(),
                r.error.empty() ? "" : (" [" + r.error + "]").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Printed after all benchmarks have run, so the summary follows the library's own report.
    Print("Delay, static modulation", staticResult);
    Print("Delay, streaming modulation", modulatedResult);
    benchmark::Shutdown();
    return 0;
}
