// "Voltage To List", "VoltsToFloat", "VoltsToFloat2", "Volt Meter" and
// "Freq Analyser" generated from one written project and run through the
// host's buffers, values on the roads a user's patch takes: the list comes
// from the oscillator's "Waveform" input the list output is wired to; the
// converters' floats drive "FloatToVolts" into the host outputs; the meter's
// "patchValue" reaches its GUI-side parameter as "ppc"; the analyser's
// "srte" and "refr" cross the DSP-to-GUI queue under its handle.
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
#include "qx_vst/modules/control/ug_freq_anal.h"
#include "qx_vst/modules/control/ug_voltage_to_enum.h"
#include "qx_vst/registry/module_info.h"
#include "support/activate_root.h"
#include "support/parameter_queues.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM,
                  FLOAT = DT_FLOAT;
constexpr int32_t kBlock = 64;

// The parameter queues, with each message the GUI side reads counted.
struct Queues : ParameterQueues
{
    std::vector<std::pair<int32_t, int32_t>> seen; // (handle, id)
    int32_t lastRate = 0;
    Queues() { seen.reserve(1 << 16); }
    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) override
    {
        seen.push_back({handle, id});
        if (id == FourCC("srte"))
        {
            payload >> lastRate;
            return true;
        }
        return ParameterQueues::OnQueMessage(handle, id, payload);
    }
    int count(int32_t handle, const char (&id)[5]) const
    {
        return (int)std::count(seen.begin(), seen.end(), std::pair<int32_t, int32_t>{handle, FourCC(id)});
    }
};

using Doc = QueuedDoc;
using Shell = QueuedShell;

enum Output
{
    OSC,
    DC_VOLTS,
    PEAK_DB,
    OUTPUTS
};

// Host input 0 feeds every module. "Voltage To List" -> the oscillator's
// waveform -> output 0; "VoltsToFloat" (Volts DC (Fast)) -> "FloatToVolts"
// -> output 1; "VoltsToFloat2" (dB Peak) -> "FloatToVolts" -> output 2.
ProjectBuilder Project()
{
    ProjectBuilder p;
    const int in = p.boundary(0, IN, AUDIO).second;
    const int list = p.add(L"Voltage To List", {{IN, AUDIO, L"0"}, {OUT, ENUM, L"0"}});
    p.modules[(size_t)list].name = L"List";
    const int osc = p.add(L"Oscillator", OscillatorPins(L"0"));
    const int meter = p.add(L"Volt Meter", {{IN, AUDIO, L"0"},
                                            {IN, ENUM, L"0"},
                                            {IN, ENUM, L"5"},
                                            {IN, MIDI, L"0"},
                                            {OUT, MIDI, L""},
                                            {OUT, FLOAT, L"0"},
                                            {OUT, FLOAT, L""}});
    p.modules[(size_t)meter].name = L"Meter";
    const int dc =
        p.add(L"VoltsToFloat", {{IN, AUDIO, L""}, {IN, ENUM, L"4"}, {IN, ENUM, L"40"}, {OUT, FLOAT, L""}});
    const int peak =
        p.add(L"VoltsToFloat2", {{IN, AUDIO, L""}, {IN, ENUM, L"2"}, {IN, ENUM, L"40"}, {OUT, FLOAT, L""}});
    const std::vector<BuilderPin> toVolts = {{IN, ENUM, L"0"}, {IN, FLOAT, L"0"}, {OUT, AUDIO, L""}};
    const int dcVolts = p.add(L"FloatToVolts", toVolts);
    const int peakVolts = p.add(L"FloatToVolts", toVolts);
    const int analyser = p.add(L"Freq Analyser", {{IN, AUDIO, L"0"}, {IN, ENUM, L"1"}});
    p.modules[(size_t)analyser].name = L"Analyser";
    for (int m : {list, meter, dc, peak, analyser})
        p.connect(in, p.plug(m, 0));
    p.wire(list, 1, osc, 2);
    p.wire(dc, 3, dcVolts, 1);
    p.wire(peak, 3, peakVolts, 1);
    p.connect(p.plug(osc, 3), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(dcVolts, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(peakVolts, 2), p.boundary(0, OUT, AUDIO).second);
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
        master = std::make_unique<QxAudioMaster>(48000.0f, &shell);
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
    std::vector<std::vector<float>> run(int n, float input)
    {
        std::vector<std::vector<float>> o(OUTPUTS, std::vector<float>((size_t)n, 0.0f));
        std::vector<float> i((size_t)kBlock, input);
        for (int done = 0; done < n; done += kBlock)
        {
            const int m = std::min(kBlock, n - done);
            float* ins[1] = {i.data()};
            float* outs[OUTPUTS] = {o[OSC].data() + done, o[DC_VOLTS].data() + done, o[PEAK_DB].data() + done};
            in->setHostBuffers(ins, 1);
            out->setHostBuffers(outs, OUTPUTS);
            master->Run(m);
            queues.dspToGui.ProcessMessages(queues);
        }
        return o;
    }
};

double LargestStep(const std::vector<float>& y)
{
    double peak = 0.0, step = 0.0;
    for (float v : y)
        peak = std::max(peak, (double)std::fabs(v));
    for (size_t k = 1; k < y.size(); ++k)
        step = std::max(step, (double)std::fabs(y[k] - y[k - 1]));
    return peak > 0 ? step / peak : 0.0;
}

} // namespace

TEST(ConvertersAnalyserProject, GeneratedFromTheWrittenProjectTheirValuesReachTheirRoads)
{
    Rig r;
    auto* meter = dynamic_cast<PatchParameter_float*>(r.parameter(L"Meter"));
    ASSERT_NE(meter, nullptr);
    r.generate();
    auto* list = dynamic_cast<ug_voltage_to_enum*>(r.find(L"List")->getDspObject());
    auto* analyser = dynamic_cast<ug_freq_anal*>(r.find(L"Analyser")->getDspObject());
    ASSERT_TRUE(list && analyser);
    // The list of the input "List Out" is wired to: the oscillator's seven waveforms.
    EXPECT_EQ(list->entryCount(), 7);

    // 0 V: the sine; the converters read 0 V and silence.
    auto o = r.run(48000, 0.0f);
    EXPECT_EQ(list->currentValue(), 0);
    EXPECT_LT(LargestStep(o[OSC]), 0.1);
    EXPECT_NEAR(o[DC_VOLTS].back(), 0.0f, 1e-6f);
    EXPECT_NEAR(o[PEAK_DB].back(), -16.0f, 1e-4f) << "-160 dB as a tenth";
    EXPECT_NEAR(meter->getValue(), 0.0f, 1e-6f);
    // "srte" once with the rate and a "refr" per frame, under the analyser's handle.
    EXPECT_EQ(r.queues.count(analyser->handle, "srte"), 1);
    EXPECT_EQ(r.queues.lastRate, 48000);
    EXPECT_GT(r.queues.count(analyser->handle, "refr"), 30);
    EXPECT_EQ(r.queues.count(analyser->handle, "refr"), (int)analyser->curves()->frames());

    // 2.5 V leaves the sine's window (up to 1.9 V) and picks the ramp:
    // floor(6 x 0.25 + 0.5) = 2.
    r.run(4096, 0.25f);
    o = r.run(48000 * 2, 0.25f);
    EXPECT_EQ(list->currentValue(), 2);
    EXPECT_GT(LargestStep(o[OSC]), 0.3);
    EXPECT_NEAR(o[DC_VOLTS].back(), 0.25f, 1e-5f);
    EXPECT_NEAR(o[PEAK_DB].back(), 0.1f * 20.0f * std::log10(0.25f), 1e-4f);
    // The meter's DC reading x 10 on its GUI-side parameter: 2.5 V.
    EXPECT_NEAR(meter->getValue(), 2.5f, 1e-3f);
    // The analyser's DC bin of a constant: 256 x 0.25.
    EXPECT_NEAR(analyser->magnitudes()[0], 64.0f, 1e-3f);
}
