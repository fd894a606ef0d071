// MIDI recording, controllers and the step sequencer through the packed
// plug-in's entry. A written project: "VST Input" feeds a "MIDI Recorder"
// and a "Controllers" whose CC 7 output sets a linear "VCA" on a "1 KHz Tone"
// (the VCA on channel 1, the bare tone on channel 2, so their ratio is the
// gain), and a "Step Sequencer" on its own clock, without a pattern document,
// feeds the "VST Output" MIDI. The host plays a Standard MIDI File written
// here; the recorder's file in the data folder is read by mido.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/mido_reader.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  ENUM = qx::DT_ENUM, TEXT = qx::DT_TEXT, BOOL = qx::DT_BOOL;


int AddRecorder(ProjectBuilder& p, const std::wstring& name)
{
    return p.add(L"MIDI Recorder", {{IN, TEXT, name}, {IN, MIDI, L""}, {IN, ENUM, L"-1"}});
}

std::vector<uint8_t> Project()
{
    ProjectBuilder p;
    const int in = p.boundary(0, IN, MIDI).second;
    const int rec = AddRecorder(p, L"quillx");
    const int cc = p.add(L"Controllers", {{IN, MIDI, L""},
                                          {IN, ENUM, L"-1"},
                                          {IN, ENUM, L"7"},
                                          {IN, ENUM, L"1"},
                                          {IN, ENUM, L"2"},
                                          {IN, ENUM, L"3"},
                                          {OUT, AUDIO, L""},
                                          {OUT, AUDIO, L""},
                                          {OUT, AUDIO, L""},
                                          {OUT, AUDIO, L""},
                                          {OUT, AUDIO, L""},
                                          {OUT, AUDIO, L""}});
    const int tone = p.add(L"1 KHz Tone", {{OUT, AUDIO, L"0"}});
    // Signal, Volume, Output, Response Curve "Linear".
    const int vca =
        p.add(L"VCA", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0"}, {OUT, AUDIO, L"0"}, {IN, ENUM, L"2"}});
    const int seq =
        p.add(L"Step Sequencer",
              {{IN, ENUM, L"-1"}, {IN, MIDI, L"0"}, {IN, BOOL, L"0"}, {OUT, MIDI, L"0"}, {IN, ENUM, L"0"}});
    p.connect(in, p.plug(rec, 1));
    p.connect(in, p.plug(cc, 0));
    p.wire(tone, 0, vca, 0);
    p.wire(cc, 8, vca, 1); // the first controller: CC 7
    p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(tone, 0), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(seq, 3), p.boundary(0, OUT, MIDI).second);
    ProjectFileHeader header;
    header.pluginId = L"QxMr";
    return WriteProjectFile(header, p);
}

// A format 0 file at 1 ms per tick (1000 ticks per quarter of 1 s).
struct Played
{
    int64_t ms;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> SmfOf(const std::vector<Played>& events)
{
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}; // 1,000,000 us per quarter
    int64_t last = 0;
    for (const Played& e : events)
    {
        uint32_t d = (uint32_t)(e.ms - last);
        last = e.ms;
        uint8_t v[4];
        int n = 0;
        v[n++] = d & 0x7F;
        while (d >>= 7)
            v[n++] = (uint8_t)(0x80 | (d & 0x7F));
        while (n)
            track.push_back(v[--n]);
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
    const uint32_t n = (uint32_t)track.size();
    f.insert(f.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
    f.insert(f.end(), track.begin(), track.end());
    return f;
}

struct Packed
{
    fs::path dir;
    std::string plugin;
    explicit Packed(const std::vector<uint8_t>& project, const char* tag)
    {
        dir = fs::temp_directory_path() / ("qx_" + std::string(tag) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        plugin = (dir / "plug.so").string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), project, plugin);
    }
    ~Packed()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dataFolder() const { return dir / "plug"; }
};

// What the plug-in writes to stderr (its message service) meanwhile.
class StderrCapture
{
public:
    explicit StderrCapture(const fs::path& file) : path(file)
    {
        std::fflush(stderr);
        saved = ::dup(2);
        FILE* f = std::fopen(path.string().c_str(), "w");
        ::dup2(::fileno(f), 2);
        std::fclose(f);
    }
    std::string finish()
    {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path path;
    int saved = -1;
};

} // namespace

TEST(ShellMidiRecorderSequencer, HostMidiIsRecordedControlsAVcaAndTheSequencerClocks)
{
    Packed packed(Project(), "midi_road");
    const std::vector<Played> played = {{100, {0xB0, 7, 64}}, {200, {0x90, 60, 100}}, {400, {0xB0, 7, 127}},
                                        {600, {0x80, 60, 0}}, {700, {0xB0, 7, 0}},    {800, {0x92, 64, 90}},
                                        {900, {0xC0, 5}},     {1000, {0x92, 64, 0}},  {1100, {0xD0, 33}}};
    const std::vector<MidiAt> events = ReadMidiFile(SmfOf(played));
    ASSERT_EQ(events.size(), played.size());

    std::vector<float> vca, tone;
    {
        HostedPlugin plugin;
        plugin.sampleRate = kRate;
        ASSERT_TRUE(plugin.load(packed.plugin)) << plugin.error();
        RenderSettings settings{kRate, 512, 1.2};
        settings.idleBetweenBlocks = true;
        RenderBlocks(plugin, events, settings, [&](const float* const* ch, int32_t count, int32_t frames) {
            ASSERT_GE(count, 2);
            vca.insert(vca.end(), ch[0], ch[0] + frames);
            tone.insert(tone.end(), ch[1], ch[1] + frames);
        });

        // Start, then a clock every 918.75 samples on average: 918, 919, 919, 919.
        std::vector<int64_t> clocks;
        for (const MidiFromPlugin& m : plugin.midiFromPlugin)
            if (!m.sysex && !m.bytes.empty() && m.bytes[0] == 0xF8)
                clocks.push_back(m.sample);
        ASSERT_FALSE(plugin.midiFromPlugin.empty());
        EXPECT_EQ(plugin.midiFromPlugin[0].bytes[0], 0xFA);
        EXPECT_EQ(plugin.midiFromPlugin[0].sample, 0);
        ASSERT_GE(clocks.size(), 57u); // 1.2 s at 48 clocks per second
        EXPECT_EQ(clocks[0], 0);
        const int64_t gaps[4] = {918, 919, 919, 919};
        for (size_t k = 1; k < clocks.size(); ++k)
            ASSERT_EQ(clocks[k] - clocks[k - 1], gaps[(k - 1) % 4]) << k;
        plugin.unload(); // the graph closes: the recorder finishes its file
    }

    // The level: each CC 7 step ramps linearly over 735 samples from its sample.
    auto gainAt = [&](int64_t s) { return vca[(size_t)s] / tone[(size_t)s]; };
    struct Step
    {
        int64_t at;
        float from, to;
    };
    for (const Step& st :
         {Step{4410, 0.0f, 64 / 127.0f}, Step{17640, 64 / 127.0f, 1.0f}, Step{30870, 1.0f, 0.0f}})
    {
        for (int64_t s = st.at - 300; s < st.at + 1200; ++s)
        {
            if (std::fabs(tone[(size_t)s]) < 0.05f)
                continue; // near a zero crossing the ratio says little
            const double f = std::clamp((double)(s - st.at) / 735.0, 0.0, 1.0);
            const double want = st.from + (st.to - st.from) * f;
            ASSERT_NEAR(gainAt(s), want, 0.01) << "sample " << s << " of the step at " << st.at;
        }
    }

    // The recorder's file, as mido reads it: deltas in ms, every event on channel 1.
    const fs::path file = packed.dataFolder() / "quillx.mid";
    ASSERT_TRUE(fs::exists(file)) << file;
    std::vector<std::string> want = {"file 0 1 -6360", "track 0"};
    int64_t last = 0;
    for (const Played& e : played)
    {
        const int64_t ms = llround(e.ms / 1000.0 * kRate) * 1000 / (int64_t)kRate;
        std::string line = std::to_string(ms - last);
        last = ms;
        uint8_t status = e.bytes[0] & 0xF0;
        if (status == 0x90 && e.bytes[2] == 0)
            status = 0x80;
        line += " " + std::to_string(status);
        for (size_t k = 1; k < e.bytes.size(); ++k)
            line += " " + std::to_string(e.bytes[k]);
        want.push_back(line);
    }
    want.push_back("0 meta end_of_track");
    EXPECT_EQ(MidoLines(file.string()), want);
}

TEST(ShellMidiRecorderSequencer, RefusedFileNamesGiveTheOpenMessageAndNoFileOutsideTheDataFolder)
{
    // A full path is written as given, but no folder is made for it.
    const fs::path missing = fs::temp_directory_path() / ("qx_abs_missing_" + std::to_string(::getpid()));
    struct Case
    {
        const char* what;
        std::wstring name;
    };
    const Case cases[] = {
        {"empty", L""},
        {"parent", L".."},
        {"parent below", L"a/../../b"},
        {"a zero character", std::wstring(L"ta\0ke", 5)},
        {"a full path in a folder that does not exist", (missing / "take.mid").wstring()},
        {"4,000 characters", std::wstring(4000, L'n')},
        {"a full path of 4,096 characters", L"/" + std::wstring(4095, L'n')},
    };
    for (const Case& c : cases)
    {
        ProjectBuilder p;
        AddRecorder(p, c.name);
        p.connect(p.boundary(0, IN, MIDI).second, p.plug(1, 1));
        ProjectFileHeader header;
        header.pluginId = L"QxMn";
        Packed packed(WriteProjectFile(header, p), "midi_names");
        StderrCapture err(packed.dir / "stderr.txt");
        {
            HostedPlugin plugin;
            if (!plugin.load(packed.plugin))
            {
                err.finish();
                FAIL() << plugin.error();
            }
            RenderSettings settings{kRate, 512, 0.1};
            settings.idleBetweenBlocks = true;
            std::vector<MidiAt> notes(1);
            notes[0].bytes[0] = 0x90;
            notes[0].bytes[1] = 60;
            notes[0].bytes[2] = 100;
            // Messages reach the user at the GUI timer's tick, which waits
            // for its interval in real time: the first blocks take longer.
            int32_t blocks = 0;
            RenderBlocks(plugin, notes, settings, [&](const float* const*, int32_t, int32_t) {
                if (blocks++ < 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
            });
            plugin.unload();
        }
        const std::string text = err.finish();
        EXPECT_NE(text.find("File open error : "), std::string::npos) << c.what << ": " << text.substr(0, 300);
        // Nothing but the library, its data folder (if any) and the captured text.
        for (const auto& entry : fs::directory_iterator(packed.dir))
        {
            const std::string n = entry.path().filename().string();
            EXPECT_TRUE(n == "plug.so" || n == "plug" || n == "stderr.txt") << c.what << ": " << n;
        }
        std::error_code ec;
        if (fs::exists(packed.dataFolder()))
        {
            EXPECT_TRUE(fs::is_empty(packed.dataFolder(), ec)) << c.what;
        }
        EXPECT_FALSE(fs::exists(missing)) << c.what;
    }
}
