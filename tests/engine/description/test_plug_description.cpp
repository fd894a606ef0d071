// Description chains: decorator order, the setters that add and remove
// decorators, and the composite rules asked through a plug.
#include "plug_description_fixture.h"

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/description/plug_description_decorators.h"

#include <gtest/gtest.h>

using namespace qx;
using qx::test::FakePlug;

namespace {
// The count is shared by all tests in the file, so each one has to release the decorators it adds
// or the zero check in the ordering test fails.
int gDecoratorsAlive = 0;
// Overrides nothing but the priority, so any other query shows what the base decorator does with
// it. Construction and destruction move the count, which makes a leaked decorator visible.
struct CountedDecorator : PlugDescriptionDecorator
{
    explicit CountedDecorator(int32_t p) : priority(p) { ++gDecoratorsAlive; }
    ~CountedDecorator() override { --gDecoratorsAlive; }
    int32_t getPriority() const override { return priority; }
    int32_t priority;
};

// The fixed name "Pin" and default "0" matter: the setter tests pass these same values to check
// what happens when a setting equals the shared one.
InterfaceObject Pin(int32_t datatype, uint32_t flags, const wchar_t* metadata = L"", int32_t direction = DR_IN)
{
    return InterfaceObject(nullptr, L"Pin", direction, datatype, L"0", metadata, flags);
}
} // namespace

// Priorities rise from the head inward, whatever the order of insertion: adding 40, 20, 50 gives
// 20, 40, 50 and then the shared 100. The shared description stays innermost even against a higher
// priority.
TEST(DescriptionChain, DecoratorsSortByPriorityOutsideTheSharedDescription)
{
    InterfaceObject shared = Pin(DT_FLOAT, 0);
    FakePlug plug(&shared);
    plug.AddDecorator(new CountedDecorator(40));
    plug.AddDecorator(new CountedDecorator(20));
    plug.AddDecorator(new CountedDecorator(50));
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 40, 50, 100}));

    plug.AddDecorator(new CountedDecorator(20)); // equal to the head: directly inside it
    auto* second = plug.head->getDecorated();
    EXPECT_EQ(second->getPriority(), 20);
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 20, 40, 50, 100}));

    plug.AddDecorator(new CountedDecorator(500)); // never inside the shared description
    EXPECT_EQ(plug.chain().back(), 100);
    EXPECT_EQ(plug.chain().size(), 6u);

    // Removal goes by pointer, not by priority, which matters here because two decorators have
    // priority 20.
    plug.RemoveDecorator(second);
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 40, 50, 500, 100}));
    plug.RemoveDecorator(&shared); // the innermost stays
    EXPECT_EQ(plug.chain().back(), 100);

    // The chain is released by hand so the count can be checked while the plug still exists. head
    // would then point at a deleted decorator, so it is set back to the shared description before
    // the fixture's destructor releases the chain again.
    plug.head->ReleaseChain(&plug);
    plug.head = &shared;
    EXPECT_EQ(gDecoratorsAlive, 0);
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{100}));
}

// The decorator answers none of these itself, so each result has to come from the shared
// description or, for the DSP plug number, from the plug.
TEST(DescriptionChain, QueriesReachTheSharedDescriptionThroughDecorators)
{
    InterfaceObject shared(nullptr, L"Gain", DR_IN, DT_FLOAT, L"5", L"10,0,10,0", IO_PRIVATE | IO_POLYPHONIC,
                           L"help");
    FakePlug plug(&shared);
    plug.AddDecorator(new CountedDecorator(30));
    EXPECT_EQ(plug.head->getName(&plug), L"Gain");
    EXPECT_EQ(plug.head->getDefault(&plug), L"5");
    EXPECT_EQ(plug.head->getNotes(&plug), L"help");
    EXPECT_TRUE(plug.head->isPrivate(&plug));
    EXPECT_TRUE(plug.head->isPolyphonic(&plug));
    // The cast makes both sides pointers to the same base class, so the comparison is about object
    // identity.
    EXPECT_EQ(plug.head->getCObject(), static_cast<ArchiveObject*>(&shared));
    // 7 is the fixed number that FakePlug returns for its owner.
    EXPECT_EQ(plug.head->getDspPlugNumber(&plug), 7);
    EXPECT_EQ(plug.head->getValueText(&plug), L"5");
}

// A default that differs from the shared one lives in a decorator of priority 40. Later calls
// change that decorator instead of stacking another, and setting the shared value again removes
// it.
TEST(DescriptionSetters, DefaultDecoratorComesAndGoes)
{
    InterfaceObject shared = Pin(DT_FLOAT, 0);
    FakePlug plug(&shared);
    plug.head->setDefault(&plug, L"0"); // its own default: nothing
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{100}));
    EXPECT_TRUE(plug.defaultChanges.empty());

    plug.head->setDefault(&plug, L"3");
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{40, 100}));
    EXPECT_EQ(plug.getDefaultText(), L"3");
    EXPECT_EQ(shared.getDefault(&plug), L"0"); // the shared description is untouched

    // The quiet form changes the value in the same way but passes false to OnDefaultChanged.
    plug.head->setDefaultQuiet(&plug, L"4");
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{40, 100}));
    EXPECT_EQ(plug.getDefaultText(), L"4");

    plug.head->setDefault(&plug, L"0"); // back to the shared default
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{100}));
    EXPECT_EQ(plug.getDefaultText(), L"0");
    // Three entries for four calls: the first call changed nothing and reported nothing, then came
    // "3", the quiet "4" and the return to "0".
    EXPECT_EQ(plug.defaultChanges, (std::vector<bool>{true, false, true}));
}

TEST(DescriptionSetters, ClearingTheDefaultIsReported)
{
    InterfaceObject shared = Pin(DT_TEXT, 0);
    FakePlug plug(&shared);
    // Clearing is a change from the shared default "0", so it must reach the plug once.
    plug.head->setDefault(&plug, L"");
    EXPECT_EQ(plug.getDefaultText(), L"");
    EXPECT_EQ(plug.defaultChanges.size(), 1u);
}

// Names use a decorator of priority 20 and pin ids one of priority 50. Neither is created while
// the value equals the shared one, but unlike the default, an existing name decorator is kept when
// the shared name is set again.
TEST(DescriptionSetters, NamesAndPinIds)
{
    InterfaceObject shared = Pin(DT_FLOAT, IO_AUTODUPLICATE);
    FakePlug plug(&shared);
    plug.head->setName(&plug, L"Pin");
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{100}));
    plug.head->setName(&plug, L"Cutoff");
    plug.head->setName(&plug, L"Pin"); // stays even when equal to the shared name
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 100}));
    EXPECT_EQ(plug.head->getName(&plug), L"Pin");
    // The first setName passed the name already in force, so it left no entry.
    EXPECT_EQ(plug.names, (std::vector<std::wstring>{L"Cutoff", L"Pin"}));

    // Pin() uses the built-in form, whose pin id is -1, so this call asks for no change.
    plug.head->setPinId(&plug, -1); // the shared pin id
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 100}));
    plug.head->setPinId(&plug, 5);
    plug.head->setPinId(&plug, 6); // replaced in the same decorator
    EXPECT_EQ(plug.chain(), (std::vector<int32_t>{20, 50, 100}));
    EXPECT_EQ(plug.head->getPinId(&plug), 6);
}

// "{AUTO}" metadata works only for an enum pin without IO_UI_COMMUNICATION; with that flag,
// IO_AUTO_ENUM_LIST decides instead. The second half shows how the wire count switches an
// auto-duplicate pin between spare and in use.
TEST(DescriptionRules, AutoEnumListAndAutoDuplicates)
{
    InterfaceObject notEnum = Pin(DT_INT, 0, L"{AUTO}");
    FakePlug a(&notEnum);
    EXPECT_FALSE(a.head->isAutoEnumList(&a));

    InterfaceObject dspEnum = Pin(DT_ENUM, 0, L"{AUTO}");
    FakePlug b(&dspEnum);
    EXPECT_TRUE(b.head->isAutoEnumList(&b));

    InterfaceObject guiEnum = Pin(DT_ENUM, IO_UI_COMMUNICATION, L"{AUTO}");
    FakePlug c(&guiEnum);
    EXPECT_FALSE(c.head->isAutoEnumList(&c)); // GUI plugs use flag 0x800 instead
    InterfaceObject guiGenerated = Pin(DT_ENUM, IO_UI_COMMUNICATION | IO_AUTO_ENUM_LIST);
    FakePlug d(&guiGenerated);
    EXPECT_TRUE(d.head->isAutoEnumList(&d));

    InterfaceObject dup(nullptr, L"In", DR_IN, DT_FLOAT, L"", L"", IO_AUTODUPLICATE | IO_AUTORENAME);
    FakePlug e(&dup);
    EXPECT_TRUE(e.head->isSpareAutoDuplicate(&e));
    EXPECT_TRUE(e.head->isEmptyAutoDuplicate(&e));
    EXPECT_FALSE(e.head->isAutoRenameActive(&e));
    // One wire is enough: the pin stops being the spare copy and its automatic renaming becomes
    // active.
    e.wires = 1;
    EXPECT_FALSE(e.head->isSpareAutoDuplicate(&e));
    EXPECT_TRUE(e.head->isAutoRenameActive(&e));
}

TEST(DescriptionRules, Rule0And2And5)
{
    struct Case
    {
        int32_t datatype, direction;
        uint32_t flags;
        bool localFlag;
        bool rule0;
    };
    // A float input passes and a float output fails; IO_SDK2_GUI_PIN swaps the two. IO_FLAG_0x20
    // lets an output pass but does not help a MIDI input. The local flag blocks an input that
    // would pass otherwise.
    const Case rule0[] = {
        {DT_MIDI, DR_IN, IO_FLAG_0x20, false, false},
        {DT_FLOAT, DR_IN, 0, false, true},
        {DT_FLOAT, DR_OUT, 0, false, false},
        {DT_FLOAT, DR_OUT, IO_FLAG_0x20, false, true},
        {DT_FLOAT, DR_OUT, IO_SDK2_GUI_PIN, false, true}, // sdk2 plugs: the other side
        {DT_FLOAT, DR_IN, IO_SDK2_GUI_PIN, false, false},
        {DT_FLOAT, DR_IN, 0, true, false},
        {DT_FLOAT, DR_IN, IO_AUTODUPLICATE, false, false}, // spare copy
    };
    for (const Case& c : rule0)
    {
        InterfaceObject d = Pin(c.datatype, c.flags, L"", c.direction);
        FakePlug p(&d);
        // The local flag is asked of the plug, not of the description. wires stays 0, which is
        // what makes the IO_AUTODUPLICATE case a spare copy.
        p.localFlag = c.localFlag;
        EXPECT_EQ(p.head->testPinRule0(&p), c.rule0) << c.datatype << " " << c.flags;
    }

    InterfaceObject in = Pin(DT_FLOAT, 0), out = Pin(DT_FLOAT, 0, L"", DR_OUT), audio = Pin(DT_FSAMPLE, 0);
    FakePlug pin(&in), pout(&out), paudio(&audio);
    EXPECT_TRUE(pin.head->testPinRule2(&pin));
    // With one wire each, only the float input loses rule 2; the float output and the audio input
    // keep it.
    pin.wires = pout.wires = paudio.wires = 1;
    EXPECT_FALSE(pin.head->testPinRule2(&pin));
    EXPECT_TRUE(pout.head->testPinRule2(&pout));
    EXPECT_TRUE(paudio.head->testPinRule2(&paudio));

    EXPECT_TRUE(pin.head->testPinRule5(&pin)); // an input not wired to a DSP module
    pin.wiredToDsp = true;
    EXPECT_FALSE(pin.head->testPinRule5(&pin));
    EXPECT_FALSE(pout.head->testPinRule5(&pout));
    // Described as an output, but it passes like an unwired input. The same flags and direction
    // produce an input plug in UPlugFromDescription.
    InterfaceObject shared = Pin(DT_FLOAT, IO_UI_AND_DSP | IO_UI_COMMUNICATION, L"", DR_OUT);
    FakePlug pshared(&shared);
    EXPECT_TRUE(pshared.head->testPinRule5(&pshared));
}

// Private, minimised and no-automation pins fail without a wire, and so does a plug whose local
// flag is set. IO_FLAG_0x1000 and the container option fail only together; each alone still
// passes.
TEST(DescriptionRules, Rule7)
{
    struct Case
    {
        uint32_t flags;
        int32_t wires;
        bool option, localFlag, expected;
    };
    const Case cases[] = {
        {0, 0, false, false, true},
        {IO_PRIVATE, 0, false, false, false},
        {IO_PRIVATE, 1, false, false, true}, // a wire always shows the plug
        {IO_MINIMISED, 0, false, false, false},
        {IO_NO_AUTOMATION, 0, false, false, false},
        {0, 0, false, true, false},
        {IO_FLAG_0x1000, 0, true, false, false},
        {IO_FLAG_0x1000, 0, false, false, true},
        {0, 0, true, false, true},
    };
    for (const Case& c : cases)
    {
        InterfaceObject d = Pin(DT_FLOAT, c.flags);
        FakePlug p(&d);
        p.wires = c.wires;
        p.containerOption = c.option;
        p.localFlag = c.localFlag;
        EXPECT_EQ(p.head->testPinRule7(&p), c.expected) << c.flags << " " << c.wires;
    }
}

// The extension is the plug's effective metadata, returned only for a pin with IO_FILENAME. Both
// plugs hold "wav", so the flag alone makes the difference.
TEST(DescriptionRules, FileExtensionAndUnits)
{
    InterfaceObject file(nullptr, L"File", DR_IN, DT_TEXT, L"", L"wav", IO_FILENAME);
    FakePlug p(&file);
    p.effectiveMetaData = L"wav";
    EXPECT_EQ(p.head->getFileExtension(&p), L"wav");
    InterfaceObject text = Pin(DT_TEXT, 0, L"wav");
    FakePlug q(&text);
    q.effectiveMetaData = L"wav";
    EXPECT_EQ(q.head->getFileExtension(&q), L"");

    InterfaceObject audio = Pin(DT_FSAMPLE, 0);
    FakePlug r(&audio);
    // The unit follows the datatype: audio gives "Volts", while the text pin has none.
    EXPECT_EQ(r.head->getUnits(&r), L"Volts");
    EXPECT_EQ(q.head->getUnits(&q), L"");
}
