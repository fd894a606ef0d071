// The patch-memory mappers of older-interface plugs against a real patch
// manager and GUI patch automator: enum plugs keep 16 bits both ways, the
// float range follows in both directions, a change from the module's side
// reaches the parameter once and does not come back, and a disconnected
// pin 0 takes the mapper away.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/parameters/patchmem_mappers.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/description/interface_object.h"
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

namespace {

// A module description of either interface with GUI pins: "Level" (float,
// patch memory, parameter 0), "Data" (blob, patch memory, parameter 1) and
// "Plain" (float, no patch memory).
struct GuiPinModule : Module_Info
{
    int32_t sdkVersion;
    explicit GuiPinModule(int32_t version) : Module_Info(L"QX Test Patch Pins"), sdkVersion(version)
    {
        const uint32_t gui = IO_UI_COMMUNICATION | IO_SDK2_GUI_PIN;
        add(0, L"Level", DT_FLOAT, gui | IO_PATCH_STORE, 0);
        add(1, L"Data", DT_BLOB, gui | IO_PATCH_STORE, 1);
        add(2, L"Plain", DT_FLOAT, gui, -1);
    }
    int32_t getSdkVersion() const override { return sdkVersion; }
    void add(int32_t id, const wchar_t* name, int32_t datatype, uint32_t flags, int32_t parameterId)
    {
        auto* pin = new InterfaceObject(nullptr, name, DR_OUT, datatype, L"0.5", nullptr, flags);
        pin->assignPinId(id);
        if (parameterId >= 0)
        {
            pin->setParameterId(parameterId);
            AddParameterFromPin(*pin);
        }
        AddGuiPin(pin);
    }
};

// The root container with one such module, activated as a project is.
struct PinRig
{
    Doc doc;
    GuiPinModule description;
    std::unique_ptr<CContainer> root = std::make_unique<CContainer>();
    CUG* module = nullptr;
    CPatchManager* pm = nullptr;
    explicit PinRig(int32_t version) : description(version)
    {
        module = new CUG(&description);
        root->setDocument(&doc);
        root->AddChild(module);
        for (CDocOb* o : {(CDocOb*)root.get(), (CDocOb*)module})
            doc.getRegistry().RegisterNew(o);
        root->Activate(false);
        module->Activate(false); // as a module placed in a project is
        pm = root->getOwnPatchManager();
    }
    CPlug4* plug(const std::wstring& name)
    {
        for (CPlug4* p : module->getPlugs())
            if (p->getName() == name)
                return p;
        return nullptr;
    }
    float value(const std::wstring& name)
    {
        auto* v = static_cast<variable_base<float, MetaData_ranged<float>>*>(plug(name)->getVariable());
        return v ? v->getValue() : -1.0f;
    }
};

} // namespace

TEST(PatchMemMappers, ThePatchManagerMapsTheParameterPlugsOfOlderInterfaceModulesOnly)
{
    struct Case
    {
        int32_t sdkVersion;
        bool mapped;
    };
    for (const Case c : {Case{1, true}, Case{0, false}})
    {
        SCOPED_TRACE(c.sdkVersion);
        PinRig r(c.sdkVersion);
        PatchParameter_base* level = r.pm->getParameter(r.module, 0);
        ASSERT_NE(level, nullptr);
        ASSERT_NE(r.plug(L"Level"), nullptr);
        ASSERT_NE(r.plug(L"Level")->getVariable(), nullptr);
        // A second activation makes no second mapper (one write, one "ppc").
        r.plug(L"Level")->Activate(false);
        SetField<float>(level, PF_VALUE, 0.75f);
        EXPECT_FLOAT_EQ(r.value(L"Level"), c.mapped ? 0.75f : 0.5f);
        // The module's own write reaches the parameter once.
        const int ppc = r.doc.ppc;
        static_cast<variable_base<float, MetaData_ranged<float>>*>(r.plug(L"Level")->getVariable())
            ->setValue(0.25f, nullptr);
        EXPECT_FLOAT_EQ(Field<float>(level, PF_VALUE), c.mapped ? 0.25f : 0.75f);
        EXPECT_EQ(r.doc.ppc, ppc + (c.mapped ? 1 : 0));
        // A program change gives the program's own value back to the plug.
        r.pm->SetProgram(3);
        EXPECT_FLOAT_EQ(r.value(L"Level"), c.mapped ? 0.5f : 0.25f);
        r.pm->SetProgram(0);
        EXPECT_FLOAT_EQ(r.value(L"Level"), 0.25f);
        // The blob has its parameter but no value object, and nothing maps it.
        EXPECT_NE(r.pm->getParameter(r.module, 1), nullptr);
        EXPECT_EQ(r.plug(L"Data")->getVariable(), nullptr);
        // A plug without a parameter follows nothing.
        EXPECT_FLOAT_EQ(r.value(L"Plain"), 0.5f);
        // The module goes before the patch manager: its mappers are left
        // with nothing, and a later program change reaches nothing.
        r.module->Delete();
        r.module = nullptr;
        r.pm->SetProgram(3);
    }
}
