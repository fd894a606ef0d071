// "SV Filter" in a written project: an oscillator through the filter to one
// host output and straight to another, generated and run; each filter output,
// in both pitch scales, is the difference equations applied to the raw
// channel with the cut-off and resonance the project's default texts give.
// And a resting filter (a constant in a project) sleeps at its constant.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_filter_sv.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM;

struct Setting
{
    int32_t output; // filter pin
    const wchar_t* scale;
    const wchar_t* pitch; // volts
    const wchar_t* resonance;
    double hz;
    float r;
};

// Oscillator (saw, 5 V: 440 Hz) -> SV Filter -> output 0; oscillator -> output 1.
ProjectBuilder Patch(const Setting& s, bool signalWired = true)
{
    ProjectBuilder p;
    const int osc =
        p.add(L"Oscillator", {{IN, AUDIO, L"5"}, {IN, AUDIO, L"5"}, {IN, ENUM, L"1"}, {OUT, AUDIO, L""}});
    const int sv = p.add(L"SV Filter", {{IN, AUDIO, L"3"},
                                        {IN, AUDIO, s.pitch},
                                        {IN, AUDIO, s.resonance},
                                        {OUT, AUDIO, L""},
                                        {OUT, AUDIO, L""},
                                        {OUT, AUDIO, L""},
                                        {OUT, AUDIO, L""},
                                        {IN, ENUM, s.scale}});
    if (signalWired)
        p.wire(osc, 3, sv, 0);
    p.connect(p.plug(sv, s.output), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(osc, 3), p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Running : LoadedProject
{
    explicit Running(ProjectBuilder& p) : LoadedProject(p.bytes(kVersion), kVersion, kRate)
    {
        EXPECT_NE(Generate(), nullptr);
    }
    // Two channels of n samples, in host blocks of 256.
    std::vector<std::vector<float>> run(int32_t n)
    {
        std::vector<std::vector<float>> ch(2, std::vector<float>((size_t)n)), none;
        Play(ch, none, (size_t)n, 256);
        return ch;
    }
    ug_filter_sv* filter() const
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c))
                if (auto* f = dynamic_cast<ug_filter_sv*>(m->getDspObject()))
                    return f;
        return nullptr;
    }
};

} // namespace

TEST(SvFilterProject, EachOutputIsTheFilteredSignalInBothScales)
{
    const Setting settings[] = {
        {ug_filter_sv::PN_LOW_PASS, L"1", L"1", L"5", 1000.0, 0.5f}, // 1 V/kHz: 1 kHz
        {ug_filter_sv::PN_HI_PASS, L"1", L"2.5", L"0", 2500.0, 0.0f},
        {ug_filter_sv::PN_BAND_PASS, L"0", L"5", L"8", 440.0, 0.8f}, // 5 V/oct: A 440
        {ug_filter_sv::PN_BAND_REJECT, L"0", L"6", L"2", 880.0, 0.2f},
        {ug_filter_sv::PN_LOW_PASS, L"0", L"10", L"0", 14080.0, 0.0f}, // capped at 0.78
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(testing::Message() << "output " << s.output << " at " << s.hz << " Hz");
        ProjectBuilder p = Patch(s);
        Running r(p);
        ASSERT_NE(r.filter(), nullptr);
        const std::vector<std::vector<float>> ch = r.run(8192);

        const float limit = ug_filter_sv::ResonanceLimitEntry((int32_t)(512.0f * s.r));
        const float h = std::min((float)(2 * std::numbers::pi * s.hz / kRate), limit);
        const float q = 2.0f - 2.0f * s.r;
        float l = 0.0f, b = 0.0f, energy = 0.0f;
        for (size_t i = 0; i < ch[1].size(); ++i)
        {
            l += h * b;
            const float hi = ch[1][i] - q * b - l;
            b += h * hi;
            const float want[4] = {l, hi, b, hi + l};
            const float y = want[s.output - ug_filter_sv::PN_LOW_PASS];
            ASSERT_NEAR(ch[0][i], y, 1e-4f + 1e-4f * std::fabs(y)) << "sample " << i;
            energy += y * y;
        }
        EXPECT_GT(energy, 1.0f); // the patch makes sound, not zeros matching zeros
    }
}

TEST(SvFilterProject, AFilterOnAConstantRestsAtItAndSleeps)
{
    // Signal unwired: its default "3" (0.3) is a constant from the start.
    const Setting s{ug_filter_sv::PN_LOW_PASS, L"0", L"5", L"5", 440.0, 0.5f};
    for (int32_t output : {ug_filter_sv::PN_LOW_PASS, ug_filter_sv::PN_HI_PASS, ug_filter_sv::PN_BAND_PASS,
                           ug_filter_sv::PN_BAND_REJECT})
    {
        Setting t = s;
        t.output = output;
        ProjectBuilder p = Patch(t, false);
        Running r(p);
        ug_filter_sv* f = r.filter();
        ASSERT_NE(f, nullptr);
        const std::vector<std::vector<float>> ch = r.run(2 * 44100);
        const bool carries = output == ug_filter_sv::PN_LOW_PASS || output == ug_filter_sv::PN_BAND_REJECT;
        for (size_t i = 0; i < ch[0].size(); i += 97)
            ASSERT_NEAR(ch[0][i], carries ? 0.3f : 0.0f, 1e-6f) << "output " << output << " sample " << i;
        EXPECT_TRUE(f->atRest);
        EXPECT_TRUE(f->sleeping) << "output " << output;
    }
}
