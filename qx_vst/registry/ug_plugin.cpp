/*
 * Runs modules of the older interface as unit generators of the engine, translating pins, events,
 * clock values and texts between the two. A block has to be bound first; the module is then asked
 * for its pins, plugs are built from the answers, and open sends it rate and block size before
 * opening it. In each block ProcessBlock takes due events off the queue, writes pin values into
 * the module's variables and then tells the module, while the module calls back through CallHost.
 * The base class delivers a block's events ahead of one process call; ug_plugin2 splits the block
 * at each event. Once closed_ is set, the module is not called again.
 */
#include "qx_vst/registry/ug_plugin.h"

#include <cstring>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_info_plugin.h"
#include "qx_vst/registry/ug_plugin3.h"

namespace qx {

using sdk2::QxEvent;
using sdk2::QXPinProperties;
using sdk2::QXHostCall;
using sdk2::QXLegacyBlock;
using sdk2::QXMod_struct_base2;
using sdk2::QXD_OPEN;
using sdk2::QXD_CLOSE;
using sdk2::QXD_SAMPLE_RATE;
using sdk2::QXD_BLOCK_SIZE;
using sdk2::QXD_PIN_PROPERTIES;
using sdk2::QXD_EVENT;
using sdk2::QXD_RESUME;
using sdk2::QXD_CAN_SLEEP;
using sdk2::QXD_GUI_MESSAGE;
using sdk2::kEventPinStatus;
using sdk2::kEventMidi;
using sdk2::kHostVersion;
using sdk2::IO_TEXT_1252;
using sdk2::QXH_ADD_EVENT;
using sdk2::QXH_BLOCK_START;
using sdk2::QXH_BUFFER;
using sdk2::QXH_CALL_HOST;
using sdk2::QXH_FIRST_VOICE;
using sdk2::QXH_HANDLE;
using sdk2::QXH_HOST_VERSION;
using sdk2::QXH_INPUT_COUNT;
using sdk2::QXH_IS_CONNECTED;
using sdk2::QXH_MESSAGE_TO_GUI;
using sdk2::QXH_NEXT_VOICE;
using sdk2::QXH_OUTPUT_COUNT;
using sdk2::QXH_PIN_COUNT;
using sdk2::QXH_PIN_STATUS;
using sdk2::QXH_PROCESS_CHANGED;
using sdk2::QXH_REFRESH_TEXT;
using sdk2::QXH_RESOLVE_FILE;
using sdk2::QXH_RESOLVE_FILE_WIDE;
using sdk2::QXH_SAMPLE_CLOCK;
using sdk2::QXH_SEND_MIDI;
using sdk2::QXH_SET_OUTPUT_TEXT;
using sdk2::QXH_SHARED_TABLE;
using sdk2::QXH_SLEEP;
using sdk2::QXH_TIME_INFO;
using sdk2::QXH_VENDOR_TEXT;

// An older-interface library writes the engine's datatype codes and pin bits.
constexpr bool SameCode(sdk2::EPlugDataType theirs, EPlugDataType ours)
{
    // The two enums are separate types, so they are compared as plain integers.
    return static_cast<int>(theirs) == static_cast<int>(ours);
}
// getPinList passes a module's datatype and flag bits on to InterfaceObject without a translation
// table, so a code that differed between the two sides has to stop the build.
static_assert(SameCode(sdk2::DT_ENUM, DT_ENUM) && SameCode(sdk2::DT_TEXT, DT_TEXT) &&
              SameCode(sdk2::DT_MIDI, DT_MIDI));
static_assert(SameCode(sdk2::DT_DOUBLE, DT_DOUBLE) && SameCode(sdk2::DT_BOOL, DT_BOOL));
static_assert(SameCode(sdk2::DT_FSAMPLE, DT_FSAMPLE) && SameCode(sdk2::DT_FLOAT, DT_FLOAT));
static_assert(SameCode(sdk2::DT_INT, DT_INT) && SameCode(sdk2::DT_BLOB, DT_BLOB));
static_assert(sdk2::IO_AUTODUPLICATE == IO_AUTODUPLICATE && sdk2::IO_PRIVATE == IO_PRIVATE);
// The two names share one bit. On an audio pin getPinList tests it, and adds IO_AUDIO_RATE_INPUT
// only when it is clear.
static_assert(sdk2::IO_TEXT_1252 == IO_LINEAR_INPUT);
static_assert(sdk2::IO_UI_COMMUNICATION == IO_UI_COMMUNICATION);
static_assert(sdk2::IO_UI_AND_DSP == IO_UI_AND_DSP && sdk2::IO_PATCH_STORE == IO_PATCH_STORE);

namespace {

// Tags module messages in both directions: QXH_MESSAGE_TO_GUI writes it and OnMessage ignores any
// message with another id.
constexpr int32_t kSdkMessage = FourCC("sdk");
// Set by getPinList on a pin whose direction had to be replaced because it was neither DR_IN nor
// DR_OUT.
constexpr uint32_t kDirectionTurned = IO_NO_AUTOMATION;
constexpr uint32_t kParameterBits = IO_UI_AND_DSP | IO_PATCH_STORE;
// QXH_VENDOR_TEXT carries no buffer size, so this one is assumed: at most 49 characters and the
// terminator are written.
constexpr size_t kVendorBytes = 50;
// Marks an event a module posted (opcode 19): its ptr lives in parm4, and
// the engine must not read it as one of its own.
constexpr int32_t kModulePosted = 0x51583232;

// The code comes from a library and can be any integer; it is checked here before a description is
// built on it.
bool knownDatatype(int32_t t)
{
    switch (t)
    {
    case DT_ENUM:
    case DT_TEXT:
    case DT_MIDI:
    case DT_DOUBLE:
    case DT_BOOL:
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_INT:
    case DT_BLOB: return true;
    default: return false;
    }
}

// Copies 8-bit text with its terminator into a module's buffer of `size`
// bytes, cut to fit; size < 1 or no buffer writes nothing.
void CopyNarrow(const std::string& text, intptr_t size, char* out)
{
    if (!out || size < 1)
        return;
    // With size 5 and the text "abcdef", n is 4 and the buffer gets "abcd" and the zero. The
    // subtraction cannot wrap because size is at least 1 here.
    const size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
    if (n)
        std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// For module calls without a result: a C++ exception ends here and does not unwind through the
// engine. Dispatch has its own handler because it must return a value.
template <class Call> void Guard(Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}

// The built-in "Plugin" type: a unit generator without a module, no pins.
const bool registered = InternalModules::Register(L"Plugin", [] { return (ug_base*)new ug_plugin(); });

} // namespace

ug_plugin::ug_plugin() { standardProcessBlock = false; }

// After close() this does nothing, since closed_ keeps QXD_CLOSE from being sent twice.
ug_plugin::~ug_plugin() { ReleaseModule(); }

void ug_plugin::ReleaseModule()
{
    // A module object that was never closed (the description's probe, a
    // unit generator never opened) is closed here: the module frees it.
    if (!block_ || closed_)
        return;
    // The module's text variables are cleared before QXD_CLOSE, because they may lie in memory the
    // module frees during that call.
    for (auto& t : textPins_)
        if (t->variable)
            *t->variable = nullptr;
    Dispatch(QXD_CLOSE, 0, 0, nullptr, 0.0f);
    // Set only after the dispatch: Dispatch refuses to call once closed_ is true, so the close
    // itself would be lost.
    closed_ = true;
}

// Keeps the block without taking ownership, and stores this object's address in it, so the object
// must stay where it is while the module lives. The process function is copied once, here.
void ug_plugin::BindLegacy(QXLegacyBlock* block)
{
    block_ = block;
    dispatcher_ = block->dispatcher;
    legacyProcess_ = block->process;
    block->hostSlot = this;
}

// Answers 0 when there is no dispatcher, when the module is closed and when it throws. Callers
// can't tell these from a real 0, so 0 has to be a harmless answer for each opcode: it ends the
// pin list and means "no" in canSleep.
intptr_t ug_plugin::Dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    if (!dispatcher_ || closed_)
        return 0;
    try
    {
        return dispatcher_(block_, opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

int64_t ug_plugin::toHostClock(int32_t t) const
{
    // Nearest to the clock: a stamp a little behind it stays behind it
    // instead of landing 2^32 samples ahead.
    const int64_t base = clock & ~(int64_t)0xffffffff;
    // Going through uint32_t keeps a negative t from filling the upper half with ones. Example: at
    // clock 0x1FFFFFFF0, t = 0x10 first gives 0x100000010, more than 2^31 behind, so 2^32 is added
    // and the result is 0x200000010, 0x20 samples ahead.
    int64_t v = base | (int64_t)(uint32_t)t;
    if (v - clock > (int64_t)0x80000000)
        v -= (int64_t)1 << 32;
    else if (clock - v > (int64_t)0x80000000)
        v += (int64_t)1 << 32;
    return v;
}

// The records are held by pointer, so they keep their address when textPins_ grows; t->variable
// may point at the record's own ownWord and relies on that.
ug_plugin::TextPin* ug_plugin::findTextPin(int32_t pin)
{
    for (auto& t : textPins_)
        if (t->pin == pin)
            return t.get();
    return nullptr;
}

// Renews the module's 8-bit copy of a text. The characters belong to the TextPin, so the pointer
// the module sees is good until the next SetText of the same pin or until the records are cleared.
void ug_plugin::SetText(int32_t pin, const std::wstring& text)
{
    TextPin* t = findTextPin(pin);
    if (!t)
        return;
    const std::string narrow = EncodeCp1252(text);
    t->buffer.assign(narrow.begin(), narrow.end());
    t->buffer.push_back(0);
    // Written again each time because filling the buffer may have moved it.
    if (t->variable)
        *t->variable = t->buffer.data();
}

// --- pins ---

void ug_plugin::getPinList(std::vector<InterfaceObject*>& pins)
{
    // The caller owns the descriptions appended to pins. When a pin is refused, the list stops
    // there, the earlier pins stay in it and pinListError_ holds the reason; an empty
    // pinListError_ means the list ended normally.
    pinListError_.clear();
    if (!block_ || !dispatcher_)
        return;
    // dspSide numbers the pins that have a DSP side and is the key of their text records; the
    // other two hand out parameter ids.
    int32_t dspSide = 0;
    int32_t uiCounter = 0;
    int32_t dspCounter = 0;
    for (int32_t i = 0;; ++i)
    {
        // A fresh zeroed record for each pin, so a field the module leaves alone does not keep the
        // previous pin's value.
        QXPinProperties p{};
        if (Dispatch(QXD_PIN_PROPERTIES, i, 0, &p, 0.0f) == 0)
            break;
        const std::wstring where = L"pin " + std::to_wstring(i);
        // Stops a module that keeps answering. The test comes after the question, so a list of
        // exactly kSdk2MaxPins pins is still accepted.
        if (i >= kSdk2MaxPins)
        {
            pinListError_ = L"it lists more than " + std::to_wstring(kSdk2MaxPins) + L" pins";
            break;
        }
        if (!knownDatatype(p.datatype))
        {
            pinListError_ = where + L" has datatype " + std::to_wstring(p.datatype) +
                            L", which the interface does not have";
            break;
        }
        uint32_t flags = (uint32_t)p.flags;
        int32_t direction = p.direction;
        const bool ui = (flags & IO_UI_COMMUNICATION) != 0;
        // GUI pins may have directions 0 to 3; on a DSP pin 2 is refused.
        const bool directionKnown =
            ui ? (direction >= 0 && direction <= 3) : (direction == 0 || direction == 1 || direction == 3);
        if (!directionKnown)
        {
            pinListError_ = where + L" has direction " + std::to_wstring(direction) +
                            L", which the interface does not have";
            break;
        }
        // Pins of the GUI side are described from the DSP's side.
        if (ui)
        {
            if (direction == DR_OUT)
                direction = DR_IN;
            else if (direction == DR_IN)
                direction = DR_OUT;
            else
            {
                // Directions 2 and 3 of a GUI pin both end as an output, with the mark that the
                // direction was replaced.
                direction = DR_OUT;
                flags |= kDirectionTurned;
            }
        }
        else if (direction == 3)
        {
            direction = DR_IN;
            flags |= kDirectionTurned;
        }
        float** bufferVariable = nullptr;
        if (p.datatype == DT_FSAMPLE)
        {
            // An audio pin's variable holds the address of its sample buffer, so it is also passed
            // to the description as a float**.
            bufferVariable = static_cast<float**>(p.variable);
            if (!(flags & IO_TEXT_1252))
                flags |= IO_AUDIO_RATE_INPUT;
        }
        const bool onDsp = (flags & IO_UI_AND_DSP) || !ui;
        void* variable = p.variable;
        if (p.datatype == DT_TEXT && onDsp)
        {
            // Looked up first so that listing the pins again on the same object reuses the record
            // instead of adding a second one for that pin.
            TextPin* t = findTextPin(dspSide);
            if (!t)
            {
                textPins_.push_back(std::make_unique<TextPin>());
                t = textPins_.back().get();
                t->pin = dspSide;
            }
            // A module that gives no variable gets the record's own word, so SetText has a place
            // to write. The description gets no variable, because the plug's text is a
            // std::wstring while the module expects a char*.
            t->variable = variable ? static_cast<char**>(variable) : &t->ownWord;
            variable = nullptr;
        }
        // The engine keeps its own objects behind MIDI and blob plugs.
        if (p.datatype == DT_MIDI || p.datatype == DT_BLOB)
            variable = nullptr;
        // An input that is not private loses the parameter and patch storage bits, whatever the
        // module claimed; outputs and private pins keep them.
        if (direction != DR_OUT && !(flags & IO_PRIVATE))
            flags &= ~kParameterBits;
        const std::wstring name = Sdk2Text(p.name);
        const std::wstring defaultText = Sdk2Text(p.defaultValue);
        const std::wstring extra = Sdk2Text(p.extra);
        auto* d = new InterfaceObject(variable, name.c_str(), direction, p.datatype, defaultText.c_str(),
                                      extra.c_str(), flags, L"", bufferVariable);
        if (d->isParameterPin(nullptr))
        {
            // GUI and DSP parameters count separately. A pin on both sides takes its id from the
            // GUI counter and moves the DSP counter on as well.
            const bool field0 = d->getParameterField(nullptr) == 0;
            if (flags & IO_UI_COMMUNICATION)
            {
                d->setParameterId(uiCounter);
                if (field0)
                    ++uiCounter;
                if (flags & IO_UI_AND_DSP)
                    ++dspCounter;
            }
            else
            {
                d->setParameterId(dspCounter);
                if (field0)
                    ++dspCounter;
            }
        }
        pins.push_back(d);
        if (onDsp)
            ++dspSide;
    }
}

void ug_plugin::CreateFixedPlugs()
{
    // Does its work once: with plugs present or no module bound it leaves everything as it is.
    if (!plugs.empty() || !block_)
        return;
    std::vector<InterfaceObject*> own;
    getPinList(own);
    for (size_t k = 0; k < own.size(); ++k)
    {
        InterfaceObject* d = own[k];
        const uint32_t f = d->flags();
        const bool guiOnly = (f & IO_UI_COMMUNICATION) && !(f & IO_UI_AND_DSP);
        // Pins only the GUI sees get no plug here, nor do pins marked as variable in count or as
        // duplicating themselves.
        if (!guiOnly && !(f & (IO_VARIABLE_COUNT | IO_AUTODUPLICATE)))
        {
            UPlug* p = UPlug::UPlugFromDescription(this, d);
            // The pin's place in the module's full list, skipped pins included. With a GUI-only
            // pin first, the first plug gets pinId 1, so a pinId must not be used as an index into
            // plugs.
            p->pinId = (int32_t)k;
            AddPlug(p);
        }
        // getPinList left these to the caller, so each is deleted here whether it became a plug or
        // not.
        delete d;
    }
}

void ug_plugin::CreateAudioBuffers()
{
    // Storage comes first. The loop then adds a text record for any text plug that getPinList did
    // not provide for, without which SetText would ignore that plug.
    CreateAllPlugStorage();
    for (UPlug* p : plugs)
        if (p->datatype == DT_TEXT && !findTextPin(p->index))
        {
            textPins_.push_back(std::make_unique<TextPin>());
            textPins_.back()->pin = p->index;
            textPins_.back()->variable = &textPins_.back()->ownWord;
        }
}

// --- life ---

void ug_plugin::open()
{
    ug_base::open();
    // The module's text variables point at the plugs' texts from the start.
    for (UPlug* p : plugs)
        if (p->datatype == DT_TEXT && p->value)
            SetText(p->index, *p->valueAs<std::wstring>());
    // Rate and block size are sent ahead of QXD_OPEN, so the module knows both when it opens.
    // Without a master the block size sent is 0.
    Dispatch(QXD_SAMPLE_RATE, 0, 0, nullptr, getSampleRate());
    Dispatch(QXD_BLOCK_SIZE, 0, master ? master->getBlockSize() : 0, nullptr, 0.0f);
    // Outputs announce their starting state at time 0 before the module opens; audio outputs start
    // as static. MIDI outputs hold no value to send.
    for (UPlug* p : plugs)
    {
        if (p->direction != DR_OUT || p->datatype == DT_MIDI)
            continue;
        if (p->datatype == DT_FSAMPLE)
            p->TransmitState(0, ST_STATIC);
        else
            TransmitPinValue(0, p);
    }
    Dispatch(QXD_OPEN, 0, 1, nullptr, 0.0f);
}

void ug_plugin::close()
{
    // Must run before the records are cleared, since it uses them to reset the module's text
    // variables.
    ReleaseModule();
    textPins_.clear();
    ug_base::close();
}

void ug_plugin::Resume()
{
    ug_base::Resume();
    // Index 0 here and 1 in Wake let the module tell the two kinds of resume apart.
    Dispatch(QXD_RESUME, 0, 0, nullptr, 0.0f);
}

void ug_plugin::Wake()
{
    ug_base::Wake();
    // The base class may leave the unit asleep; the module is then not told.
    if (!sleeping)
        Dispatch(QXD_RESUME, 1, 0, nullptr, 0.0f);
}

// Only an answer of exactly 1 counts, so a module that is closed, throws or does not know the
// opcode stays awake.
bool ug_plugin::canSleep() { return Dispatch(QXD_CAN_SLEEP, 0, 0, nullptr, 0.0f) == 1; }

void ug_plugin::OnProgramChange(int64_t timestamp, int32_t program)
{
    // A program change still waiting is dropped first, so the newest one replaces it instead of
    // queueing behind it.
    DeleteEventsOfType(UET_PROG_CHANGE);
    AddEvent(new EngineEvent(timestamp, UET_PROG_CHANGE, program));
}

void ug_plugin::OnMessage(int32_t id, my_input_stream& stream)
{
    ug_base::OnMessage(id, stream);
    // The 8 bytes are the two integers read next, the module's value and the byte count, in the
    // order QXH_MESSAGE_TO_GUI writes them.
    if (id != kSdkMessage || !stream.canRead(8))
        return;
    int32_t value = 0, size = 0;
    stream >> value >> size;
    // The count is compared with what the stream holds before anything is allocated, so a wrong
    // length costs neither memory nor a read past the end.
    if (size < 0 || !stream.canRead(size))
        return;
    uint8_t* data = size > 0 ? AllocEventPayload((size_t)size) : nullptr;
    if (size > 0 && !data)
        return;
    if (size > 0)
        stream.Read(data, size);
    // The data is freed right after this call; a module that wants to keep it has to copy it.
    Dispatch(QXD_GUI_MESSAGE, size, value, data, 0.0f);
    FreeEventPayload(data);
}

ug_base* ug_plugin::Create() { return new ug_plugin(); }

ug_base* ug_plugin::Clone()
{
    // The description makes a complete new object with a module of its own. Without a description
    // there is no clone and the result is null.
    ug_base* c = description ? description->MakeDspObject() : nullptr;
    if (c)
        SetupClone(c);
    return c;
}

// --- events ---

bool ug_plugin::isEngineEvent(const EngineEvent* e)
{
    // Tested before the type: a module may post any type number, and one that equals an engine
    // type must still go to the module.
    if (e->timeDelta == kModulePosted)
        return false;
    switch (e->type)
    {
    case UET_SUSPEND:
    case UET_DEACTIVATE_VOICE:
    case UET_UI_NOTIFY:
    case UET_OPEN:
    case UET_RUN_FUNCTION: return true;
    default: return false;
    }
}

bool ug_plugin::RecordOf(EngineEvent* e, QxEvent& r)
{
    // The stamp is cut to its low 32 bits, which toHostClock can undo. A posted event takes its
    // pointer from parm4, because the 32-bit parm3 can't hold a 64-bit address.
    r = QxEvent{(int32_t)(uint32_t)(uint64_t)e->timestamp,
                e->type,
                e->parm1,
                e->parm2,
                e->timeDelta == kModulePosted ? reinterpret_cast<void*>(e->parm4)
                                              : reinterpret_cast<void*>((intptr_t)e->parm3),
                nullptr};
    // Streaming start becomes ST_RUN and the other pin events ST_STATIC. The plug's own state is
    // set too, before the module hears of it, and ptr carries the plug index as a number.
    if (isPinEvent(e->type))
    {
        const int32_t state = e->type == UET_EVENT_STREAMING_START ? ST_RUN : ST_STATIC;
        if (UPlug* p = getPlug(e->parm1))
            p->state = state;
        r.type = kEventPinStatus;
        r.int1 = state;
        r.int2 = 0;
        r.ptr = reinterpret_cast<void*>((intptr_t)e->parm1);
    }
    else if (e->type == UET_EVENT_MIDI && e->timeDelta != kModulePosted)
    {
        // The bytes travel inside the integer int1, so a longer message is not passed on: false
        // tells the caller to drop the event.
        if (e->parm2 > 3)
            return false;
        // The module knows its MIDI inputs by their order among themselves. With plugs audio, MIDI
        // in, MIDI in and parm1 = 2, one MIDI input comes earlier and the ordinal is 1.
        int32_t ordinal = 0;
        for (int32_t k = 0; k < e->parm1 && k < (int32_t)plugs.size(); ++k)
            if (plugs[(size_t)k]->datatype == DT_MIDI && plugs[(size_t)k]->direction == DR_IN)
                ++ordinal;
        r.type = kEventMidi;
        r.int1 = e->parm3;
        r.int2 = ordinal;
        r.ptr = nullptr;
    }
    return true;
}

void ug_plugin::SetPinFromEvent(EngineEvent* e)
{
    UPlug* p = getPlug(e->parm1);
    if (!p || p->direction != DR_IN)
        return;
    if (p->datatype != DT_TEXT)
    {
        SetPinValue(e);
        return;
    }
    const int32_t size = e->parm2;
    const uint8_t* bytes = e->payload();
    // Text arrives as UTF-16, two bytes a unit, so an odd size is refused and the old text stays.
    if (size < 0 || (size & 1) || (size > 4 && !bytes) || !p->value)
        return;
    *p->valueAs<std::wstring>() = FromUtf16LeBytes(bytes, (size_t)size);
    // Both copies have to change together: the plug's wide text, which the engine uses, and the
    // 8-bit one the module reads.
    SetText(p->index, *p->valueAs<std::wstring>());
}

void ug_plugin::ProcessBlock(int32_t bufferOffset, int32_t sampleCount)
{
    if (sampleCount <= 0)
        return;
    const int64_t end = clock + sampleCount;
    // The list's prev end holds the earliest event. With clock 1000 and 64 samples, an event at
    // 1063 is delivered now and one at 1064 waits for the next block.
    while (hasEvents() && eventsHead.prev->timestamp < end)
    {
        EngineEvent* e = eventsHead.prev;
        // Taken out before it is handled, because the module may post further events during the
        // call; this loop then owns the event and deletes it.
        Unlink(e);
        if (isEngineEvent(e))
            ug_base::HandleEvent(e);
        else
        {
            // The value goes into the module's variable before the module hears of it.
            if (e->type == UET_EVENT_SETPIN && e->timeDelta != kModulePosted)
                SetPinFromEvent(e);
            QxEvent r{};
            if (RecordOf(e, r))
            {
                // Only this delivery passes the value's first 32 bits in int2; RecordOf leaves 0
                // there, which is what ug_plugin2 modules get.
                if (isPinEvent(e->type))
                    r.int2 = e->parm3;
                Dispatch(QXD_EVENT, 0, 0, &r, 0.0f);
            }
        }
        delete e;
    }
    if (legacyProcess_ && !closed_)
        Guard([&] { legacyProcess_(block_, bufferOffset, sampleCount); });
    // Moved on only after the whole block, so during event and process calls QXH_SAMPLE_CLOCK
    // still gives the block's start.
    clock = end;
}

// --- the module's calls ---

intptr_t ug_plugin::CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    // The caller is module code, so exceptions stop here and become the answer 0.
    try
    {
        // The opcodes that name a pin take only one of the plug list.
        UPlug* pin = index >= 0 && index < (intptr_t)plugs.size() ? plugs[(size_t)index] : nullptr;
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        switch (opcode)
        {
        case QXH_PIN_STATUS:
        {
            // ptr is not an address for this opcode but the 32-bit time stamp. A time before the
            // clock is refused, whereas QXH_SEND_MIDI moves it up to the clock.
            const int64_t t = toHostClock((int32_t)(intptr_t)ptr);
            if (!pin || pin->direction != DR_OUT || t < clock)
                return 0;
            if (pin->datatype == DT_FSAMPLE)
                pin->TransmitState(t, value == ST_RUN ? ST_RUN : ST_STATIC);
            else if (pin->datatype != DT_MIDI)
                TransmitPinValue(t, pin);
            return 0;
        }
        case QXH_IS_CONNECTED: return pin && pin->isConnected() ? 1 : 0;
        case QXH_REFRESH_TEXT:
            if (pin && pin->datatype == DT_TEXT && pin->value)
                SetText(pin->index, *pin->valueAs<std::wstring>());
            return 0;
        case QXH_SAMPLE_CLOCK: return (intptr_t)(int32_t)(uint32_t)(uint64_t)clock;
        case QXH_SEND_MIDI:
        {
            if (!pin || pin->datatype != DT_MIDI)
                return 0;
            const int64_t t = toHostClock((int32_t)(intptr_t)ptr);
            const uint32_t word = (uint32_t)value;
            // The first MIDI byte is the lowest: 0x643C90 gives 0x90, 0x3C, 0x64.
            uint8_t bytes[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), 0};
            if (pin->direction == DR_OUT)
            {
                if (pin->value)
                    pin->valueAs<MidiOutput>()->TransmitMidi(t < clock ? clock : t, bytes, 3);
                return 0;
            }
            const uint8_t status = bytes[0];
            // Length by status: 0xF8 gives 1, 0xC5 gives 2, 0x90 gives 3. On an input pin the
            // message goes into this unit's own queue and reaches the module as an event.
            const int32_t length = status >= 0xF0 ? 1 : (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
            AddPinDataEvent(t < clock ? clock : t, pin->index, DT_MIDI, bytes, length);
            return 0;
        }
        case QXH_INPUT_COUNT:
        case QXH_OUTPUT_COUNT:
        {
            const int32_t want = opcode == QXH_INPUT_COUNT ? DR_IN : DR_OUT;
            intptr_t n = 0;
            for (UPlug* p : plugs)
                n += p->direction == want ? 1 : 0;
            return n;
        }
        case QXH_BUFFER:
            return pin && pin->datatype == DT_FSAMPLE ? reinterpret_cast<intptr_t>(pin->getBuffer()) : 0;
        case QXH_BLOCK_START:
            return (intptr_t)(int32_t)(uint32_t)(uint64_t)(master ? master->getBlockStart() : clock);
        case QXH_TIME_INFO:
            return master ? reinterpret_cast<intptr_t>(master->getTimeInfo((int32_t)value)) : 0;
        case QXH_SLEEP: Sleep(); return 1;
        case QXH_VENDOR_TEXT:
        {
            std::wstring vendor, product;
            if (shell)
                shell->getVendorAndProduct(vendor, product);
            CopyNarrow(EncodeCp1252(vendor), (intptr_t)kVendorBytes, static_cast<char*>(ptr));
            return 1;
        }
        case QXH_FIRST_VOICE:
        case QXH_NEXT_VOICE:
        {
            if (!ptr)
                return 1;
            // The first voice is the clone root and the next one is this unit's own neighbour, so
            // a module walks the voices by asking from each in turn. Null marks the end.
            ug_base* at = opcode == QXH_FIRST_VOICE ? getCloneRoot() : nextClone;
            auto* voice = dynamic_cast<ug_plugin*>(at);
            *static_cast<void**>(ptr) = voice ? voice->getBlock() : nullptr;
            return 1;
        }
        case QXH_PIN_COUNT: return (intptr_t)plugs.size();
        case QXH_CALL_HOST:
        {
            auto* call = static_cast<QXHostCall*>(ptr);
            if (!call || !master)
                return 0;
            return master->CallHost(call->opcode, (int32_t)call->index, call->value, call->ptr, call->opt);
        }
        case QXH_RESOLVE_FILE:
        {
            if (!pin || pin->datatype != DT_TEXT || !pin->value)
            {
                // The module's buffer gets its terminator even when there is no file to resolve,
                // so it can be read either way.
                CopyNarrow(std::string(), value, static_cast<char*>(ptr));
                return 0;
            }
            // The description is found by pinId, the place in the full pin list, and not by the
            // plug index; its metadata serves as the file extension.
            const InterfaceObject* d = moduleInfo ? moduleInfo->getDspPin(pin->pinId) : nullptr;
            const std::wstring ext = d ? d->metaDataRef() : std::wstring();
            const std::wstring path =
                shell ? shell->ResolveFileName(*pin->valueAs<std::wstring>(), ext) : std::wstring();
            CopyNarrow(EncodeCp1252(path), value, static_cast<char*>(ptr));
            return 0;
        }
        case QXH_MESSAGE_TO_GUI:
        {
            const intptr_t size = index;
            // The length written below is size + 8, which must still fit in 32 bits.
            if (size < 0 || size > INT32_MAX - 8 || (size > 0 && !ptr))
                return 0;
            my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
            if (!out)
                return 0;
            *out << handle << kSdkMessage << (int32_t)(size + 8) << (int32_t)value << (int32_t)size;
            if (size > 0)
                out->Write(ptr, (int)size);
            return 0;
        }
        case QXH_HANDLE: return handle;
        case QXH_ADD_EVENT:
        {
            const auto* r = static_cast<const QxEvent*>(ptr);
            if (!r)
                return 0;
            // The pointer is stored twice, cut to 32 bits in parm3 and whole in parm4; RecordOf
            // reads the whole one because of the mark set next.
            auto* e = new EngineEvent(toHostClock(r->time_stamp), r->type, r->int1, r->int2,
                                      (int32_t)(intptr_t)r->ptr, reinterpret_cast<intptr_t>(r->ptr));
            e->timeDelta = kModulePosted;
            AddEvent(e);
            return 0;
        }
        case QXH_SHARED_TABLE:
        {
            auto** out = reinterpret_cast<float**>(index);
            // Cleared before any check, so a refused request leaves a null pointer and not an old
            // one.
            if (out)
                *out = nullptr;
            const char* name = static_cast<const char*>(ptr);
            // opt == opt is false only for NaN. The limits keep the cast to int32_t defined; as a
            // float the lower one rounds to -2147483648, so that value is refused too.
            if (!out || !name || value < 0 || value > kSdk2MaxTableEntries || !(opt == opt) ||
                opt >= 2147483648.0f || opt <= -2147483649.0f)
                return 0;
            LookupTable* table = nullptr;
            CreateSharedLookup(Sdk2Text(name), &table, (int32_t)opt, (int32_t)value, true, false);
            if (!table || table->isInteger() || table->getSize() < value)
                return 0;
            *out = table->floats();
            // Only the first asker gets 1 and has to fill the table. Others get 0 together with
            // the table, so 0 is a failure only when the pointer is null.
            if (table->isInitialised())
                return 0;
            table->setInitialised();
            return 1;
        }
        case QXH_SET_OUTPUT_TEXT:
            if (pin && pin->datatype == DT_TEXT && pin->direction == DR_OUT && pin->value)
            {
                *pin->valueAs<std::wstring>() = Sdk2Text(static_cast<const char*>(ptr));
                TransmitPinValue(clock, pin);
            }
            return 0;
        case QXH_RESOLVE_FILE_WIDE:
        {
            auto* out = static_cast<char16_t*>(ptr);
            const auto* name = reinterpret_cast<const char16_t*>(index);
            if (!out || value < 1 || value > INT32_MAX)
                return 0;
            std::u16string n;
            // Reading ends at kSdk2MaxText units even without a terminator; a null name gives an
            // empty string and so an empty path.
            for (size_t k = 0; name && k < kSdk2MaxText && name[k]; ++k)
                n.push_back(name[k]);
            const std::wstring wide = FromUtf16(n);
            const std::wstring path =
                shell && !wide.empty() ? shell->ResolveFileName(wide, GetExtension(wide)) : std::wstring();
            CopyHostText(ToUtf16(path), (int32_t)value, out);
            return 0;
        }
        case QXH_HOST_VERSION: return kHostVersion;
        default: return 0;
        }
    }
    catch (...)
    {
        return 0;
    }
}

// --- ug_plugin2 ---

void ug_plugin2::Bind(QXMod_struct_base2* block)
{
    block_ = block;
    object_ = block->object;
    dispatcher_ = block->dispatcher;
    // A copy, so a module that changes its process function has to say so with
    // QXH_PROCESS_CHANGED.
    process_ = block->process;
    event_ = block->event;
}

ug_base* ug_plugin2::Create() { return new ug_plugin(); }

ug_base* ug_plugin2::Clone()
{
    ug_base* c = ug_plugin::Clone();
    if (auto* u = dynamic_cast<ug_plugin2*>(c))
    {
        // The original may have switched its process function since it was bound, and the clone
        // has to go on with the same one. object_ is not copied: the clone works on its own
        // module's data.
        u->process_ = process_;
        u->event_ = event_;
    }
    return c;
}

intptr_t ug_plugin2::CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    if (opcode == QXH_PROCESS_CHANGED)
    {
        // Takes effect at the next callProcess, even within the same block.
        if (block_)
            process_ = static_cast<QXMod_struct_base2*>(block_)->process;
        return 0;
    }
    return ug_plugin::CallHost(opcode, index, value, ptr, opt);
}

void ug_plugin2::callProcess(int32_t offset, int32_t count)
{
    if (process_ && !closed_)
        Guard([&] { process_(object_, offset, count); });
}

void ug_plugin2::DeliverEvent(EngineEvent* e)
{
    if (isEngineEvent(e))
    {
        ug_base::HandleEvent(e);
        return;
    }
    QxEvent r{};
    // RecordOf runs first because it also updates the plug's state, which must happen even when
    // the module has no event function. The event still belongs to the caller.
    if (RecordOf(e, r) && event_ && !closed_)
        Guard([&] { event_(object_, &r); });
}

void ug_plugin2::ProcessBlock(int32_t bufferOffset, int32_t sampleCount)
{
    if (sampleCount <= 0)
        return;
    const int64_t end = clock + sampleCount;
    int32_t remaining = sampleCount;
    int32_t offset = bufferOffset;
    while (hasEvents())
    {
        // An event dated before the clock (an old stamp) is due now.
        const int64_t t = eventsHead.prev->timestamp;
        const int64_t due = t < clock ? clock : t;
        // With clock 1000, 64 samples and events at 1010 and 1064, the first pass processes 10
        // samples and delivers the first event; the second processes the remaining 54 and returns,
        // leaving the other event queued.
        const int32_t length = due < end ? (int32_t)(due - clock) : remaining;
        if (length > 0)
        {
            callProcess(offset, length);
            clock += length;
            remaining -= length;
            if (remaining == 0)
                return; // the events at the end stay for the next block
            offset += length;
        }
        // A pass of its own before any delivery: when several pins change at the same sample, the
        // module finds all the new values in place at the first event.
        for (EngineEvent* x = eventsHead.prev; x != &eventsHead && x->timestamp <= clock; x = x->prev)
            if (x->type == UET_EVENT_SETPIN && !isEngineEvent(x) && x->timeDelta != kModulePosted)
                SetPinFromEvent(x);
        // The queue is looked at afresh each time, so an event the module posts for the present
        // moment is delivered before processing goes on.
        while (hasEvents() && eventsHead.prev->timestamp <= clock)
        {
            EngineEvent* x = eventsHead.prev;
            Unlink(x);
            DeliverEvent(x);
            delete x;
        }
    }
    // Reached when no events are left: the rest of the block runs in one call.
    if (remaining > 0)
        callProcess(offset, remaining);
    clock = end;
}

} // namespace qx
