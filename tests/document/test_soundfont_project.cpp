// "Soundfont Player" and "Soundfont Oscillator" in written projects whose
// "File Name" names a bank from the fixture writer on disk: the graph build
// loads it and the modules play it. Checked on the rendered audio: pitch in
// cents, loops held for seconds, the envelope's stages to the sample, loop
// mode 3 playing out after release, the oscillator's key from its Pitch, a
// Patch change restarting its note; a file that does not load is a message
// and silence; no allocation and no file call on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_osc_sf.h"
#include "qx_vst/modules/synth/ug_sample_player2.h"
#include "qx_vst/platform/file_io/read_source.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/activate_root.h"
#include "support/counting_allocator.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"
#include "support/signal_measures.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, MIDI = DT_MIDI,
                  TEXT = DT_TEXT, INT = DT_INT, BOOL = DT_BOOL;

// A fixture bank written to a file of its own for the test's lifetime.
struct BankFile
{
    std::filesystem::path path;
    explicit BankFile(const std::vector<uint8_t>& bytes)
    {
        static int n = 0;
        path = std::filesystem::temp_directory_path() /
               ("qx_sfp_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".sf2");
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    ~BankFile() { std::filesystem::remove(path); }
    std::wstring name() const { return path.wstring(); }
};

// Host MIDI -> "Soundfont Player" -> host out (its Left Out).
ProjectBuilder PlayerProject(const std::wstring& file, const std::wstring& patch = L"0")
{
    ProjectBuilder p;
    const int sf = p.add(L"Soundfont Player", SoundfontPlayerPins(file, patch));
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(sf, ug_sample_player2::PN_MIDI_IN));
    p.connect(p.plug(sf, ug_sample_player2::PN_LEFT_OUT), p.boundary(0, OUT, AUDIO).second);
    return p;
}

// Host audio in -> the oscillator's Gate (or its pin default), Left -> host out.
ProjectBuilder OscProject(const std::wstring& file, const std::wstring& gate, const std::wstring& pitch,
                          bool gateFromHost)
{
    ProjectBuilder p;
    const int sf = p.add(L"Soundfont Oscillator", SoundfontOscillatorPins(file, gate, pitch));
    if (gateFromHost)
        p.connect(p.boundary(0, IN, AUDIO).second, p.plug(sf, ug_osc_sf::PN_GATE));
    p.connect(p.plug(sf, ug_osc_sf::PN_LEFT), p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Running : LoadedProject
{
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;
    std::vector<float> gate; // host input, sample by sample (the last value held)
    int64_t played = 0;
    explicit Running(ProjectBuilder p) : LoadedProject(p.bytes(kVersion), kVersion, kRate)
    {
        EXPECT_NE(Generate(), nullptr);
        in = shell.in;
        out = shell.out;
    }
    void midi(uint8_t a, uint8_t b, uint8_t c)
    {
        const uint8_t m[] = {a, b, c};
        in->midiOut.TransmitMidi(master->getSampleClock(), m, 3);
    }
    std::vector<float> run(int32_t n)
    {
        std::vector<float> heard;
        heard.reserve((size_t)n);
        std::vector<float> block(64), input(64);
        float* outs[1] = {block.data()};
        float* ins[1] = {input.data()};
        for (int32_t done = 0; done < n; done += 64)
        {
            for (int k = 0; k < 64; ++k)
            {
                const size_t at = (size_t)(played + k);
                input[(size_t)k] = gate.empty() ? 0.0f : gate[std::min(at, gate.size() - 1)];
            }
            RunBlock(64, outs, 1, ins, 1);
            played += 64;
            heard.insert(heard.end(), block.begin(), block.end());
        }
        heard.resize((size_t)n);
        return heard;
    }
    // As run, keeping nothing: allocates nothing of its own.
    void runQuiet(int32_t n)
    {
        float* outs[1] = {quietOut.data()};
        float* ins[1] = {quietIn.data()};
        for (int32_t done = 0; done < n; done += 64)
        {
            RunBlock(64, outs, 1, ins, 1);
            played += 64;
        }
    }
    std::vector<float> quietOut = std::vector<float>(64), quietIn = std::vector<float>(64);
    template <class T> T* module() const
    {
        for (CDocOb* c : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c))
                if (auto* u = dynamic_cast<T*>(m->getDspObject()))
                    return u;
        return nullptr;
    }
};

// Frequency from the rising zero crossings, interpolated between samples.
double Frequency(const std::vector<float>& v, size_t from, size_t to)
{
    double first = -1, last = -1;
    int n = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
        {
            const double t = (double)(i - 1) + v[i - 1] / (double)(v[i - 1] - v[i]);
            if (first < 0)
                first = t;
            last = t;
            ++n;
        }
    return n > 1 ? (n - 1) * (double)kRate / (last - first) : 0.0;
}

double Cents(double f, double want) { return 1200.0 * std::log2(f / want); }

// A constant sample (16384: 0.125 out at full gain) with a loop of mode
// `mode` from point 100 to 2000, then a tail of half level to point 3000.
Sf2Bank LevelBank(std::vector<Sf2Gen> gens, int16_t mode)
{
    Sf2Bank b;
    Sf2Sample s;
    s.points.assign(3000, 16384);
    std::fill(s.points.begin() + 2000, s.points.end(), (int16_t)8192);
    s.loopStart = 100;
    s.loopEnd = 2000;
    b.samples.push_back(s);
    Sf2Instrument in;
    gens.push_back({SFG_SAMPLE_MODES, mode});
    in.zones.push_back({gens, 0});
    b.instruments.push_back(in);
    Sf2Preset p;
    p.name = "Level";
    p.zones.push_back({{}, 0});
    b.presets.push_back(p);
    return b;
}

size_t FirstSound(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return i;
    return v.size();
}

} // namespace

TEST(SoundfontPlayerProject, PlaysTheFixtureInTune)
{
    BankFile bank(SineBank(40).Bytes());
    Running r(PlayerProject(bank.name()));
    ASSERT_NE(r.module<ug_sample_player2>(), nullptr);
    const struct
    {
        int key;
        double cents;
    } notes[] = {{69, 3.0}, {36, 5.0}, {60, 5.0}, {84, 5.0}};
    for (const auto& n : notes)
    {
        SCOPED_TRACE("key " + std::to_string(n.key));
        r.midi(0x90, (uint8_t)n.key, 100);
        const std::vector<float> heard = r.run(44100);
        r.midi(0x80, (uint8_t)n.key, 0);
        r.run(22050);
        const double want = 440.0 * std::exp2((n.key - 69) / 12.0);
        const double f = Frequency(heard, 4410, heard.size());
        EXPECT_NEAR(Cents(f, want), 0.0, n.cents) << f << " Hz";
        EXPECT_GT(Rms(heard), 0.05f);
    }
}

TEST(SoundfontPlayerProject, ALoopedNoteHoldsForTenSecondsAndAnUnloopedOneEnds)
{
    BankFile bank(SineBank(40).Bytes());
    Running r(PlayerProject(bank.name()));
    r.midi(0x90, 69, 100);
    const std::vector<float> held = r.run(441000);
    for (size_t at = 4410; at + 4410 <= held.size(); at += 4410)
    {
        const std::vector<float> part(held.begin() + (std::ptrdiff_t)at,
                                      held.begin() + (std::ptrdiff_t)at + 4410);
        ASSERT_GT(Rms(part), 0.08f) << "drops out at " << at;
    }
    r.midi(0x80, 69, 0);
    r.run(44100);

    Running once(PlayerProject(bank.name(), L"1")); // "Sine Once": loop mode 0
    once.midi(0x90, 69, 100);
    const std::vector<float> heard = once.run(44100);
    // 4000 points at 44000 Hz: about 4009 samples, then silence while the key is held.
    const std::vector<float> start(heard.begin(), heard.begin() + 3000);
    const std::vector<float> after(heard.begin() + 4100, heard.end());
    EXPECT_GT(Rms(start), 0.08f);
    EXPECT_EQ(Rms(after), 0.0f);
}

TEST(SoundfontPlayerProject, EnvelopeStagesFollowTheZoneToTheSample)
{
    // Attack -12000 timecents: 2^-10 s, 43.07 samples; sustain 0 cB holds.
    {
        BankFile bank(LevelBank({{SFG_ATTACK_VOL_ENV, -12000},
                                 {SFG_DECAY_VOL_ENV, -12000},
                                 {SFG_SUSTAIN_VOL_ENV, 0},
                                 {SFG_RELEASE_VOL_ENV, -12000}},
                                1)
                          .Bytes());
        Running r(PlayerProject(bank.name()));
        r.midi(0x90, 69, 100);
        const std::vector<float> v = r.run(44100);
        const size_t t0 = FirstSound(v);
        ASSERT_LT(t0, 100u);
        const double n = std::exp2(-10.0) * kRate;
        for (int k = 0; k < 43; ++k)
            ASSERT_NEAR(v[t0 + (size_t)k], 0.125 * (k + 1) / n, 2e-4) << k;
        EXPECT_NEAR(v[t0 + 43 + 50], 0.125, 1e-4) << "decay to full level";
        EXPECT_NEAR(v.back(), 0.125, 1e-4) << "sustain 0 cB holds";
    }
    // 1000 cB: the voice ends once the decay (-1200: half a second) is over.
    {
        BankFile bank(
            LevelBank({{SFG_ATTACK_VOL_ENV, -12000}, {SFG_DECAY_VOL_ENV, -1200}, {SFG_SUSTAIN_VOL_ENV, 1000}},
                      1)
                .Bytes());
        Running r(PlayerProject(bank.name()));
        r.midi(0x90, 69, 100);
        const std::vector<float> v = r.run(44100);
        const size_t t0 = FirstSound(v);
        EXPECT_NEAR(v[t0 + 43 + 11025], 0.0625, 2e-3) << "half way down";
        EXPECT_EQ(v[t0 + 43 + 22050 + 10], 0.0f);
        EXPECT_EQ(v.back(), 0.0f);
    }
    // A note off during the attack (0 timecents: one second) releases from
    // the gain reached, over the release time (-1200: 22050 samples).
    {
        BankFile bank(LevelBank({{SFG_ATTACK_VOL_ENV, 0}, {SFG_RELEASE_VOL_ENV, -1200}}, 1).Bytes());
        Running r(PlayerProject(bank.name()));
        r.midi(0x90, 69, 100);
        const std::vector<float> a = r.run(11008);
        r.midi(0x80, 69, 0);
        const std::vector<float> b = r.run(44100);
        const float reached = a.back();
        EXPECT_NEAR(reached, 0.125f * (11008 - FirstSound(a)) / kRate, 2e-4);
        EXPECT_LE(b[0], reached + 1e-5f);
        EXPECT_NEAR(b[11025], reached / 2, 2e-4) << "linear from the level reached";
        EXPECT_EQ(b[22050 + 64], 0.0f);
    }
}

TEST(SoundfontPlayerProject, LoopModeThreePlaysOutAfterRelease)
{
    BankFile bank(
        LevelBank({{SFG_ATTACK_VOL_ENV, -12000}, {SFG_SUSTAIN_VOL_ENV, 0}, {SFG_RELEASE_VOL_ENV, 1200}}, 3)
            .Bytes());
    Running r(PlayerProject(bank.name()));
    r.midi(0x90, 69, 100);
    const std::vector<float> held = r.run(44100); // far past the loop end: looping
    EXPECT_NEAR(held.back(), 0.125f, 1e-4);
    r.midi(0x80, 69, 0);
    const std::vector<float> after = r.run(8192);
    // Within at most one loop (1900 points) and the 1000-point tail the sample ends,
    // long before the two-second release would.
    bool tail = false;
    for (float x : after)
        tail = tail || (x > 0.05f && x < 0.07f);
    EXPECT_TRUE(tail) << "the part after the loop end plays";
    EXPECT_EQ(after.back(), 0.0f);
    EXPECT_GT(after[100], 0.1f);
}

TEST(SoundfontPlayerProject, AnyChannelPlaysChannelSlotZerosPreset)
{
    BankFile bank(SineBank(40).Bytes());
    Running r(PlayerProject(bank.name()));
    r.midi(0x99, 69, 100); // channel 10
    const std::vector<float> v = r.run(8820);
    EXPECT_NEAR(Frequency(v, 441, v.size()), 440.0, 1.0);
}

TEST(SoundfontPlayerProject, AFileThatDoesNotLoadIsAMessageAndSilence)
{
    std::vector<uint8_t> damaged = SineBank(4).Bytes();
    damaged.resize(damaged.size() / 2);
    BankFile bad(damaged);
    const std::wstring names[] = {bad.name(), L"/nonexistent/qx/none.sf2"};
    for (const std::wstring& name : names)
    {
        MessageCapture messages;
        Running r(PlayerProject(name));
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_NE(messages.messages()[0].text.find(L": Can't load file: " + name), std::wstring::npos);
        r.midi(0x90, 69, 100);
        EXPECT_EQ(Rms(r.run(4410)), 0.0f);
    }
    // Zones with bad indices are left out, said once, and the rest plays.
    Sf2Records rec = SineBank(40).Build();
    rec.pgen[1].amount = 300; // "Sine Once" names a missing instrument
    BankFile partly(rec.Bytes());
    MessageCapture messages;
    Running r(PlayerProject(partly.name()));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].text.find(L"Preset \"Sine Once\""), std::wstring::npos);
    r.midi(0x90, 69, 100);
    EXPECT_GT(Rms(r.run(4410)), 0.05f);
}

TEST(SoundfontOscillatorProject, PitchChoosesTheKeyAndTheRate)
{
    // Zones 0..68, 69..80, 81..127 hold levels 1/4, 1/2 and 1 of 0.125.
    Sf2Bank b;
    const int16_t levels[3] = {4096, 8192, 16384};
    const int ranges[3][2] = {{0, 68}, {69, 80}, {81, 127}};
    Sf2Instrument in;
    for (int k = 0; k < 3; ++k)
    {
        Sf2Sample s;
        s.points.assign(1000, levels[k]);
        s.loopStart = 10;
        s.loopEnd = 990;
        b.samples.push_back(s);
        in.zones.push_back({{Sf2Range(SFG_KEY_RANGE, ranges[k][0], ranges[k][1]), {SFG_SAMPLE_MODES, 1}}, k});
    }
    b.instruments.push_back(in);
    b.presets.push_back({"Levels", 0, 0, {{{}, 0}}});
    BankFile bank(b.Bytes());
    const struct
    {
        const wchar_t* pitch;
        float level;
    } cases[] = {{L"5", 0.0625f},    {L"6", 0.125f},     {L"4.9", 0.03125f},
                 {L"5.95", 0.0625f}, {L"-30", 0.03125f}, {L"30", 0.125f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.pitch, c.pitch + wcslen(c.pitch)));
        Running r(OscProject(bank.name(), L"1", c.pitch, false));
        const std::vector<float> v = r.run(2048);
        EXPECT_NEAR(v[1000], c.level, 1e-4);
    }
    EXPECT_EQ(ug_osc_sf::KeyOfPitch(0.5f), 69);
    EXPECT_EQ(ug_osc_sf::KeyOfPitch(0.6f), 81);
    EXPECT_EQ(ug_osc_sf::KeyOfPitch(std::nanf("")), 0);

    // 5 V plays the 440 Hz sample at its own rate, 6 V an octave up.
    BankFile sine(SineBank(40).Bytes());
    for (const auto& [pitch, want] : {std::pair{L"5", 440.0}, std::pair{L"6", 880.0}})
    {
        Running r(OscProject(sine.name(), L"1", pitch, false));
        const std::vector<float> v = r.run(44100);
        EXPECT_NEAR(Cents(Frequency(v, 441, v.size()), want), 0.0, 3.0);
    }
}

TEST(SoundfontOscillatorProject, LoopModesWithTheGate)
{
    BankFile bank(LevelBank({}, 3).Bytes());
    // Gate from the host: high for a second, then low.
    Running r(OscProject(bank.name(), L"0", L"5", true));
    r.gate.assign(44100, 1.0f);
    r.gate.push_back(0.0f);
    const std::vector<float> held = r.run(44100);
    EXPECT_NEAR(held[1000], 0.125f, 1e-4);
    EXPECT_NEAR(held.back(), 0.125f, 1e-4) << "loops while the gate is high";
    const std::vector<float> after = r.run(8192);
    bool tail = false;
    for (float x : after)
        tail = tail || std::fabs(x - 0.0625f) < 1e-4f;
    EXPECT_TRUE(tail);
    EXPECT_EQ(after.back(), 0.0f) << "stops at the sample's end";
    EXPECT_FALSE(r.module<ug_osc_sf>()->isPlaying());

    // Mode 1 loops on after the gate falls; modes 0 and 2 stop at the end.
    for (int16_t mode : {1, 0, 2})
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        BankFile m(LevelBank({}, mode).Bytes());
        Running o(OscProject(m.name(), L"0", L"5", true));
        o.gate.assign(100, 1.0f);
        o.gate.push_back(0.0f);
        const std::vector<float> v = o.run(44100);
        if (mode == 1)
            EXPECT_NEAR(v.back(), 0.125f, 1e-4);
        else
            EXPECT_EQ(v.back(), 0.0f);
    }
}

TEST(SoundfontOscillatorProject, APatchChangeRestartsTheNote)
{
    BankFile bank(SineBank(40).Bytes());
    Running r(OscProject(bank.name(), L"1", L"5", false));
    r.run(1000); // "Sine Loop" sounding
    ug_osc_sf* osc = r.module<ug_osc_sf>();
    ASSERT_TRUE(osc->isPlaying());
    // The value a wired control would send: preset 1, "Sine Once", which ends.
    const int16_t patch = 1;
    osc->AddPinDataEvent(r.master->getSampleClock(), ug_osc_sf::PN_PATCH, DT_ENUM, &patch, 2);
    const std::vector<float> v = r.run(8192);
    EXPECT_GT(Rms(std::vector<float>(v.begin(), v.begin() + 3000)), 0.08f) << "restarted";
    EXPECT_EQ(v.back(), 0.0f) << "the new preset's sample ended";
    EXPECT_FALSE(osc->isPlaying());
}

namespace {
std::atomic<int> gAudioFileCalls{0};
std::thread::id gAudioThread;
void CountAudioFileCalls(const char*)
{
    if (std::this_thread::get_id() == gAudioThread)
        ++gAudioFileCalls;
}
} // namespace

TEST(SoundfontPlayerProject, NoAllocationOrFileCallOnTheAudioThread)
{
    BankFile bank(SineBank(40).Bytes());
    Running r(PlayerProject(bank.name()));
    r.midi(0x90, 60, 100);
    r.runQuiet(4410); // the first note warms the event pool
    r.midi(0x80, 60, 0);
    r.runQuiet(44100);
    r.shell.toGui.bytes.reserve(1 << 16); // the test shell's stand-in for the queue
    gAudioThread = std::this_thread::get_id();
    file_io::SetFileCallHook(&CountAudioFileCalls);
    ug_sample_player2* player = r.module<ug_sample_player2>();
    long allocations = 0;
    {
        AllocationCounter counter;
        for (int k = 0; k < 6; ++k)
        {
            r.midi(0x90, (uint8_t)(60 + k), 100);
            r.runQuiet(8192); // loops many times over
        }
        const int16_t patch = 2;
        player->AddPinDataEvent(r.master->getSampleClock(), ug_sample_player2::PN_PATCH, DT_ENUM, &patch, 2);
        r.runQuiet(256);
        r.midi(0xB0, 0, 0);  // bank select
        r.midi(0xE0, 0, 90); // bend
        r.midi(0x90, 72, 100);
        r.runQuiet(8192);
        for (int k = 0; k < 6; ++k)
            r.midi(0x80, (uint8_t)(60 + k), 0);
        r.midi(0x80, 72, 0);
        r.runQuiet(44100);
        allocations = counter.count();
    }
    file_io::SetFileCallHook(nullptr);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(gAudioFileCalls.load(), 0);
}
