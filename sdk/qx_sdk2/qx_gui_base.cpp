/*
 * Carries calls both ways between a host and a GUI object: incoming opcodes are unpacked into
 * virtual calls, and outgoing requests go through a single host callback. The constructor fills
 * the block that identifies the object to the host, and the static dispatch entry follows the
 * block's object pointer back to the virtual dispatcher. The default handlers do nothing, so a
 * derived class overrides just those it needs. Pins store no value of their own; reads and writes
 * become host calls through the owning object. The close opcode ends the object's life.
 */
#include "sdk/qx_sdk2/qx_gui_base.h"
#include "sdk/qx_sdk2/dispatch_trampoline.h"

#include <bit>
#include <cstring>
#include <vector>

namespace qx::sdk2 {

// ---- QxGuiPin ----

int32_t QxGuiPin::getValueInt()
{
    // Starts at zero so that a missing callback, or a host that writes nothing, reads as 0.
    int32_t value = 0;
    module_->CallHost(QXGH_GET_PIN, index_, 0, &value);
    return value;
}

float QxGuiPin::getValueFloat()
{
    float value = 0.0f;
    module_->CallHost(QXGH_GET_PIN, index_, 0, &value);
    return value;
}

void QxGuiPin::setValueInt(int32_t value) { module_->CallHost(QXGH_SET_PIN, index_, value); }

void QxGuiPin::setValueFloat(float value) { module_->CallHost(QXGH_SET_PIN, index_, 0, nullptr, value); }

void QxGuiPin::setValueText(const std::string& text)
{
    module_->CallHost(QXGH_SET_PIN_TEXT, index_, 0, const_cast<char*>(text.c_str()));
}

std::string QxGuiPin::getValueText()
{
    // The host answers with an address in the integer result. The text is copied out at once, and
    // a null address becomes an empty string.
    const auto* text = reinterpret_cast<const char*>(module_->CallHost(QXGH_GET_PIN_TEXT, index_));
    return text ? std::string(text) : std::string();
}

std::u16string QxGuiPin::getExtraData()
{
    // Two calls: the first passes no buffer and takes the answer as a count of 16-bit units, the
    // second passes that count with the buffer to fill.
    const intptr_t n = module_->CallHost(QXGH_GET_PIN_EXTRA, index_, 0);
    if (n <= 0)
        return {};
    std::vector<char16_t> buffer(static_cast<size_t>(n), u'\0');
    module_->CallHost(QXGH_GET_PIN_EXTRA, index_, n, buffer.data());
    // The host may fill the whole buffer: the text ends at the first zero
    // or at the buffer's end, never beyond.
    size_t length = 0;
    // With n = 4 and the units a, b, 0, 0 the length stops at 2; with four nonzero units it stops
    // at 4.
    while (length < buffer.size() && buffer[length] != u'\0')
        ++length;
    return std::u16string(buffer.data(), length);
}

// ---- QXGUI_base ----

QXGUI_base::QXGUI_base(QXHostCallback callback, void* hostData) : callback_(callback)
{
    std::memset(&block_, 0, sizeof(block_));
    block_.magic = kGuiMagic;
    block_.version = kBlockVersion;
    block_.dispatcher = &QXGUI_base::dispatchEffectClass;
    block_.hostData = hostData;
    // Stored as a QXGUI_base pointer because the dispatch entry casts the void pointer back to
    // exactly that type.
    block_.object = this;
}

QXGUI_base::~QXGUI_base() = default;

void QXGUI_base::Initialise(bool) {}
void QXGUI_base::close() {}
void QXGUI_base::paint(QXPixelSurface*, QXWndInfo*) {}
void QXGUI_base::OnLButtonDown(QXWndInfo*, uint32_t, qxpoint) {}
void QXGUI_base::OnLButtonUp(QXWndInfo*, uint32_t, qxpoint) {}
void QXGUI_base::OnMouseMove(QXWndInfo*, uint32_t, qxpoint) {}
void QXGUI_base::OnWindowOpen(QXWndInfo*) {}
void QXGUI_base::OnWindowClose(QXWndInfo*) {}
bool QXGUI_base::OnIdle() { return false; }
void QXGUI_base::OnNewConnection(int32_t) {}
void QXGUI_base::OnDisconnect(int32_t) {}
void QXGUI_base::OnModuleMsg(int32_t, int32_t, void*) {}
void QXGUI_base::OnGuiPinValueChange(QxGuiPin*) {}

intptr_t QXGUI_base::CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    return callback_ ? callback_(&block_, opcode, index, value, ptr, opt) : 0;
}

void QXGUI_base::AddGuiPlug(int32_t datatype, int32_t direction, const char* name)
{
    CallHost(QXGH_ADD_PIN, datatype, direction, const_cast<char*>(name));
}

void QXGUI_base::SetCapture(QXWndInfo* info) { CallHost(QXGH_CAPTURE, 0, 0, info); }

void QXGUI_base::ReleaseCapture(QXWndInfo* info) { CallHost(QXGH_RELEASE, 0, 0, info); }

bool QXGUI_base::GetCapture(QXWndInfo* info) { return CallHost(QXGH_HAS_CAPTURE, 0, 0, info) != 0; }

QxGuiPin* QXGUI_base::getPin(int32_t index)
{
    static QxGuiPin pin;
    pin.index_ = index;
    pin.module_ = this;
    return &pin;
}

intptr_t QXGUI_base::dispatcher(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    auto* info = static_cast<QXWndInfo*>(ptr);
    // Mouse opcodes carry x in index and y in value, which leaves opt to carry the flags as raw
    // bits, hence the bit_cast below. Other opcodes give index and value other meanings and ignore
    // the point.
    const qxpoint point = {static_cast<int32_t>(index), static_cast<int32_t>(value)};
    switch (opcode)
    {
    case QXG_INITIALISE: Initialise(index == 1); return 0;
    case QXG_CLOSE:
        close();
        // The object is gone after this line, so the case returns a constant and touches no
        // member.
        delete this;
        return 1;
    case QXG_PAINT: paint(reinterpret_cast<QXPixelSurface*>(index), info); return 0;
    case QXG_LBUTTON_DOWN: OnLButtonDown(info, std::bit_cast<uint32_t>(opt), point); return 0;
    case QXG_LBUTTON_UP: OnLButtonUp(info, std::bit_cast<uint32_t>(opt), point); return 0;
    case QXG_MOUSE_MOVE: OnMouseMove(info, std::bit_cast<uint32_t>(opt), point); return 0;
    case QXG_DSP_MESSAGE:
        OnModuleMsg(static_cast<int32_t>(value), static_cast<int32_t>(index), ptr);
        return 0;
    case QXG_PIN_CHANGED:
    {
        // A local pin, not the shared one from getPin, so a handler that calls getPin does not
        // rebind its own argument.
        QxGuiPin pin(static_cast<int32_t>(index), this);
        OnGuiPinValueChange(&pin);
        return 0;
    }
    case QXG_WINDOW_OPEN: OnWindowOpen(info); return 0;
    case QXG_WINDOW_CLOSE: OnWindowClose(info); return 0;
    case QXG_IDLE: return OnIdle() ? 1 : 0;
    case QXG_CONNECTED: OnNewConnection(static_cast<int32_t>(index)); return 0;
    case QXG_DISCONNECTED: OnDisconnect(static_cast<int32_t>(index)); return 0;
    default: return 0;
    }
}

intptr_t QXGUI_base::dispatchEffectClass(void* block, int32_t opcode, intptr_t index, intptr_t value,
                                         void* ptr, float opt)
{
    return DispatchToObject<QXGUI_base, QXGUI_struct_base>(block, opcode, index, value, ptr, opt);
}

} // namespace qx::sdk2
