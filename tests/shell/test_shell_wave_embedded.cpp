// An embedded WAV file on the user's road: a written project carries a
// stereo file longer than what the player holds at once and names it by its
// bare name; packed into a copy of the runtime and played through its entry,
// "Wave Player" streams it from the bytes the plug-in keeps in memory (it is
// never written beside the library), frame for frame, and again in a new
// instance. A name that resolves to a file on disk still takes that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/wave_road.h"
#include "support/wave_writer.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
using namespace qx::test::wave_road;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kFrames = 60000;

int16_t Value(int32_t frame, int32_t channel)
{
    return (int16_t)((frame * 11 + channel * 7919) % 60000 - 30000);
}

wav::Bytes File(int32_t sign)
{
    std::vector<int16_t> v;
    for (int32_t k = 0; k < kFrames; ++k)
        for (int32_t c = 0; c < 2; ++c)
            v.push_back((int16_t)(sign * Value(k, c)));
    return wav::Wave(wav::Fmt(1, 2, 16), wav::Pcm16(v));
}

// "Wave Player" on `name` (gate 10 V, pitch 5 V) to both host outputs, with
// the file embedded under `embedded`.
std::vector<uint8_t> Project(const std::wstring& name, const std::wstring& embedded)
{
    ProjectBuilder p;
    const int player =
        p.add(L"Wave Player",
              {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, name}});
    for (int ch = 0; ch < 2; ++ch)
        p.connect(p.plug(player, 2 + ch), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxWe";
    header.embeddedFiles = {{embedded, File(1)}};
    return WriteProjectFile(header, p);
}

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
    plugin.unload();
    return out;
}

// The first sample of channel c that is not the file's (sign 1 or -1), or kFrames.
int32_t FirstMismatch(const std::vector<std::vector<float>>& out, int32_t sign)
{
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < kFrames; ++k)
            if (out[(size_t)c][(size_t)k] != (float)(sign * Value(k, c)) / 32768.0f * 0.5f)
                return k;
    return kFrames;
}

} // namespace

TEST(ShellWaveEmbedded, AnEmbeddedFilePlaysFromMemoryFrameForFrameInEveryInstance)
{
    Packed packed(Project(L"drum", L"samples\\Drum.WAV"), "qx_wav_embedded");
    for (int instance = 0; instance < 2; ++instance)
    {
        SCOPED_TRACE(instance);
        const std::vector<std::vector<float>> out = Render(packed, 1.5);
        ASSERT_GE(out[1].size(), (size_t)kFrames + 512);
        EXPECT_EQ(FirstMismatch(out, 1), kFrames);
        for (size_t k = kFrames; k < out[0].size(); ++k)
            ASSERT_EQ(out[0][k], 0.0f) << "played once, " << k;
    }
    EXPECT_FALSE(fs::exists(packed.data() / "Drum.WAV")) << "kept in memory, never written";
    EXPECT_FALSE(fs::exists(packed.data() / "drum.wav"));
}

TEST(ShellWaveEmbedded, AFileOnDiskAtTheNameComesBeforeTheEmbeddedOne)
{
    Packed packed(Project(L"drum", L"drum.wav"), "qx_wav_embedded_disk");
    fs::create_directories(packed.data());
    const wav::Bytes mine = File(-1);
    std::ofstream(packed.data() / "drum.wav", std::ios::binary)
        .write((const char*)mine.data(), (std::streamsize)mine.size());
    const std::vector<std::vector<float>> out = Render(packed, 1.5);
    EXPECT_EQ(FirstMismatch(out, -1), kFrames);
}
