// "QX Patch Automator"'s GUI object, made by its registration, its
// host-bound pins linked through a GuiPatchAutomator to the parameters a
// real patch manager keeps: program stepping, names, channel, commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "qx_vst/controls/gui_modules/patch_selector.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {

struct Doc : CQuillexDocBase
{
    int copyAsked = 0;
    std::vector<std::wstring> browsed; // extension of each file dialog
    bool AskProgramCopyRange(int32_t&, int32_t&) override
    {
        ++copyAsked;
        return false;
    }
    bool BrowseForFile(bool, const std::wstring& extension, std::wstring&) override
    {
        browsed.push_back(extension);
        return false;
    }
};

struct Plugin : IPatchManagerPlugin
{
    int32_t programs = 128;
    std::vector<int32_t> current;
    int32_t getProgramCount() const override { return programs; }
    void setCurrentProgram(int32_t program) override { current.push_back(program); }
    void UpdateDisplay() override {}
    void AutomateParameter(int32_t, float) override {}
};

// A value a panel control wired to an output pin holds.
template <typename T> struct Shown : control_std<T, MetaData_none>
{
    explicit Shown(GuiPinOut<T>& out) { this->AttachTo(&out); }
};

class PatchSelector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.setDocument(&doc);
        root.setName(L"Synth");
        doc.getRegistry().RegisterNew(&root);
        root.Activate(false);
        pm = root.getOwnPatchManager();
        ASSERT_NE(pm, nullptr);
        pm->setPlugin(&plugin);
    }
    void TearDown() override
    {
        automator.reset();
        delete selector;
    }

    // Made and bound as the panel build binds the module's host-control pins.
    CPatchSelDecorator* make(int32_t programCount = 0)
    {
        if (programCount)
            selector = new CPatchSelDecorator(programCount);
        else
        {
            Module_Info* info = ModuleRegistry::instance().getModuleInfo(L"QX Patch Automator");
            EXPECT_NE(info, nullptr);
            selector = dynamic_cast<CPatchSelDecorator*>(info ? info->CreateGuiObject() : nullptr);
        }
        EXPECT_NE(selector, nullptr);
        automator = std::make_unique<GuiPatchAutomator>(pm);
        struct Binding
        {
            int pin;
            int32_t type, field;
        };
        for (const Binding b :
             {Binding{0, HC_PROGRAM, PF_VALUE}, Binding{1, HC_PROGRAM_NAME, PF_VALUE},
              Binding{6, HC_PROGRAM_NAMES_LIST, PF_VALUE}, Binding{10, HC_MIDI_CHANNEL_IN, PF_VALUE},
              Binding{13, HC_PATCH_COMMANDS, PF_ENUM_LIST}, Binding{14, HC_PATCH_COMMANDS, PF_VALUE}})
        {
            PatchParameter_base* p = pm->getHostControlParameter(b.type, true, &root);
            EXPECT_NE(p, nullptr) << b.type;
            if (p)
                automator->ConnectPin(p->getHandle(), b.field, selector->findPin(b.pin), false);
        }
        return selector;
    }
    // A button's output that "I" or "D" is wired to.
    static void wire(GuiPinIn<bool>& in, GuiPinOut<bool>& button) { in.AttachTo(&button); }
    static void press(GuiPinOut<bool>& button)
    {
        button.setValue(true, nullptr);
        button.setValue(false, nullptr);
    }

    Doc doc;
    CContainer root;
    Plugin plugin;
    CPatchManager* pm = nullptr;
    std::unique_ptr<GuiPatchAutomator> automator;
    CPatchSelDecorator* selector = nullptr;
};

TEST_F(PatchSelector, TheRegistryMakesAnInvisibleHubOfSixteenPins)
{
    CPatchSelDecorator* s = make();
    EXPECT_EQ(s->getProgramCount(), 128);
    EXPECT_EQ(s->getPinCount(), 16);
    EXPECT_EQ(s->findPin(16), nullptr);
    EXPECT_EQ(s->getFlags() & (VF_OWNED | VF_FILL), VF_OWNED | VF_FILL);
    pm->SetProgram(9);
    for (Size max : {Size{1000, 1000}, Size{0, 0}})
        EXPECT_EQ(s->getPreferredSize(max.cx, max.cy), (Size{0, 0}));
    EXPECT_EQ(s->getStoredSize(), (Size{0, 0}));
    EXPECT_EQ(s->getChannelListOut().getValue(), CPatchSelDecorator::kChannelItems);
}

TEST_F(PatchSelector, InputsFollowTheHostAndOutputsCarryEditsBack)
{
    CPatchSelDecorator* s = make();
    Shown<int32_t> program(s->getProgramOut());
    Shown<std::wstring> name(s->getProgramNameOut());
    Shown<std::wstring> names(s->getNamesListOut());
    Shown<int32_t> channel(s->getChannelOut());
    Shown<std::wstring> commands(s->getCommandListOut());

    pm->setProgramName(L"Bass", 2);
    pm->SetProgram(2);
    EXPECT_EQ(program.getValue(), 2);
    EXPECT_EQ(name.getValue(), L"Bass");
    EXPECT_EQ(plugin.current.back(), 2);

    // A list control choosing a program through the output switches the host.
    program.setValue(7);
    EXPECT_EQ(pm->getCurrentProgram(), 7);
    EXPECT_EQ(s->getProgramIn().getValue(), 7);
    // One the host does not offer is refused, and every pin shows the one kept.
    plugin.programs = 16;
    program.setValue(20);
    EXPECT_EQ(pm->getCurrentProgram(), 7);
    EXPECT_EQ(s->getProgramIn().getValue(), 7);
    EXPECT_EQ(s->getProgramOut().getValue(), 7);
    EXPECT_EQ(program.getValue(), 7);
    plugin.programs = 128;
    // Renaming through the output renames the current program, cleaned.
    name.setValue(L"Lead=1,x");
    EXPECT_EQ(pm->getProgramName(7), L"Lead1x");
    // Channel both ways.
    channel.setValue(5);
    EXPECT_EQ(pm->getMidiChannel(), 5);

    // The list texts reach their outputs when the bound parameter notifies.
    pm->getHostControlParameter(HC_PROGRAM_NAMES_LIST, false, &root)->NotifyValueChanged(PF_VALUE, 0);
    EXPECT_NE(names.getValue().find(L"8:Lead1x,"), std::wstring::npos) << names.getValue();
    EXPECT_EQ(s->getCommandIn().getValue(), 0);
}

TEST_F(PatchSelector, IAndDStepTheProgramOnReleaseWithinBounds)
{
    struct Case
    {
        const char* what;
        int32_t programCount, hostPrograms, start;
        bool up, release;
        int32_t expected;
    };
    const Case cases[] = {
        {"I at 5", 128, 128, 5, true, true, 6},
        {"I at 127", 128, 128, 127, true, true, 127},
        {"I pressed, not released", 128, 128, 5, true, false, 5},
        {"D at 1", 128, 128, 1, false, true, 0},
        {"D at 0", 128, 128, 0, false, true, 0},
        {"D pressed, not released", 128, 128, 3, false, false, 3},
        // The object's own count bounds "I", not the host's.
        {"I at the object's last", 4, 128, 3, true, true, 3},
        // A program the host does not offer is refused by the patch manager.
        {"I beyond the host's programs", 128, 16, 15, true, true, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        plugin.programs = c.hostPrograms;
        pm->SetProgram(c.start);
        make(c.programCount == 128 ? 0 : c.programCount);
        GuiPinOut<bool> button;
        wire(c.up ? selector->getIncrement() : selector->getDecrement(), button);
        button.setValue(true, nullptr);
        if (c.release)
            button.setValue(false, nullptr);
        EXPECT_EQ(pm->getCurrentProgram(), c.expected);
        // A refused number does not stay on the pins: they show the program kept.
        EXPECT_EQ(selector->getProgramIn().getValue(), c.expected);
        EXPECT_EQ(selector->getProgramOut().getValue(), c.expected);
        TearDown();
        selector = nullptr;
        plugin.programs = 128;
    }
}

TEST_F(PatchSelector, RepeatedReleasesStepOnePerRelease)
{
    CPatchSelDecorator* s = make();
    GuiPinOut<bool> up, down;
    wire(s->getIncrement(), up);
    wire(s->getDecrement(), down);
    pm->SetProgram(10);
    for (int i = 0; i < 3; ++i)
        press(up);
    EXPECT_EQ(pm->getCurrentProgram(), 13);
    press(down);
    EXPECT_EQ(pm->getCurrentProgram(), 12);
    // A held "I" does not step when "D" is pressed and released meanwhile.
    up.setValue(true, nullptr);
    press(down);
    EXPECT_EQ(pm->getCurrentProgram(), 11);
    up.setValue(false, nullptr);
    EXPECT_EQ(pm->getCurrentProgram(), 12);
    EXPECT_EQ(plugin.current.back(), 12);
}

TEST_F(PatchSelector, CopyButtonOpensPatchCopyOnItsFallingEdgeOnly)
{
    CPatchSelDecorator* s = make();
    s->getCopyButton().setValue(true, nullptr);
    EXPECT_EQ(doc.copyAsked, 0);
    s->getCopyButton().setValue(false, nullptr);
    EXPECT_EQ(doc.copyAsked, 1);
    s->getCopyButton().setValue(false, nullptr); // no change, no dialog
    EXPECT_EQ(doc.copyAsked, 1);
    EXPECT_EQ(s->getCommandIn().getValue(), 0);
    EXPECT_TRUE(doc.browsed.empty());
}

TEST_F(PatchSelector, TheFileDropdownRunsEachCommandOnceAndIdles)
{
    struct Case
    {
        int32_t choice;
        std::vector<std::wstring> browsed;
        int copies;
    };
    const Case cases[] = {
        {3, {L"fxp"}, 0}, {2, {L"fxp"}, 0}, {5, {L"fxb"}, 0}, {4, {L"fxb"}, 0},
        {1, {}, 1},       {0, {}, 0},       {9, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.choice);
        doc.browsed.clear();
        doc.copyAsked = 0;
        CPatchSelDecorator* s = make();
        // A drop-down list's choice written into the output.
        Shown<int32_t> list(s->getFileDropdown());
        list.setValue(c.choice);
        EXPECT_EQ(doc.browsed, c.browsed);
        EXPECT_EQ(doc.copyAsked, c.copies);
        EXPECT_EQ(s->getCommandIn().getValue(), 0);
        TearDown();
        selector = nullptr;
    }
}

} // namespace
} // namespace qx

namespace qx {
namespace {

// The panel build's road: a "QX Patch Automator" module in the container,
// its GUI object bound by the module's AttachGuiPins with nothing made
// beforehand; a button's "Mouse Down" output linked to "I".
TEST_F(PatchSelector, ThePanelBuildBindsTheHostPinsOfAFreshProject)
{
    Module_Info* info = ModuleRegistry::instance().getModuleInfo(L"QX Patch Automator");
    ASSERT_NE(info, nullptr);
    auto* module = new CUG(info);
    root.AddChild(module);
    doc.getRegistry().RegisterNew(module);
    selector = dynamic_cast<CPatchSelDecorator*>(info->CreateGuiObject());
    ASSERT_NE(selector, nullptr);
    automator = std::make_unique<GuiPatchAutomator>(pm);
    GuiPinMap pins;
    module->AttachGuiPins(automator.get(), selector, pins);

    pm->setProgramName(L"Pad", 4);
    pm->SetProgram(4);
    EXPECT_EQ(selector->getProgramOut().getValue(), 4);
    EXPECT_EQ(selector->getProgramNameOut().getValue(), L"Pad");
    EXPECT_EQ(selector->getCommandListIn().getValue(),
              L"Copy Patch=1,Load Inst,Save Inst,Load Bank,Save Bank");

    GuiPinOut<bool> mouseDown;
    selector->getIncrement().AttachTo(&mouseDown);
    mouseDown.setValueFromOwner(true); // as the image control reports its button
    mouseDown.setValueFromOwner(false);
    EXPECT_EQ(pm->getCurrentProgram(), 5);
    EXPECT_EQ(plugin.current.back(), 5);

    Shown<int32_t> list(selector->getFileDropdown());
    list.setValue(3);
    EXPECT_EQ(doc.browsed, (std::vector<std::wstring>{L"fxp"}));
    delete selector;
    selector = nullptr;
    automator.reset();
}

} // namespace
} // namespace qx
