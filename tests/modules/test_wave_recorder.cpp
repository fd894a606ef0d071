// "Wave Recorder" through a graph: a mono file of exactly the frames asked
// for, and the stop before the data passes the size cap.
#include <gtest/gtest.h>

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
} // namespace

TEST(WaveRecorder, MonoFramesStopAtTheLimitOrTheSizeCap)
{
    struct Case
    {
        const char* what;
        const char* seconds;
        uint64_t maxData;
        uint32_t frames;
        bool capMessage;
    };
    const Case cases[] = {
        {"limit of 250 frames", "0.25", ug_wave_out::kMaxDataBytes, 250, false},
        {"no limit, a cap of 1001 bytes", "0", 1001, 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WaveRig r(1000.0f);
        auto* m = static_cast<ug_wave_out*>(r.make(L"Wave Recorder", ug_wave_recorder::kPins, 7));
        std::vector<float> in(2000);
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = (float)(k % 100) / 128.0f;
        r.player(m, 0, in);
        m->maxDataBytes = c.maxData;
        m->plugs[4]->SetDefaultFromText(c.seconds);
        r.start(2, r.path("rec.wav"));
        r.run(1024);
        EXPECT_FALSE(m->isRecording());
        EXPECT_EQ(m->framesWritten(), c.frames);
        r.finish();
        const wav::Bytes f = r.read("rec.wav");
        ASSERT_EQ(f.size(), 44u + 2u * c.frames);
        EXPECT_EQ(f[22], 1) << "mono";
        EXPECT_EQ(Get32(f, 40), 2u * c.frames);
        const size_t last = 44 + 2 * (c.frames - 1);
        EXPECT_EQ((int16_t)(f[last] | f[last + 1] << 8), (int16_t)((c.frames - 1) % 100 * 256)) << "the last frame";
        const std::vector<std::wstring> cap = {
            L"The file has reached the largest size a WAV file can have: recording stopped"};
        EXPECT_EQ(r.messages(), c.capMessage ? cap : std::vector<std::wstring>{});
    }
}
