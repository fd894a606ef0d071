// "Moog Filter" in written projects, generated from the document: host audio
// through it at the cut-off its pin defaults give in either pitch scale, a
// constant input that settles it to rest, and a played voice whose filter
// follows the note's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_filter_biquad.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"

using namespace qx;
using namespace qx::test;

namespace {

// Runs a filter inside small generated projects and compares the sound, or the filter's own state,
// with values computed here from its cut-off and resonance. Running loads and generates in its
// constructor, then run plays one stretch and play feeds a longer input in steps of 512. The graph
// keeps its state between calls, so earlier calls serve to let transients pass before the measured
// one.
constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, MIDI = DT_MIDI;

// The filter's pins as a project stores them, with their default texts.
std::vector<BuilderPin> MoogPins(const std::wstring& signal, const std::wstring& pitch,
                                 const std::wstring& resonance, const std::wstring& scale)
{
    return {{IN, AUDIO, signal}, {IN, AUDIO, pitch}, {IN, AUDIO, resonance}, {OUT, AUDIO, L""},
            {IN, ENUM, L"0"},    {IN, AUDIO, L"0"},  {IN, ENUM, scale}};
}

// Generation happens in the constructor, where gtest's ASSERT macros cannot be used. A failure is
// therefore recorded without stopping the test, and callers assert the pointers they need before
// playing.
struct Running : LoadedProject
{
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;
    explicit Running(ProjectBuilder& p) : LoadedProject(p.bytes(kVersion), kVersion, kRate)
    {
        EXPECT_NE(Generate(), nullptr);
        in = shell.in;
        out = shell.out;
    }
    // Plays `input` (or silence) from the host through the project.
    std::vector<float> run(int32_t n, const std::vector<float>* input = nullptr)
    {
        // An input passed in must hold at least n samples; without one, the silence buffer stands
        // in.
        std::vector<float> heard((size_t)n, 0.0f), silence((size_t)n, 0.0f);
        float* outs[1] = {heard.data()};
        float* ins[1] = {input ? const_cast<float*>(input->data()) : silence.data()};
        RunBlock(n, outs, 1, ins, 1);
        return heard;
    }
    // Expects n to be a multiple of 512 and input to hold n samples, because whole blocks are
    // copied from it.
    std::vector<float> play(int32_t n, const std::vector<float>& input)
    {
        std::vector<float> heard;
        for (int32_t done = 0; done < n; done += 512)
        {
            const std::vector<float> part(input.begin() + done, input.begin() + done + 512);
            const std::vector<float> got = run(512, &part);
            heard.insert(heard.end(), got.begin(), got.end());
        }
        return heard;
    }
    // Gives the first filter among the root's direct children, or null when none was generated.
    // With several voices, the others are reached from it through nextClone.
    ug_filter_biquad* filter() const
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c))
                if (auto* f = dynamic_cast<ug_filter_biquad*>(m->getDspObject()))
                    return f;
        return nullptr;
    }
};

// Host input -> Moog Filter -> host output.
ProjectBuilder HostThroughFilter(const std::wstring& pitch, const std::wstring& resonance,
                                 const std::wstring& scale)
{
    ProjectBuilder p;
    const int f = p.add(L"Moog Filter", MoogPins(L"0", pitch, resonance, scale));
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(f, ug_filter_biquad::PN_SIGNAL));
    p.connect(p.plug(f, ug_filter_biquad::PN_OUTPUT), p.boundary(0, OUT, AUDIO).second);
    return p;
}

// Magnitude at f of four equal one-pole stages with feedback taken one sample late. For a 440 Hz
// cut-off, F is about 0.01995, k about -0.9288 and p about 0.0356; a resonance of 0.5 then makes r
// about 1.90. At f = 0 each stage has gain 1, leaving 1 / (1 + r), the level the settling test
// expects.
double AnalyticGain(double cutoff, double limit, double resonance, double f)
{
    // The limit is a fraction of the sample rate: 0.495 stops the cut-off at 21829.5 Hz.
    const double F = 2.0 * std::min(cutoff, limit * kRate) / kRate;
    const double k = 3.6 * F - 1.6 * F * F - 1.0, p = (k + 1.0) * 0.5;
    const double r = std::exp((1.0 - p) * 1.386249) * resonance;
    const std::complex<double> zi = std::polar(1.0, -2.0 * kPi * f / kRate);
    const std::complex<double> g = p * (1.0 + zi) / (1.0 + k * zi);
    const std::complex<double> g4 = g * g * g * g;
    return std::abs(g4 / (1.0 + r * zi * g4));
}

} // namespace

TEST(MoogFilterProject, HostAudioIsFilteredAtTheCutOffOfItsPinDefaults)
{
    struct Case
    {
        const wchar_t *pitch, *resonance, *scale;
        double cutoff, limit, resonanceValue, tone;
    };
    // Pin texts are in volts and the values a tenth of them, so resonance "5" is 0.5. In the last
    // row 4.4 V lies 0.6 octave below 440 Hz, about 290 Hz.
    const Case cases[] = {
        {L"5", L"0", L"0", 440.0, 0.5, 0.0, 220.0},                     // 5 V: 440 Hz
        {L"5", L"0", L"0", 440.0, 0.5, 0.0, 1760.0},                    // two octaves above: -48 dB or so
        {L"5", L"5", L"0", 440.0, 0.5, 0.5, 440.0},                     // the resonance peak
        {L"4.4", L"0", L"1", 4400.0, 0.495, 0.0, 4400.0},               // 1 Volt/kHz
        {L"4.4", L"0", L"3", 440.0 * std::exp2(-0.6), 0.5, 0.0, 200.0}, // outside the list: 1 V/octave
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "pitch " << testing::PrintToString(std::wstring(c.pitch)) << " scale "
                     << testing::PrintToString(std::wstring(c.scale)) << " tone " << c.tone);
        ProjectBuilder p = HostThroughFilter(c.pitch, c.resonance, c.scale);
        Running r(p);
        ASSERT_TRUE(r.in && r.out && r.filter());
        // 87 blocks of 512, as play requires.
        const int32_t n = 44544; // whole host blocks
        // The amplitude stays at 0.01 because the formula is linear while the filter limits its
        // signal; a loud sine would stray from it.
        std::vector<float> sine((size_t)n);
        for (int32_t i = 0; i < n; ++i)
            sine[(size_t)i] = 0.01f * (float)std::sin(2.0 * kPi * c.tone * i / kRate);
        const std::vector<float> heard = r.play(n, sine);
        // The second half, past the transient.
        const std::vector<float> tail(heard.begin() + n / 2, heard.end());
        // Taken over the same range as the output, so amplitude and length cancel in the ratio.
        const std::vector<float> source(sine.begin() + n / 2, sine.end());
        const double want = AnalyticGain(c.cutoff, c.limit, c.resonanceValue, c.tone);
        EXPECT_NEAR(20.0 * std::log10(Rms(tail) / Rms(source)), 20.0 * std::log10(want), 0.1);
    }
}

TEST(MoogFilterProject, AnUnwiredConstantSignalSettlesAndTheFilterRests)
{
    // Signal's default "2" (0.2): the ladder settles at the limited fixed
    // point below 0.2 / (1 + r), then rests.
    ProjectBuilder p;
    const int f = p.add(L"Moog Filter", MoogPins(L"2", L"5", L"5", L"0"));
    p.connect(p.plug(f, ug_filter_biquad::PN_OUTPUT), p.boundary(0, OUT, AUDIO).second);
    Running r(p);
    ASSERT_TRUE(r.filter());
    std::vector<float> last;
    // 51200 samples, over a second, for the ladder to settle; only the last block is kept.
    for (int32_t i = 0; i < 100; ++i)
        last = r.run(512);
    ug_filter_biquad* m = r.filter();
    EXPECT_TRUE(m->atRest);
    EXPECT_TRUE(m->isIdle());
    // Uses the filter's own r. With r near 1.90 the level is about 0.069, and the one percent
    // allowed leaves room for the limiting.
    const double linear = 0.2 / (1.0 + m->r);
    EXPECT_NEAR(last.back(), linear, linear * 0.01);
    // Exact equality is meant: a filter still creeping towards its level would give differing
    // samples.
    for (float y : last)
        EXPECT_EQ(y, last.back());
}

TEST(MoogFilterProject, AVoiceFilterFollowsTheNotePitch)
{
    // Midi to CV -> Oscillator (saw) -> Moog Filter -> VCA <- ADSR; the note's
    // pitch drives the cut-off, so each voice's filter sits at its note.
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins(L"1"));
    const int f = p.add(L"Moog Filter", MoogPins(L"0", L"5", L"3", L"0"));
    const int adsr = p.add(L"ADSR", AdsrPins());
    const int vca = p.add(L"VCA", VcaPins());
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    // The same pitch output drives oscillator and filter, and this wire takes the place of the
    // pin's written 5 V.
    p.wire(cv, 4, f, ug_filter_biquad::PN_PITCH);
    p.wire(cv, 3, adsr, 0);
    p.wire(osc, 3, f, ug_filter_biquad::PN_SIGNAL);
    p.wire(f, ug_filter_biquad::PN_OUTPUT, vca, 0);
    p.wire(adsr, 6, vca, 1);
    p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
    Running r(p);
    ASSERT_TRUE(r.in && r.out);
    EXPECT_LT(Rms(r.run(2048)), 1e-6f);

    const uint8_t on[] = {0x90, 81, 100}; // A5, 880 Hz: pitch 0.6
    // Times are absolute, and 2048 samples have already been played, so the note starts from the
    // current clock.
    r.in->midiOut.TransmitMidi(r.master->getSampleClock(), on, 3);
    r.run(1024);
    const std::vector<float> sound = r.run(4410);
    EXPECT_GT(Rms(sound), 0.01f);
    for (float y : sound)
        ASSERT_TRUE(std::isfinite(y));
    // A tenth of a second at 880 Hz holds 88 periods.
    EXPECT_NEAR(RisingCrossings(sound), 88, 2);

    // The playing voice's filter took the note's cut-off.
    const double F = 2.0 * 880.0 / kRate;
    const double k = 3.6 * F - 1.6 * F * F - 1.0;
    // Which voice took the note is not fixed, so all clones are searched and one match is enough.
    // At 880 Hz k is about -0.8589, against -0.9288 at the default 440 Hz, far more than the
    // tolerance.
    bool found = false;
    for (CDocOb* c : r.root->getChildren())
        if (auto* m = dynamic_cast<CUG*>(c))
            if (auto* first = dynamic_cast<ug_filter_biquad*>(m->getDspObject()))
                for (ug_base* v = first; v; v = v->nextClone)
                    found |= std::fabs(static_cast<ug_filter_biquad*>(v)->k - k) < 1e-5;
    EXPECT_TRUE(found);
}
