/*
 * Runs the DSP side of a module: the host enters through three static functions in the block, for
 * dispatch, processing and events, and each finds the object and forwards to its members. Opening
 * asks the host for the pin count and builds the pin array from the module's declarations; later
 * status events reach those pins by index. Processing goes through a member pointer that the
 * module can swap at run time. Requests to the host leave through CallHost, with the block as the
 * caller's identity. The close opcode deletes the object and its pins.
 */
#include "sdk/qx_sdk2/qx_module_base.h"
#include "sdk/qx_sdk2/dispatch_trampoline.h"

#include <cstring>

namespace qx::sdk2 {

namespace {

#if QX_SDK2_BUILD == 2190
constexpr int32_t kMemberSize = 16;
constexpr int32_t kBuildWord = 0;
#else
constexpr int32_t kMemberSize = 8;
constexpr int32_t kBuildWord = 1002;
#endif

// Opcode 13's answer. The process member becomes the process entry (a
// function) with the object as its context; the record names that entry.
void ProcessEntryMarker() {}
// Has static storage because the dispatcher hands its address to the host, which may read it after
// the call returns.
const QXProcessRecord kProcessRecord = {1, kMemberSize, reinterpret_cast<const void*>(&ProcessEntryMarker),
                                        kBuildWord};

// A pin with neither flag counts as a DSP pin, and so does one that has both; just the
// communication flag alone makes it GUI-only.
bool GuiOnly(int32_t flags) { return (flags & IO_UI_COMMUNICATION) && !(flags & IO_UI_AND_DSP); }

} // namespace

// ---- QXPin ----

void QXPin::Init(QXModule_base* module, int32_t index, int32_t datatype, void* variable)
{
    m_module = module;
    index_ = index;
    m_datatype = datatype;
    state_ = ST_STOP;
    own_ = {};
    if (variable)
    {
        // The module's own variable is the storage, so the pin and the module see the same value
        // without copying.
        value_ = variable;
        return;
    }
    switch (datatype)
    {
    case DT_ENUM:
    case DT_BOOL:
    case DT_INT:
    case DT_FLOAT: value_ = &own_; break;
    case DT_FSAMPLE:
        // The host's answer is a buffer address. It goes into own_, and value_ points at own_, so
        // an audio pin's value_ is the address of a pointer in both this case and the one with a
        // module variable.
        own_.buffer = reinterpret_cast<float*>(module->CallHost(QXH_BUFFER, index));
        value_ = &own_;
        break;
    default: value_ = nullptr; break;
    }
}

void QXPin::TransmitStatusChange(int32_t clock, int32_t state)
{
    // Index and value are already taken by the pin and the state, so the clock travels as an
    // integer inside the pointer argument.
    m_module->CallHost(QXH_PIN_STATUS, index_, state, reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
}

void QXPin::TransmitMIDI(int32_t clock, int32_t message)
{
    m_module->CallHost(QXH_SEND_MIDI, index_, message, reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
}

bool QXPin::IsConnected() { return m_module->CallHost(QXH_IS_CONNECTED, index_) != 0; }

float QXPin::getValue()
{
    // One extra dereference, since value_ leads to the buffer pointer and not to the samples. A
    // null buffer reads as 0.
    float* buffer = value_ ? *static_cast<float**>(value_) : nullptr;
    if (m_datatype != DT_FSAMPLE || !buffer)
        return 0.0f;
    // The clocks are 32-bit: their difference is the offset into the block.
    const auto offset = static_cast<int32_t>(static_cast<uint32_t>(m_module->SampleClock()) -
                                             static_cast<uint32_t>(m_module->CallHost(QXH_BLOCK_START)));
    // The unsigned subtraction stays right when the clock wraps: clock 0x80000005 less block start
    // 0x7FFFFFFB gives offset 10. The clock must lie within the current block.
    return buffer[offset];
}

void QXPin::OnStatusUpdate(int32_t state)
{
    // Stored before the callback so that OnPlugStateChange can read the new state from the pin. A
    // one-off state lasts just for that callback and then falls back to ST_STOP.
    state_ = state;
    m_module->OnPlugStateChange(this);
    if (state_ == ST_ONE_OFF)
        state_ = ST_STOP;
}

// ---- QXModule_base ----

QXModule_base::QXModule_base(QXHostCallback callback, void* hostData)
    : callback_(callback), process_(&QXModule_base::process_idle)
{
    std::memset(&block_, 0, sizeof(block_));
    block_.magic = kDspMagic;
    block_.version = kBlockVersion;
    block_.hostData = hostData;
    // Must be a QXModule_base pointer: the entries and DelayedCall cast the void pointer back to
    // that type before going on to a derived class.
    block_.object = this;
    block_.dispatcher = &QXModule_base::dispatchEffectClass;
    block_.process = &QXModule_base::processEntry;
    block_.event = &QXModule_base::private_HandleEvent;
}

// m_pins is still null if open never built the array, and delete[] accepts that.
QXModule_base::~QXModule_base() { delete[] m_pins; }

void QXModule_base::OnPlugStateChange(QXPin*) {}
void QXModule_base::close() {}
void QXModule_base::OnInputStatusChange(int32_t, int32_t) {}
bool QXModule_base::getPinProperties(int32_t, QXPinProperties*) { return false; }
void QXModule_base::getName(char* text)
{
    if (text)
        text[0] = 0;
}
void QXModule_base::getUniqueId(char* text)
{
    if (text)
        text[0] = 0;
}
void QXModule_base::Resume() {}
void QXModule_base::VoiceReset(int32_t) {}
void QXModule_base::OnMidiData(int32_t, int32_t, int16_t) {}
void QXModule_base::OnGuiNotify(int32_t, int32_t, void*) {}
void QXModule_base::process_idle(int32_t, int32_t) {}

intptr_t QXModule_base::CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    return callback_ ? callback_(&block_, opcode, index, value, ptr, opt) : 0;
}

bool QXModule_base::getPinProperties_clean(int32_t index, QXPinProperties* properties)
{
    std::memset(properties, 0, sizeof(*properties));
    return getPinProperties(index, properties);
}

QXPin* QXModule_base::getPin(int32_t n) { return n >= 0 && n < pinCount_ ? &m_pins[n] : nullptr; }

void QXModule_base::AddEvent(int32_t timeStamp, int32_t type, int32_t int1, int32_t int2, void* ptr)
{
    // The event lives on this stack frame, so its address is valid only until the host call
    // returns.
    QxEvent event = {timeStamp, type, int1, int2, ptr, nullptr};
    CallHost(QXH_ADD_EVENT, 0, 0, &event);
}

void QXModule_base::RunDelayed(int32_t timeStamp, QXDelayedCall fn)
{
    // The function pointer rides in the event's ptr field; HandleEvent casts it back and calls it
    // with this object.
    AddEvent(timeStamp, kEventDelayedCall, 0, 0, reinterpret_cast<void*>(fn));
}

void QXModule_base::setSubProcess(ProcessFn fn)
{
    // Choosing the current function again is a no-op and does not notify the host.
    if (fn == process_)
        return;
    process_ = fn;
    block_.process = &QXModule_base::processEntry;
    CallHost(QXH_PROCESS_CHANGED);
}

void QXModule_base::open()
{
    const auto n = static_cast<int32_t>(CallHost(QXH_PIN_COUNT));
    if (n <= 0)
        return;
    // Allocated at the host's count, which is the upper limit for both loops below.
    m_pins = new QXPin[n];
    pinCount_ = n;
    QXPinProperties properties;
    int32_t made = 0;
    int32_t declared = 0;
    // Only pins on the DSP side get a QXPin: the index counts those alone.
    while (made < n && getPinProperties_clean(declared, &properties))
    {
        if (!GuiOnly(properties.flags))
        {
            // For example, with n = 2 and declarations DSP, GUI-only, DSP, the third declaration
            // becomes pin 1, not pin 2.
            m_pins[made].Init(this, made, properties.datatype, properties.variable);
            ++made;
        }
        ++declared;
    }
    // Reads the last declaration again, because the failed call that ended the loop has cleared
    // properties. If it duplicates, it fills the remaining slots: with n = 5 and two DSP
    // declarations, pins 2, 3 and 4 are copies. They get a null variable so that they do not share
    // the original's storage.
    if (declared > 0 && made < n && getPinProperties_clean(declared - 1, &properties) &&
        !GuiOnly(properties.flags) && (properties.flags & IO_AUTODUPLICATE))
    {
        for (; made < n; ++made)
            m_pins[made].Init(this, made, properties.datatype, nullptr);
    }
    // Pins the host counted but the module never declared stay unset; they
    // answer as pins without a value.
    pinCount_ = made;
}

void QXModule_base::HandleEvent(QxEvent* event)
{
    switch (event->type)
    {
    case kEventPinStatus:
        // For this event ptr holds a pin index, not an address; getPin answers null for an index
        // out of range and the event is dropped.
        if (QXPin* pin = getPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(event->ptr))))
            pin->OnStatusUpdate(event->int1);
        break;
    case kEventMidi: OnMidiData(event->time_stamp, event->int1, static_cast<int16_t>(event->int2)); break;
    case kEventDelayedCall:
        if (event->ptr)
            reinterpret_cast<QXDelayedCall>(event->ptr)(this);
        break;
    default: break;
    }
}

intptr_t QXModule_base::dispatcher(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case QXD_OPEN: open(); return 0;
    case QXD_CLOSE:
        close();
        // Nothing may touch the object after this, including the callers up the chain, so a
        // constant is returned.
        delete this;
        return 1;
    case QXD_SAMPLE_RATE: setSampleRate(opt); return 0;
    case QXD_BLOCK_SIZE: setBlockSize(static_cast<int32_t>(value)); return 0;
    case QXD_PIN_PROPERTIES:
        // Calls the virtual directly, without the clearing step, so fields the module does not set
        // keep what the host put there.
        return ptr && getPinProperties(static_cast<int32_t>(index), static_cast<QXPinProperties*>(ptr)) ? 1
                                                                                                        : 0;
    case QXD_RESUME:
        // Resume runs before the voice reset, and an index of 0 or less skips the reset.
        Resume();
        if (index > 0)
            VoiceReset(static_cast<int32_t>(index));
        return 0;
    case QXD_GUI_MESSAGE:
        OnGuiNotify(static_cast<int32_t>(value), static_cast<int32_t>(index), ptr);
        return 0;
    case QXD_PROCESS_RECORD: return reinterpret_cast<intptr_t>(&kProcessRecord);
    default: return 0;
    }
}

intptr_t QXModule_base::dispatchEffectClass(void* block, int32_t opcode, intptr_t index, intptr_t value,
                                            void* ptr, float opt)
{
    return DispatchToObject<QXModule_base, QXMod_struct_base2>(block, opcode, index, value, ptr, opt);
}

void QXModule_base::processEntry(void* object, int32_t offset, int32_t count)
{
    auto* module = static_cast<QXModule_base*>(object);
    if (!module)
        return;
    // Copied first, so a module that calls setSubProcess while processing finishes this call in
    // the old function and starts the next in the new one.
    const ProcessFn fn = module->process_;
    try
    {
        (module->*fn)(offset, count);
    }
    catch (...)
    {
    }
}

void QXModule_base::private_HandleEvent(void* object, QxEvent* event)
{
    if (!event)
        return;
    try
    {
        static_cast<QXModule_base*>(object)->HandleEvent(event);
    }
    catch (...)
    {
    }
}

} // namespace qx::sdk2
