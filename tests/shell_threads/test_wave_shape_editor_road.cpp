// The wave-shape editors in a written project loaded by the plug-in: a drag
// on the point editor and a new formula reach the shapers' DSP twins through
// the "shape" plug's patch parameter and the plug-in's own queue, and the
// host hears each shaper follow its new curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <functional>
#include <thread>
#include <vector>

#include "qx_vst/controls/editors/wave_shape_editors.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"
#include "shell/shell_rig.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

std::vector<uint8_t> ShaperProject()
{
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{DR_IN, DT_ENUM, L"-1"}, {DR_IN, DT_MIDI, L""}});
    const int osc = p.add(L"Oscillator", OscillatorPins());
    const std::vector<BuilderPin> pins = {
        {DR_IN, DT_FSAMPLE, L"0"}, {DR_OUT, DT_FSAMPLE, L""}, {DR_IN, DT_BOOL, L"0"}, {DR_OUT, DT_TEXT, L""}};
    const int a = p.add(L"WaveShaper", pins, 0, "Ctl_WaveShape");
    const int b = p.add(L"WaveShaper2", pins, 0, "Ctl_WaveShape2");
    p.wire(osc, 3, a, ug_wave_shaper::PN_SIGNAL_IN);
    p.wire(osc, 3, b, ug_wave_shaper::PN_SIGNAL_IN);
    // Host outputs: the point shaper, the formula shaper, their input.
    p.connect(p.plug(a, ug_wave_shaper::PN_SIGNAL_OUT), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    p.connect(p.plug(b, ug_wave_shaper::PN_SIGNAL_OUT), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    p.connect(p.plug(osc, 3), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    // Each record ends with its panel rectangle.
    for (int m : {a, b})
        p.modules[(size_t)m].tail = [](ProjectWriter& w) {
            for (int32_t v : {0, 0, 100, 100})
                w.archive() << v;
        };
    ProjectFileHeader header;
    return WriteProjectFile(header, p);
}

template <typename T> T* FindFace(QxVst& vst)
{
    if (CContainer* root = vst.getApp().getDocument()->findRootContainer())
        for (CDocOb* c : root->getChildren())
            if (auto* t = dynamic_cast<T*>(c))
                return t;
    return nullptr;
}

// Curves in volts, as heard (1.0 = 10 V); the table holds its ends beyond +-5 V.
using Curve = std::function<double(double)>;
double Heard(const Curve& curve, float input)
{
    return curve(std::clamp((double)input * 10.0, -5.0, 5.0)) / 10.0;
}

// The largest distance of an output from its curve over the input heard.
double Distance(const std::vector<float>& out, const std::vector<float>& in, const Curve& curve)
{
    double d = 0.0;
    for (size_t k = 0; k < out.size(); ++k)
        d = std::max(d, std::fabs((double)out[k] - Heard(curve, in[k])));
    return d;
}

} // namespace

TEST(WaveShapeEditorRoad, EditsReachTheShapersThroughTheirParameter)
{
    FakeHost host;
    bool failed = false;
    auto* vst = new QxVst(&FakeHost::callback, ShaperProject(), failed, "/opt/plugins/shapers.so");
    ASSERT_FALSE(failed);
    AEffect* effect = vst->getAeffect();
    auto dispatch = [&](VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                        float opt = 0.0f) { return effect->dispatcher(effect, op, index, value, ptr, opt); };
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, 64);
    dispatch(effMainsChanged, 0, 1);
    enum
    {
        POINTS,
        FORMULA,
        INPUT,
        OUTPUTS
    };
    Buffers out(OUTPUTS, 64);
    std::vector<std::vector<float>> heard(OUTPUTS);
    auto play = [&](int n) {
        for (auto& h : heard)
            h.clear();
        for (int i = 0; i < n; ++i)
        {
            effect->processReplacing(effect, nullptr, out.get(), 64);
            for (int c = 0; c < OUTPUTS; ++c)
                heard[(size_t)c].insert(heard[(size_t)c].end(), out.channels[(size_t)c].begin(),
                                        out.channels[(size_t)c].end());
        }
    };
    play(4);

    // Exact types: the formula editor derives from the point editor.
    Ctl_WaveShape* points = nullptr;
    if (CContainer* root = vst->getApp().getDocument()->findRootContainer())
        for (CDocOb* c : root->getChildren())
            if (auto* t = dynamic_cast<Ctl_WaveShape*>(c); t && !dynamic_cast<Ctl_WaveShape2*>(c))
                points = t;
    auto* formula = FindFace<Ctl_WaveShape2>(*vst);
    ASSERT_NE(points, nullptr);
    ASSERT_NE(formula, nullptr);
    auto* shaper = dynamic_cast<ug_wave_shaper*>(points->getDspObject());
    auto* shaper2 = dynamic_cast<ug_wave_shaper*>(formula->getDspObject());
    ASSERT_NE(shaper, nullptr);
    ASSERT_NE(shaper2, nullptr);
    EXPECT_EQ(points->getShapeText(), ug_wave_shaper::kDefaultShape);
    EXPECT_EQ(shaper->shape, ug_wave_shaper::kDefaultShape);
    // The stored curves as heard: the points' straight line, the formula's 5 sin(x / pi).
    const Curve straight = [](double x) { return x; };
    const Curve sine = [](double x) { return 5.0 * std::sin(x / std::numbers::pi); };
    play(16);
    ASSERT_GT(*std::max_element(heard[INPUT].begin(), heard[INPUT].end()), 0.2f) << "no input";
    EXPECT_LT(Distance(heard[POINTS], heard[INPUT], straight), 2e-3);
    EXPECT_LT(Distance(heard[FORMULA], heard[INPUT], sine), 2e-3);

    // Point 5 (0 V) dragged up by 20 pixels of a 100-pixel face: 1 V.
    ASSERT_TRUE(points->PressAt(100, 100, 50, 50));
    points->DragTo(100, 100, 50, 30);
    points->OnLButtonUp(nullptr, 0, 50, 30);
    const std::wstring edited = points->getShapeText();
    EXPECT_NE(edited.find(L"(0.0,1.0)"), std::wstring::npos);
    formula->setShapeText(L"x * 0.5");
    // The editor's messages leave on the GUI timer's tick, which the host's
    // idle calls drive in real time; the bound only stops a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((shaper->shape != edited || shaper2->shape != L"x * 0.5") &&
           std::chrono::steady_clock::now() < until)
    {
        dispatch(effEditIdle);
        play(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(shaper->shape, edited);
    EXPECT_EQ(shaper2->shape, L"x * 0.5");
    // What the host hears follows: the point shaper lifts 0 V to 1 V between
    // -1 V and 1 V and is straight elsewhere; the formula halves its input.
    const Curve lifted = [](double x) { return x + std::max(0.0, 1.0 - std::fabs(x)); };
    const Curve half = [](double x) { return 0.5 * x; };
    play(16);
    EXPECT_LT(Distance(heard[POINTS], heard[INPUT], lifted), 2e-3);
    EXPECT_LT(Distance(heard[FORMULA], heard[INPUT], half), 2e-3);
    EXPECT_GT(Distance(heard[POINTS], heard[INPUT], straight), 0.05) << "the drag is heard";
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}
