// Host values that are no normalised value (NaN, below 0, above 1, infinite)
// on every road into a project's parameter: the GUI thread, another thread
// with a DSP (the ring), another thread without one (kept for the GUI), and
// a chunk carrying values outside a parameter's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The demo synth with its voice count as the host parameter "Polyphony", 1..32.
std::vector<uint8_t> Project(int32_t polyphony = 8)
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    synth.modules[0].name = L"Demo Synth";
    synth.hostControlParameter(0, 21, L"Polyphony", polyphony, 1, 32);
    return WriteProjectFile({}, synth);
}

// The shared rig, plus the one parameter's road and the chunk.
struct ValuesPlugin : test::ProjectPlugin
{
    using test::ProjectPlugin::ProjectPlugin;
    void set(float v) { effect->setParameter(effect, 0, v); }
    float get() { return effect->getParameter(effect, 0); }
    std::string display()
    {
        char text[64] = {};
        dispatch(effGetParamDisplay, 0, 0, text);
        return text;
    }
    // A few blocks and GUI ticks: what the DSP took comes back to the GUI side.
    void settle()
    {
        Buffers out(2, 256);
        for (int i = 0; i < 4; ++i)
        {
            effect->processReplacing(effect, nullptr, out.get(), 256);
            vst->getApp().OnTimer();
        }
    }
    std::vector<uint8_t> chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        return size > 0 ? std::vector<uint8_t>((uint8_t*)data, (uint8_t*)data + size) : std::vector<uint8_t>();
    }
};

int DisplayedVoices(ValuesPlugin& p) { return std::stoi(p.display()); }

} // namespace

TEST(ShellHostValues, NanAndOutOfRangeHostValuesAreHeldToTheParameterOnEveryRoad)
{
    struct Case
    {
        float value;
        bool ignored; // the value held before stays
        float stored;
        int voices; // what the display reads afterwards
    };
    // From 0.5 (16.5 of 1..32 shows 16): NaN changes nothing, the rest is clamped.
    const Case cases[] = {
        {kNaN, true, 0.5f, 16},  {-1.0f, false, 0.0f, 1}, {2.0f, false, 1.0f, 32},
        {kInf, false, 1.0f, 32}, {-kInf, false, 0.0f, 1},
    };
    enum Road
    {
        Gui,
        OtherThreadWithDsp,
        OtherThreadWithoutDsp
    };
    for (Road road : {Gui, OtherThreadWithDsp, OtherThreadWithoutDsp})
        for (const Case& c : cases)
        {
            SCOPED_TRACE("road " + std::to_string(road) + ", value " + std::to_string(c.value));
            ValuesPlugin p(Project());
            ASSERT_FALSE(p.failed);
            if (road != OtherThreadWithoutDsp)
                p.dispatch(effMainsChanged, 0, 1);
            p.set(0.5f);
            p.settle();
            ASSERT_EQ(DisplayedVoices(p), 16);
            const float before = p.get();
            const float stored = c.ignored ? before : c.stored;
            if (road == Gui)
                p.set(c.value);
            else
                std::thread([&] { p.set(c.value); }).join();
            const float now = p.get();
            EXPECT_FALSE(std::isnan(now));
            EXPECT_FLOAT_EQ(now, stored);
            p.settle();
            EXPECT_EQ(DisplayedVoices(p), c.voices);
            EXPECT_FLOAT_EQ(p.get(), stored);

            // What the chunk carries a fresh instance takes, in range.
            const std::vector<uint8_t> bank = p.chunk();
            ASSERT_FALSE(bank.empty());
            ValuesPlugin fresh(Project(4));
            ASSERT_EQ(
                fresh.dispatch(effSetChunk, 0, (VstIntPtr)bank.size(), const_cast<uint8_t*>(bank.data())), 1);
            EXPECT_EQ(DisplayedVoices(fresh), c.voices);
            fresh.dispatch(effMainsChanged, 0, 1);
            EXPECT_EQ(fresh.vst->getApp().getAudioMaster()->getRoot()->polyphony, c.voices);
        }
}

TEST(ShellHostValues, AChunkCarryingValuesOutsideTheRangeStoresThemClamped)
{
    // The voice count, kept per program, is written as a distinctive int32
    // the test can find and replace with values the parameter cannot hold.
    ValuesPlugin writer(Project(23));
    ASSERT_FALSE(writer.failed);
    const std::vector<uint8_t> bank = writer.chunk();
    const uint8_t mark[4] = {23, 0, 0, 0};
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= bank.size(); ++i)
        if (std::memcmp(bank.data() + i, mark, 4) == 0)
            at.push_back(i);
    ASSERT_EQ(at.size(), 128u) << "once for each program of the bank";

    struct Case
    {
        int32_t stored;
        int voices;
    };
    for (const Case& c :
         {Case{1000, 32}, Case{-5, 1}, Case{0, 1}, Case{INT32_MAX, 32}, Case{INT32_MIN, 1}, Case{17, 17}})
    {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> tampered = bank;
        for (size_t k : at)
            std::memcpy(tampered.data() + k, &c.stored, 4);
        ValuesPlugin p(Project());
        ASSERT_EQ(p.dispatch(effSetChunk, 0, (VstIntPtr)tampered.size(), tampered.data()), 1);
        EXPECT_EQ(DisplayedVoices(p), c.voices);
        EXPECT_GE(p.get(), 0.0f);
        EXPECT_LE(p.get(), 1.0f);
        p.dispatch(effMainsChanged, 0, 1);
        EXPECT_EQ(p.vst->getApp().getAudioMaster()->getRoot()->polyphony, c.voices);
        // Its own chunk carries the clamped value on.
        const std::vector<uint8_t> again = p.chunk();
        ASSERT_EQ(again.size(), bank.size());
        for (size_t k : at)
        {
            int32_t carried = 0;
            std::memcpy(&carried, again.data() + k, 4);
            EXPECT_EQ(carried, c.voices) << "at " << k;
        }
    }
}
