// The patch-memory mappers of older-interface plugs against a real patch
// manager and GUI patch automator: enum plugs keep 16 bits both ways, the
// float range follows in both directions, a change from the module's side
// reaches the parameter once and does not come back, and a disconnected
// pin 0 takes the mapper away.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qx_vst/document/container.h"
#include "qx_vst/document/cug.h"
#include "qx_vst/document/document_base.h"
#include "qx_vst/document/gui_patch_automator.h"
#include "qx_vst/document/patch_manager.h"
#include "qx_vst/document/patch_parameter.h"
#include "qx_vst/document/patchmem_mappers.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/registry/module_info.h"

using namespace qx;

namespace {

struct Doc : CQuillexDocBase
{
    int ppc = 0;
    bool SendToDsp(int32_t, int32_t id, const void*, int32_t) override
    {
        ppc += id == FourCC("ppc");
        return true;
    }
};

struct Rig
{
    Doc doc;
    CContainer root;
    CUG* module = new CUG();
    CPatchManager* pm = nullptr;
    Rig()
    {
        root.setDocument(&doc);
        root.AddChild(module);
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)module})
            doc.getRegistry().RegisterNew(o);
        root.Activate(false);
        pm = root.getOwnPatchManager();
    }
    PatchParameter_base* parameter(int32_t id, int32_t datatype)
    {
        ModuleParameterInfo i;
        i.id = id;
        i.datatype = datatype;
        i.flags = ModuleParameterInfo::kPersistant;
        i.name = L"P" + std::to_wstring(id);
        return pm->CreateParameter(module, i);
    }
};

template <typename T> T Field(PatchParameter_base* p, int32_t field)
{
    std::vector<uint8_t> bytes;
    p->getValueRaw(field, 0, -1, bytes);
    T v{};
    std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return v;
}
template <typename T> void SetField(PatchParameter_base* p, int32_t field, T v)
{
    p->setValueRaw(field, &v, (int32_t)sizeof(T), 0, -1);
}

// Counts the changes the plug's variable tells it.
template <typename T, typename Meta> struct Listener : control_std<T, Meta>
{
    int heard = 0;
    void OnValueChanged() override { ++heard; }
};

} // namespace

TEST(PatchMemMappers, OnePerSupportedDatatype)
{
    for (int32_t datatype : {0, 1, 4, 6, 8})
    {
        std::unique_ptr<patchmem_mapper_base> m(CreatePatchMemMapper(datatype));
        ASSERT_TRUE(m) << datatype;
        EXPECT_NE(m->findPin(0), nullptr);
        EXPECT_NE(m->findPin(1), nullptr);
        EXPECT_EQ(m->findPin(2) != nullptr, datatype == 6);
    }
    for (int32_t datatype : {2, 3, 5, 7, 9})
        EXPECT_EQ(CreatePatchMemMapper(datatype), nullptr) << datatype;
}

TEST(PatchMemMappers, EnumPlugsKeepSixteenBitsAndNothingEchoes)
{
    Rig r;
    PatchParameter_base* p = r.parameter(1, 0);
    ASSERT_NE(p, nullptr);
    variable<short, MetaData_enum> plug; // the plug's own variable
    plug.getMetaData().setText(L"a,b,c");
    Listener<short, MetaData_enum> listener;
    listener.AttachTo(&plug);
    control_std<short, MetaData_enum> moduleGui; // the module's GUI object
    moduleGui.AttachTo(&plug);
    auto automator = std::make_unique<GuiPatchAutomator>(r.pm);
    auto* m = static_cast<patchmem_mapper_enum*>(CreatePatchMemMapper(0));
    m->Bind(&plug, *automator, p->getHandle(), PF_VALUE);
    // The list reached the parameter through pin 1 (field 7 is bound).
    plug.RefreshControls();
    EXPECT_EQ(m->pin1().getValue(), L"a,b,c");

    // The parameter's 65537 stores 1; the plug's -1 reaches the parameter as -1.
    listener.heard = 0;
    SetField<int32_t>(p, PF_VALUE, 65537);
    EXPECT_EQ(plug.getValue(), 1);
    EXPECT_EQ(listener.heard, 1);
    const int ppcBefore = r.doc.ppc;
    listener.heard = 0;
    moduleGui.setValue(-1);
    EXPECT_EQ(Field<int32_t>(p, PF_VALUE), -1);
    EXPECT_EQ(m->pin0().getValue(), -1);
    EXPECT_EQ(r.doc.ppc, ppcBefore + 1); // once to the DSP twin
    EXPECT_EQ(listener.heard, 1);        // and not back into the plug
    EXPECT_EQ(plug.getValue(), -1);

    // The automator going disconnects pin 0: the mapper goes and leaves the plug.
    const size_t attached = plug.getControls().size();
    automator.reset();
    EXPECT_EQ(plug.getControls().size(), attached - 1);
    moduleGui.setValue(2);
    EXPECT_EQ(Field<int32_t>(p, PF_VALUE), -1);
}

TEST(PatchMemMappers, FloatRangeFollowsBothWays)
{
    Rig r;
    PatchParameter_base* p = r.parameter(2, 6);
    ASSERT_NE(p, nullptr);
    variable<float, MetaData_ranged<float>> plug;
    GuiPatchAutomator automator(r.pm);
    auto* m = static_cast<control_mapper_sdk2_patchmem_float*>(CreatePatchMemMapper(6));
    m->Bind(&plug, automator, p->getHandle(), PF_VALUE);

    // The parameter's maximum moves the plug's.
    SetField<float>(p, PF_RANGE_MAXIMUM, 20.0f);
    EXPECT_FLOAT_EQ(plug.getMetaData().getMaximum(), 20.0f);
    SetField<float>(p, PF_RANGE_MINIMUM, -4.0f);
    EXPECT_FLOAT_EQ(plug.getMetaData().getMinimum(), -4.0f);
    EXPECT_FLOAT_EQ(plug.getMetaData().getMaximum(), 20.0f);
    // The module's range moves fields 5 and 6.
    plug.getMetaData().minimum = 1.0f;
    plug.getMetaData().maximum = 3.0f;
    plug.RefreshControls();
    EXPECT_FLOAT_EQ(Field<float>(p, PF_RANGE_MINIMUM), 1.0f);
    EXPECT_FLOAT_EQ(Field<float>(p, PF_RANGE_MAXIMUM), 3.0f);
    // Values both ways.
    SetField<float>(p, PF_VALUE, 2.5f);
    EXPECT_FLOAT_EQ(plug.getValue(), 2.5f);
    plug.setValue(1.5f, nullptr);
    EXPECT_FLOAT_EQ(Field<float>(p, PF_VALUE), 1.5f);
}

TEST(PatchMemMappers, TextAndBoolPlugs)
{
    Rig r;
    PatchParameter_base* t = r.parameter(3, 1);
    PatchParameter_base* b = r.parameter(4, 4);
    ASSERT_TRUE(t && b);
    variable<std::wstring, MetaData_filename> file;
    file.getMetaData().setExtension(L"wav");
    variable<bool, MetaData_none> flag;
    GuiPatchAutomator automator(r.pm);
    auto* mt = static_cast<patchmem_mapper_text*>(CreatePatchMemMapper(1));
    auto* mb = static_cast<patchmem_mapper_bool*>(CreatePatchMemMapper(4));
    mt->Bind(&file, automator, t->getHandle(), PF_VALUE);
    mb->Bind(&flag, automator, b->getHandle(), PF_VALUE);
    file.RefreshControls();
    EXPECT_EQ(mt->pin1().getValue(), L"wav");
    file.setValue(L"loop.wav", nullptr);
    std::vector<uint8_t> bytes;
    t->getValueRaw(PF_VALUE, 0, -1, bytes);
    EXPECT_EQ(bytes.size(), 16u); // "loop.wav" in UTF-16
    flag.setValue(true, nullptr);
    EXPECT_TRUE(Field<bool>(b, PF_VALUE));
    SetField<bool>(b, PF_VALUE, false);
    EXPECT_FALSE(flag.getValue());
}
