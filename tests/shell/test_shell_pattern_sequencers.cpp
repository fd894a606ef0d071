// Stored patterns through the packed plug-in's entry: a written project with
// a "Drum Sequencer" or "Step Sequencer" whose "MIDI Out" feeds "VST
// Output"; the host renders and keeps what the plug-in sent. The notes must
// leave on the clocks the pattern gives at the project's tempo, and a chain
// must play its entries, skip an entry that names no pattern and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI;


struct Sent
{
    int64_t sample;
    int32_t status, d1, d2;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "{" << s.sample << ", 0x" << std::hex << s.status << std::dec << ", " << s.d1 << ", " << s.d2
              << "}";
}

// The channel messages the plug-in sent while playing `seconds`.
std::vector<Sent> Play(const PatternSeqRecord& record, const char* tag, double seconds)
{
    ProjectBuilder p;
    const int seq = p.addPatternSequencer(record);
    p.connect(p.plug(seq, 3), p.boundary(0, OUT, MIDI).second);
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L"0"}}); // an audio output for the host
    p.connect(p.plug(tone, 0), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxPs";

    const fs::path dir =
        fs::temp_directory_path() / ("qx_patterns_" + std::string(tag) + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string plugin = (dir / "seq.so").string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), WriteProjectFile(header, p), plugin);

    std::vector<Sent> out;
    {
        HostedPlugin host;
        host.sampleRate = kRate;
        EXPECT_TRUE(host.load(plugin)) << host.error();
        RenderSettings settings{kRate, 512, seconds};
        settings.idleBetweenBlocks = true; // the "refr" messages reach the document
        RenderBlocks(host, {}, settings, [](const float* const*, int32_t, int32_t) {});
        for (const MidiFromPlugin& m : host.midiFromPlugin)
            if (!m.sysex && m.bytes.size() >= 3 && m.bytes[0] < 0xF0)
                out.push_back({m.sample, m.bytes[0], m.bytes[1], m.bytes[2]});
        host.unload();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

} // namespace

TEST(ShellPatternSequencers, StoredDrumPatternPlaysOnItsTicksAtTheStoredTempo)
{
    PatternSeqRecord r;
    r.drum = true;
    r.currentPattern = 2;
    r.masks.resize(3);
    // Accent and kick on step 0, closed hi-hat on 3, snare on 5; 8 steps.
    r.masks[2] = {0x3, 0, 0, 0x800, 0, 0x4, 0, 0};
    r.masks[1] = {0x2}; // the pattern a new document would play: not this one
    struct Case
    {
        float tempo;
        int64_t samplesPerClock;
    };
    const Case cases[] = {
        {150.0f, 800},
        {0.0f, 1000}, // stored tempos that are no tempo leave the twin at 120 BPM
        {std::numeric_limits<float>::quiet_NaN(), 1000},
        {-20.0f, 1000},
    };
    for (const Case& c : cases)
    {
        r.tempo = c.tempo;
        const int64_t k = c.samplesPerClock;
        const std::vector<Sent> sent = Play(r, "drums", 95.0 * (double)k / kRate); // two bars
        std::vector<Sent> expected;
        // A bar is 48 clocks; the second starts at clock 48.
        for (int64_t bar : {0, 48})
        {
            expected.push_back({(bar + 0) * k, 0x90, 35, 110});
            expected.push_back({(bar + 1) * k, 0x80, 35, 110});
            expected.push_back({(bar + 18) * k, 0x90, 42, 90});
            expected.push_back({(bar + 19) * k, 0x80, 42, 90});
            expected.push_back({(bar + 30) * k, 0x90, 38, 90});
            expected.push_back({(bar + 31) * k, 0x80, 38, 90});
        }
        EXPECT_EQ(sent, expected) << "tempo " << c.tempo;
    }
}

TEST(ShellPatternSequencers, StoredChainPlaysItsEntriesThenStops)
{
    PatternSeqRecord r;
    r.tempo = 120.0f; // 1000 samples per clock
    r.chainMode = true;
    // The twin plays entries from 1 on: 5, then an entry naming no pattern
    // (an empty bar of 6 clocks), then the end of the chain.
    r.chain = {0, 5, 40, -1};
    r.currentPattern = 2;
    r.notes.resize(6);
    r.notes[5] = {{60, 100, 0, 1, false}, {62, 80, 0, 1, true}};
    r.notes[2] = {{64, 100, 0, 1, false}};
    r.notes[0] = {{70, 100, 0, 1, false}};
    const std::vector<Sent> sent = Play(r, "chain", 0.9); // 43 clocks
    // Bar 1 lasts 13 clocks (its last step is tied); then 40 and -1 give
    // empty bars of 6 clocks, and from clock 25 the document's current
    // pattern plays: 2, or none once the document has followed the twin to
    // the chain's end ("refr" arrives with the plug-in's timer).
    std::vector<Sent> chain, after;
    for (const Sent& s : sent)
        (s.sample < 25000 ? chain : after).push_back(s);
    const std::vector<Sent> expected = {
        {0, 0xB0, 1, 0},      {0, 0x90, 60, 100},    {5000, 0x80, 60, 100},
        {6000, 0x90, 62, 80}, {13000, 0x80, 62, 80},
    };
    EXPECT_EQ(chain, expected);
    for (size_t k = 0; k < after.size(); ++k)
    {
        const int64_t bar = (after[k].sample - 25000) / 6000;
        const Sent fromPattern2[3] = {{25000 + 6000 * bar, 0xB0, 1, 0},
                                      {25000 + 6000 * bar, 0x90, 64, 100},
                                      {30000 + 6000 * bar, 0x80, 64, 100}};
        EXPECT_EQ(after[k], fromPattern2[k % 3]) << k;
    }
}
