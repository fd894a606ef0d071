// "8 Stage Env", "Multistage Env" and "Parametric EQ" in one written project,
// generated and run: the eight-stage envelope plays the shape its pin texts
// give (Sus Seg and End Seg included), the multistage envelope is silent
// until a segment list reaches it and then plays it, and the equaliser
// boosts the oscillator wired into it by the peak its texts ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/modules/synth/ug_envelope_8_stage.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "qx_vst/modules/synth/ug_filter_eq_parametric.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, BOOL = DT_BOOL;

double SwingSamples(double volts) { return kRate * std::pow(2.0, (1200.0 * volts - 8000.0) / 1200.0); }

// 8 Stage Env -> out 0, Multistage Env -> out 1, Oscillator -> EQ -> out 2.
ProjectBuilder Patch()
{
    ProjectBuilder p;
    // Rates 0 V, levels 10, 5, 5, 0 V ...; no sustain, End Seg 2: 10 V, 5 V, then 0.
    std::vector<BuilderPin> stage = {{IN, AUDIO, L"1"}};
    const wchar_t* levels[8] = {L"10", L"5", L"5", L"0", L"0", L"0", L"0", L"0"};
    for (int i = 0; i < 8; ++i)
    {
        stage.push_back({IN, AUDIO, L"0"});
        stage.push_back({IN, AUDIO, levels[i]});
    }
    stage.push_back({IN, AUDIO, L"10"});
    stage.push_back({OUT, AUDIO, L""});
    stage.push_back({IN, ENUM, L"10"});
    stage.push_back({IN, ENUM, L"2"});
    const int env8 = p.add(L"8 Stage Env", stage);
    const int ms = p.add(L"Multistage Env",
                         {{IN, AUDIO, L"1"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}, {IN, BOOL, L"0"}});
    // A 440 Hz sine into the band at 440 Hz, +10 dB.
    const int osc =
        p.add(L"Oscillator", {{IN, AUDIO, L"5"}, {IN, AUDIO, L"5"}, {IN, ENUM, L"0"}, {OUT, AUDIO, L""}});
    const int eq = p.add(L"Parametric EQ", {{IN, AUDIO, L"0"},
                                            {IN, AUDIO, L"5"},
                                            {IN, AUDIO, L"2"},
                                            {OUT, AUDIO, L""},
                                            {IN, ENUM, L"0"},
                                            {IN, AUDIO, L"1"},
                                            {IN, ENUM, L"0"}});
    p.wire(osc, 3, eq, 0);
    p.connect(p.plug(env8, ug_8_stage::PN_OUT), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(ms, ug_envelope_ms::PN_OUT), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(eq, ug_filter_eq_parametric::PN_OUTPUT), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(osc, 3), p.boundary(0, OUT, AUDIO).second);
    return p;
}

template <class T> T* Find(CContainer& root)
{
    for (CDocOb* c : root.getChildren())
        if (auto* m = dynamic_cast<CUG*>(c))
            if (auto* t = dynamic_cast<T*>(m->getDspObject()))
                return t;
    return nullptr;
}

struct Noti : my_input_stream
{
    int32_t words[2] = {ug_envelope_ms::kSegmentsChanged, 0};
    int at = 0;
    void Read(void* d, int n) override
    {
        std::memcpy(d, reinterpret_cast<const char*>(words) + at, (size_t)n);
        at += n;
    }
};

} // namespace

TEST(EnvelopesEqProject, GeneratedFromAWrittenProjectTheyPlayTheirPinTexts)
{
    for (bool withSegments : {false, true})
    {
        SCOPED_TRACE(withSegments ? "with a segment list" : "without segments");
        EnvelopeSegmentList segments; // outlives the graph
        if (withSegments)
            segments.Publish(
                {{1.0f, 100.0f, KIND_ORDINARY}, {0.5f, 100.0f, KIND_SUSTAIN}, {0.0f, 10.0f, KIND_END}});
        ProjectBuilder p = Patch();
        LoadedProject loaded(p.bytes(kVersion), kVersion, kRate);
        ASSERT_NE(GenerateDspGraph(*loaded.root, *loaded.master), nullptr);
        auto* env8 = Find<ug_8_stage>(*loaded.root);
        auto* ms = Find<ug_envelope_ms>(*loaded.root);
        ASSERT_NE(env8, nullptr);
        ASSERT_NE(ms, nullptr);
        ASSERT_NE(Find<ug_filter_eq_parametric>(*loaded.root), nullptr);
        ms->setSegmentSource(&segments); // before its module opens
        loaded.StartGraph();

        const int32_t n = 22050;
        std::vector<std::vector<float>> ch(4, std::vector<float>((size_t)n)), none;
        loaded.Play(ch, none, (size_t)n, 256, [&](size_t done) {
            if (done == 11264 && withSegments)
            {
                // An edit while holding (after the block that ends at
                // 11264): the sustain moves at its rate.
                segments.Publish(
                    {{1.0f, 100.0f, KIND_ORDINARY}, {0.8f, 100.0f, KIND_SUSTAIN}, {0.0f, 10.0f, KIND_END}});
                Noti noti;
                ms->OnQueMessage(FourCC("noti"), noti);
            }
        });

        // 8 Stage Env: 10 V after one 0 V swing, down to 5 V, then (no
        // sustain, End Seg 2) to 0; nothing holds although the gate stays high.
        const auto& a = ch[0];
        const double swing = SwingSamples(0);
        EXPECT_NEAR(a[(size_t)swing - 1], 1.0f, 0.01f);
        EXPECT_NEAR(a[(size_t)(1.5 * swing)], 0.5f, 0.01f);
        EXPECT_EQ(a[(size_t)(3 * swing)], 0.0f);
        EXPECT_EQ(a.back(), 0.0f);
        EXPECT_EQ(env8->sustainSegment, ug_8_stage::kNoSustain);
        EXPECT_EQ(env8->lastSegment, 2);

        // Multistage Env: silent without segments; with them up at 100 per
        // second to the 0.5 sustain, held, then moved to the edited 0.8.
        const auto& b = ch[1];
        if (!withSegments)
            for (float v : b)
                ASSERT_EQ(v, 0.0f);
        else
        {
            EXPECT_NEAR(b[441], 1.0f, 0.01f);
            EXPECT_EQ(b[10000], 0.5f);
            EXPECT_GT(b[11300], 0.5f); // the edit arrives after the block that ends at 11264
            EXPECT_LT(b[11300], 0.8f);
            EXPECT_EQ(b.back(), 0.8f);
        }

        // The EQ: the oscillator at its centre comes out 10 dB up.
        double in = 0, out = 0;
        for (int32_t i = 11025; i < n; ++i)
        {
            in += (double)ch[3][(size_t)i] * ch[3][(size_t)i];
            out += (double)ch[2][(size_t)i] * ch[2][(size_t)i];
        }
        EXPECT_NEAR(10 * std::log10(out / in), 10.0, 0.1);
    }
}
