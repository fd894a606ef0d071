// The real "kq_SAMPLERATE.qxm", opened as the plug-in opens a module library
// and driven through its two exports and its DSP block.
#include "sdk2/fake_host.h"
#include "sdk2/module_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace qx::sdk2 {
namespace {

using test::FakeHost;
using test::FakeHostCallback;

const std::string kLibrary = std::string(QX_QXM_DIR) + "/kq_SAMPLERATE.qxm";

struct KqSampleRate : test::ModuleLibraryTest
{
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use properties and
    // make without checking them for null.
    void SetUp() override { openLibrary(kLibrary); }
};

TEST_F(KqSampleRate, DescribesOneTypeAndWritesItsVersionFirst)
{
    expectType("kq_SAMPLERATE", "kq_SAMPLERATE", 512, 256, 2230);

    // For an index past the end the answer is 0 and id stays null, yet sdk_version is filled in: a
    // caller must go by the return value, not by whether the record changed.
    QXModuleProperties none{};
    EXPECT_EQ(properties(1, &none), 0);
    EXPECT_EQ(none.sdk_version, 2230);
    EXPECT_EQ(none.id, nullptr);
    EXPECT_EQ(properties(0, nullptr), 0);
}

TEST_F(KqSampleRate, MakesOnlyTheDspObjectOfIndexZero)
{
    FakeHost host;
    EXPECT_EQ(make(0, kKindGui, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(1, kKindDsp, &FakeHostCallback, &host), nullptr);
    EXPECT_EQ(make(0, 3, &FakeHostCallback, &host), nullptr);
    // The refused requests are turned down without a single call to the host.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(KqSampleRate, AnnouncesTheRateFromTheFirstBlockAndEveryBlockAfter)
{
    FakeHost host;
    // The object lives until the QXD_CLOSE at the end of the test, which answers 1.
    auto* block = static_cast<QXMod_struct_base2*>(make(0, kKindDsp, &FakeHostCallback, &host));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->magic, kDspMagic);
    EXPECT_EQ(block->version, 1);
    EXPECT_EQ(block->hostData, &host);
    ASSERT_NE(block->dispatcher, nullptr);
    ASSERT_NE(block->process, nullptr);
    ASSERT_NE(block->event, nullptr);
    auto dispatch = [&](int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) {
        return block->dispatcher(block, opcode, index, value, ptr, opt);
    };

    QXPinProperties pin{};
    ASSERT_EQ(dispatch(QXD_PIN_PROPERTIES, 0, 0, &pin, 0), 1);
    EXPECT_EQ(pin.direction, DR_OUT);
    EXPECT_EQ(pin.datatype, DT_FLOAT);
    EXPECT_STREQ(pin.name, "SAMPLERATE");
    EXPECT_EQ(pin.flags, 0);
    EXPECT_EQ(pin.defaultValue, nullptr);
    ASSERT_NE(pin.variable, nullptr);
    QXPinProperties none{};
    EXPECT_EQ(dispatch(QXD_PIN_PROPERTIES, 1, 0, &none, 0), 0);

    host.pinCount = 1;
    // Set before open, because the first status call, with its recorded pinValue, is already made
    // during open.
    host.watched = &pin;
    host.clock = 0;
    // The rate has to arrive before open, as the announcement made there carries it.
    dispatch(QXD_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    dispatch(QXD_BLOCK_SIZE, 0, 64, nullptr, 0);
    dispatch(QXD_OPEN, 0, 1, nullptr, 0);
    ASSERT_EQ(host.count(QXH_PIN_STATUS), 1);
    // Refers into the host's call list, so it is read only before process adds another call.
    const test::HostCall& first = host.calls.back();
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.value, ST_ONE_OFF);
    // The time stamp travels as an integer in ptr: 0 during open, then 64 once the clock has moved
    // on by one block.
    EXPECT_EQ(reinterpret_cast<intptr_t>(first.ptr), 0);
    EXPECT_FLOAT_EQ(first.pinValue, 48000.0f);
    EXPECT_EQ(host.count(QXH_PROCESS_CHANGED), 1); // its announce routine became the process

    host.clock = 64;
    block->process(block->object, 0, 64);
    ASSERT_EQ(host.count(QXH_PIN_STATUS), 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(host.calls.back().ptr), 64);
    EXPECT_FLOAT_EQ(host.calls.back().pinValue, 48000.0f);
    // The module does not ask to sleep after announcing, so its process stays active for the
    // blocks that follow.
    EXPECT_EQ(host.count(QXH_SLEEP), 0);

    EXPECT_EQ(dispatch(QXD_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST(KqSampleRateFile, DynamicSymbolTableHoldsExactlyTheTwoEntries)
{
    // Comparing whole sets fails on an extra exported name as well as on a missing one.
    EXPECT_EQ(test::DefinedDynamicSymbols(kLibrary),
              (std::set<std::string>{"getModuleProperties", "makeModule"}));
}

} // namespace
} // namespace qx::sdk2
