// "Wave Recorder" at its limits: a time limit of n frames holds n frames
// whatever n is against the staging buffer, and the size cap at its real
// value (4 GiB - 44) stops the data with a message, the file's start a
// sparse hole so nothing near 4 GiB is written. Both files are finished
// by the file worker while the graph still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "modules/wave_rig.h"
#include "qx_vst/modules/synth/ug_wave_out.h"

using namespace qx;
using namespace qx::test;

namespace {

uint32_t Get32(const wav::Bytes& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

wav::Bytes Head(const std::filesystem::path& p, size_t n)
{
    std::ifstream f(p, std::ios::binary);
    wav::Bytes b(n);
    f.read((char*)b.data(), (std::streamsize)n);
    b.resize((size_t)f.gcount());
    return b;
}

const std::wstring kCapMessage =
    L"The file has reached the largest size a WAV file can have: recording stopped";

} // namespace

TEST(WaveRecorderLimits, TheTimeLimitHoldsExactlyItsFramesAroundTheStagingBuffer)
{
    // Mono 16-bit: 1024 frames fill the 2048-byte staging buffer.
    for (const uint32_t n : {1u, 1023u, 1024u, 1025u, 2048u, 3000u})
    {
        SCOPED_TRACE(n);
        WaveRig r(1000.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        std::vector<float> in(5000);
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = (float)(k % 200) / 256.0f;
        r.player(m, 0, in);
        // n / rate plus half a frame: trunc gives n however the decimal rounds.
        m->plugs[4]->SetDefaultFromText(std::to_string(((double)n + 0.5) / 1000.0));
        r.start(2, r.path("rec.wav"));
        r.run(4096);
        EXPECT_EQ(m->framesWritten(), n);
        ASSERT_TRUE(Eventually([&] {
            r.run(128);
            return m->isFinished();
        })) << "finished while running";
        const wav::Bytes f = r.read("rec.wav");
        ASSERT_EQ(f.size(), 44u + 2u * n);
        EXPECT_EQ(Get32(f, 4), 36u + 2u * n);
        EXPECT_EQ(Get32(f, 40), 2u * n);
        const size_t last = 44 + 2 * (n - 1);
        EXPECT_EQ((int16_t)(f[last] | f[last + 1] << 8), (int16_t)((n - 1) % 200 * 128)) << "the last frame";
        r.finish();
        EXPECT_EQ(r.read("rec.wav"), f) << "close leaves a finished file alone";
        EXPECT_TRUE(r.messages().empty());
    }
}

TEST(WaveRecorderLimits, TheSizeCapStopsBefore4GiBMinus44WithAMessage)
{
    struct Case
    {
        const char* what;
        int32_t format;
        bool stereo;
        uint32_t frameBytes;
    };
    const Case cases[] = {
        {"16-bit mono", 0, false, 2},
        {"16-bit stereo", 0, true, 4},
        {"float stereo", 1, true, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WaveRig r(44100.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        const std::vector<float> in(1, 0.25f);
        r.player(m, 0, in);
        if (c.stereo)
            r.player(m, 1, in);
        const uint64_t capFrames = ug_wave_out::kMaxDataBytes / c.frameBytes;
        m->holeFrames = capFrames - 700; // the rest is recorded for real
        m->plugs[3]->SetDefaultFromText(std::to_string(c.format));
        m->plugs[4]->SetDefaultFromText("0"); // no time limit
        r.start(2, r.path("big.wav"));
        r.run(2048);
        EXPECT_FALSE(m->isRecording());
        EXPECT_EQ(m->framesWritten(), capFrames);
        ASSERT_TRUE(Eventually([&] {
            r.run(128);
            return m->isFinished();
        }));
        const std::filesystem::path p = r.dir / "big.wav";
        const uint64_t dataBytes = capFrames * c.frameBytes;
        EXPECT_LE(dataBytes, (4ull << 30) - 44);
        EXPECT_GT(dataBytes + c.frameBytes, ug_wave_out::kMaxDataBytes) << "one more frame would pass it";
        EXPECT_EQ(std::filesystem::file_size(p), 44 + dataBytes);
        const wav::Bytes h = Head(p, 44);
        ASSERT_EQ(h.size(), 44u);
        EXPECT_EQ(Get32(h, 40), (uint32_t)dataBytes);
        EXPECT_EQ(Get32(h, 4), (uint32_t)(dataBytes + 36));
        EXPECT_EQ(h[22], c.stereo ? 2 : 1);
        // The frames recorded for real sit at the end of the data.
        std::ifstream f(p, std::ios::binary);
        f.seekg((std::streamoff)(44 + dataBytes - c.frameBytes));
        wav::Bytes lastFrame(c.frameBytes);
        f.read((char*)lastFrame.data(), c.frameBytes);
        if (c.format == 0)
            EXPECT_EQ((int16_t)(lastFrame[0] | lastFrame[1] << 8), 8192);
        else
            EXPECT_EQ(Get32(lastFrame, 0), 0x3E800000u) << "0.25f";
        EXPECT_EQ(r.messages(), std::vector<std::wstring>{kCapMessage});
        struct stat st
        {
        };
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_LT((uint64_t)st.st_blocks * 512, 1u << 20) << "sparse: nothing near 4 GiB on disk";
    }
}
