// The real "Module.qxm" (WB_FloatAdd2), opened as the plug-in opens a module
// library and driven through its two exports, its GUI block against a GUI
// host that reports every pin write back, and its DSP block.
#include "sdk2/fake_host.h"
#include "sdk2/module_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace qx::sdk2 {
namespace {

using test::FakeGuiHost;
using test::FakeGuiHostCallback;
using test::FakeHost;
using test::FakeHostCallback;

const std::string kLibrary = std::string(QX_QXM_DIR) + "/Module.qxm";

struct FloatAdd : test::ModuleLibraryTest
{
    FakeGuiHost gui;

    void SetUp() override { openLibrary(kLibrary); }

    void TearDown() override
    {
        if (gui.block)
        {
            EXPECT_EQ(gui.dispatch(QXG_CLOSE), 1);
        }
    }

    // Makes the GUI object and initialises it as the runtime does.
    void makeGui(bool loadedFromProject)
    {
        gui.block = static_cast<QXGUI_struct_base*>(make(0, kKindGui, &FakeGuiHostCallback, &gui));
        ASSERT_NE(gui.block, nullptr);
        ASSERT_EQ(gui.block->magic, kGuiMagic);
        gui.dispatch(QXG_INITIALISE, loadedFromProject ? 1 : 0);
    }
};

TEST_F(FloatAdd, DescribesOneTypeAndTestsTheIndexFirst)
{
    const QXModuleProperties first = expectType("WB_FloatAdd2", "quorbel WB_FloatAdd2 2.0+", 0, 256, 2190);

    // The id is formatted anew at each call, into the same buffer.
    QXModuleProperties again{};
    ASSERT_EQ(properties(0, &again), 1);
    EXPECT_STREQ(again.id, "quorbel WB_FloatAdd2 2.0+");
    EXPECT_EQ(again.id, first.id);

    QXModuleProperties none{};
    none.sdk_version = -7;
    EXPECT_EQ(properties(1, &none), 0);
    EXPECT_EQ(none.sdk_version, -7); // this build writes nothing for a missing index
    EXPECT_EQ(none.id, nullptr);
    EXPECT_EQ(properties(0, nullptr), 0);
}

TEST_F(FloatAdd, MakesTheDspAndGuiObjectsOfIndexZeroOnly)
{
    FakeHost host;
    EXPECT_EQ(make(1, kKindDsp, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(1, kKindGui, &FakeGuiHostCallback, &gui), nullptr);
    EXPECT_EQ(make(0, 0, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(0, 3, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(-1, kKindDsp, &FakeHostCallback, &host), nullptr);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(gui.calls.empty());
}

TEST_F(FloatAdd, NewModuleAddsItsFourPinsInOrder)
{
    makeGui(false);
    ASSERT_EQ(gui.pins.size(), 4u);
    const struct
    {
        const char* name;
        int32_t direction;
    } expected[] = {{"Input 1", 1}, {"Input 2", 1}, {"Output", 0}, {"Output", 1}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(gui.pins[i].name, expected[i].name) << i;
        EXPECT_EQ(gui.pins[i].direction, expected[i].direction) << i;
        EXPECT_EQ(gui.pins[i].datatype, DT_FLOAT) << i;
    }
    // It sets no panel size and asks for no idle calls: no panel GUI.
    EXPECT_EQ(gui.count(QXGH_SET_SIZE), 0);
    EXPECT_EQ(gui.count(QXGH_IDLE_CALLS), 0);
}

TEST_F(FloatAdd, OutputsCarryTheSumAndReportsBackDoNotRecurse)
{
    makeGui(false);
    gui.set(0, 1.5f);
    gui.set(1, 2.25f);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 3.75f);
    EXPECT_FLOAT_EQ(gui.pins[3].f, 3.75f);
    EXPECT_FLOAT_EQ(gui.pins[0].f, 1.5f);
    EXPECT_FLOAT_EQ(gui.pins[1].f, 2.25f);
    // Each output write reported back once, and the report was not answered
    // with another write.
    EXPECT_EQ(gui.deepest, 2);

    gui.set(1, -0.25f);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 1.25f);
    EXPECT_FLOAT_EQ(gui.pins[3].f, 1.25f);
}

TEST_F(FloatAdd, DisconnectingAnInputZeroesItSoTheOutputFollowsTheOther)
{
    makeGui(false);
    gui.set(0, 1.5f);
    gui.set(1, 2.25f);
    gui.dispatch(QXG_DISCONNECTED, 1);
    EXPECT_FLOAT_EQ(gui.pins[1].f, 0.0f);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 1.5f);
    EXPECT_FLOAT_EQ(gui.pins[3].f, 1.5f);
    gui.set(0, 4.0f);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 4.0f);

    gui.dispatch(QXG_DISCONNECTED, 0);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 0.0f);

    // Disconnecting an output changes nothing.
    gui.set(0, 2.0f);
    const size_t calls = gui.calls.size();
    gui.dispatch(QXG_DISCONNECTED, 2);
    gui.dispatch(QXG_DISCONNECTED, 3);
    EXPECT_EQ(gui.calls.size(), calls);
    EXPECT_FLOAT_EQ(gui.pins[2].f, 2.0f);
}

TEST_F(FloatAdd, ModuleReadFromAProjectKeepsTheArchivedPins)
{
    // The project already holds the four pins, with their stored values.
    const char* names[] = {"Input 1", "Input 2", "Output", "Output"};
    const int32_t directions[] = {1, 1, 0, 1};
    const float values[] = {0.5f, 0.25f, 9.0f, 9.0f};
    for (int i = 0; i < 4; ++i)
    {
        test::FakeGuiPin pin;
        pin.name = names[i];
        pin.direction = directions[i];
        pin.f = values[i];
        gui.pins.push_back(pin);
    }
    makeGui(true);
    EXPECT_EQ(gui.count(QXGH_ADD_PIN), 0);
    ASSERT_EQ(gui.pins.size(), 4u);
    // Initialising recomputed the outputs from the stored inputs.
    EXPECT_FLOAT_EQ(gui.pins[2].f, 0.75f);
    EXPECT_FLOAT_EQ(gui.pins[3].f, 0.75f);
}

TEST_F(FloatAdd, DspObjectDeclaresNoPinsAndOnlySleeps)
{
    FakeHost host;
    auto* block = static_cast<QXMod_struct_base2*>(make(0, kKindDsp, &FakeHostCallback, &host));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->magic, kDspMagic);
    auto dispatch = [&](int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
        return block->dispatcher(block, opcode, index, value, ptr, opt);
    };
    QXPinProperties pin{};
    EXPECT_EQ(dispatch(QXD_PIN_PROPERTIES, 0, 0, &pin, 0), 0);

    const auto* record =
        reinterpret_cast<const QXProcessRecord*>(dispatch(QXD_PROCESS_RECORD, 0, 0, nullptr, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->one, 1);
    EXPECT_EQ(record->memberSize, 16);
    EXPECT_EQ(record->build, 0);

    dispatch(QXD_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
    dispatch(QXD_BLOCK_SIZE, 0, 64, nullptr, 0);
    dispatch(QXD_OPEN, 0, 1, nullptr, 0);
    EXPECT_EQ(host.count(QXH_PROCESS_CHANGED), 1);
    for (int i = 0; i < 3; ++i)
        block->process(block->object, 0, 64);
    EXPECT_EQ(host.count(QXH_SLEEP), 3);
    EXPECT_EQ(host.count(QXH_PIN_STATUS), 0);
    EXPECT_EQ(dispatch(QXD_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST(FloatAddFile, DynamicSymbolTableHoldsExactlyTheTwoEntries)
{
    EXPECT_EQ(test::DefinedDynamicSymbols(kLibrary),
              (std::set<std::string>{"getModuleProperties", "makeModule"}));
}

} // namespace
} // namespace qx::sdk2
