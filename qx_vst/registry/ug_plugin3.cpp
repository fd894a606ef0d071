/*
 * Runs one module object behind the gmpi interface as a unit generator: it hands the module its
 * audio buffers and due events, and answers the calls the module makes back. A slice without
 * events goes from the run loop through QuietTrampoline to the module, while ProcessBlock first
 * chains the due events and frees them after the call. Both paths rely on bufferOffset_, the
 * offset the module's buffers were last announced at, so a new offset must be announced before
 * processing. open caches the audio pins for this. The small iterator and file classes are objects
 * handed to the module, which ends their life through release or close.
 */
#include "qx_vst/registry/ug_plugin3.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

// The module reads the tail of each due event in place: the fields from
// timeDelta on must lie exactly as the interface's record.
static_assert(offsetof(EngineEvent, type) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, eventType));
static_assert(offsetof(EngineEvent, parm1) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, parm1));
static_assert(offsetof(EngineEvent, parm2) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, parm2));
static_assert(offsetof(EngineEvent, parm3) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, parm3));
static_assert(offsetof(EngineEvent, parm4) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, parm4));
static_assert(offsetof(EngineEvent, extra) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, extraData));
// The field differs in pointer type but not in place: TakeDueEvents stores the address of the
// following event's record here, and the module reads it as its own next link.
static_assert(offsetof(EngineEvent, nextRecord) - offsetof(EngineEvent, timeDelta) ==
              offsetof(gmpi::MpEvent, next));
static_assert(sizeof(EngineEvent) - offsetof(EngineEvent, timeDelta) == sizeof(gmpi::MpEvent));

namespace {

// Tags module messages in both directions: OnMessage ignores other ids, and sendMessageToGui
// writes it into the stream after the handle.
constexpr int32_t kSdkMessage = FourCC("sdk");
const std::u16string kHostId = u"Quillex";

// Runs a host entry's body so that nothing it throws reaches the module: a
// throw answers failure.
template <class Body> int32_t Contained(Body&& body) noexcept
{
    // The host entries are noexcept, so a throw that got past this point would end the process
    // instead of reaching the module as a result code.
    try
    {
        return body();
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

// Module text as wide text; null gives nothing (callers refuse it first).
std::wstring FromModuleText(const char16_t* text)
{
    return text ? FromUtf16(std::u16string(text)) : std::wstring();
}

bool SizeFits(int32_t datatype, int32_t size) { return Sdk3PayloadFits(datatype, size); }

} // namespace

// Tells whether a value of this many bytes can belong to a pin of this datatype. Text is counted
// in bytes of 16-bit units, so 6 passes as three characters and 5 is refused. A negative size is
// not caught for text, blob or MIDI (-2 counts as even), so the caller has to refuse it first, as
// setPin does.
bool Sdk3PayloadFits(int32_t datatype, int32_t size)
{
    switch (datatype)
    {
    case DT_ENUM: return size >= 2 && size <= 4;
    case DT_BOOL: return size >= 1 && size <= 4;
    case DT_FLOAT:
    case DT_INT: return size == 4;
    case DT_DOUBLE: return size == 8;
    case DT_TEXT: return (size & 1) == 0;
    case DT_BLOB:
    case DT_MIDI: return true;
    default: return false; // audio streams carry no values
    }
}

namespace {

// --- the small objects the host hands out ---

class MpPinIterator final : public gmpi::IMpPinIterator
{
public:
    // The count starts at 0, so the creator must call addRef before handing the object out. The
    // owner is a plain pointer and is not kept alive by the iterator, which must not be used after
    // the unit generator is gone.
    explicit MpPinIterator(ug_base* owner) : owner_(owner) {}

    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override
    {
        if (!result)
            return gmpi::MP_FAIL;
        *result = nullptr;
        if (!iid ||
            !(gmpi::SameGuid(*iid, gmpi::MP_IID_PIN_ITERATOR) || gmpi::SameGuid(*iid, gmpi::MP_IID_UNKNOWN)))
            return gmpi::MP_NOSUPPORT;
        *result = static_cast<gmpi::IMpPinIterator*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    int32_t addRef() noexcept override { return ++count_; }
    int32_t release() noexcept override
    {
        const int32_t left = --count_;
        // The remaining count was copied to a local above because count_ no longer exists after
        // the delete.
        if (left <= 0)
            delete this;
        return left;
    }
    int32_t getCount(int32_t* result) noexcept override
    {
        if (!result)
            return gmpi::MP_FAIL;
        *result = (int32_t)owner_->plugs.size();
        return gmpi::MP_OK;
    }
    int32_t first() noexcept override
    {
        cursor_ = 0;
        return owner_->plugs.empty() ? gmpi::MP_FAIL : gmpi::MP_OK;
    }
    int32_t next() noexcept override
    {
        // The cursor stops one past the last plug. With three plugs, successive calls after
        // first() move it to 1 and 2 with MP_OK, then to 3 with MP_FAIL, where it stays and the
        // field getters fail too.
        if (cursor_ < owner_->plugs.size())
            ++cursor_;
        return cursor_ < owner_->plugs.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    int32_t getPinId(int32_t* result) noexcept override { return field(result, &UPlug::pinId); }
    int32_t getPinDirection(int32_t* result) noexcept override { return field(result, &UPlug::direction); }
    int32_t getPinDatatype(int32_t* result) noexcept override { return field(result, &UPlug::datatype); }

private:
    // A cursor past the end (or a null result) answers -1 and writes nothing.
    int32_t field(int32_t* result, int32_t UPlug::*member) const
    {
        if (!result || cursor_ >= owner_->plugs.size())
            return gmpi::MP_FAIL;
        *result = owner_->plugs[cursor_]->*member;
        return gmpi::MP_OK;
    }

    int32_t count_ = 0;
    ug_base* owner_;
    size_t cursor_ = 0;
};

// Walks the nextClone chain from the clone root, whichever clone asked for the iterator. It is
// counted from 0 like the pin iterator and holds plain pointers, so the chain must outlive it and
// must not lose a member while a walk is under way.
class Sdk3CloneIterator final : public gmpi::IMpCloneIterator
{
public:
    explicit Sdk3CloneIterator(ug_base* owner) : prototype_(owner->getCloneRoot()), cursor_(prototype_) {}

    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override
    {
        if (!result)
            return gmpi::MP_FAIL;
        *result = nullptr;
        if (!iid || !(gmpi::SameGuid(*iid, gmpi::MP_IID_CLONE_ITERATOR) ||
                      gmpi::SameGuid(*iid, gmpi::MP_IID_UNKNOWN)))
            return gmpi::MP_NOSUPPORT;
        *result = static_cast<gmpi::IMpCloneIterator*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    int32_t addRef() noexcept override { return ++count_; }
    int32_t release() noexcept override
    {
        const int32_t left = --count_;
        if (left <= 0)
            delete this;
        return left;
    }
    int32_t first() noexcept override
    {
        cursor_ = prototype_;
        return gmpi::MP_OK;
    }
    // At the end nothing is written, so a caller that cleared its output sees null.
    int32_t next(gmpi::IMpUnknown** result) noexcept override
    {
        while (cursor_)
        {
            // The cursor moves on before the entry is examined, so the following call resumes
            // behind the clone returned here. Unit generators in the chain that are not ug_plugin3
            // are stepped over. Reaching the end also answers MP_OK, which leaves the untouched
            // output as the sign that the walk is over.
            ug_base* at = cursor_;
            cursor_ = at->nextClone;
            auto* m = dynamic_cast<ug_plugin3*>(at);
            if (m && result)
            {
                *result = m->getPlugin();
                return gmpi::MP_OK;
            }
        }
        return gmpi::MP_OK;
    }

private:
    int32_t count_ = 0;
    // Must stay declared before cursor_: members are initialised in declaration order, and the
    // constructor sets cursor_ from this one.
    ug_base* prototype_;
    ug_base* cursor_;
};

// Owns its stream and has no reference count. close deletes the object, so the pointer is dead
// after it and a second close is not allowed.
class ProtectedFile final : public gmpi::IProtectedFile
{
public:
    explicit ProtectedFile(std::unique_ptr<std::istream> file) : file_(std::move(file)) {}

    int32_t close() noexcept override
    {
        delete this;
        return gmpi::MP_OK;
    }
    int32_t getSize(int32_t* result) noexcept override
    {
        if (!result)
            return gmpi::MP_FAIL;
        return Contained([&]() -> int32_t {
            // The length is found by seeking to the end, so the read position is saved and put
            // back; a getSize between two reads does not disturb them.
            const std::streampos here = file_->tellg();
            file_->seekg(0, std::ios::end);
            const std::streamoff length = file_->tellg();
            file_->seekg(here);
            // tellg answers -1 when the stream has failed or cannot seek.
            if (length < 0)
                return gmpi::MP_FAIL;
            *result = (int32_t)(uint32_t)(uint64_t)length; // the low 32 bits
            return gmpi::MP_OK;
        });
    }
    // Succeeds only when the full size was read. With 10 bytes in the file, a first read of 8
    // succeeds; a second one copies the last 2 and answers failure. The buffer may therefore hold
    // partial data after MP_FAIL. A size of 0 succeeds, even with a null buffer.
    int32_t read(void* buffer, int32_t size) noexcept override
    {
        if (size < 0 || (size > 0 && !buffer))
            return gmpi::MP_FAIL;
        try
        {
            file_->read(static_cast<char*>(buffer), size);
            const bool whole = file_->gcount() == size;
            // A short read leaves the end and fail bits set, and with those set later reads and
            // tellg would fail as well.
            if (!whole)
                file_->clear();
            return whole ? gmpi::MP_OK : gmpi::MP_FAIL;
        }
        catch (...)
        {
            // The handler is written out here instead of using Contained because the stream state
            // has to be cleared before failure is returned.
            file_->clear();
            return gmpi::MP_FAIL;
        }
    }

private:
    std::unique_ptr<std::istream> file_;
};

} // namespace

// Takes over the stream; the receiver gives it up through close. A null stream gives null.
gmpi::IProtectedFile* MakeProtectedFile(std::unique_ptr<std::istream> file)
{
    return file ? new ProtectedFile(std::move(file)) : nullptr;
}

// maxChars includes the terminator. For the seven characters of "Quillex", 8 is enough and gives
// MP_OK; with 5 the result is "Quil" plus the terminator and MP_FAIL. On truncation the shortened
// text is still written and terminated, whereas a null result or a maxChars below 1 writes
// nothing.
int32_t CopyHostText(const std::u16string& text, int32_t maxChars, char16_t* result)
{
    if (!result || maxChars < 1)
        return gmpi::MP_FAIL;
    const size_t room = (size_t)maxChars - 1;
    const size_t n = text.size() < room ? text.size() : room;
    if (n)
        std::memcpy(result, text.data(), n * sizeof(char16_t));
    result[n] = u'\0';
    return n == text.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// Gives the module's view of an event: the address of its tail, with no copy. The asserts at the
// top of the file make the cast possible, and the record lives exactly as long as the event.
gmpi::MpEvent* ug_plugin3::RecordOf(EngineEvent* e)
{
    return reinterpret_cast<gmpi::MpEvent*>(&e->timeDelta);
}

// The inverse of RecordOf. It is valid only for a record that is the tail of an EngineEvent; a
// free-standing MpEvent would give an address in front of it.
EngineEvent* ug_plugin3::EventOf(gmpi::MpEvent* record)
{
    return reinterpret_cast<EngineEvent*>(reinterpret_cast<char*>(record) - offsetof(EngineEvent, timeDelta));
}

ug_plugin3::ug_plugin3()
{
    // A slice with no event waiting runs straight into the module; one with
    // events comes through ProcessBlock, which builds their chain.
    setSubProcess(&ug_plugin3::QuietTrampoline);
}

ug_plugin3::~ug_plugin3()
{
    // The module object is released before Sdk3ObjectGone is told, so this unit generator no
    // longer holds it when the count is given back.
    if (plugin_)
        gmpi::Guarded([&] { return plugin_->release(); });
    plugin_ = nullptr;
    Sdk3ObjectGone(countedFor);
}

// Takes over the caller's reference: no addRef is made here, and the destructor or the next
// setPlugin releases it. The object held before is released first.
void ug_plugin3::setPlugin(gmpi::IMpPlugin* plugin)
{
    if (plugin_)
        gmpi::Guarded([&] { return plugin_->release(); });
    plugin_ = plugin;
}

void ug_plugin3::CreateFixedPlugs()
{
    // A second call adds nothing once plugs exist, so pins are not doubled.
    if (!moduleInfo || !plugs.empty())
        return;
    const int32_t n = moduleInfo->getDspPinCount();
    for (int32_t k = 0; k < n; ++k)
    {
        InterfaceObject* d = moduleInfo->getDspPinByIndex(k);
        // Autoduplicating pins get no fixed plug.
        if (!d || (d->flags() & IO_AUTODUPLICATE))
            continue;
        const uint32_t f = d->flags();
        // A pin that talks to the user interface gets a plug only if it is also marked as serving
        // the DSP side. The indexes of plugs can therefore differ from those of the module's pin
        // list, which is why the host calls look plugs up by id.
        if ((f & IO_UI_COMMUNICATION) && !(f & IO_UI_AND_DSP))
            continue;
        AddPlug(UPlug::UPlugFromDescription(this, d));
    }
    // The reserve counts plugs of every datatype although only audio ones are stored, so it is an
    // upper bound for the plugs made here.
    if (plugs.size() > (size_t)kNearPins)
        farPins_.reserve(plugs.size() - kNearPins); // open fills it without allocating
}

// --- ug_base ---

ug_base* ug_plugin3::Create() { return new ug_plugin3(); }

ug_base* ug_plugin3::Clone()
{
    // Every voice gets its own audio object from the library.
    ug_base* c = moduleInfo ? moduleInfo->CreateDspInstance() : nullptr;
    // With no module description, or when the library makes no object, the null goes back to the
    // caller and no setup runs.
    if (c)
        SetupClone(c);
    return c;
}

void ug_plugin3::open()
{
    ug_base::open();
    if (plugin_)
        gmpi::Guarded([&] { return plugin_->open(); });
    // Both the count and the overflow list are reset, so opening again rebuilds the pin list
    // instead of appending to it.
    audioPinCount_ = 0;
    farPins_.clear();
    for (UPlug* p : plugs)
        if (p->datatype == DT_FSAMPLE)
        {
            // The buffer address is copied, and SetBuffers and processMoved work from this copy
            // without asking the plug again. The plugs' buffers must exist before this point.
            const AudioPin a{p->pinId, p->getBuffer()};
            if (audioPinCount_ < kNearPins)
                nearPins_[audioPinCount_] = a;
            else
                farPins_.push_back(a);
            ++audioPinCount_;
        }
    // Announces the buffers at offset 0 after the module's own open has run, and gives
    // bufferOffset_ its first valid value.
    SetBuffers(0);
}

// Tells the module where each audio pin's samples start for this offset, counted in samples:
// offset 32 gives buffer + 32. A pin without a buffer is announced as null, not as null plus an
// offset. The offset is recorded even without a module object.
void ug_plugin3::SetBuffers(int32_t offset)
{
    if (gmpi::IMpPlugin* const plugin = plugin_)
        for (int32_t k = 0, n = audioPinCount_; k < n; ++k)
        {
            const AudioPin& a = audioPin(k);
            float* b = a.buffer ? a.buffer + offset : nullptr;
            gmpi::Guarded([&] { return plugin->setBuffer(a.pinId, b); });
        }
    bufferOffset_ = offset;
}

// Unlinks the events due before `end` and links them earliest first, in
// place, as the records the module reads. Our own walk for freeing runs over
// the list links the module cannot see, so a module that writes into its
// records cannot make us free the wrong thing.
EngineEvent* ug_plugin3::TakeDueEvents(int64_t start, int64_t end)
{
    EngineEvent* first = nullptr;
    EngineEvent* last = nullptr;
    // The earliest event sits at eventsHead.prev, so the loop can stop at the first one that is
    // not due. For a slice of 64 from clock 1000, end is 1064: an event at 1063 is taken with
    // timeDelta 63, one at 1064 waits for the next slice, and one at 990 gets 0.
    while (hasEvents() && eventsHead.prev->timestamp < end)
    {
        EngineEvent* e = eventsHead.prev;
        Unlink(e);
        // These kinds change the engine's own state, so the base class handles them here, before
        // the module processes. They stay in the chain and the module sees them as well.
        if (e->type == UET_SUSPEND || e->type == UET_UI_NOTIFY || e->type == UET_DEACTIVATE_VOICE)
            ug_base::HandleEvent(e);
        // An event stamped before the clock counts from the call's start.
        e->timeDelta = e->timestamp > start ? (int32_t)(e->timestamp - start) : 0;
        // Both links are cleared because this event is the new tail; a link left over from the
        // queue would lead the module or the freeing loop into foreign events.
        e->nextRecord = nullptr;
        e->next = nullptr;
        if (last)
        {
            // The two links point to different addresses: nextRecord holds the tail of the
            // following event for the module, despite its declared type, and next holds the event
            // itself. Our code must not follow nextRecord as an EngineEvent.
            last->nextRecord = reinterpret_cast<EngineEvent*>(RecordOf(e));
            last->next = e;
        }
        else
            first = e;
        last = e;
    }
    return first;
}

// The run loop's entry for a slice with no event: no hop between the loop and
// the module's call, so most slices cost one indirect call here and the
// module's own.
void ug_plugin3::QuietTrampoline(ug_base* m, int32_t bufferOffset, int32_t sampleCount)
{
    // The cast needs no check because the ug_plugin3 constructor installs this entry for its own
    // object.
    auto* const u = static_cast<ug_plugin3*>(m);
    // Equal offsets mean the module already holds the right buffer addresses, so the setBuffer
    // calls can be left out. Otherwise they must be announced before process, or the module would
    // work on the samples of another slice.
    if (bufferOffset != u->bufferOffset_) [[unlikely]]
        return u->processMoved(bufferOffset, sampleCount);
    // A null event list tells the module that nothing happens in this slice.
    if (gmpi::IMpPlugin* const plugin = u->plugin_)
        gmpi::Guarded([&] { plugin->process(sampleCount, nullptr); });
}

// The quiet slice whose offset has changed: announces the buffers, then processes without events.
// Like QuietTrampoline it leaves clock alone, whereas ProcessBlock moves clock itself.
void ug_plugin3::processMoved(int32_t bufferOffset, int32_t sampleCount)
{
    gmpi::IMpPlugin* const plugin = plugin_;
    if (!plugin)
    {
        // Recorded even with no module object, so that further slices at this offset do not come
        // through here again.
        bufferOffset_ = bufferOffset;
        return;
    }
    auto announce = [&](const AudioPin& a) {
        float* b = a.buffer ? a.buffer + bufferOffset : nullptr;
        gmpi::Guarded([&] { return plugin->setBuffer(a.pinId, b); });
    };
    const int32_t n = audioPinCount_;
    // The first kNearPins audio pins lie in the fixed array and the rest in farPins_, in the order
    // open stored them.
    for (int32_t k = 0; k < n && k < kNearPins; ++k)
        announce(nearPins_[k]);
    if (n > kNearPins) [[unlikely]]
        for (const AudioPin& a : farPins_)
            announce(a);
    // Must be set before process: the module may call setPin from inside it, and setPin adds this
    // offset to the block start to get the event's time.
    bufferOffset_ = bufferOffset;
    gmpi::Guarded([&] { plugin->process(sampleCount, nullptr); });
}

void ug_plugin3::ProcessBlock(int32_t bufferOffset, int32_t sampleCount)
{
    if (sampleCount <= 0)
        return; // as ug_base: an empty slice runs nothing and takes no event
    const int64_t start = clock;
    const int64_t end = start + sampleCount;
    // Due events are taken even when there is no module object, so they are still freed below and
    // do not pile up in the queue.
    EngineEvent* first = quietFor(sampleCount) ? nullptr : TakeDueEvents(start, end);
    if (bufferOffset != bufferOffset_)
        SetBuffers(bufferOffset);
    if (plugin_)
    {
        gmpi::MpEvent* records = first ? RecordOf(first) : nullptr;
        gmpi::Guarded([&] { plugin_->process(sampleCount, records); });
    }
    // Moved only after the module has run, so a setPinStreaming call made during process is timed
    // from the start of the slice.
    clock = end;
    // The events are freed only now because the module reads them in place during process. The
    // following link is read before the delete that destroys it.
    while (first)
    {
        EngineEvent* e = first;
        first = e->next;
        delete e;
    }
}

void ug_plugin3::OnMessage(int32_t id, my_input_stream& stream)
{
    ug_base::OnMessage(id, stream);
    if (id != kSdkMessage)
        return;
    int32_t messageId = 0, size = 0;
    // The payload starts with two 32-bit numbers, the module's message id and the data size, 8
    // bytes in all. The data follows.
    if (!stream.canRead(8))
        return;
    stream >> messageId >> size;
    // Compared with what the stream really holds before anything is allocated, so a wrong size
    // cannot cause a large allocation or a read past the end.
    if (size < 0 || !stream.canRead(size))
        return;
    uint8_t* data = size > 0 ? AllocEventPayload((size_t)size) : nullptr;
    if (size > 0 && !data)
        return;
    if (size > 0)
        stream.Read(data, size);
    // Delivers the message to this unit generator and to the clones linked behind it, with the
    // same data block for each, so a module must not keep the pointer after the call.
    for (ug_base* m = this; m; m = m->nextClone)
    {
        auto* u = dynamic_cast<ug_plugin3*>(m);
        if (!u || !u->plugin_)
            continue;
        // A sleeping voice is resumed first so that it can act on the message; a suspended one
        // gets the message but stays suspended.
        if (!(u->flags & UGF_SUSPENDED) && u->sleeping)
            u->Resume();
        gmpi::Guarded([&] { return u->plugin_->receiveMessageFromGui(messageId, size, data); });
    }
    // Freed after the last clone has seen it. For an empty message the pointer is null.
    FreeEventPayload(data);
}

// --- gmpi::IMpUnknown ---

int32_t ug_plugin3::queryInterface(const gmpi::MpGuid* iid, void** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    // Unlike the iterators, this object takes no reference when it is handed out: a module holding
    // the host pointer does not keep the unit generator alive.
    if (!iid || !(gmpi::SameGuid(*iid, gmpi::MP_IID_HOST) || gmpi::SameGuid(*iid, gmpi::MP_IID_UNKNOWN)))
        return gmpi::MP_NOSUPPORT;
    *result = static_cast<gmpi::IMpHost*>(this);
    return gmpi::MP_OK;
}

// --- gmpi::IMpHost ---

UPlug* ug_plugin3::outputPlug(int32_t pinId) const
{
    // Sending on an input would post the value to this module itself.
    UPlug* p = getPlugById(pinId);
    return p && p->direction == DR_OUT ? p : nullptr;
}

// Sends a value from an output pin at a time relative to the current slice. Null data is refused
// even with size 0, so an empty text still needs a pointer.
int32_t ug_plugin3::setPin(int32_t blockRelativeTime, int32_t pinId, int32_t size, const void* data) noexcept
{
    return Contained([&]() -> int32_t {
        UPlug* p = outputPlug(pinId);
        if (!p || size < 0 || !data || !SizeFits(p->datatype, size))
            return gmpi::MP_FAIL;
        // With a block start of 4096, a slice offset of 32 and a relative time of 5, the value is
        // stamped 4133. Without a master the block start is worked back from clock, so that adding
        // the offset again gives clock plus the relative time.
        const int64_t blockStart = master ? master->getBlockStart() : clock - bufferOffset_;
        p->TransmitData(blockStart + bufferOffset_ + blockRelativeTime, size, data);
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::setPinStreaming(int32_t blockRelativeTime, int32_t pinId, int32_t isStreaming) noexcept
{
    return Contained([&]() -> int32_t {
        UPlug* p = outputPlug(pinId);
        if (!p)
            return gmpi::MP_FAIL;
        p->TransmitState(clock + blockRelativeTime, isStreaming ? ST_RUN : ST_STATIC);
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::setSleep() noexcept
{
    return Contained([&]() -> int32_t {
        Sleep();
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::sendMessageToGui(int32_t id, int32_t size, const void* data) noexcept
{
    return Contained([&]() -> int32_t {
        // The length written below is size + 8, for the id and size fields before the data; the
        // upper limit keeps that sum within 32 bits. A message of 12 bytes is announced as 20, the
        // layout OnMessage reads in the other direction.
        if (size < 0 || (size > 0 && !data) || size > INT32_MAX - 8)
            return gmpi::MP_FAIL;
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
        if (!out)
            return gmpi::MP_FAIL;
        *out << handle << kSdkMessage << (int32_t)(size + 8) << id << size;
        if (size > 0)
            out->Write(data, size);
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::getBlockSize(int32_t* result) noexcept
{
    if (!result || !master)
        return gmpi::MP_FAIL;
    return Contained([&]() -> int32_t {
        *result = master->getBlockSize();
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::getSampleRate(float* result) noexcept
{
    if (!result || !master)
        return gmpi::MP_FAIL;
    return Contained([&]() -> int32_t {
        *result = master->getSampleRate();
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::getHandle(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = handle;
    return gmpi::MP_OK;
}

int32_t ug_plugin3::getHostId(int32_t maxChars, char16_t* result) noexcept
{
    return CopyHostText(kHostId, maxChars, result);
}

int32_t ug_plugin3::getHostVersion(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = kHostVersion;
    return gmpi::MP_OK;
}

int32_t ug_plugin3::getVendorName(int32_t maxChars, char16_t* result) noexcept
{
    return Contained([&]() -> int32_t {
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        std::wstring vendor, product;
        // Without a shell the name stays empty and the call still succeeds with an empty text. The
        // product name comes with the same call and is dropped.
        if (shell)
            shell->getVendorAndProduct(vendor, product);
        return CopyHostText(ToUtf16(vendor), maxChars, result);
    });
}

int32_t ug_plugin3::createPinIterator(gmpi::IMpUnknown** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    return Contained([&]() -> int32_t {
        auto* it = new MpPinIterator(this);
        // Brings the count from 0 to 1; that reference belongs to the module, whose release
        // deletes the iterator.
        it->addRef();
        *result = it;
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::isCloned(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = (flags & UGF_POLYPHONIC) ? 1 : 0;
    return gmpi::MP_OK;
}

int32_t ug_plugin3::createCloneIterator(gmpi::IMpUnknown** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    return Contained([&]() -> int32_t {
        auto* it = new Sdk3CloneIterator(this);
        it->addRef();
        *result = it;
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::allocateSharedMemory(const char16_t* name, void** memory, float sampleRate,
                                         int32_t byteSize, int32_t* needsInitialising) noexcept
{
    // The outputs are cleared before the arguments are checked, so a refused call leaves no stale
    // pointer behind.
    if (memory)
        *memory = nullptr;
    if (needsInitialising)
        *needsInitialising = 0;
    return Contained([&]() -> int32_t {
        // The rate is the table's key as a whole number; one that has none
        // cannot name a table.
        if (!name || !memory || !needsInitialising || byteSize < 0 || !std::isfinite(sampleRate) ||
            sampleRate >= 2147483648.0f || sampleRate <= -2147483649.0f)
            return gmpi::MP_FAIL;
        // Bytes are rounded up to whole 4-byte entries: 10 bytes need 3. The sum is made in 64
        // bits because adding 3 to a size near the 32-bit limit would overflow. The conversion of
        // the rate below drops its fraction, so 44100.5 and 44100 name the same table.
        const int64_t entries = ((int64_t)byteSize + 3) / 4;
        LookupTable* table = nullptr;
        CreateSharedLookup(FromModuleText(name), &table, (int32_t)sampleRate, (int32_t)entries, byteSize > 0,
                           false);
        // A table made smaller by an earlier user cannot take this caller's bytes.
        if (!table || table->getSize() < entries || table->isInteger())
            return gmpi::MP_FAIL;
        // The mark means that a caller has been told to fill the table, not that the contents are
        // there yet. Later callers get needsInitialising 0 and the same memory.
        if (!table->isInitialised())
        {
            *needsInitialising = 1;
            table->setInitialised(); // exactly the first caller fills it
        }
        *memory = table->floats();
        return gmpi::MP_OK;
    });
}

int32_t ug_plugin3::resolveFilename(const char16_t* name, int32_t maxChars, char16_t* result) noexcept
{
    return Contained([&]() -> int32_t {
        if (!name || !result || maxChars < 1)
            return gmpi::MP_FAIL;
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        const std::wstring n = FromModuleText(name);
        // Without a shell the path is empty, and the call succeeds with an empty text. A path that
        // does not fit is cut and answered with MP_FAIL, so a caller must check the result before
        // using the name.
        const std::wstring path = shell ? shell->ResolveFileName(n, GetExtension(n)) : std::wstring();
        return CopyHostText(ToUtf16(path), maxChars, result);
    });
}

int32_t ug_plugin3::openProtectedFile(const char16_t* name, gmpi::IProtectedFile** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    return Contained([&]() -> int32_t {
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        if (!name || !shell)
            return gmpi::MP_FAIL;
        const std::wstring path = shell->ResolveFileName(FromModuleText(name), std::wstring());
        if (path.empty() || !FileExists(path))
            return gmpi::MP_FAIL;
        auto file = std::make_unique<std::ifstream>(file_io::SystemPath(WStringToUtf8(path)),
                                                    std::ios::in | std::ios::binary);
        // The file can exist and still fail to open, so the stream is tested before it is wrapped.
        // On success the module owns the returned object and ends it with close.
        if (!*file)
            return gmpi::MP_FAIL;
        *result = new ProtectedFile(std::move(file));
        return gmpi::MP_OK;
    });
}

} // namespace qx
