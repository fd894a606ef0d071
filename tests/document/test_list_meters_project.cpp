// "List Entry", "FloatToVolts", "LED Indicator" and "Peak Meter" generated
// from one written project, their parameters made as activation makes them,
// and run through the host's buffers. Values travel the real roads: the
// list's GUI-side parameter -> GUI-to-DSP queue -> DSP twin -> setter ->
// "patchValue" -> "Choice" -> an oscillator's waveform; the LED's and the
// meter's "patchValue" -> watcher -> DSP twin -> "ppc" -> GUI-side parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "qx_vst/registry/module_info.h"
#include "support/activate_root.h"
#include "support/parameter_queues.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM,
                  FLOAT = DT_FLOAT, BOOL = DT_BOOL, TEXT = DT_TEXT;
constexpr int32_t kBlock = 64;

using Queues = ParameterQueues;
using Doc = QueuedDoc;
using Shell = QueuedShell;

enum Output
{
    OSC,
    VOLTS,
    OUTPUTS
};

// Host input 0 -> "LED Indicator" and "Peak Meter" (linear); "List Entry"
// "Choice" -> the oscillator's waveform; "FloatToVolts" with 5 V written on
// "Float In".
ProjectBuilder Project()
{
    ProjectBuilder p;
    const int list = p.add(L"List Entry", ListEntryPins());
    p.modules[(size_t)list].name = L"List";
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const int volts = p.add(L"FloatToVolts", {{IN, ENUM, L"2"}, {IN, FLOAT, L"5"}, {OUT, AUDIO, L""}});
    const std::vector<BuilderPin> shown = {{OUT, FLOAT, L"0"}, {OUT, FLOAT, L""}, {IN, BOOL, L"1"}};
    std::vector<BuilderPin> ledPins = {
        {IN, AUDIO, L"0"}, {IN, AUDIO, L"3.333"}, {IN, ENUM, L"0"}, {IN, MIDI, L"0"}, {OUT, MIDI, L""}};
    std::vector<BuilderPin> meterPins = {
        {IN, AUDIO, L"0"}, {IN, ENUM, L"1"}, {IN, MIDI, L"0"}, {OUT, MIDI, L""}, {IN, BOOL, L"0"}};
    ledPins.insert(ledPins.end(), shown.begin(), shown.end());
    meterPins.insert(meterPins.end(), shown.begin(), shown.end());
    const int led = p.add(L"LED Indicator", ledPins);
    p.modules[(size_t)led].name = L"Led";
    const int meter = p.add(L"Peak Meter", meterPins);
    p.modules[(size_t)meter].name = L"Meter";
    const int in = p.boundary(0, IN, AUDIO).second;
    p.connect(in, p.plug(led, 0));
    p.connect(in, p.plug(meter, 0));
    p.wire(list, 6, osc, 2);
    p.connect(p.plug(osc, 3), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(volts, 2), p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Rig
{
    Queues queues;
    Doc doc;
    Shell shell;
    LoadedDocumentObjects objects;
    CContainer* root = nullptr;
    CPatchManager* pm = nullptr;
    std::unique_ptr<QxAudioMaster> master;
    ug_vst_out* out = nullptr;
    ug_vst_in* in = nullptr;

    Rig()
    {
        ProjectBuilder p = Project();
        objects = LoadRoot(p.bytes(), kVersion);
        root = objects.root();
        ActivateLoadedRoot(*root, doc);
        pm = root->getOwnPatchManager();
        doc.queues = &queues;
        queues.pm = pm;
        shell.queues = &queues;
        master = std::make_unique<QxAudioMaster>(44100.0f, &shell);
        master->ChooseBlockSize(kBlock);
        shell.master = master.get();
    }
    ~Rig()
    {
        if (root)
            root->clearDspObject();
    }
    CUG* find(const std::wstring& name) const
    {
        for (CDocOb* child : root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(child); m && m->getName() == name)
                return m;
        return nullptr;
    }
    // The module's parameter 0, made as activation would.
    PatchParameter_base* parameter(const std::wstring& module)
    {
        CUG* m = find(module);
        if (!m || !pm || !m->getDescription()->getParameter(0))
            return nullptr;
        return pm->CreateParameter(m, *m->getDescription()->getParameter(0));
    }
    void generate()
    {
        ASSERT_NE(GenerateDspGraph(*root, *master), nullptr);
        master->Start();
        master->setRunning(true);
        in = shell.in;
        out = shell.out;
        ASSERT_TRUE(out && in);
        doc.dspRunning = true;
    }
    // n samples of a constant host input, block by block, the queues
    // serviced between blocks as the GUI timer does.
    std::vector<std::vector<float>> run(int n, float input)
    {
        std::vector<std::vector<float>> o(OUTPUTS, std::vector<float>((size_t)n, 0.0f));
        std::vector<float> i((size_t)kBlock, input);
        for (int done = 0; done < n; done += kBlock)
        {
            const int m = std::min(kBlock, n - done);
            float* ins[1] = {i.data()};
            float* outs[OUTPUTS] = {o[OSC].data() + done, o[VOLTS].data() + done};
            in->setHostBuffers(ins, 1);
            out->setHostBuffers(outs, OUTPUTS);
            master->Run(m);
            queues.dspToGui.ProcessMessages(queues);
        }
        return o;
    }
};

float Shown(PatchParameter_base* p)
{
    auto* f = dynamic_cast<PatchParameter_float*>(p);
    return f ? f->getValue() : NAN;
}

// The largest step between neighbouring samples, relative to the peak.
double LargestStep(const std::vector<float>& y)
{
    double peak = 0.0, step = 0.0;
    for (float v : y)
        peak = std::max(peak, (double)std::fabs(v));
    // A 440 Hz sine moves at most 2 pi 440 / 44100 of its peak per sample; a
    // band-limited saw falls by most of its range within a few samples.
    for (size_t k = 1; k < y.size(); ++k)
        step = std::max(step, (double)std::fabs(y[k] - y[k - 1]));
    return peak > 0 ? step / peak : 0.0;
}

} // namespace

TEST(ListMetersProject, GeneratedFromTheWrittenProjectTheirValuesTravelBothWays)
{
    Rig r;
    PatchParameter_base* led = r.parameter(L"Led");
    PatchParameter_base* meter = r.parameter(L"Meter");
    auto* list = dynamic_cast<PatchParameter_enum*>(r.parameter(L"List"));
    ASSERT_TRUE(led && meter && list);
    r.generate();
    for (const wchar_t* name : {L"List", L"Led", L"Meter"})
        ASSERT_NE(r.find(name)->getDspObject(), nullptr) << name;

    // FloatToVolts from its record: the written 5 V at once.
    auto o = r.run(4096, 0.0f);
    EXPECT_FLOAT_EQ(o[VOLTS][0], 0.5f);
    EXPECT_FLOAT_EQ(o[VOLTS].back(), 0.5f);
    // Dark, and the meter at 0 for silence (linear).
    EXPECT_FLOAT_EQ(Shown(led), 0.0f);
    EXPECT_FLOAT_EQ(Shown(meter), 0.0f);
    EXPECT_LT(LargestStep(o[OSC]), 0.1);

    // 3.4 V lights the LED; the meter shows twice the peak.
    r.run(2 * 7350, 0.34f);
    EXPECT_FLOAT_EQ(Shown(led), 1000.0f);
    EXPECT_NEAR(Shown(meter), 6.8f, 1e-4f);

    // The list's choice, set on the GUI side, switches the oscillator to the saw.
    list->setValue(1);
    r.run(4096, 0.34f);
    o = r.run(4096, 0.34f);
    EXPECT_GT(LargestStep(o[OSC]), 0.3);
}
