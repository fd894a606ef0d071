// The module-side base classes driven through their C block, as a host does.
#include "sdk2/fake_host.h"
#include "sdk/qx_sdk2/qx_module_base.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::sdk2 {
namespace {

using test::FakeHost;
using test::FakeHostCallback;

// Declared pins: 0 float (DSP), 1 GUI-only, 2 GUI and DSP int, 3 audio that
// duplicates.
class PinModule : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;
    // Outlives the object, so a test can see that QXD_CLOSE ran the destructor; it compares
    // against the value before the close.
    static inline int destroyed = 0;
    ~PinModule() override { ++destroyed; }

    // The index counts declared pins, GUI-only ones included. The DSP side skips those, so
    // declared 0, 2 and 3 become QXPin 0, 1 and 2. Returning false marks the end of the list.
    bool getPinProperties(int32_t index, QXPinProperties* p) override
    {
        switch (index)
        {
        case 0:
            p->variable = &level;
            p->datatype = DT_FLOAT;
            p->name = "Level";
            return true;
        case 1:
            p->variable = &guiOnly;
            p->datatype = DT_INT;
            // This flag alone keeps the pin on the GUI side; pin 2 adds IO_UI_AND_DSP and so gets
            // a QXPin as well.
            p->flags = IO_UI_COMMUNICATION;
            p->name = "Gui";
            return true;
        case 2:
            p->variable = &both;
            p->datatype = DT_INT;
            p->flags = IO_UI_COMMUNICATION | IO_UI_AND_DSP;
            p->name = "Both";
            return true;
        case 3:
            p->variable = &audio;
            p->datatype = DT_FSAMPLE;
            // Must be on the last declared pin, whose type the additional host pins take over.
            p->flags = IO_AUTODUPLICATE;
            p->name = "In";
            return true;
        default: return false;
        }
    }

    void OnPlugStateChange(QXPin* pin) override
    {
        // The state is copied during the call, because a one-off status is already back to ST_STOP
        // when the event entry returns.
        seenIndex = pin->getIndex();
        seenState = pin->getState();
    }

    void OnGuiNotify(int32_t userId, int32_t size, void*) override
    {
        // Thrown before the fields are set, so a faulting message leaves the previous user and
        // size in place.
        if (userId == 666)
            throw std::runtime_error("module fault");
        lastUser = userId;
        lastSize = size;
    }

    void tick() { ++ticks; }
    // Has the signature of a process function; it adds up only the sample counts and ignores the
    // start offset.
    void count(int32_t, int32_t n) { samples += n; }

    float level = 0.0f;
    int32_t guiOnly = 0;
    int32_t both = 0;
    float* audio = nullptr;
    int seenIndex = -1;
    int seenState = -1;
    int lastUser = 0;
    int lastSize = 0;
    int ticks = 0;
    int samples = 0;
};

struct ModuleBase : ::testing::Test
{
    FakeHost host;
    // QXD_CLOSE deletes the object, so the fixture holds a plain pointer and does not delete it
    // itself.
    PinModule* module = new PinModule(&FakeHostCallback, &host);
    QXMod_struct_base2* block = module->getBlock();

    intptr_t dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return block->dispatcher(block, opcode, index, value, ptr, opt);
    }

    ~ModuleBase() override
    {
        // Null after a test that has closed the module itself; closing again would reach a deleted
        // object.
        if (module)
            dispatch(QXD_CLOSE);
    }
};

TEST_F(ModuleBase, BlockCarriesMagicVersionHostDataAndObject)
{
    EXPECT_EQ(block->magic, kDspMagic);
    EXPECT_EQ(block->version, 1);
    EXPECT_EQ(block->hostData, &host);
    EXPECT_EQ(block->object, static_cast<QXModule_base*>(module));
    EXPECT_EQ(block->reserved0, 0);
    for (int32_t w : block->reserved)
        EXPECT_EQ(w, 0);
    // The bytes of the magic read "{PXQ" in memory.
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0x7B);
    EXPECT_EQ(bytes[3], 0x51);
}

TEST_F(ModuleBase, OpenSkipsGuiOnlyPinsAndDuplicatesTheLastForExtraHostPins)
{
    float buffers[6][4] = {};
    // Every host pin gets its own buffer, so the pointer found in a duplicate shows which host pin
    // it belongs to.
    for (int i = 0; i < 6; ++i)
        host.buffers[i] = buffers[i];
    host.pinCount = 3 + 3; // three DSP-side pins declared, three more made by the host
    dispatch(QXD_OPEN, 0, 1);
    // Pins 0 to 2 come from the declarations and 3 to 5 are copies of the audio pin, which makes
    // 6.
    ASSERT_EQ(module->getPinCount(), 6);

    const int32_t types[6] = {DT_FLOAT, DT_INT, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE};
    for (int32_t k = 0; k < 6; ++k)
    {
        QXPin* pin = module->getPin(k);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->getIndex(), k);
        EXPECT_EQ(pin->getDatatype(), types[k]) << k;
    }
    EXPECT_EQ(module->getPin(0)->getValuePointer(), &module->level);
    // The GUI-only pin has no QXPin: the GUI-and-DSP one takes index 1.
    EXPECT_EQ(module->getPin(1)->getValuePointer(), &module->both);
    EXPECT_EQ(module->getPin(2)->getValuePointer(), &module->audio);
    // Copies have no variable: their own storage holds the host's buffer.
    for (int32_t k = 3; k < 6; ++k)
        EXPECT_EQ(*static_cast<float**>(module->getPin(k)->getValuePointer()), buffers[k]);
    // One past the last pin answers null instead of reading beyond the list.
    EXPECT_EQ(module->getPin(6), nullptr);

    // An audio pin reads the sample at the module's clock.
    buffers[4][2] = 0.5f;
    // The sample is found relative to the block's start: clock 102 minus start 100 is position 2,
    // where buffers[4] holds 0.5.
    host.blockStart = 100;
    host.clock = 102;
    EXPECT_FLOAT_EQ(module->getPin(4)->getValue(), 0.5f);
}

TEST_F(ModuleBase, OpenWithoutHostPinsMakesNone)
{
    // The host's pin count decides how many pins are made, so with 0 the declared ones are not
    // created either.
    host.pinCount = 0;
    dispatch(QXD_OPEN, 0, 1);
    EXPECT_EQ(module->getPinCount(), 0);
    EXPECT_EQ(module->getPin(0), nullptr);
}

TEST_F(ModuleBase, OneOffStatusReturnsToStoppedAfterTheHandler)
{
    host.pinCount = 3;
    dispatch(QXD_OPEN, 0, 1);
    // The pin number travels as an integer in ptr and the new state in int1, so this event sets
    // pin 1 to ST_ONE_OFF.
    QxEvent event = {0, kEventPinStatus, ST_ONE_OFF, 0, reinterpret_cast<void*>(intptr_t{1}), nullptr};
    block->event(block->object, &event);
    EXPECT_EQ(module->seenIndex, 1);
    EXPECT_EQ(module->seenState, ST_ONE_OFF);
    EXPECT_EQ(module->getPin(1)->getState(), ST_STOP);

    // Unlike a one-off, a running state stays on the pin after the handler.
    event.int1 = ST_RUN;
    block->event(block->object, &event);
    EXPECT_EQ(module->getPin(1)->getState(), ST_RUN);

    // A pin number the module does not have is ignored.
    module->seenIndex = -1;
    // Number 99 is outside the three pins, so the handler does not run and seenIndex keeps the -1
    // set above.
    event.ptr = reinterpret_cast<void*>(intptr_t{99});
    block->event(block->object, &event);
    EXPECT_EQ(module->seenIndex, -1);
}

TEST_F(ModuleBase, SetSubProcessSendsOpcode22OnlyOnChange)
{
    // The idle process is already current in a new module, so setting it is no change and nothing
    // is sent.
    module->setSubProcess(&QXModule_base::process_idle);
    EXPECT_EQ(host.count(QXH_PROCESS_CHANGED), 0);
    // A pointer to a member of the derived class does not convert to the base type by itself,
    // hence the cast. Calling through it is valid because the object really is a PinModule.
    module->setSubProcess(static_cast<QXModule_base::ProcessFn>(&PinModule::count));
    EXPECT_EQ(host.count(QXH_PROCESS_CHANGED), 1);
    module->setSubProcess(static_cast<QXModule_base::ProcessFn>(&PinModule::count));
    EXPECT_EQ(host.count(QXH_PROCESS_CHANGED), 1);
    // The process entry runs the current function with the object as context.
    block->process(block->object, 0, 16);
    // The arguments are start and count, so the two calls add 16 and 48 to give 64.
    block->process(block->object, 16, 48);
    EXPECT_EQ(module->samples, 64);
}

TEST_F(ModuleBase, DelayedCallTravelsAsFunctionAndComesBackThroughTheEventEntry)
{
    // Only queues the call: the event goes to the host with time stamp 7, and tick runs when that
    // event is handed back.
    module->RunDelayed(7, &QXModule_base::DelayedCall<&PinModule::tick>);
    ASSERT_EQ(host.events.size(), 1u);
    // The fake host does not deliver queued events here, so the test takes a copy and passes it to
    // the event entry itself.
    QxEvent event = host.events[0];
    EXPECT_EQ(event.time_stamp, 7);
    EXPECT_EQ(event.type, kEventDelayedCall);
    EXPECT_EQ(event.next, nullptr);
    block->event(block->object, &event);
    EXPECT_EQ(module->ticks, 1);
}

TEST_F(ModuleBase, DispatchAnswersAndCatchesModuleExceptions)
{
    // The rate travels in opt and the block size in value.
    dispatch(QXD_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    dispatch(QXD_BLOCK_SIZE, 0, 96);
    EXPECT_FLOAT_EQ(module->getSampleRate(), 48000.0f);
    EXPECT_EQ(module->getBlockSize(), 96);

    QXPinProperties p{};
    EXPECT_EQ(dispatch(QXD_PIN_PROPERTIES, 3, 0, &p), 1);
    EXPECT_EQ(p.datatype, DT_FSAMPLE);
    // The four declared pins end at index 3. An index past them and a null record are both
    // answered with 0.
    EXPECT_EQ(dispatch(QXD_PIN_PROPERTIES, 4, 0, &p), 0);
    EXPECT_EQ(dispatch(QXD_PIN_PROPERTIES, 0, 0, nullptr), 0);

    dispatch(QXD_GUI_MESSAGE, 5, 42, nullptr);
    // For a GUI message value is the user id and index the size, so 5 and 42 arrive as size 5 and
    // user 42.
    EXPECT_EQ(module->lastUser, 42);
    EXPECT_EQ(module->lastSize, 5);
    EXPECT_EQ(dispatch(QXD_GUI_MESSAGE, 0, 666, nullptr), 0); // thrown inside, answered 0

    // The dispatcher returns the record's address as an integer.
    const auto* record = reinterpret_cast<const QXProcessRecord*>(dispatch(QXD_PROCESS_RECORD));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->one, 1);
    // The two builds differ here only.
    EXPECT_EQ(record->memberSize, kSdkVersion == 2190 ? 16 : 8);
    EXPECT_EQ(record->build, kSdkVersion == 2190 ? 0 : 1002);
    EXPECT_NE(record->member, nullptr);
    EXPECT_EQ(dispatch(QXD_EVENT), 0);
    EXPECT_EQ(dispatch(QXD_CAN_SLEEP), 0);

    const int before = PinModule::destroyed;
    EXPECT_EQ(dispatch(QXD_CLOSE), 1);
    EXPECT_EQ(PinModule::destroyed, before + 1);
    // Keeps the fixture's destructor from closing the deleted module.
    module = nullptr;
}

TEST(ModuleBaseNoHost, CallsWithoutCallbackAnswerZero)
{
    // Lives on the stack, so it must not be sent QXD_CLOSE, which would delete it.
    PinModule module(nullptr, nullptr);
    EXPECT_EQ(module.CallHost(QXH_HOST_VERSION), 0);
    EXPECT_EQ(module.SampleClock(), 0);
    module.AddEvent(0, 5, 0, 0, nullptr); // does nothing
    // With no callback to ask for pins, open creates none, although the class declares four.
    module.open();
    EXPECT_EQ(module.getPinCount(), 0);
}

} // namespace
} // namespace qx::sdk2
