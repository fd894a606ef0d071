// "Delay" in a written polyphonic project, generated into a graph: a voice
// with its own delay (a per-voice modulation makes it per-voice) is freed
// only after its echoes have stopped, and every echo is heard; fed through
// its linear signal input alone the delay is shared, so a voice goes when its
// own sound ends and the shared line plays its echoes on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_delay.h"
#include "support/activate_root.h"
#include "support/counting_allocator.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM,
                  FLOAT = DT_FLOAT, BOOL = DT_BOOL;
constexpr int32_t kLine = 2205;            // 0.05 s
constexpr int32_t kEchoPeriod = kLine + 1; // the feedback takes the previous output sample

// Midi to CV -> Oscillator -> VCA <- ADSR -> Delay (0.05 s, feedback 5 V) -> output.
// With perVoiceModulation the note's velocity (>= 5 V: the whole line) drives
// "Modulation", which makes the delay per-voice.
ProjectBuilder EchoSynth(bool perVoiceModulation)
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins(3));
    const int osc = p.add(L"Oscillator", OscillatorPins(L"1"));
    const int adsr = p.add(L"ADSR", AdsrPins());
    const int vca = p.add(L"VCA", VcaPins());
    const int delay = p.add(L"Delay", {{IN, AUDIO, L""},
                                       {IN, AUDIO, L"5"},
                                       {OUT, AUDIO, L""},
                                       {IN, FLOAT, L"0.05"},
                                       {IN, BOOL, L"0"},
                                       {IN, AUDIO, L"5"}});
    auto [midiOuter, midiInner] = p.boundary(0, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(0, OUT, AUDIO);
    (void)midiOuter;
    (void)audioOuter;
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);  // pitch
    p.wire(cv, 3, adsr, 0); // gate
    p.wire(osc, 3, vca, 0);
    p.wire(adsr, 6, vca, 1);
    p.wire(vca, 2, delay, 0);
    if (perVoiceModulation)
        p.wire(cv, 5, delay, 1); // velocity
    p.connect(p.plug(delay, 2), audioInner);
    return p;
}

struct Loaded : LoadedProject
{
    ug_container* dsp = nullptr;
    explicit Loaded(ProjectBuilder& p) : LoadedProject(p.bytes(), kVersion, kRate) {}
    void generate()
    {
        dsp = Generate();
        ASSERT_NE(dsp, nullptr);
        ASSERT_TRUE(shell.in && shell.out);
    }
    std::vector<float> run(int n)
    {
        std::vector<float> buffer((size_t)n, 0.0f);
        runInto(buffer.data(), n);
        return buffer;
    }
    // Into memory the caller owns, so a run can be checked for allocations.
    void runInto(float* buffer, int n)
    {
        float* channels[1] = {buffer};
        RunBlock(n, channels, 1);
    }
    void midi(std::vector<uint8_t> bytes)
    {
        shell.in->midiOut.TransmitMidi(master->getSampleClock(), bytes.data(), (int32_t)bytes.size());
    }
    ug_base* delay() const
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == L"Delay")
                return static_cast<ug_base*>(m->getDspObject());
        return nullptr;
    }
};

double Energy(const std::vector<float>& s, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < s.size(); ++i)
        e += (double)s[i] * s[i];
    return e;
}

} // namespace

TEST(DelayProject, AVoiceWithItsOwnDelayGoesOnlyAfterItsEchoesStop)
{
    ProjectBuilder p = EchoSynth(true);
    Loaded l(p);
    l.generate();
    ug_base* delay = l.delay();
    ASSERT_NE(delay, nullptr);
    EXPECT_TRUE(delay->flags & UGF_POLYPHONIC) << "a per-voice delay";
    l.run(1024);

    const int32_t note = 1000; // held samples; shorter than the line
    l.midi({0x90, 64, 127});
    std::vector<float> heard = l.run(note);
    Voice* v = l.dsp->findVoiceByKey(64);
    ASSERT_NE(v, nullptr);
    l.midi({0x80, 64, 0});

    // Until the voice is freed: it never goes while an echo is still to come.
    heard.resize((size_t)note + 600 * 1024, 0.0f);
    size_t end = (size_t)note;
    AllocationCounter allocations;
    for (; end < heard.size() && v->state != VoiceState::Free; end += 1024)
        l.runInto(heard.data() + end, 1024);
    const long allocated = allocations.count();
    heard.resize(end);
    ASSERT_EQ(v->state, VoiceState::Free) << "freed in the end";
    const std::vector<float> after = l.run(8192);
    EXPECT_EQ(Rms(after), 0.0f) << "nothing after the voice went";

    // Only the delay feeds the output: echo k sits at the line + k periods,
    // at half the level of the one before.
    const double first = Energy(heard, kLine, kLine + note + 64);
    ASSERT_GT(first, 1.0);
    EXPECT_EQ(Energy(heard, 0, kLine), 0.0) << "nothing before the line has passed";
    size_t lastSound = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        if (heard[i] != 0.0f)
            lastSound = i;
    const int echoes = (int)((lastSound - kLine) / kEchoPeriod) + 1;
    EXPECT_GT(echoes, 40) << "5 V feedback: many echoes before the float runs out";
    for (int k = 1; k < 12; ++k)
    {
        const size_t at = (size_t)kLine + (size_t)k * kEchoPeriod;
        const double e = Energy(heard, at, at + note + 64);
        EXPECT_NEAR(e / first, std::pow(0.25, k), std::pow(0.25, k) * 0.02) << "echo " << k;
    }
    // Freed no earlier than a whole line after the last echo sample, and not
    // long after that either (the block it was seen quiet, then the suspend).
    EXPECT_GE(heard.size(), lastSound + kLine);
    EXPECT_LE(heard.size(), lastSound + kLine + 4 * 1024);
    EXPECT_EQ(allocated, 0) << "the echo tail allocates nothing";
}

TEST(DelayProject, FedThroughItsSignalAloneTheDelayIsSharedAndPlaysOnAfterTheVoiceGoes)
{
    ProjectBuilder p = EchoSynth(false);
    Loaded l(p);
    l.generate();
    ug_base* delay = l.delay();
    ASSERT_NE(delay, nullptr);
    EXPECT_FALSE(delay->flags & UGF_POLYPHONIC) << "linear in the signal: one delay for all voices";
    l.run(1024);

    l.midi({0x90, 64, 127});
    std::vector<float> heard = l.run(1000);
    Voice* v = l.dsp->findVoiceByKey(64);
    ASSERT_NE(v, nullptr);
    l.midi({0x80, 64, 0});
    int blocks = 0;
    for (; blocks < 600 && v->state != VoiceState::Free; ++blocks)
    {
        const std::vector<float> b = l.run(1024);
        heard.insert(heard.end(), b.begin(), b.end());
    }
    ASSERT_EQ(v->state, VoiceState::Free);
    EXPECT_LT(blocks, 8) << "the voice goes with its own sound";
    // The echoes go on from the shared line, halving each period.
    const std::vector<float> later = l.run(20 * kEchoPeriod);
    heard.insert(heard.end(), later.begin(), later.end());
    const double first = Energy(heard, kLine, kLine + 1064);
    ASSERT_GT(first, 1.0);
    for (int k = 1; k < 12; ++k)
    {
        const size_t at = (size_t)kLine + (size_t)k * kEchoPeriod;
        EXPECT_NEAR(Energy(heard, at, at + 1064) / first, std::pow(0.25, k), std::pow(0.25, k) * 0.02)
            << "echo " << k;
    }
}
