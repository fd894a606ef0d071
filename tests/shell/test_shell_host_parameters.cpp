// Exported host parameters: their order, texts, the host's values on the GUI
// thread and through the ring from other threads, and automation reported
// back to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/timer/thread_timer.h"
#include "qx_vst/shell/host_parameters.h"
#include "shell/shell_rig.h"

using namespace qx;
using namespace qx::test;

namespace {

void Nothing(CodeGraph&, QxAudioMaster&, ug_container&) {}

// Stands in for the root patch manager: keeps what reaches the DSP side and
// passes normalised changes on to the effect, as the fan-out does.
struct ParameterHost : IPatchParameterHost
{
    QxVst* vst = nullptr;
    int sentToDsp = 0;
    int32_t getCurrentProgram() const override { return 0; }
    void FanOut(PatchParameter_base& p, int32_t field, int32_t, const void* data, int32_t size) override
    {
        if (vst && field == PF_NORMALIZED && size >= 4)
        {
            float v;
            std::memcpy(&v, data, 4);
            vst->AutomateParameter(p.hostAutomationIndex, v);
        }
    }
    bool SendToDsp(int32_t, int32_t, const void*, int32_t) override
    {
        ++sentToDsp;
        return true;
    }
};

struct Parameters
{
    ParameterHost host;
    std::vector<std::unique_ptr<PatchParameter_float>> owned;

    PatchParameter_float* add(const std::wstring& name, int32_t flags)
    {
        ParameterDescription d;
        d.flags = flags;
        d.name = name;
        d.defaultText = L"0";
        auto p = std::make_unique<PatchParameter_float>(nullptr, d);
        p->setHost(&host);
        p->setHandle(100 + (int32_t)owned.size());
        p->CreateStores(true);
        owned.push_back(std::move(p));
        return owned.back().get();
    }
    std::vector<PatchParameter_base*> list() const
    {
        std::vector<PatchParameter_base*> out;
        for (const auto& p : owned)
            out.push_back(p.get());
        return out;
    }
};

// A DSP twin that keeps the values the host's road gives it; `during` runs
// inside the apply, as another thread's write would land.
struct Twin : dsp_patch_parameter_float
{
    std::vector<float> values;
    std::function<void()> during;
    void setValueNormalised(float v) override
    {
        values.push_back(v);
        if (during)
        {
            auto f = std::move(during);
            during = nullptr;
            f();
        }
    }
};

constexpr int32_t kStored = ParameterDescription::kStored;
constexpr int32_t kPrivate = ParameterDescription::kPrivate;

std::string Text(Plugin& p, VstInt32 op, VstInt32 index)
{
    char buffer[48];
    std::memset(buffer, '#', sizeof buffer);
    p.dispatch(op, index, 0, buffer);
    EXPECT_EQ(buffer[40], '#') << "wrote past 32 bytes";
    return std::string(buffer);
}

// Runs `f` on a thread other than the GUI thread.
template <typename F> void OnOtherThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST(ShellHostParameters, OrderStoredFirstThenByNamePrivateLeftOut)
{
    Parameters ps;
    ps.add(L"Zeta", kStored);
    ps.add(L"Volatile", 0);
    ps.add(L"Alpha", kStored);
    ps.add(L"Hidden", kStored | kPrivate);
    ps.add(L"Alpha", kStored); // equal: keeps its arrival order
    ps.add(L"Attack", 0);
    Plugin p(Nothing);
    p.vst().ExportParameters(ps.list());
    ASSERT_EQ(p.effect->numParams, 5);
    const char* expected[] = {"Alpha", "Alpha", "Zeta", "Attack", "Volatile"};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(Text(p, effGetParamName, i), expected[i]) << i;
    EXPECT_EQ(p.vst().getHostParameter(0)->getParameter(), ps.owned[2].get());
    EXPECT_EQ(p.vst().getHostParameter(1)->getParameter(), ps.owned[4].get());
    EXPECT_EQ(ps.owned[2]->hostAutomationIndex, 0);
    EXPECT_EQ(ps.owned[3]->hostAutomationIndex, -1) << "the private one is not exported";
    EXPECT_EQ(p.dispatch(effCanBeAutomated, 4), 1);
}

TEST(ShellHostParameters, TextsAreCutAndIndicesOutsideTheListAnswerNothing)
{
    Parameters ps;
    ps.owned.reserve(2);
    ps.add(std::wstring(40, L'x'), kStored)->setValue(2.5f);
    Plugin p(Nothing);
    p.vst().ExportParameters(ps.list());
    EXPECT_EQ(Text(p, effGetParamName, 0), std::string(31, 'x'));
    EXPECT_EQ(Text(p, effGetParamLabel, 0), "");
    const std::wstring display = ps.owned[0]->getDisplayText();
    EXPECT_EQ(Text(p, effGetParamDisplay, 0), std::string(display.begin(), display.end()));
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.25f) << "the value at export";
    for (VstInt32 index : {-1, 1, 1000})
    {
        EXPECT_EQ(Text(p, effGetParamName, index), "");
        EXPECT_EQ(Text(p, effGetParamDisplay, index), "");
        EXPECT_EQ(p.effect->getParameter(p.effect, index), 0.0f);
        EXPECT_EQ(p.dispatch(effCanBeAutomated, index), 0);
        p.effect->setParameter(p.effect, index, 0.5f); // nothing to crash on
    }
}

TEST(ShellHostParameters, GuiThreadHostValueReachesTheParameterAndIsNotEchoed)
{
    Parameters ps;
    auto* gain = ps.add(L"Gain", kStored);
    Plugin p(Nothing);
    ps.host.vst = &p.vst();
    p.vst().ExportParameters(ps.list());

    p.effect->setParameter(p.effect, 0, 0.5f);
    EXPECT_FLOAT_EQ(gain->getNormalized(-1, 0), 0.5f);
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.5f);
    EXPECT_TRUE(p.host.automated.empty()) << "the host's own change is not echoed";
    const int sent = ps.host.sentToDsp;
    p.effect->setParameter(p.effect, 0, 0.5f);
    EXPECT_EQ(ps.host.sentToDsp, sent) << "the value the host set last does nothing";

    // A panel change is reported once.
    gain->setNormalized(0.75f);
    gain->setNormalized(0.75f);
    EXPECT_EQ(p.host.automated, (std::vector<FakeHost::Automation>{{0, 0.75f}}));
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.75f);

    // Values from the DSP twin are not reported.
    gain->suppressHostReport = 1;
    gain->setNormalized(0.1f);
    EXPECT_EQ(p.host.automated.size(), 1u);
}

TEST(ShellHostParameters, OtherThreadValuesGoThroughTheRingAndTheLatestIsApplied)
{
    Parameters ps;
    auto* gain = ps.add(L"Gain", kStored);
    Twin twin;
    Plugin p(NoteSynth);
    p.vst().ExportParameters(ps.list());
    p.resume();
    QxAudioMaster* master = p.app().getAudioMaster();
    ASSERT_NE(master, nullptr);
    master->RegisterHandle(&twin, gain->getHandle());

    struct Counting : HostParameterRecord
    {
        int applied = 0;
        void ApplyOnDsp(IQxAudioMaster*) override { ++applied; }
    };
    OnOtherThread([&] {
        p.effect->setParameter(p.effect, 0, 0.3f);
        p.effect->setParameter(p.effect, 0, 0.6f);
    });
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.6f);
    // Only one push: a marker pushed after it is the ring's second entry.
    Counting marker;
    ASSERT_TRUE(master->PushHostParameter(&marker));
    Buffers out(2, 64);
    p.replacing(out, 64);
    EXPECT_EQ(marker.applied, 1);
    EXPECT_EQ(twin.values, (std::vector<float>{0.6f})) << "the latest value, once";
    EXPECT_FLOAT_EQ(gain->getNormalized(-1, 0), 0.0f) << "the GUI side hears it from the DSP";

    // Applied: the next value from another thread is queued again.
    OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.9f); });
    p.replacing(out, 64);
    EXPECT_EQ(twin.values, (std::vector<float>{0.6f, 0.9f}));
}

// A write landing while the audio thread applies a queued value is applied
// too, not lost behind a queued flag that is cleared afterwards.
TEST(ShellHostParameters, AWriteDuringTheApplyIsNotLost)
{
    Parameters ps;
    auto* gain = ps.add(L"Gain", kStored);
    Twin twin;
    Plugin p(NoteSynth);
    p.vst().ExportParameters(ps.list());
    p.resume();
    QxAudioMaster* master = p.app().getAudioMaster();
    master->RegisterHandle(&twin, gain->getHandle());
    twin.during = [&] { OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.4f); }); };
    OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.2f); });
    Buffers out(2, 64);
    p.replacing(out, 64);
    p.replacing(out, 64);
    ASSERT_FALSE(twin.values.empty());
    EXPECT_FLOAT_EQ(twin.values.back(), 0.4f);
    EXPECT_FLOAT_EQ(twin.values.front(), 0.2f);
}

// Without a DSP, a host value from another thread is kept and reaches the
// parameter at the next GUI tick, so the DSP built later has it.
TEST(ShellHostParameters, AValueFromAnotherThreadWithoutDspIsKept)
{
    Parameters ps;
    auto* gain = ps.add(L"Gain", kStored);
    Plugin p(NoteSynth);
    ps.host.vst = &p.vst();
    p.vst().ExportParameters(ps.list());
    OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.4f); });
    EXPECT_FLOAT_EQ(p.effect->getParameter(p.effect, 0), 0.4f);
    p.app().OnTimer();
    EXPECT_FLOAT_EQ(gain->getNormalized(-1, 0), 0.4f);
    EXPECT_TRUE(p.host.automated.empty()) << "the host's value is not echoed";
}

// The master goes with a record still in its ring: the record is not left
// marked as queued (later values would never be pushed), and its value is
// kept for the GUI thread.
TEST(ShellHostParameters, QueuedFlagsAreResetWhenTheMasterGoes)
{
    Parameters ps;
    auto* gain = ps.add(L"Gain", kStored);
    Plugin p(NoteSynth);
    p.vst().ExportParameters(ps.list());
    p.resume();
    OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.3f); });
    p.setRate(48000.0f);
    p.suspend();
    p.resume(); // rebuilds: the old master and its ring are gone
    p.app().OnTimer();
    EXPECT_FLOAT_EQ(gain->getNormalized(-1, 0), 0.3f);

    QxAudioMaster* master = p.app().getAudioMaster();
    ASSERT_NE(master, nullptr);
    OnOtherThread([&] { p.effect->setParameter(p.effect, 0, 0.8f); });
    struct Counting : HostParameterRecord
    {
        int applied = 0;
        void ApplyOnDsp(IQxAudioMaster*) override { ++applied; }
    } marker;
    master->PushHostParameter(&marker);
    Buffers out(2, 64);
    p.replacing(out, 64);
    EXPECT_EQ(marker.applied, 1);
    EXPECT_TRUE(p.vst().getHostParameter(0)->queueFromHost(0.1f, *master)) << "the new ring takes the record";
    p.replacing(out, 64);
}

// --- programs ---

namespace {
void SynthWithPatches(CodeGraph& g, QxAudioMaster&, ug_container& root)
{
    root.setPatchManager(new DspPatchManager(&root));
    g.noteSynth();
}
} // namespace

TEST(ShellHostPrograms, OutOfRangeOrCurrentProgramIsIgnored)
{
    Plugin p(Nothing);
    p.vst().setNumPrograms(4);
    for (VstIntPtr n : {-1, 4, 0})
    {
        p.dispatch(effSetProgram, 0, n);
        EXPECT_EQ(p.dispatch(effGetProgram), 0) << n;
    }
    p.dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(p.dispatch(effGetProgram), 3);
}

TEST(ShellHostPrograms, OtherThreadProgramSwitchesTheDspAtTheNextBlock)
{
    Plugin p(SynthWithPatches);
    p.vst().setNumPrograms(16);
    // Before the first resume: only the reported program changes.
    OnOtherThread([&] { p.dispatch(effSetProgram, 0, 2); });
    EXPECT_EQ(p.dispatch(effGetProgram), 2);

    p.resume();
    IDspPatchManager* manager = p.graph->root->getPatchManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getCurrentProgram(), 0);
    OnOtherThread([&] {
        p.dispatch(effSetProgram, 0, 5);
        p.dispatch(effSetProgram, 0, 7);
    });
    EXPECT_EQ(p.dispatch(effGetProgram), 7);
    EXPECT_EQ(manager->getCurrentProgram(), 0) << "not before the block";
    Buffers out(2, 64);
    p.replacing(out, 64);
    EXPECT_EQ(manager->getCurrentProgram(), 7);

    // Still queued when the master goes: the next DSP's ring takes it again.
    OnOtherThread([&] { p.dispatch(effSetProgram, 0, 9); });
    p.setRate(48000.0f);
    p.suspend();
    p.resume();
    manager = p.graph->root->getPatchManager();
    OnOtherThread([&] { p.dispatch(effSetProgram, 0, 11); });
    p.replacing(out, 64);
    EXPECT_EQ(manager->getCurrentProgram(), 11);
}
