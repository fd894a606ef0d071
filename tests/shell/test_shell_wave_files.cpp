// WAV files on the user's road: sox makes a file in the packed plug-in's data
// folder; a written project plays it through "Wave Player", doubles it with
// "Level Adj" (20 V) and writes it with "Wave Recorder" while it also goes to
// "VST Output". The recorded file comes back sample for sample (-3 dB keeps
// the doubled signal off the 16-bit clamp) and sndfile-info reads its header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "shell/packed_plugin.h"
#include "support/wave_writer.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, ENUM = qx::DT_ENUM,
                  TEXT = qx::DT_TEXT, BOOL = qx::DT_BOOL, DOUBLE = qx::DT_DOUBLE;


std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The bytes of the "data" chunk.
std::vector<uint8_t> DataOf(const std::vector<uint8_t>& f)
{
    for (size_t at = 12; at + 8 <= f.size();)
    {
        const uint32_t n = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | (uint32_t)f[at + 7] << 24;
        if (std::memcmp(&f[at], "data", 4) == 0)
            return std::vector<uint8_t>(f.begin() + (long)at + 8,
                                        f.begin() + (long)std::min<size_t>(f.size(), at + 8 + n));
        at += 8 + n + (n & 1);
    }
    return {};
}

// Wave Player -> Level Adj x2 (both channels) -> Wave Recorder and VST Output.
std::vector<uint8_t> Project(const std::wstring& in, const std::wstring& out, int32_t format, double seconds)
{
    ProjectBuilder p;
    const int player =
        p.add(L"Wave Player",
              {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, in}});
    const int rec = p.add(L"Wave Recorder", {{IN, AUDIO, L""},
                                             {IN, AUDIO, L""},
                                             {IN, TEXT, out},
                                             {IN, ENUM, std::to_wstring(format)},
                                             {IN, DOUBLE, std::to_wstring(seconds)},
                                             {IN, BOOL, L"0"},
                                             {IN, BOOL, L"0"}});
    for (int ch = 0; ch < 2; ++ch)
    {
        const int gain = p.add(L"Level Adj", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"20"}, {OUT, AUDIO, L"0"}});
        p.wire(player, 2 + ch, gain, 0);
        p.wire(gain, 2, rec, ch);
        p.connect(p.plug(gain, 2), p.boundary(0, OUT, AUDIO).second);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxWv";
    return WriteProjectFile(header, p);
}

struct Packed
{
    fs::path dir;
    std::string plugin;
    Packed(const std::vector<uint8_t>& project, const std::string& tag)
    {
        dir = fs::temp_directory_path() / ("qx_wav_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "plug");
        plugin = (dir / "plug.so").string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), project, plugin);
    }
    ~Packed()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path data() const { return dir / "plug"; }
};

std::vector<std::vector<float>> Render(const Packed& packed, double seconds)
{
    std::vector<std::vector<float>> out(2);
    HostedPlugin plugin;
    plugin.sampleRate = kRate;
    EXPECT_TRUE(plugin.load(packed.plugin)) << plugin.error();
    RenderSettings settings{kRate, 512, seconds};
    RenderBlocks(plugin, {}, settings, [&](const float* const* ch, int32_t count, int32_t frames) {
        for (int32_t c = 0; c < 2 && c < count; ++c)
            out[(size_t)c].insert(out[(size_t)c].end(), ch[c], ch[c] + frames);
    });
    plugin.unload(); // the graph closes: the recorder writes its header
    return out;
}

} // namespace

TEST(ShellWaveFiles, SoxFilesComeBackSampleForSampleThroughPlayerLevelAdjAndRecorder)
{
    struct Case
    {
        const char* tag;
        const char* soxBits;  // sox's sample encoding
        int32_t format;       // the recorder's Format
        const char* encoding; // as sndfile-info says it
    };
    const Case cases[] = {
        {"pcm16", "-b 16 -e signed-integer", 0, "Format        : 0x1 => WAVE_FORMAT_PCM"},
        {"float", "-b 32 -e floating-point", 1, "Format        : 0x3 => WAVE_FORMAT_IEEE_FLOAT"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tag);
        Packed packed(Project(L"in", L"out", c.format, 1.0), c.tag);
        const fs::path in = packed.data() / "in.wav";
        // Two sines at -3 dB, a different one per channel.
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 " + std::string(c.soxBits) + " " + in.string() +
                               " synth 1.5 sine 440 sine 660 gain -3")
                                  .c_str()),
                  0);
        const std::vector<std::vector<float>> host = Render(packed, 1.2);
        const fs::path out = packed.data() / "out.wav";
        ASSERT_TRUE(fs::exists(out));

        const std::string info = Capture("sndfile-info " + out.string() + " 2>&1");
        EXPECT_NE(info.find("Frames      : 44100"), std::string::npos) << info;
        EXPECT_NE(info.find(c.encoding), std::string::npos) << info;
        EXPECT_NE(info.find("Channels      : 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate   : 44100"), std::string::npos) << info;
        if (c.format == 0)
        {
            EXPECT_NE(info.find("Bytes/sec     : 176400"), std::string::npos) << info;
            EXPECT_NE(info.find("Block Align   : 4"), std::string::npos) << info;
        }
        EXPECT_EQ(Capture("soxi -s " + out.string()), "44100\n");

        // The recorded data is the first second of the input, byte for byte.
        const std::vector<uint8_t> src = DataOf(ReadAll(in)), got = DataOf(ReadAll(out));
        const size_t frameBytes = c.format == 0 ? 4 : 8;
        ASSERT_EQ(got.size(), 44100 * frameBytes);
        ASSERT_GE(src.size(), got.size());
        size_t firstDiff = got.size();
        for (size_t k = 0; k < got.size() && firstDiff == got.size(); ++k)
            if (got[k] != src[k])
                firstDiff = k;
        EXPECT_EQ(firstDiff, got.size()) << "first differing byte";

        // The host hears the doubled signal all along.
        ASSERT_GE(host[1].size(), 44100u);
        double energy = 0;
        for (size_t k = 0; k < 44100; ++k)
            energy += (double)host[1][k] * host[1][k];
        EXPECT_GT(energy / 44100, 0.1) << "about 0.25 for a -3 dB sine";
    }
}

// A WAV embedded in the project stays in memory (as "mid" and "sf2" files
// do) and is what a "Wave Player" naming it plays.
TEST(ShellWaveFiles, AnEmbeddedWavPlaysFromMemory)
{
    std::vector<int16_t> v(2000);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = (int16_t)(8 * (int)(k % 1000) - 4000);
    ProjectBuilder p;
    const int player = p.add(
        L"Wave Player",
        {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, L"inside"}});
    p.connect(p.plug(player, 2), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxEw";
    header.embeddedFiles = {{L"Inside.WAV", wav::Wave(wav::Fmt(1, 1, 16), wav::Pcm16(v))}};
    PackedPlugin packed(WriteProjectFile(header, p), "embedded_wav");
    RenderSettings settings{kRate, 512, 0.2};
    const std::vector<float> out = packed.render({}, settings);
    ASSERT_GE(out.size(), v.size());
    size_t differ = 0;
    for (size_t k = 0; k < v.size(); ++k)
        differ += std::fabs(out[k] - (float)v[k] / 32768.0f * 0.5f) > 1e-6f;
    EXPECT_EQ(differ, 0u);
    EXPECT_FALSE(fs::exists(fs::path(packed.path).replace_extension("") / "Inside.WAV"))
        << "wav files stay in memory";
}
