// Effects carrying a project: the header's settings reach the host, version
// limits are kept, and the project's graph plays notes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/message_box/message_service.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

struct ProjectPlugin
{
    FakeHost host;
    QxVst* vst = nullptr;
    AEffect* effect = nullptr;
    bool failed = false;

    explicit ProjectPlugin(const std::vector<uint8_t>& project,
                           const std::string& libraryPath = "/opt/plugins/demo_synth.so")
    {
        vst = new QxVst(&FakeHost::callback, project, failed, libraryPath);
        if (failed)
        {
            delete vst;
            vst = nullptr;
            return;
        }
        effect = vst->getAeffect();
        dispatch(effOpen);
    }
    ~ProjectPlugin()
    {
        if (effect)
            dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    void resume() { dispatch(effMainsChanged, 0, 1); }
    void events(HostEvents& e) { dispatch(effProcessEvents, 0, 0, e.get()); }
    void replacing(Buffers& out, int32_t frames)
    {
        effect->processReplacing(effect, nullptr, out.get(), frames);
    }
};

float Rms(const std::vector<float>& v)
{
    double s = 0;
    for (float x : v)
        s += (double)x * x;
    return v.empty() ? 0.0f : (float)std::sqrt(s / (double)v.size());
}

std::vector<uint8_t> Demo(ProjectFileHeader header = {}, bool stereo = true)
{
    ProjectBuilder synth = DemoSynth(false, 0, stereo);
    synth.modules[0].name = L"Demo Synth";
    return WriteProjectFile(header, synth);
}

} // namespace

TEST(ShellProject, TheDemoProjectPlaysANote)
{
    ProjectPlugin p(Demo());
    ASSERT_FALSE(p.failed);
    p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    p.dispatch(effSetBlockSize, 0, 512);
    p.resume();
    Buffers out(2, 512);
    p.replacing(out, 512);
    EXPECT_LT(Rms(out.channels[0]), 1e-6f);
    HostEvents e;
    e.note(0, 0x90, 69, 100);
    p.events(e);
    float level = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        p.replacing(out, 512);
        level = std::max(level, Rms(out.channels[0]));
    }
    EXPECT_GT(level, 0.05f);
    EXPECT_GT(Rms(out.channels[1]), 0.05f);
}
