// The wave-shape editors in a written project loaded by the plug-in: a drag
// on the point editor and a new formula reach the shapers' DSP twins through
// the "shape" plug's patch parameter and the plug-in's own queue.
#include <gtest/gtest.h>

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
    const std::vector<BuilderPin> pins = {{DR_IN, DT_FSAMPLE, L"0"}, {DR_OUT, DT_FSAMPLE, L""},
                                          {DR_IN, DT_BOOL, L"0"}, {DR_OUT, DT_TEXT, L""}};
    const int a = p.add(L"WaveShaper", pins, 0, "Ctl_WaveShape");
    const int b = p.add(L"WaveShaper2", pins, 0, "Ctl_WaveShape2");
    p.wire(osc, 3, a, ug_wave_shaper::PN_SIGNAL_IN);
    p.wire(osc, 3, b, ug_wave_shaper::PN_SIGNAL_IN);
    p.connect(p.plug(a, ug_wave_shaper::PN_SIGNAL_OUT), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    p.connect(p.plug(b, ug_wave_shaper::PN_SIGNAL_OUT), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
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

} // namespace

TEST(WaveShapeEditorRoad, EditsReachTheShapersThroughTheirParameter)
{
    FakeHost host;
    bool failed = false;
    auto* vst = new QxVst(&FakeHost::callback, ShaperProject(), failed, "/opt/plugins/shapers.so");
    ASSERT_FALSE(failed);
    AEffect* effect = vst->getAeffect();
    auto dispatch = [&](VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    { return effect->dispatcher(effect, op, index, value, ptr, opt); };
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, 64);
    dispatch(effMainsChanged, 0, 1);
    Buffers out(2, 64);
    auto play = [&](int n)
    {
        for (int i = 0; i < n; ++i)
            effect->processReplacing(effect, nullptr, out.get(), 64);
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

    // Point 5 (0 V) dragged up by 20 pixels of a 100-pixel face: 1 V.
    ASSERT_TRUE(points->PressAt(100, 100, 50, 50));
    points->DragTo(100, 100, 50, 30);
    points->OnLButtonUp(nullptr, 0, 50, 30);
    const std::wstring edited = points->getShapeText();
    EXPECT_NE(edited.find(L"(0.0,1.0)"), std::wstring::npos);
    formula->setShapeText(L"x * 0.5");
    dispatch(effEditIdle);
    play(4);
    EXPECT_EQ(shaper->shape, edited);
    EXPECT_EQ(shaper2->shape, L"x * 0.5");
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}
