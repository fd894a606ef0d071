// The panel an effect's editor builds from its written project: two modules
// of a test type whose face carries a GUI pin bound to the module's patch
// parameter. Through the effect's entry: the pin shows the parameter, follows
// host automation and values from the DSP side, and its own change reaches
// the parameter and the host; the panel painted off-screen (frames, titles,
// faces on the project's skin: a tiled background, titles in its font) matches its reference, and an X11 window reads back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "shell/shell_rig.h"
#include "support/image_compare.h"
#include "support/png_encode.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
// Xlib's macros last: they clash with names of the engine.
#include "editor/editor_rig.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kWidth = 400, kHeight = 160;

// A panel type of the test: one parameter input and a title switch.
const InternalPin kKnobPins[] = {
    {L"Value", DR_IN, DT_FLOAT, L"0", L"", IO_UI_COMMUNICATION | IO_PATCH_STORE, L""},
    {L"Show Title On Panel", DR_IN, DT_BOOL, L"1", L"", IO_UI_COMMUNICATION, L""},
};
const ModuleDescription kKnob{
    "QX Test Knob", -1, 0, nullptr, nullptr, MI_DISPLAY_ON_PANEL | MI_DISPLAY_ON_STRUCTURE, kKnobPins, 2};
const bool knobRegistered = ModuleRegistry::instance().RegisterStaticModule(&kKnob);

class KnobFace;
std::vector<KnobFace*> knobFaces;

// Shows its pin 0 as a bar of 0..10.
class KnobFace : public CPaintObject, public HasGuiPins
{
public:
    explicit KnobFace(CDocOb* doc) : CPaintObject(doc) { knobFaces.push_back(this); }
    ~KnobFace() override { knobFaces.erase(std::find(knobFaces.begin(), knobFaces.end(), this)); }
    Size getPreferredSize(int32_t, int32_t) override
    {
        storedSize_ = {100, 30};
        return storedSize_;
    }
    void OnGuiPinValueChanged(int, int) override
    {
        ++changes;
        Invalidate();
    }
    float value()
    {
        auto* pin = dynamic_cast<GuiPinIn<float>*>(findPin(0));
        return pin ? pin->getValue() : -1.0f;
    }
    void setValue(float v) { findPin(0)->setValueRaw(&v, 4, 0); }
    void paint(platform::DeviceContext& dc) override
    {
        const Rect r = getClientRect();
        dc.fillRect(r, platform::Rgb(90, 90, 110));
        const int32_t w = (int32_t)(r.width() * std::clamp(value(), 0.0f, 10.0f) / 10.0f);
        dc.fillRect({r.left, r.top, r.left + w, r.bottom}, platform::Rgb(40, 160, 60));
        dc.frameRect(r, platform::Rgb(230, 230, 230));
    }
    int changes = 0;
};

// The document side: placed by its handle, its face built into its frame.
class CTestKnob : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CTestKnob(); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    DocRect getRect(int32_t kind) const override
    {
        if (kind != kViewPanel)
            return CUG::getRect(kind);
        const int32_t left = 40 + 180 * (getHandle() % 2);
        return {left, 50, left + 100, 80};
    }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override
    {
        auto* face = new KnobFace(this);
        target->AddOwnedChild(face);
        qx::AttachGuiPins(*this, target, face, pins);
    }
};
const ArchiveClass CTestKnob::kArchiveClass("CTestKnob", 1, &CTestKnob::CreateObject);

std::vector<uint8_t> KnobsProject()
{
    ProjectBuilder p;
    const int a = p.add(L"QX Test Knob", {{DR_IN, DT_FLOAT, L"0"}, {DR_IN, DT_BOOL, L"1"}}, 0, "CTestKnob");
    const int b = p.add(L"QX Test Knob", {{DR_IN, DT_FLOAT, L"0"}, {DR_IN, DT_BOOL, L"1"}}, 0, "CTestKnob");
    p.modules[(size_t)a].name = L"Cutoff";
    p.modules[(size_t)b].name = L"Drive";
    p.bindParameter(a, 0, L"Cutoff", 3.0f, 0.0f, 10.0f);
    p.bindParameter(b, 0, L"Drive", 7.5f, 0.0f, 10.0f);
    // Each module's own parameter 0, as its type describes it.
    p.parameters[1].parameterId = 0;
    p.plugs[(size_t)p.plug(b, 0)].pin.parameterId = 0;
    ProjectFileHeader header;
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    // The project's own skin: a 16 x 16 tile and the titles' category.
    SkinImageRecord background;
    background.name = L"background";
    std::vector<uint32_t> tile;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            tile.push_back(0xFF000000u | ((x + y) % 16 < 8 ? 0x203040u : 0x304860u));
    background.png = EncodeArgbPng(16, 16, tile);
    background.frameWidth = 16;
    background.frameHeight = 16;
    background.mouseResponse = 0; // the background's "tiled"
    SkinRecord skin{L"default", {background}, {}};
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord title;
        title.category = L"control_label";
        title.face = L"Arial";
        title.size = 12;
        title.textColour = 0x00E0E0E0;
        w.fontCategories({title});
    };
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

class ByteInput : public my_input_stream
{
public:
    explicit ByteInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, int size) override
    {
        const size_t n = std::min<size_t>((size_t)size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        std::memset((uint8_t*)data + n, 0, (size_t)size - n);
        pos_ += n;
    }
    bool canRead(int64_t n) override { return n >= 0 && (uint64_t)n <= bytes_.size() - pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

PatchParameter_base* ParameterOf(KnobFace* face)
{
    auto* module = dynamic_cast<CUG*>(face->getDocObject());
    CPatchManager* pm = module ? module->getPatchManager() : nullptr;
    return pm ? pm->getParameter(module, 0) : nullptr;
}

} // namespace

TEST(PanelBuildEditor, APinBoundToAPatchParameterFollowsTheHostTheDspAndItsOwnChanges)
{
    ASSERT_TRUE(knobRegistered);
    ProjectPlugin plugin(KnobsProject());
    ASSERT_FALSE(plugin.failed);
    std::string error;
    ASSERT_TRUE(OpenPanelOffscreen(plugin.effect, error)) << error;
    ASSERT_EQ(knobFaces.size(), 2u);
    KnobFace* cutoff = knobFaces[0];
    KnobFace* drive = knobFaces[1];
    if (ParameterOf(cutoff) && ParameterOf(cutoff)->getName() != L"Cutoff")
        std::swap(cutoff, drive);
    PatchParameter_base* p = ParameterOf(cutoff);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->getName(), L"Cutoff");
    EXPECT_FLOAT_EQ(cutoff->value(), 3.0f); // shown at once
    EXPECT_FLOAT_EQ(drive->value(), 7.5f);

    // Host automation of the parameter's exported index.
    int32_t index = -1;
    for (int32_t i = 0; i < plugin.effect->numParams; ++i)
        if (std::fabs(plugin.effect->getParameter(plugin.effect, i) - 0.3f) < 1e-6f)
            index = i;
    ASSERT_GE(index, 0);
    plugin.effect->setParameter(plugin.effect, index, 0.25f);
    EXPECT_FLOAT_EQ(cutoff->value(), 2.5f);
    EXPECT_FLOAT_EQ(drive->value(), 7.5f);

    // A value coming back from the DSP twin (as the queue hands it over).
    std::vector<uint8_t> ppc{0};
    const int32_t voice = 0, program = p->getCurrentProgram(), end = -1;
    const float v = 6.0f;
    for (const void* x : {(const void*)&voice, (const void*)&program, (const void*)&v, (const void*)&end})
        ppc.insert(ppc.end(), (const uint8_t*)x, (const uint8_t*)x + 4);
    ByteInput in(ppc);
    p->OnGuiMessage(FourCC("ppc"), in);
    EXPECT_FLOAT_EQ(cutoff->value(), 6.0f);

    // The face's own change reaches the parameter and the host.
    cutoff->setValue(8.0f);
    ASSERT_TRUE(dynamic_cast<PatchParameter_float*>(p));
    EXPECT_FLOAT_EQ(dynamic_cast<PatchParameter_float*>(p)->getValue(), 8.0f);
    EXPECT_NEAR(plugin.effect->getParameter(plugin.effect, index), 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(cutoff->value(), 8.0f);

    plugin.dispatch(effEditClose);
    EXPECT_TRUE(knobFaces.empty());
    // A new panel shows the value the parameter kept.
    ASSERT_TRUE(OpenPanelOffscreen(plugin.effect, error)) << error;
    ASSERT_EQ(knobFaces.size(), 2u);
    EXPECT_TRUE(
        std::any_of(knobFaces.begin(), knobFaces.end(), [](KnobFace* f) { return f->value() == 8.0f; }));
    plugin.dispatch(effEditClose);
}

TEST(PanelBuildEditor, TheTwoModulePanelMatchesItsReferenceOffscreenAndInAWindow)
{
    TestDisplay x;
    if (!x.display)
        GTEST_SKIP() << "no Xvfb display from the fixture";
    ProjectPlugin plugin(KnobsProject());
    ASSERT_FALSE(plugin.failed);
    PanelImage offscreen;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(plugin.effect, offscreen, error)) << error;
    ASSERT_EQ(offscreen.width, kWidth);
    ASSERT_EQ(offscreen.height, kHeight);
    // Titles in the skin font: a few levels on a few pixels.
    EXPECT_TRUE(MatchesReference("panel_build", SurfaceOf(offscreen.pixels, kWidth, kHeight),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/panel_build.png",
                                 ImageTolerance{8, 0.002, 255}));
    // The faces' integer fills sit inside the frames at the stored rects.
    const auto at = [&](int32_t px, int32_t py) { return offscreen.pixels[(size_t)(py * kWidth + px)]; };
    EXPECT_EQ(at(60, 75), platform::Rgb(40, 160, 60));

    X11EditorWindow host;
    ASSERT_TRUE(host.open(plugin.effect, XvfbDisplay(), error)) << error;
    PanelImage window;
    ASSERT_TRUE(IdleUntil(plugin.effect, [&] {
        host.idle();
        return host.capture(window) && window.pixels.size() == offscreen.pixels.size() &&
               window.pixels == offscreen.pixels;
    })) << "the window never read back the off-screen render";
    host.close();
}
