/*
 * Checks the built-in module catalogue by looking ids up in the process-wide registry and
 * comparing the descriptions found with literal expected values. Some tests read names, flags,
 * pins and document factories off a description; others ask it for a DSP object and check the
 * result, along with any message captured on the way. Nothing here registers into the shared
 * registry: the one test that needs an extra module builds a registry of its own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/parameters/persistance_registry.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {

// Gives null for an id that is not catalogued, which the Inverter check below relies on. The
// registry keeps the description, so callers do not delete it.
Module_Info* find(const wchar_t* id) { return ModuleRegistry::instance().getModuleInfo(id); }

TEST(Catalogue, HoldsEveryBuiltInId)
{
    // An exact total, so registering or dropping a built-in module means changing this number as
    // well.
    EXPECT_EQ(ModuleRegistry::instance().size(), 126u); // the 125 catalogued ids and "QX Voice Mute"
    for (const wchar_t* id : {L"Voice Combiner", L"Wave Recorder", L"Line", L"Container", L"Text To Float",
                              L"FloatToVolts", L"VoltsToFloat", L"QX Patch Automator", L"TextEntry3",
                              L"QX Que Monitor", L"QX Structure Group", L"Switch (1->Many)", L"1 KHz Tone"})
        EXPECT_NE(find(id), nullptr) << std::string(id, id + wcslen(id));
    EXPECT_EQ(find(L"Inverter"), nullptr);
}

TEST(Catalogue, NamesCategoriesAndFlags)
{
    struct Case
    {
        const wchar_t* id;
        int32_t nameId, categoryId;
        uint32_t flags;
        const wchar_t *name, *category;
    };
    // Empty texts are expected values too: the ADSR row wants name id 402 together with an empty
    // name. Flags are compared whole, so an extra bit fails a row just as a missing one does.
    const Case cases[] = {
        {L"Oscillator", 32819, 32820, 0x1100, L"Oscillator", L"Waveform"},
        {L"Phase Dist Osc", 32822, 32820, 0x1100, L"Phase Dist Osc", L"Waveform"},
        {L"ADSR", 402, 144, 0x1100, L"", L""},
        {L"VST Input", 494, 32829, 0x1008, L"VST Input", L""},
        {L"VST Output", 495, 32829, 0x1008, L"VST Output", L""},
        {L"IO Mod", 404, 0, 0x1106, L"", L""},
        {L"Soundfont Player", 486, 144, 0x11E0, L"", L""},
        {L"Drum Trigger", 414, 32829, 0x1160, L"", L""},
        {L"VST Plugin", 440, 32829, 0x1188, L"", L""},
        {L"VoiceMonitor", 0, 32829, 0x1008, L"", L""},
        {L"Button", 0, 32829, 0x1108, L"", L""},
        {L"NOR Gate", 357, 325, 0x1100, L"", L""},
        {L"Level Adj", 411, 303, 0x1100, L"", L""},
        {L"Ring Modulator", 461, 317, 0x1100, L"", L""},
        {L"Container", 403, 0, 0x183, L"Container", L""},
        {L"QX Patch Automator", 415, 292, 0x21C0, L"Patch Automator", L""},
        {L"Increment", 32837, 32829, 0x100, L"", L""},
        {L"ListEntry3", 0, 0, 0x180, L"List Entry3", L"Sub-Controls"},
        {L"QX FileDialog", 0, 0, 0x2180, L"File Dialog", L"Sub-Controls"},
        {L"QX Structure Group", 0, 0, 0x2100, L"Structure Group", L"Controls"},
    };
    for (const Case& c : cases)
    {
        // Each wide character is narrowed to one char for the trace, which keeps these ids
        // readable because they are plain ASCII.
        SCOPED_TRACE(std::string(c.id, c.id + wcslen(c.id)));
        Module_Info* mi = find(c.id);
        // Fatal because the lines below dereference the pointer; it ends the whole test, so the
        // rows after a missing id are not checked.
        ASSERT_NE(mi, nullptr);
        EXPECT_EQ(mi->getNameId(), c.nameId);
        EXPECT_EQ(mi->getCategoryId(), c.categoryId);
        EXPECT_EQ(mi->getFlags(), c.flags);
        EXPECT_EQ(mi->getName(), c.name);
        EXPECT_EQ(mi->getCategory(), c.category);
        EXPECT_TRUE(mi->isRegistered());
    }
    // The patch automator's category id has no string; its text is kept.
    EXPECT_EQ(find(L"QX Patch Automator")->getCategoryText(), L"MIDI");
}

// Both modules carry DSP pins and GUI pins on a single description, so each half has to survive
// the registration of the other.
TEST(Catalogue, MergedDescriptions)
{
    Module_Info* c = find(L"Container");
    // Pin counts are asserted before pins are indexed, so a short list stops the test before a pin
    // beyond its end is used.
    ASSERT_EQ(c->getDspPinCount(), 4);
    EXPECT_EQ(c->getDspPin(0)->nameRef(), L"Spare");
    EXPECT_EQ(c->getDspPin(1)->metaDataRef(), L"range 1,128");
    ASSERT_EQ(c->getGuiPinCount(), 4);
    EXPECT_EQ(c->getGuiPin(0)->flags(), 0x8041400u);
    EXPECT_EQ(c->getGuiPin(0)->direction(), DR_OUT);
    // its own document factory survives the GUI registration
    EXPECT_NE(c->getDocFactory(), nullptr);
    // The container must have neither of the two general factories, whereas the patch automator
    // below is expected to have createCug2DocObject.
    EXPECT_NE(c->getDocFactory(), &createCug2DocObject);
    EXPECT_NE(c->getDocFactory(), &createDefaultDocObject);

    Module_Info* a = find(L"QX Patch Automator");
    ASSERT_EQ(a->getDspPinCount(), 5);
    EXPECT_EQ(a->getDspPin(0)->flags(), 0x103u);
    ASSERT_EQ(a->getGuiPinCount(), 17);
    EXPECT_EQ(a->getGuiPin(13)->getParameterField(nullptr), 7); // {FT_ENUM_LIST}
    EXPECT_EQ(a->getGuiPin(16)->getDefault(nullptr), L"1");
    EXPECT_EQ(a->getDocFactory(), &createCug2DocObject);
}

TEST(Catalogue, GuiPinsOfTheImageFamily)
{
    struct Case
    {
        const wchar_t* id;
        int32_t pins;
        const wchar_t* filenameDefault;
    };
    // The family shares the positions of its first pins: index 1 holds the file name and index 5
    // is an output in all three, though the totals and the default image differ.
    for (const Case& c : {Case{L"Image2", 9, L"knob_sm"}, Case{L"ImageJoystick", 11, L"joystick_knob"},
                          Case{L"ImageTinted", 15, L"knob_sm"}})
    {
        Module_Info* mi = find(c.id);
        ASSERT_EQ(mi->getGuiPinCount(), c.pins);
        EXPECT_EQ(mi->getGuiPin(1)->getDefault(nullptr), c.filenameDefault);
        EXPECT_EQ(mi->getGuiPin(1)->flags(), 0x410u);
        EXPECT_EQ(mi->getGuiPin(5)->direction(), DR_OUT);
    }
    // Only the tinted variant reaches index 13; the other two end at 9 and 11 pins.
    EXPECT_EQ(find(L"ImageTinted")->getGuiPin(13)->getDefault(nullptr), L"1");
    EXPECT_EQ(find(L"QX Popup Menu")->getGuiPinCount(), 10);
    EXPECT_EQ(find(L"QX Que Monitor")->getGuiPinCount(), 0);

    Module_Info* group = find(L"QX Structure Group");
    // This module exists on the GUI side alone, so its description must report no DSP part while
    // still listing its one GUI pin.
    EXPECT_TRUE(group->isGuiInternal());
    EXPECT_TRUE(group->hasGuiPartPresent());
    EXPECT_FALSE(group->hasDspPartPresent());
    ASSERT_EQ(group->getGuiPinCount(), 1);
    EXPECT_EQ(group->getGuiPin(0)->nameRef(), L"Color");
    EXPECT_EQ(group->getGuiPin(0)->getDefault(nullptr), L"#40575CDB");
}

TEST(Catalogue, EveryDescriptionListsItsPinsInIdOrder)
{
    // Reads the pins of every built module from a throw-away instance.
    for (const std::wstring& id : ModuleRegistry::instance().getIds())
    {
        Module_Info* mi = find(id.c_str());
        const int32_t n = mi->getDspPinCount();
        for (int32_t i = 0; i < n; ++i)
        {
            InterfaceObject* pin = mi->getDspPinByIndex(i);
            ASSERT_NE(pin, nullptr);
            // The instance the pins were read from is gone by now, so an address kept from it
            // would dangle.
            EXPECT_EQ(pin->getVariableAddress(), nullptr);
            // Position and id are required to match only for descriptions carrying this flag; for
            // the others the loop checks just that the pin exists and holds no address.
            if (mi->getFlags() & MI_FROM_INSTANCE)
            {
                EXPECT_EQ(pin->pinId(), i);
            }
        }
    }
}

TEST(Catalogue, SharedClassesHaveTheirOwnDescriptions)
{
    // Compares pointers: each id needs a description object of its own, even where the flags are
    // equal, as they are for the two sequencers.
    EXPECT_NE(find(L"Level Adj"), find(L"Ring Modulator"));
    EXPECT_NE(find(L"Step Sequencer"), find(L"Drum Sequencer"));
    EXPECT_EQ(find(L"Step Sequencer")->getFlags(), find(L"Drum Sequencer")->getFlags());
}

TEST(Catalogue, LineHasNoDspObjectAndNoPins)
{
    // Set up before the creation attempt so that the last check can show that the null result came
    // without a message, unlike the unbuilt module tested further down.
    MessageCapture capture;
    Module_Info* line = find(L"Line");
    EXPECT_EQ(line->CreateDspInstance(), nullptr);
    EXPECT_EQ(line->getDspPinCount(), 0);
    EXPECT_EQ(line->getFlags(), 0x1100u);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(Catalogue, BuiltModulesAreCreatedThroughTheirDescription)
{
    // The voice mute too: containers look it up in the registry like their other internal modules.
    for (const wchar_t* id :
         {L"Rectifier", L"QX Default Setter", L"VST Input", L"Float Adder2", L"QX Voice Mute"})
    {
        SCOPED_TRACE(std::string(id, id + wcslen(id)));
        ug_base* ug = InternalModules::Create(id);
        ASSERT_NE(ug, nullptr);
        // The object must point at the very description held by the registry, not at an equal
        // copy.
        EXPECT_EQ(ug->moduleInfo, find(id));
        delete ug;
    }
}

TEST(Catalogue, AModuleNotInThisBuildFailsCleanly)
{
    // One capture spans the whole test, so the later count of one also shows that creating the VST
    // Plugin object raised no message.
    MessageCapture capture;
    // Every catalogued type is built now ("VST Plugin" was the last): a type
    // whose factory makes nothing stands in for one that is not.
    ug_base* hosted = InternalModules::Create(L"VST Plugin");
    EXPECT_NE(hosted, nullptr);
    delete hosted;
    // A separate registry keeps the test id out of the shared one, whose exact size is checked
    // above.
    ModuleRegistry own;
    // Registration itself succeeds although the factory returns null; the failure shows only when
    // an instance is requested.
    ASSERT_TRUE(own.RegisterInstanceModule(
        L"QX Test Unbuilt", 0, 32829, [] { return static_cast<ug_base*>(nullptr); }, 0x100));
    EXPECT_EQ(own.getModuleInfo(L"QX Test Unbuilt")->CreateDspInstance(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text,
              L"Module \"QX Test Unbuilt\" cannot be created: its DSP object is not part of this "
              L"build.");
    // GUI-side utilities have no DSP object at all: null without a message.
    EXPECT_EQ(find(L"Bool Splitter")->CreateDspInstance(), nullptr);
    // Still one: the message from the unbuilt module is the only one, so the splitter added none.
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST(Catalogue, DspParameterClassesAreKnownByPersistenceId)
{
    for (int32_t id : {20, 21, 22, 23, 24, 28})
    {
        // Takes ownership of the new parameter, so each one is freed at the end of its pass.
        std::unique_ptr<dsp_patch_parameter_base> p(PersistanceRegistry::Create(id));
        EXPECT_NE(p, nullptr) << id;
    }
    EXPECT_EQ(PersistanceRegistry::Create(25), nullptr); // GUI side, not a DSP class
}

// Covers catalogued ids as well as Inverter, which the registry does not hold; the answer is null
// for both kinds.
TEST(Catalogue, DocumentObjectsAreNotMadeYet)
{
    // The document layer is not part of this build: the slots make nothing.
    for (const wchar_t* id : {L"VST Input", L"VST Output", L"IO Mod", L"Inverter"})
        EXPECT_EQ(ModuleRegistry::instance().CreateDocModule(id), nullptr);
}

} // namespace
} // namespace qx
