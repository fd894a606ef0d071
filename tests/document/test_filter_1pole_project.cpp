// "1 Pole LP", "1 Pole HP" and "All Pass" in written projects, generated
// into a graph and played through the host's buffers: an impulse from the
// host input comes out as each filter's response, an unwired input starts
// settled and the filter sleeps, and bad host samples on any input spoil
// no more than their slice.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_filter_1pole.h"
#include "qx_vst/modules/synth/ug_filter_allpass.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM;
constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

// Pin texts and wiring for one filter. A channel of -1 leaves that pin on its text. Used channels
// must be numbered from 1 without gaps, because FilterProject makes just as many host inputs as
// are in use: a resonance channel of 2 with no pitch channel would index past the two that exist.
struct FilterSetup
{
    const wchar_t* id;
    const wchar_t* pitch = L"5";
    const wchar_t* scale = L"0";
    const wchar_t* resonance = L"5";
    const wchar_t* signal = L"0";
    bool signalFromHost = true;
    int pitchChannel = -1; // a host input channel driving "Pitch"
    int resonanceChannel = -1;
};

bool IsAllPass(const FilterSetup& s) { return std::wstring(s.id) == L"All Pass"; }

// Host input channels -> the filter -> host output.
ProjectBuilder FilterProject(const FilterSetup& s)
{
    ProjectBuilder p;
    int f;
    if (IsAllPass(s))
        f = p.add(s.id, {{IN, AUDIO, s.signal},
                         {IN, AUDIO, s.pitch},
                         {IN, AUDIO, s.resonance},
                         {OUT, AUDIO, L""},
                         {IN, ENUM, s.scale}});
    else
        f = p.add(s.id, {{IN, AUDIO, s.signal}, {IN, AUDIO, s.pitch}, {OUT, AUDIO, L""}, {IN, ENUM, s.scale}});
    // The resonance pin of "All Pass" sits at index 2 and pushes the output to 3.
    const int output = IsAllPass(s) ? 3 : 2;
    // Each comparison adds 0 or 1, so pitch and resonance channels together give 1 + 1 + 1 = 3.
    // Channel 0 is made even when the signal pin is not wired to it.
    const int channels = 1 + (s.pitchChannel >= 0) + (s.resonanceChannel >= 0);
    std::vector<int> inner;
    for (int c = 0; c < channels; ++c)
        inner.push_back(p.boundary(0, IN, AUDIO).second);
    if (s.signalFromHost)
        p.connect(inner[0], p.plug(f, 0));
    if (s.pitchChannel >= 0)
        p.connect(inner[(size_t)s.pitchChannel], p.plug(f, 1));
    if (s.resonanceChannel >= 0)
        p.connect(inner[(size_t)s.resonanceChannel], p.plug(f, 2));
    p.connect(p.plug(f, output), p.boundary(0, OUT, AUDIO).second);
    return p;
}

// Writes, loads and generates the project on construction, then looks for the filter among the
// root's modules. The pointer stays null if none was made, so tests assert it before use.
struct Played : LoadedProject
{
    ug_base* filter = nullptr;
    explicit Played(const FilterSetup& s)
        : LoadedProject(FilterProject(s).bytes(kVersion), kVersion, kRate, 512)
    {
        Generate();
        // A module without a DSP object gives a null u, on which both casts yield null, so it is
        // passed over.
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c))
                if (ug_base* u = m->getDspObject();
                    dynamic_cast<ug_filter_1pole*>(u) || dynamic_cast<ug_filter_allpass*>(u))
                    filter = u;
    }
    // Plays the host input channels (each the same length) through; returns the output.
    std::vector<float> play(std::vector<std::vector<float>> in, size_t length)
    {
        // A short channel is held at its last sample up to the full length, so {0.0f} becomes
        // steady silence. An empty one is filled with zeros.
        for (auto& c : in)
            c.resize(length, c.empty() ? 0.0f : c.back());
        std::vector<std::vector<float>> out = {std::vector<float>(length, 0.0f)};
        Play(out, in, length, 512);
        return out[0];
    }
};

// Sums h[n] * e^(-jwn) at a single frequency. For an impulse response this is the filter's
// response there, provided that h has died away by its end.
cd Dft(const std::vector<float>& h, double f)
{
    cd sum = 0.0;
    const double w = 2.0 * kPi * f / kRate;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double)h[n] * std::polar(1.0, -w * (double)n);
    return sum;
}

// A magnitude of 0 gives minus infinity, so a silent response has to be compared without it.
double Db(cd h) { return 20.0 * std::log10(std::abs(h)); }

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

} // namespace

TEST(FilterProjects, AnImpulseFromTheHostComesOutAsEachFiltersResponse)
{
    struct Case
    {
        FilterSetup setup;
        // For "All Pass" the 0 is a mere filler that is not read; for a one-pole filter it means
        // that nothing passes.
        double cutoff; // Hz, for the one-pole filters
    };
    // On scale 0 each volt is an octave and 5 V is 440 Hz, so 10 V gives 440 * 2^5 = 14080 Hz. On
    // scale 1 each volt is 1000 Hz.
    const Case cases[] = {
        {{L"1 Pole LP", L"5", L"0"}, 440.0},     {{L"1 Pole LP", L"10", L"0"}, 14080.0},
        {{L"1 Pole LP", L"1", L"1"}, 1000.0}, // 1 V in "1 Volt/kHz"
        {{L"1 Pole LP", L"5", L"3"}, 440.0},  // a scale outside the list: 1 V/octave
        {{L"1 Pole LP", L"-2", L"1"}, 0.0},   // a negative kHz cut-off: 0 Hz
        {{L"1 Pole HP", L"5", L"0"}, 440.0},     {{L"1 Pole HP", L"3", L"1"}, 3000.0},
        {{L"All Pass", L"5", L"0", L"5"}, 0.0},  {{L"All Pass", L"7", L"0", L"1"}, 0.0},
        {{L"All Pass", L"2", L"1", L"10"}, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.setup.id) + " pitch " + Narrow(c.setup.pitch) + " scale " +
                     Narrow(c.setup.scale));
        Played p(c.setup);
        ASSERT_NE(p.filter, nullptr);
        ASSERT_TRUE(p.shell.in && p.shell.out);
        std::vector<float> impulse(44100, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> h = p.play({impulse}, impulse.size());
        for (double f : {50.0, 440.0, 1000.0, 5000.0, 15000.0})
        {
            // The delay of one sample at this frequency, from which the expected responses are
            // built.
            const cd z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
            cd expected;
            if (auto* ap = dynamic_cast<ug_filter_allpass*>(p.filter))
            {
                // The coefficients come from the filter itself, so this checks the recursion that
                // uses them, not how pitch and resonance lead to them.
                const double a1 = ap->a1, a2 = ap->a2;
                // The numerator holds the denominator's coefficients in reverse order, so the
                // magnitude is 1 at each frequency and just the phase changes. Dividing the
                // measured response by this leaves the phase error alone, with no jump at half a
                // turn.
                expected = (a2 - a1 * z1 + z1 * z1) / (1.0 - a1 * z1 + a2 * z1 * z1);
                EXPECT_NEAR(Db(Dft(h, f)), 0.0, 0.05) << f << " Hz";
                EXPECT_LT(std::abs(std::arg(Dft(h, f) / expected)), 0.01) << f << " Hz";
                continue;
            }
            // At 440 Hz g is e^(-0.0627), about 0.939. The low-pass has a gain of 1 at 0 Hz, and
            // the high-pass is the input less the low-pass.
            const double g = std::exp(-2.0 * kPi * c.cutoff / kRate);
            const cd low = (1.0 - g) / (1.0 - g * z1);
            const bool lp = std::wstring(c.setup.id) == L"1 Pole LP";
            if (c.cutoff == 0.0) // g = 1: nothing passes, and nothing grows
            {
                EXPECT_EQ(std::abs(Dft(h, f)), 0.0) << f << " Hz";
                continue;
            }
            EXPECT_NEAR(Db(Dft(h, f)), Db(lp ? low : 1.0 - low), 0.05) << f << " Hz";
        }
    }
}

TEST(FilterProjects, AnUnwiredSignalStartsSettledAndTheFilterSleeps)
{
    struct Case
    {
        const wchar_t* id;
        // 10 V is a sample value of 1, so the 3 V text is 0.3. At 0 Hz the low-pass and the
        // all-pass have a gain of 1, while the high-pass lets nothing through.
        float rest;
    };
    for (const Case& c : {Case{L"1 Pole LP", 0.3f}, Case{L"1 Pole HP", 0.0f}, Case{L"All Pass", 0.3f}})
    {
        SCOPED_TRACE(Narrow(c.id));
        FilterSetup s{c.id};
        s.signal = L"3";
        s.signalFromHost = false;
        Played p(s);
        ASSERT_NE(p.filter, nullptr);
        // The host channel exists but is not wired to the filter. The output is checked from its
        // first sample, so a start from zero that climbs to 0.3 would fail.
        const std::vector<float> out = p.play({{0.0f}}, 2 * 44100);
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_FLOAT_EQ(out[k], c.rest) << k;
        EXPECT_FALSE(p.filter->inRunList()) << "still running";
    }
}

TEST(FilterProjects, BadHostSamplesOnAnyInputSpoilNoMoreThanTheirSlice)
{
    struct Input
    {
        const wchar_t* id;
        const wchar_t* scale;
        int channel; // 0 signal, 1 pitch, 2 resonance
    };
    const Input inputs[] = {
        {L"1 Pole LP", L"0", 0}, {L"1 Pole LP", L"0", 1}, {L"1 Pole LP", L"1", 1},
        {L"1 Pole HP", L"0", 0}, {L"1 Pole HP", L"1", 1}, {L"All Pass", L"0", 0},
        {L"All Pass", L"0", 1},  {L"All Pass", L"1", 1},  {L"All Pass", L"0", 2},
    };
    constexpr size_t kBadAt = 1000, kLength = 44100;
    for (const Input& in : inputs)
        for (float bad : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f})
        {
            SCOPED_TRACE(Narrow(in.id) + " scale " + Narrow(in.scale) + " channel " +
                         std::to_string(in.channel) + " value " + std::to_string(bad));
            FilterSetup s{in.id};
            s.scale = in.scale;
            // Pitch is wired in every case, even when another input gets the bad sample, so the
            // filter has a live pitch signal throughout.
            s.pitchChannel = 1;
            if (std::wstring(in.id) == L"All Pass")
                s.resonanceChannel = 2;
            Played p(s);
            // The count must match the host inputs that FilterProject makes for the same setup.
            std::vector<std::vector<float>> channels(s.resonanceChannel >= 0 ? 3 : 2);
            for (size_t k = 0; k < kLength; ++k)
            {
                channels[0].push_back((float)std::sin(0.05 * (double)k));
                // On scale 1 the pitch rests at 2 V, or 2 kHz. On scale 0 it swings 1 V either
                // side of 5 V, from 220 to 880 Hz, so the cut-off keeps moving.
                channels[1].push_back(in.scale[0] == L'1' ? 0.2f
                                                          : 0.5f + 0.1f * (float)std::sin(0.001 * (double)k));
                if (channels.size() > 2)
                    channels[2].push_back(0.4f);
            }
            channels[(size_t)in.channel][kBadAt] = bad;
            const std::vector<float> out = p.play(channels, kLength);
            const size_t block = (size_t)p.master->getBlockSize();
            // The end of the block that holds the bad sample. With blocks of 512, 1000 / 512 is 1
            // and (1 + 1) * 512 = 1024, so samples 1000 to 1023 are exempt and the rest are
            // checked.
            const size_t sliceEnd = (kBadAt / block + 1) * block;
            for (size_t k = 0; k < out.size(); ++k)
            {
                if (k >= kBadAt && k < sliceEnd)
                    continue;
                // A NaN that got into the filter's state would come back through the feedback in
                // each later sample.
                ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
                // A finite but huge signal such as 1e30 can leave a large tail as it decays, so
                // the bound is set just for bad pitch and resonance, where the signal itself stays
                // within 1.
                if (in.channel != 0)
                {
                    ASSERT_LT(std::fabs(out[k]), 50.0f) << "sample " << k;
                }
            }
        }
}
