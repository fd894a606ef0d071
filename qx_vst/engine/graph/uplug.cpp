/*
 * Implements the pins that join unit generators: their storage, their wires and the events sent
 * along them. AllocateStorage gives a plug a value of its own unless it is bound to a module
 * variable, and FreeStorage releases just what PF_OWNS_STORAGE marks. A wire sits in the
 * connection lists of both its ends, so making or removing one has to touch both. The Transmit
 * methods turn a change at an output into one timestamped event per wire, queued on the module
 * that owns the receiving plug. Audio samples are not sent this way: an input reads its source's
 * block directly.
 */
#include "qx_vst/engine/graph/uplug.h"

#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/memory/aligned_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qx {

USampBlock::USampBlock(int32_t sampleCount) : size(sampleCount > 0 ? sampleCount : 0)
{
    // Rounds up to whole 32-byte units while leaving at least 32 spare bytes: 100 floats take 400
    // bytes and get 448. A size of zero still gets 32 bytes, so buffer[0] can be read even then.
    const size_t bytes = ((size_t)size * sizeof(float) + 32 + 31) & ~(size_t)31;
    buffer = static_cast<float*>(platform::AllocateAligned(32, bytes));
    if (!buffer)
        throw std::bad_alloc();
    std::memset(buffer, 0, bytes);
}

USampBlock::~USampBlock() { platform::FreeAligned(buffer); }

PlugConnection::PlugConnection(UPlug* f, UPlug* t) : from(f), to(t)
{
    from->connections.push_back(this);
    to->connections.push_back(this);
}

// Takes the wire out of both lists but does not free it; the caller still owns it.
void PlugConnection::Unlink()
{
    from->RemoveConnection(this);
    to->RemoveConnection(this);
}

void MidiOutput::TransmitMidi(int64_t timestamp, const void* bytes, int32_t length, const void* bytes2,
                              int32_t length2)
{
    if (!plug)
        return;
    for (PlugConnection* c : plug->connections)
    {
        UPlug* in = c->to;
        in->owner->AddPinDataEvent(timestamp, in->index, DT_MIDI, bytes, length, bytes2, length2);
    }
}

UPlug::UPlug(ug_base* o, int32_t dir, int32_t dt) : owner(o), direction(dir), datatype(dt) {}

UPlug* UPlug::UPlugCopy(ug_base* owner, const UPlug& other)
{
    auto* p = new UPlug(owner, other.direction, other.datatype);
    // The copy has no value yet. With the ownership flag left on, AllocateStorage would return
    // early and the copy would stay without storage.
    p->flags = other.flags & ~(uint32_t)PF_OWNS_STORAGE;
    p->pinId = other.pinId;
    return p;
}

UPlug::~UPlug()
{
    FreeStorage();
    for (PlugConnection* c : connections)
    {
        // The other end forgets the wire; each wire is deleted by one side only.
        UPlug* other = c->from == this ? c->to : c->from;
        // Unlink would also erase from the list this loop is walking, so just the far end is told.
        other->RemoveConnection(c);
        delete c;
    }
}

void UPlug::AllocateStorage()
{
    // Audio goes on even when bound, because its value must become a block (output) or a block
    // pointer slot (input).
    if (value && datatype != DT_FSAMPLE)
        return; // bound to a module variable
    if (flags & PF_OWNS_STORAGE)
        return;
    switch (datatype)
    {
    case DT_FSAMPLE:
        if (direction == DR_OUT)
        {
            // For an output, value is the block itself. Without a master the block has size zero.
            value = new USampBlock(owner->master ? owner->master->getBlockSize() : 0);
            flags |= PF_OWNS_STORAGE;
        }
        else
        {
            // For an input, value is the address of a slot that holds a block pointer. The slot
            // starts as zero, so getSampleBlock returns null until a source block is entered.
            value = &storage;
        }
        return;
    case DT_TEXT:
        value = new std::wstring();
        flags |= PF_OWNS_STORAGE;
        return;
    case DT_MIDI:
        if (direction == DR_OUT)
        {
            value = new MidiOutput();
            flags |= PF_OWNS_STORAGE;
        }
        return;
    case DT_DOUBLE:
        value = new double(0.0);
        flags |= PF_OWNS_STORAGE;
        return;
    case DT_BLOB:
        value = new MpBlob();
        flags |= PF_OWNS_STORAGE;
        return;
    case 7:
    case 9: return;
    default:
        if (datatype >= 0 && datatype <= DT_BLOB)
            value = &storage;
        return;
    }
}

// Since value is a void pointer, the datatype must still be the one it was allocated under.
// Clearing the pointer and the flag makes a second call harmless and lets AllocateStorage run
// again.
void UPlug::FreeStorage()
{
    if (!(flags & PF_OWNS_STORAGE))
        return;
    switch (datatype)
    {
    case DT_FSAMPLE: delete static_cast<USampBlock*>(value); break;
    case DT_TEXT: delete static_cast<std::wstring*>(value); break;
    case DT_MIDI: delete static_cast<MidiOutput*>(value); break;
    case DT_DOUBLE: delete static_cast<double*>(value); break;
    case DT_BLOB: delete static_cast<MpBlob*>(value); break;
    default: break;
    }
    value = nullptr;
    flags &= ~(uint32_t)PF_OWNS_STORAGE;
}

float UPlug::getValue() const
{
    USampBlock* b = getSampleBlock();
    if (!b)
        return 0.0f;
    int32_t pos = owner->getBlockPosition();
    // A position outside the block falls back to the first sample.
    return pos >= 0 && pos < b->size ? b->buffer[pos] : b->buffer[0];
}

bool UPlug::isConnected() const
{
    if (connections.empty())
        return false;
    if (direction == DR_OUT)
        return true;
    // An input driven by a default setter counts as unconnected. The first wire alone decides.
    return !(connections.front()->from->owner->flags & UGF_DEFAULT_SETTER);
}

void UPlug::ParseValue(const std::string& text)
{
    if (!value)
        return;
    const char* s = text.c_str();
    switch (datatype)
    {
    case DT_ENUM: *static_cast<int16_t*>(value) = (int16_t)std::strtol(s, nullptr, 10); break;
    case DT_TEXT:
    {
        // 8-bit text is Windows-1252 at the byte boundary; the low half is Latin-1.
        std::wstring w;
        for (unsigned char ch : text)
            w.push_back((wchar_t)ch);
        *static_cast<std::wstring*>(value) = w;
        break;
    }
    case DT_DOUBLE: *static_cast<double*>(value) = std::strtod(s, nullptr); break;
    case DT_BOOL: *static_cast<bool*>(value) = std::strtol(s, nullptr, 10) != 0; break;
    case DT_FSAMPLE:
    {
        USampBlock* b = getSampleBlock();
        // The text "5" fills the block with 0.5. An input without a source has no block and is
        // left alone.
        if (b)
            std::fill(b->buffer, b->buffer + b->size, (float)(std::strtod(s, nullptr) * 0.1));
        break;
    }
    case DT_FLOAT: *static_cast<float*>(value) = (float)std::strtod(s, nullptr); break;
    case DT_INT: *static_cast<int32_t*>(value) = (int32_t)std::strtol(s, nullptr, 10); break;
    default: break;
    }
}

// The type is taken from this plug alone, so both plugs must have the same datatype.
void UPlug::CopyValue(const UPlug& o)
{
    if (!value || !o.value)
        return;
    switch (datatype)
    {
    case DT_ENUM: *static_cast<int16_t*>(value) = *static_cast<int16_t*>(o.value); break;
    case DT_TEXT: *static_cast<std::wstring*>(value) = *static_cast<std::wstring*>(o.value); break;
    case DT_DOUBLE: *static_cast<double*>(value) = *static_cast<double*>(o.value); break;
    case DT_BOOL: *static_cast<bool*>(value) = *static_cast<bool*>(o.value); break;
    case DT_FSAMPLE:
    {
        USampBlock* mine = getSampleBlock();
        USampBlock* theirs = o.getSampleBlock();
        // Spreads the other block's first sample over this one, so the two blocks may differ in
        // size.
        if (mine && theirs)
            std::fill(mine->buffer, mine->buffer + mine->size, theirs->buffer[0]);
        break;
    }
    case DT_FLOAT: *static_cast<float*>(value) = *static_cast<float*>(o.value); break;
    case DT_INT: *static_cast<int32_t*>(value) = *static_cast<int32_t*>(o.value); break;
    case DT_BLOB: *static_cast<MpBlob*>(value) = *static_cast<MpBlob*>(o.value); break;
    default: break;
    }
}

void UPlug::TransmitState(int64_t timestamp, int32_t s)
{
    // Repeats of the current state are dropped, except static, which may be announced again at a
    // later time.
    if (s == state && s != ST_STATIC)
        return;
    // A second static report for the same timestamp adds nothing while the output is not running.
    if (s == ST_STATIC && lastStaticTime == timestamp && state < ST_RUN)
        return;
    state = s;
    const int32_t type = s == ST_RUN ? UET_EVENT_STREAMING_START : UET_EVENT_STREAMING_STOP;
    for (PlugConnection* c : connections)
    {
        UPlug* in = c->to;
        ug_base* m = in->owner;
        // A suspended receiver first drops its stale events for this pin, before the new state is
        // queued.
        if (m->flags & UGF_SUSPENDED)
            m->DropStalePinEvents(in->index);
        m->AddEvent(new EngineEvent(timestamp, type, in->index));
    }
    if (s == ST_STATIC)
    {
        lastStaticTime = timestamp;
        // Static is kept as a stop, so a plain stop that follows sends nothing.
        state = ST_STOP;
    }
    else
        lastStaticTime = 0;
}

void UPlug::TransmitData(int64_t timestamp, int32_t length, const void* bytes)
{
    for (PlugConnection* c : connections)
    {
        UPlug* in = c->to;
        in->owner->AddPinDataEvent(timestamp, in->index, datatype, bytes, length);
    }
}

void UPlug::TransmitDataToVoice(int64_t timestamp, int32_t voice, int32_t length, const void* bytes)
{
    for (PlugConnection* c : connections)
    {
        UPlug* in = c->to;
        ug_base* m = in->owner;
        // The wires reach the clones of several voices; just the polyphonic receivers carrying
        // this voice's id get the value.
        if ((m->flags & UGF_POLYPHONIC) && m->voiceId == voice)
            m->AddPinDataEvent(timestamp, in->index, datatype, bytes, length);
    }
}

void UPlug::RemoveConnection(PlugConnection* c)
{
    auto it = std::find(connections.begin(), connections.end(), c);
    if (it != connections.end())
        connections.erase(it);
}

void UPlug::DeleteConnections()
{
    // Unlink shortens this list on each pass, which is what ends the loop.
    while (!connections.empty())
    {
        PlugConnection* c = connections.back();
        c->Unlink();
        delete c;
    }
}

} // namespace qx
