// The module-side GUI classes driven through their C block, as the runtime's
// GUI host does, against a host that keeps the GUI pins.
#include "sdk2/fake_host.h"
#include "sdk/qx_sdk2/qx_gui_base.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <string>

namespace qx::sdk2 {
namespace {

using test::FakeGuiHost;
using test::FakeGuiHostCallback;

// Records which operation ran, with what.
class RecordingGui : public QXGUI_base
{
public:
    using QXGUI_base::QXGUI_base;
    // Static, because the object is already deleted when the count is read. It adds up across
    // tests, so a test compares it with a value taken just before.
    static inline int destroyed = 0;
    ~RecordingGui() override { ++destroyed; }

    // The flag lands in number as 0 or 1, which is how the dispatch table tells a true from a
    // false argument.
    void Initialise(bool loaded) override { note("Initialise", loaded); }
    void close() override { note("close"); }
    void paint(QXPixelSurface* s, QXWndInfo* i) override { note("paint"), surface = s, info = i; }
    void OnLButtonDown(QXWndInfo* i, uint32_t f, qxpoint p) override { mouse("down", i, f, p); }
    void OnLButtonUp(QXWndInfo* i, uint32_t f, qxpoint p) override { mouse("up", i, f, p); }
    void OnMouseMove(QXWndInfo* i, uint32_t f, qxpoint p) override { mouse("move", i, f, p); }
    void OnWindowOpen(QXWndInfo* i) override { note("open"), info = i; }
    void OnWindowClose(QXWndInfo* i) override { note("closeWindow"), info = i; }
    // The comma operator records the call and then returns keepIdle, so a test chooses the answer
    // that the dispatcher passes on as 0 or 1.
    bool OnIdle() override { return note("idle"), keepIdle; }
    void OnNewConnection(int32_t pin) override { note("connect", pin); }
    void OnDisconnect(int32_t pin) override { note("disconnect", pin); }
    void OnModuleMsg(int32_t user, int32_t size, void* data) override
    {
        // Thrown before note runs, so a faulting message leaves last and number as they were.
        if (user == 666)
            throw std::runtime_error("module fault");
        note("msg", user), number2 = size, bytes = data;
    }
    void OnGuiPinValueChange(QxGuiPin* pin) override
    {
        // Index and owner are copied out during the call instead of keeping the pointer, since a
        // pin obtained from getPin is rebound by the next getPin.
        note("pin", pin->getIndex());
        pinOwner = pin->getModule();
    }

    // A handler without an argument resets number to 0, so a number left by an earlier operation
    // cannot pass for its own.
    void note(const char* what, int n = 0) { last = what, number = n; }
    void mouse(const char* what, QXWndInfo* i, uint32_t f, qxpoint p)
    {
        note(what), info = i, flags = f, point = p;
    }

    std::string last;
    int number = -1;
    int number2 = -1;
    void* bytes = nullptr;
    QXPixelSurface* surface = nullptr;
    QXWndInfo* info = nullptr;
    uint32_t flags = 0;
    qxpoint point = {};
    QXGUI_base* pinOwner = nullptr;
    bool keepIdle = false;
};

struct GuiBase : ::testing::Test
{
    FakeGuiHost host;
    // Allocated with new and held by a plain pointer because QXG_CLOSE deletes the object; a smart
    // pointer or a member would destroy it a second time. It follows host, whose address it takes.
    RecordingGui* gui = new RecordingGui(&FakeGuiHostCallback, &host);
    // Initialised from gui, so it has to stay declared after it.
    QXGUI_struct_base* block = gui->getBlock();

    intptr_t dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return block->dispatcher(block, opcode, index, value, ptr, opt);
    }

    ~GuiBase() override
    {
        // A test that closes the object itself sets gui to null, which prevents a second close on
        // a deleted object. The members are still alive in this body, so the module can reach the
        // host while closing.
        if (gui)
            dispatch(QXG_CLOSE);
    }
};

TEST_F(GuiBase, BlockCarriesMagicVersionDispatchHostDataAndObject)
{
    EXPECT_EQ(block->magic, kGuiMagic);
    EXPECT_EQ(block->version, 1);
    EXPECT_NE(block->dispatcher, nullptr);
    EXPECT_EQ(block->hostData, &host);
    EXPECT_EQ(block->object, static_cast<QXGUI_base*>(gui));
    for (int32_t w : block->reserved)
        EXPECT_EQ(w, 0);
    // Compares the magic as it lies in memory, low byte first: 4D 50 58 51 is 0x5158504D as a
    // little-endian integer.
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0x4D);
    EXPECT_EQ(bytes[1], 0x50);
    EXPECT_EQ(bytes[2], 0x58);
    EXPECT_EQ(bytes[3], 0x51);
}

TEST_F(GuiBase, DispatchReachesEachOperationWithItsArguments)
{
    QXWndInfo info = {120, 80, reinterpret_cast<void*>(intptr_t{0x1234})};
    QXPixelSurface surface = {};

    struct Case
    {
        int32_t opcode;
        intptr_t index;
        intptr_t value;
        const char* operation;
        int number;
    };
    // Pin and connection opcodes take their number from index, while the DSP message takes its
    // user id from value: index 5, value 42 gives 42. Initialise counts only index 1 as true, so
    // index 2 gives 0.
    const Case cases[] = {
        {QXG_INITIALISE, 0, 0, "Initialise", 0},    {QXG_INITIALISE, 1, 0, "Initialise", 1},
        {QXG_INITIALISE, 2, 0, "Initialise", 0},    {QXG_PIN_CHANGED, 3, 0, "pin", 3},
        {QXG_CONNECTED, 2, 0, "connect", 2},        {QXG_DISCONNECTED, 1, 0, "disconnect", 1},
        {QXG_DSP_MESSAGE, 5, 42, "msg", 42},        {QXG_WINDOW_OPEN, 0, 0, "open", 0},
        {QXG_WINDOW_CLOSE, 0, 0, "closeWindow", 0}, {QXG_IDLE, 0, 0, "idle", 0},
    };
    for (const Case& c : cases)
    {
        // Cleared for each row, since neighbouring rows can expect the same name and a dispatch
        // that reached no handler would otherwise pass on the old one.
        gui->last.clear();
        // The idle row answers 0 too, because keepIdle is still false at this point.
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value, &info), 0) << c.opcode;
        EXPECT_EQ(gui->last, c.operation) << c.opcode;
        EXPECT_EQ(gui->number, c.number) << c.opcode;
    }
    // Still holds what the window rows stored; the owner below was stored by the pin row.
    EXPECT_EQ(gui->info, &info);
    EXPECT_EQ(gui->pinOwner, gui);
    dispatch(QXG_DSP_MESSAGE, 5, 42, &info);
    EXPECT_EQ(gui->number2, 5); // index is the size, value the user id
    EXPECT_EQ(gui->bytes, &info);

    gui->keepIdle = true;
    EXPECT_EQ(dispatch(QXG_IDLE), 1);

    // The surface pointer travels as an integer in index and the window record in ptr.
    dispatch(QXG_PAINT, reinterpret_cast<intptr_t>(&surface), 0, &info);
    EXPECT_EQ(gui->last, "paint");
    EXPECT_EQ(gui->surface, &surface);
    EXPECT_EQ(gui->info, &info);

    // The mouse calls: index x, value y, the key flags as the float's raw bits.
    const uint32_t keys = 0x0009; // left button and control
    const char* names[] = {"down", "up", "move"};
    for (int32_t opcode : {QXG_LBUTTON_DOWN, QXG_LBUTTON_UP, QXG_MOUSE_MOVE})
    {
        // Zeroed so that each opcode has to deliver the flags itself. The bits 0x0009 seen as a
        // float are about 1.26e-44, so converting the value instead of copying the bits would give
        // 0.
        gui->flags = 0;
        dispatch(opcode, 17, -4, &info, std::bit_cast<float>(keys));
        // Works only while the three mouse opcodes are consecutive and in the order of names.
        EXPECT_EQ(gui->last, names[opcode - QXG_LBUTTON_DOWN]);
        EXPECT_EQ(gui->flags, keys);
        EXPECT_EQ(gui->point.x, 17);
        EXPECT_EQ(gui->point.y, -4);
        EXPECT_EQ(gui->info, &info);
    }

    gui->last.clear();
    EXPECT_EQ(dispatch(13), 0); // no such opcode
    EXPECT_EQ(gui->last, "");
    // Nothing the module did reached the host.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(GuiBase, CloseDeletesTheObjectAndAThrowAnswersZero)
{
    // The exception stops at the dispatcher and becomes the answer 0. The object survives it, as
    // the close below still answers 1.
    EXPECT_EQ(dispatch(QXG_DSP_MESSAGE, 0, 666), 0);
    const int before = RecordingGui::destroyed;
    EXPECT_EQ(dispatch(QXG_CLOSE), 1);
    EXPECT_EQ(RecordingGui::destroyed, before + 1);
    // Tells the fixture's destructor that the object is gone.
    gui = nullptr;
}

TEST_F(GuiBase, PinsReadAndWriteThroughTheHost)
{
    // Pins are numbered in the order they are added: Level becomes 0 and Count becomes 1.
    gui->AddGuiPlug(DT_FLOAT, DR_OUT, "Level");
    gui->AddGuiPlug(DT_INT, DR_IN, "Count");
    ASSERT_EQ(host.pins.size(), 2u);
    EXPECT_EQ(host.pins[0].name, "Level");
    EXPECT_EQ(host.pins[0].direction, DR_OUT);
    EXPECT_EQ(host.pins[1].datatype, DT_INT);

    // A float is sent to the host in opt with value 0, an integer in value with opt 0. The last
    // recorded call is checked for the unused half as well.
    gui->getPin(0)->setValueFloat(0.75f);
    EXPECT_FLOAT_EQ(host.pins[0].f, 0.75f);
    EXPECT_EQ(host.calls.back().value, 0);
    gui->getPin(1)->setValueInt(-9);
    EXPECT_EQ(host.pins[1].i, -9);
    EXPECT_FLOAT_EQ(host.calls.back().opt, 0.0f);
    EXPECT_FLOAT_EQ(gui->getPin(0)->getValueFloat(), 0.75f);
    EXPECT_EQ(gui->getPin(1)->getValueInt(), -9);
    // A pin the host does not have reads 0.
    EXPECT_EQ(gui->getPin(7)->getValueInt(), 0);
    EXPECT_FLOAT_EQ(gui->getPin(-1)->getValueFloat(), 0.0f);

    gui->getPin(1)->setValueText("caf\xE9"); // 1252 bytes pass unchanged
    EXPECT_EQ(host.pins[1].text, "caf\xE9");
    EXPECT_EQ(gui->getPin(1)->getValueText(), "caf\xE9");
    EXPECT_EQ(gui->getPin(5)->getValueText(), ""); // the host answers no text

    host.pins[0].extra = u"Sine,Saw,Squ\u00E4re";
    EXPECT_EQ(gui->getPin(0)->getExtraData(), u"Sine,Saw,Squ\u00E4re");
    // Pin 1 exists but has no extra data and pin 9 does not exist; both read as an empty string.
    EXPECT_EQ(gui->getPin(1)->getExtraData(), u"");
    EXPECT_EQ(gui->getPin(9)->getExtraData(), u"");
}

TEST_F(GuiBase, GetPinIsOneSharedPinReboundOnEachCall)
{
    // The fixture closes only gui, so this second object is closed by hand at the end.
    auto* other = new RecordingGui(&FakeGuiHostCallback, &host);
    QxGuiPin* first = gui->getPin(2);
    EXPECT_EQ(first->getIndex(), 2);
    EXPECT_EQ(first->getModule(), gui);
    QxGuiPin* second = other->getPin(5);
    // Both modules hand out the same QxGuiPin. After this call first no longer means pin 2 of gui
    // but pin 5 of other, so a caller must finish with a pin before asking for the next.
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->getIndex(), 5);
    EXPECT_EQ(first->getModule(), other);
    other->getBlock()->dispatcher(other->getBlock(), QXG_CLOSE, 0, 0, nullptr, 0.0f);
}

TEST_F(GuiBase, CaptureCallsCarryTheWindowRecord)
{
    QXWndInfo info = {10, 10, nullptr};
    // Same contents as info but another address: capture belongs to the record's address, not to
    // its values.
    QXWndInfo elsewhere = {10, 10, nullptr};
    EXPECT_FALSE(gui->GetCapture(&info));
    gui->SetCapture(&info);
    EXPECT_TRUE(gui->GetCapture(&info));
    EXPECT_FALSE(gui->GetCapture(&elsewhere));
    gui->ReleaseCapture(&info);
    EXPECT_FALSE(gui->GetCapture(&info));
    EXPECT_EQ(host.count(QXGH_CAPTURE), 1);
    EXPECT_EQ(host.count(QXGH_RELEASE), 1);
    // One for each GetCapture above, so the answer is asked from the host every time and not
    // remembered in the module.
    EXPECT_EQ(host.count(QXGH_HAS_CAPTURE), 4);
}

} // namespace
} // namespace qx::sdk2
