/*
 * Keeps the GUI side of a patch parameter: its value for each voice and program as raw bytes, held
 * in step with the watchers, the DSP twin, the project archive and the host chunk.
 * PatchParameter_base stores, routes and sends bytes without knowing their type; the
 * PatchParameter template adds the type and its metadata and converts through
 * ParameterValueTraits. A new value enters setValueRaw, goes into a store, is sent to the DSP as
 * "ppc" and is fanned out through host_. Construction makes no stores, so until CreateStores has
 * run, directly or from Serialize, values cannot be read or kept. CreatePatchParameter builds from
 * a description, the registry builds blank parameters by datatype.
 */
#include "qx_vst/document/patch_parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "qx_vst/document/cug.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {

constexpr int32_t kIdPpc = FourCC("ppc");
constexpr int32_t kIdPpca = FourCC("ppca");
constexpr int32_t kIdLern = FourCC("lern");
const wchar_t* const kMenuItems = L"Learn=1, UnLearn, Edit...";

// Appends the low byte first whatever the machine's own order is: 258 becomes 02 01 00 00. The
// shift is done on an unsigned value so that negative numbers keep their bit pattern.
void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

// A null pointer or a size of zero or less appends nothing, so an empty stored value can be passed
// in without a test.
void PutBytes(std::vector<uint8_t>& out, const void* data, int32_t size)
{
    if (size > 0 && data)
        out.insert(out.end(), (const uint8_t*)data, (const uint8_t*)data + size);
}

std::vector<uint8_t> TextBytes(const std::wstring& text) { return ToUtf16LeBytes(text); }

std::wstring TextFromBytes(const void* data, int32_t size)
{
    return size > 0 ? FromUtf16LeBytes(data, (size_t)size) : std::wstring();
}

std::vector<uint8_t> IntBytes(int32_t v)
{
    std::vector<uint8_t> out;
    PutInt(out, v);
    return out;
}

std::vector<uint8_t> FloatBytes(float v)
{
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// Copies with memcpy because the data may not be aligned for an int. Fewer than 4 bytes give the
// fallback, and bytes after the fourth are ignored. The read is in machine order, which undoes
// IntBytes on a little-endian machine.
int32_t IntFrom(const void* data, int32_t size, int32_t fallback = 0)
{
    if (!data || size < 4)
        return fallback;
    int32_t v;
    std::memcpy(&v, data, 4);
    return v;
}

// A static inside a function is built on first use, so registrations that run during static
// initialisation find a finished map, whatever order the source files are initialised in.
std::map<int32_t, PatchParameterRegistry::Factory>& Registry()
{
    static std::map<int32_t, PatchParameterRegistry::Factory> map;
    return map;
}

} // namespace

// --- value traits ---------------------------------------------------------

template <> struct ParameterValueTraits<int32_t>
{
    // The traits convert between a typed value and the bytes a store holds; parse reads the
    // default text of a description. Data that is too short reads as the type's zero or empty
    // value instead of failing.
    static std::vector<uint8_t> bytes(int32_t v) { return IntBytes(v); }
    static int32_t from(const void* d, int32_t s) { return IntFrom(d, s); }
    static int32_t parse(const std::wstring& t) { return StringToInt(t); }
};
template <> struct ParameterValueTraits<float>
{
    static std::vector<uint8_t> bytes(float v) { return FloatBytes(v); }
    static float from(const void* d, int32_t s)
    {
        float v = 0.0f;
        if (d && s >= 4)
            std::memcpy(&v, d, 4);
        return v;
    }
    static float parse(const std::wstring& t) { return (float)StringToFloat(t); }
};
// Stored as one byte, written as 0 or 1; a byte other than 0 reads as true. Text goes through an
// integer, so "2" parses as true.
template <> struct ParameterValueTraits<bool>
{
    static std::vector<uint8_t> bytes(bool v) { return {(uint8_t)(v ? 1 : 0)}; }
    static bool from(const void* d, int32_t s) { return d && s >= 1 && *(const uint8_t*)d != 0; }
    static bool parse(const std::wstring& t) { return StringToInt(t) != 0; }
};
// The bytes carry no length of their own, so the size has to travel beside them wherever text is
// stored or sent.
template <> struct ParameterValueTraits<std::wstring>
{
    static std::vector<uint8_t> bytes(const std::wstring& v) { return TextBytes(v); }
    static std::wstring from(const void* d, int32_t s) { return TextFromBytes(d, s); }
    static std::wstring parse(const std::wstring& t) { return t; }
};
// A blob has no text form here: parse returns an empty one whatever the text says, so the default
// text of a blob description has no effect.
template <> struct ParameterValueTraits<MpBlob>
{
    static std::vector<uint8_t> bytes(const MpBlob& v)
    {
        std::vector<uint8_t> out;
        PutBytes(out, v.getData(), v.getSize());
        return out;
    }
    static MpBlob from(const void* d, int32_t s)
    {
        MpBlob b;
        if (d && s > 0)
            b.setValueRaw(s, d);
        return b;
    }
    static MpBlob parse(const std::wstring&) { return {}; }
};

// --- chunk values -----------------------------------------------------------

bool isChunkDatatype(int32_t datatype)
{
    // Must list the same types as the switches in WriteChunkValue and ReadChunkValue. For other
    // types the writer puts nothing into the archive and the reader returns false.
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_BOOL ||
           datatype == DT_FLOAT || datatype == DT_INT || datatype == DT_BLOB;
}

// Turns store bytes into the chunk's form. Bytes that are too short are still written as a zero of
// full width, so the values after this one stay where the reader expects them.
void WriteChunkValue(Archive& ar, int32_t datatype, const std::vector<uint8_t>& bytes)
{
    switch (datatype)
    {
    case DT_ENUM:
    case DT_INT:
        ar << IntFrom(bytes.data(), (int32_t)bytes.size());
        break;
    case DT_FLOAT:
        ar << ParameterValueTraits<float>::from(bytes.data(), (int32_t)bytes.size());
        break;
    case DT_BOOL:
        ar << (uint8_t)(!bytes.empty() && bytes[0] ? 1 : 0);
        break;
    case DT_TEXT:
        ar.WriteString(TextFromBytes(bytes.data(), (int32_t)bytes.size()));
        break;
    case DT_BLOB:
        // The size goes first, even when it is 0, because the reader has no other way to find the
        // end of the blob.
        ar << (int32_t)bytes.size();
        if (!bytes.empty())
            ar.Write(bytes.data(), bytes.size());
        break;
    default:
        break;
    }
}

// Gives the value back in the byte form a store takes, so it can go into SetValue unconverted. On
// false nothing was read from the archive, so a caller cannot step over a value of unknown type
// and go on.
bool ReadChunkValue(Archive& ar, int32_t datatype, std::vector<uint8_t>& out)
{
    out.clear();
    switch (datatype)
    {
    case DT_ENUM:
    case DT_INT:
    case DT_FLOAT:
        // The three types are all four bytes wide and their bits are not looked at here, so one
        // raw read serves them.
        out.resize(4);
        ar.Read(out.data(), 4);
        return true;
    case DT_BOOL:
    {
        uint8_t b = 0;
        ar >> b;
        out.push_back(b ? 1 : 0);
        return true;
    }
    case DT_TEXT:
        out = TextBytes(ar.ReadString());
        return true;
    case DT_BLOB:
    {
        const uint32_t n = ar.ReadInt32Count(1, "chunk: negative blob size");
        out.resize((size_t)n);
        if (n > 0)
            ar.Read(out.data(), (size_t)n);
        return true;
    }
    default:
        return false;
    }
}

// A lower bound, not the real size: a text or blob takes more once it has content. For a blob the
// 4 is its size field alone. An unknown type also answers 4.
int32_t ChunkValueMinimumBytes(int32_t datatype)
{
    switch (datatype)
    {
    case DT_BOOL:
        return 1;
    case DT_TEXT:
        return 4; // FF FE FF and a length byte
    default:
        return 4;
    }
}

// --- PatchParameter_base ------------------------------------------------------

PatchParameter_base::PatchParameter_base() = default;

// Copies the description's flags as 0 or 1 and makes no stores. CreateStores needs isVariableSize
// and getDefaultBytes from the derived class, which cannot be reached while the base is still
// being constructed. The default text is parsed by the derived constructor.
PatchParameter_base::PatchParameter_base(CUG* owner, const ParameterDescription& d)
    : privateFlag((d.flags & ParameterDescription::kPrivate) ? 1 : 0), automation(d.automation),
      storedInPatches((d.flags & ParameterDescription::kStored) ? 1 : 0), parameterId(d.id),
      isPolyphonic((d.flags & ParameterDescription::kPolyphonic) ? 1 : 0),
      isPolyphonicGate((d.flags & ParameterDescription::kPolyphonicGate) ? 1 : 0), name_(d.name),
      owner_(owner)
{
    ignoreProgramChange = (d.flags & ParameterDescription::kIgnoreProgramChange) ? 1 : 0;
}

PatchParameter_base::~PatchParameter_base() = default;

// The parameter's own flag or the host's answer for the owning module is enough. The host's part
// is asked for at each call and not remembered, so the result can change without a change to this
// object.
bool PatchParameter_base::ignoresProgramChange() const
{
    return ignoreProgramChange || (host_ && host_->isProgramChangeIgnored(owner_));
}

int32_t PatchParameter_base::getCurrentProgram() const
{
    return host_ ? host_->getCurrentProgram() : 0;
}

// Maps a requested program to the store index. With program 5 current, -1 gives 5 and 9 gives 9;
// when program changes are ignored both give 0. Other numbers pass through unchecked, so the range
// test is left to the code that uses the index.
int32_t PatchParameter_base::effectiveProgram(int32_t program) const
{
    if (ignoresProgramChange())
        return 0;
    return program == -1 ? getCurrentProgram() : program;
}

// Null for a voice without a store. A parameter that is not polyphonic has only voice 0. The
// pointer stays owned by stores_ and dies at the next CreateStores.
PatchStorageBase* PatchParameter_base::getStore(int32_t voice) const
{
    return voice >= 0 && voice < (int32_t)stores_.size() ? stores_[(size_t)voice].get() : nullptr;
}

int32_t PatchParameter_base::getProgramCount() const
{
    return stores_.empty() ? 0 : stores_[0]->getPatchCount();
}

// Replaces the stores and loses what they held. A negative count lets the parameter choose: 1
// program when it ignores program changes, otherwise the full bank. isPolyphonic must be set
// before the call, since it decides how many voices get a store.
void PatchParameter_base::CreateStores(bool fillWithDefault, int32_t programCount)
{
    stores_.clear();
    if (programCount < 0)
        programCount = ignoresProgramChange() ? 1 : kParameterProgramCount;
    // A count of 0 becomes 1, so a store has at least the program 0 that effectiveProgram falls
    // back to.
    programCount = std::clamp(programCount, 1, kParameterProgramCount);
    const int32_t voices = isPolyphonic ? kParameterVoiceCount : 1;
    // The default does double duty: its length sets the value size of a fixed-size store, and its
    // bytes fill the programs.
    const std::vector<uint8_t> def = getDefaultBytes();
    for (int32_t v = 0; v < voices; ++v)
    {
        std::unique_ptr<PatchStorageBase> s;
        if (isVariableSize())
            s = std::make_unique<PatchStorageVariableSize>(programCount);
        else
            s = std::make_unique<PatchStorageFixedSize>(programCount, (int32_t)def.size());
        // Callers pass false when they are about to put in values of their own, as Serialize does
        // for stored ones.
        if (fillWithDefault)
            for (int32_t p = 0; p < programCount; ++p)
                s->SetValue(def.data(), (int32_t)def.size(), p);
        stores_.push_back(std::move(s));
    }
}

// False means that there is no such voice or program. True with an empty result is a real value of
// size zero, such as an empty text.
bool PatchParameter_base::readStore(int32_t voice, int32_t program, std::vector<uint8_t>& out) const
{
    out.clear();
    PatchStorageBase* s = getStore(voice);
    if (!s || program < 0 || program >= s->getPatchCount())
        return false;
    const int32_t n = s->getSize(program);
    PutBytes(out, s->getData(program), n);
    return true;
}

// The reference to char[5] makes the compiler reject an id that is not four characters and a
// terminator. Without a host the message is dropped.
void PatchParameter_base::SendToDsp(const char (&id)[5], const std::vector<uint8_t>& payload) const
{
    if (host_)
        host_->SendToDsp(getHandle(), FourCC(id), payload.data(), (int32_t)payload.size());
}

// Sends one value. The voice is present only for a polyphonic parameter and the size only for text
// and blobs, so the receiver must know both properties: a monophonic float takes 1 + 4 + 4 = 9
// bytes. ReadValues expects a different layout, with the voice in each record.
void PatchParameter_base::SendPpc(uint8_t flag, int32_t program, int32_t voice, const void* data,
                                  int32_t size) const
{
    if (!host_ || !hasDspTwin())
        return;
    std::vector<uint8_t> payload{flag};
    PutInt(payload, program);
    if (isPolyphonic)
        PutInt(payload, voice);
    if (isVariableSize())
        PutInt(payload, size);
    PutBytes(payload, data, size);
    host_->SendToDsp(getHandle(), kIdPpc, payload.data(), (int32_t)payload.size());
}

void PatchParameter_base::SendAutomation() const
{
    if (hasDspTwin())
        SendToDsp("CCID", IntBytes(automation));
}

void PatchParameter_base::SendAutomationSysex() const
{
    if (!hasDspTwin())
        return;
    const std::vector<uint8_t> units = TextBytes(automationSysex);
    std::vector<uint8_t> payload;
    // The count is in UTF-16 units, not bytes: 6 bytes of text are announced as 3.
    PutInt(payload, (int32_t)units.size() / 2);
    PutBytes(payload, units.data(), (int32_t)units.size());
    SendToDsp("CCSX", payload);
}

// The way in for changes to the base's fields. Each case checks that the data is long enough
// before reading it, so a short write leaves the field as it was. Fields are stored first and the
// DSP and the watchers are told afterwards, so a listener that reads back sees the new value.
void PatchParameter_base::setValueRaw(int32_t field, const void* data, int32_t size, int32_t voice,
                                      int32_t program)
{
    if (size < 0 || (size > 0 && !data))
        return;
    switch (field)
    {
    case PF_VALUE:
    {
        const int32_t p = effectiveProgram(program);
        PatchStorageBase* s = getStore(voice);
        if (s && s->SetValue(data, size, p))
        {
            // A value that ReadValues just took from the DSP is not sent back to it.
            if (!applyingDspValues)
                SendPpc(0, p, voice, data, size);
            // Watchers show the current program only. A change to another program reaches the
            // store and the DSP without the two notifications.
            if (p == effectiveProgram(-1))
            {
                NotifyValueChanged(PF_NORMALIZED, voice);
                NotifyValueChanged(PF_VALUE, voice);
            }
        }
        break;
    }
    case PF_SHORT_NAME:
        name_ = TextFromBytes(data, size);
        NotifyValueChanged(PF_SHORT_NAME, voice);
        break;
    case PF_MENU_SELECTION:
        if (size >= 4)
            RunMenuCommand(IntFrom(data, size));
        break;
    case PF_IGNORE_PROGRAM_CHANGE:
        if (size >= 1)
        {
            ignoreProgramChange = *(const uint8_t*)data ? 1 : 0;
            // The flag changes which program effectiveProgram picks, so the stores are resized
            // straight away to match it.
            ApplyIgnoreProgramChange();
        }
        break;
    case PF_PRIVATE:
        if (size >= 1)
        {
            privateFlag = *(const uint8_t*)data ? 1 : 0;
            NotifyValueChanged(PF_PRIVATE, voice);
        }
        break;
    case PF_AUTOMATION:
        if (size >= 4)
        {
            automation = IntFrom(data, size);
            SendAutomation();
            NotifyValueChanged(PF_AUTOMATION, voice);
        }
        break;
    case PF_AUTOMATION_SYSEX:
        automationSysex = TextFromBytes(data, size);
        SendAutomationSysex();
        break;
    case PF_GRAB:
        if (size >= 1)
        {
            grab = *(const uint8_t*)data ? 1 : 0;
            NotifyValueChanged(PF_GRAB, voice);
        }
        break;
    case PF_NORMALIZED:
        // setNormalized turns the fraction into a real value and comes back here with PF_VALUE,
        // for voice 0 and the current program. The voice and program given to this call do not go
        // along.
        if (size >= 4)
            setNormalized(ParameterValueTraits<float>::from(data, size));
        break;
    case PF_HOST_AUTOMATION_INDEX:
        if (size >= 4)
        {
            hostAutomationIndex = IntFrom(data, size);
            NotifyValueChanged(PF_HOST_AUTOMATION_INDEX, voice);
        }
        break;
    default:
        break;
    }
    // Passes the caller's bytes on as they came, whether or not a case above accepted them. Writes
    // aimed at a program other than the current one are held back.
    if (host_ && (program == -1 || program == effectiveProgram(-1)))
        host_->FanOut(*this, field, voice, data, size);
}

// The read side of setValueRaw. The result is emptied first, so on false the caller is left with
// no bytes from an earlier call.
bool PatchParameter_base::getValueRaw(int32_t field, int32_t voice, int32_t program,
                                      std::vector<uint8_t>& out) const
{
    out.clear();
    switch (field)
    {
    case PF_VALUE:
        return readStore(voice, effectiveProgram(program), out);
    case PF_SHORT_NAME:
        out = TextBytes(name_);
        return true;
    case PF_LONG_NAME:
        // Without an owner the path is empty and the result is just "/" and the name.
        out = TextBytes((owner_ ? owner_->getPathName() : std::wstring()) + L"/" + name_);
        return true;
    case PF_MENU_ITEMS:
        out = TextBytes(kMenuItems);
        return true;
    case PF_MENU_SELECTION:
        // A menu command is run and not kept, so the selection always reads as -1.
        out = IntBytes(-1);
        return true;
    case PF_IGNORE_PROGRAM_CHANGE:
        out = {ignoreProgramChange};
        return true;
    case PF_PRIVATE:
        out = {privateFlag};
        return true;
    case PF_AUTOMATION:
        out = IntBytes(automation);
        return true;
    case PF_AUTOMATION_SYSEX:
        out = TextBytes(automationSysex);
        return true;
    case PF_GRAB:
        out = {grab};
        return true;
    case PF_NORMALIZED:
        out = FloatBytes(getNormalized(-1, 0));
        return true;
    case PF_HOST_BOUND:
        out = {0};
        return true;
    case PF_HOST_AUTOMATION_INDEX:
        out = IntBytes(hostAutomationIndex);
        return true;
    default:
        return false;
    }
}

// Answers without copying the value where it can. A missing voice or program gives -1, which keeps
// it apart from a stored value of size 0.
int32_t PatchParameter_base::getSize(int32_t field, int32_t voice, int32_t program) const
{
    std::vector<uint8_t> bytes;
    switch (field)
    {
    case PF_VALUE:
    {
        PatchStorageBase* s = getStore(voice);
        const int32_t p = effectiveProgram(program);
        return s && p >= 0 && p < s->getPatchCount() ? s->getSize(p) : -1;
    }
    case PF_MENU_ITEMS:
        if (getDatatype() == DT_TEXT || getDatatype() == DT_BLOB)
            return 0;
        [[fallthrough]];
    // The length of these texts is not kept anywhere, so the text is built and measured.
    case PF_SHORT_NAME:
    case PF_LONG_NAME:
    case PF_AUTOMATION_SYSEX:
        getValueRaw(field, voice, program, bytes);
        return (int32_t)bytes.size();
    default:
        return ParameterFieldSdk2Size(field);
    }
}

// Reads the field again for the current program instead of passing on the caller's data, so
// watchers get what is really held. The read is virtual, so metadata fields of the derived
// template work too. If it fails, the notification still goes out with no bytes.
void PatchParameter_base::NotifyValueChanged(int32_t field, int32_t voice)
{
    if (!host_)
        return;
    std::vector<uint8_t> bytes;
    getValueRaw(field, voice, -1, bytes);
    host_->FanOut(*this, field, voice, bytes.data(), (int32_t)bytes.size());
}

// The numbers follow kMenuItems, where the list starts at 1 and counts on: 1 is Learn, 2 UnLearn,
// 3 Edit. They must change together.
void PatchParameter_base::RunMenuCommand(int32_t command)
{
    switch (command)
    {
    case 1:
    case 2:
    {
        const int32_t id = command == 1 ? -2 : -1;
        // Goes through setValueRaw rather than setting the field, so that the DSP and the watchers
        // hear of it.
        setValueRaw(PF_AUTOMATION, &id, 4, 0, -1);
        break;
    }
    case 3:
        if (host_)
            host_->EditAutomation(*this);
        break;
    default:
        break;
    }
}

// Brings the stores to one program or to the full bank. It must run whenever the result of
// ignoresProgramChange changes, or the store size no longer fits the programs being asked for. The
// visible value may now come from another program, hence the notifications.
void PatchParameter_base::ApplyIgnoreProgramChange()
{
    if (stores_.empty())
        return;
    const int32_t n = ignoresProgramChange() ? 1 : kParameterProgramCount;
    for (auto& s : stores_)
        if (s->getPatchCount() != n)
            s->setPatchCount(n);
    NotifyValueChanged(PF_VALUE, 0);
    NotifyValueChanged(PF_NORMALIZED, 0);
}

// Takes messages from the DSP side. A payload shorter than its four-byte value is dropped whole,
// and unknown ids are ignored.
void PatchParameter_base::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id == kIdLern)
    {
        if (!payload.canRead(4))
            return;
        int32_t a = -1;
        payload >> a;
        // Set directly and not through setValueRaw, which would send the number back to the DSP it
        // came from.
        automation = a;
        NotifyValueChanged(PF_AUTOMATION, 0);
    }
    else if (id == kIdPpca)
    {
        if (!payload.canRead(4))
            return;
        float x = 0.0f;
        payload >> x;
        // Unlike "ppc" values, this one is handled as a fresh change: applyingDspValues is not
        // set, so the converted value is sent to the DSP.
        setNormalized(x);
    }
    else if (id == kIdPpc)
        ReadValues(payload);
}

// Reads a flag byte and then a list of records: voice, program, a size for text and blobs only,
// and the value. A monophonic float record is 4 + 4 + 4 = 12 bytes. The list ends at voice -1 or
// when the payload runs out.
void PatchParameter_base::ReadValues(my_input_stream& stream)
{
    if (!stream.canRead(1))
        return;
    uint8_t flag = 0;
    stream.Read(&flag, 1);
    // Stays in force while the records are applied, because mayReportToHost may be asked during
    // the notifications they cause.
    suppressHostReport = flag;
    std::vector<uint8_t> bytes;
    while (stream.canRead(4))
    {
        // For text and blobs the starting size is -1 and is always replaced from the stream below.
        int32_t voice = -1, program = 0, size = getFixedValueSize();
        stream >> voice;
        if (voice == -1 || !stream.canRead(4))
            break;
        stream >> program;
        if (isVariableSize())
        {
            if (!stream.canRead(4))
                break;
            stream >> size;
        }
        // A record the payload cannot hold ends the list: nothing half-read
        // is stored.
        if (size < 0 || !stream.canRead(size))
            break;
        bytes.assign((size_t)size, 0);
        if (size > 0)
            stream.Read(bytes.data(), size);
        // Set just around the call, so that this value is not echoed while later changes are sent
        // as usual.
        applyingDspValues = 1;
        setValueRaw(PF_VALUE, bytes.data(), size, voice, program);
        applyingDspValues = 0;
    }
    // The breaks above leave only the loop, so this reset is reached however the list ends once
    // the flag was read.
    suppressHostReport = 0;
}

// No stored value changes here; -1 now stands for another program, so watchers need the value read
// again. A parameter that ignores program changes stays on program 0 and has nothing new to show.
void PatchParameter_base::OnProgramChanged()
{
    if (ignoresProgramChange())
        return;
    NotifyValueChanged(PF_VALUE, 0);
    NotifyValueChanged(PF_NORMALIZED, 0);
}

// Copies voice 0 of the current program into programs first to last, both included. A negative
// first starts at 0 and a last beyond the bank stops at its end. The value is copied out before
// the loop, so writing over the current program on the way does not disturb the source.
void PatchParameter_base::OnSetValue(bool /*ignored*/, int32_t first, int32_t last)
{
    if (ignoresProgramChange())
        return;
    std::vector<uint8_t> bytes;
    if (!getValueRaw(PF_VALUE, 0, -1, bytes))
        return;
    for (int32_t p = std::max(0, first); p <= last && p < getProgramCount(); ++p)
        setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, p);
}

void PatchParameter_base::WriteValue(Archive& ar) const
{
    std::vector<uint8_t> bytes;
    getValueRaw(PF_VALUE, 0, -1, bytes);
    // Only text and blobs need a size in front; a reader knows the width of the other types.
    if (isVariableSize())
        ar << (int32_t)bytes.size();
    if (!bytes.empty())
        ar.Write(bytes.data(), bytes.size());
}

// Returns 0 for a field whose datatype is not an integer, enum or bool, so 0 does not tell a
// caller that the field exists.
int32_t PatchParameter_base::getValueAsInt(int32_t field, int32_t voice, int32_t program) const
{
    const int32_t dt = fieldDatatype(field);
    if (dt != DT_ENUM && dt != DT_BOOL && dt != DT_INT)
        return 0;
    if (ignoresProgramChange())
        program = 0;
    std::vector<uint8_t> bytes;
    getValueRaw(field, voice, program, bytes);
    // Flags and bools are one byte long. IntFrom needs four and would return its fallback for
    // them.
    if (bytes.size() == 1)
        return bytes[0];
    return IntFrom(bytes.data(), (int32_t)bytes.size());
}

// A suppressed or private parameter stays silent. Otherwise a parameter that reports host-set
// changes reports in both cases, and one that only reports to the host does so when the change did
// not come from the host.
bool PatchParameter_base::mayReportToHost(bool hostSetIt) const
{
    return !suppressHostReport && !isPrivate() &&
           (reportsHostSetChanges() || (!hostSetIt && reportsToHost()));
}

// Brings a new DSP twin to the state held here, by direct calls instead of messages. The polyphony
// flags and the stores come before the values, since setStoreValue needs somewhere to put them.
void PatchParameter_base::ConfigureDspTwin(dsp_patch_parameter_base& twin) const
{
    twin.RegisterHandle(getHandle());
    twin.isPolyphonic = isPolyphonic;
    twin.isPolyphonicGate = isPolyphonicGate;
    twin.hostControl = hostControl;
    const int32_t programs = ignoresProgramChange() ? 1 : kParameterProgramCount;
    // The twin gets one voice even if there are no stores here; the loop below then copies
    // nothing.
    twin.CreateStores(programs, std::max(1, getStoreCount()));
    for (int32_t v = 0; v < getStoreCount(); ++v)
    {
        const PatchStorageBase* s = getStore(v);
        // Limited by the store as well: the program count is worked out afresh from the flag and
        // the host, and the store may still have the size from before.
        for (int32_t p = 0; p < programs && p < s->getPatchCount(); ++p)
            twin.setStoreValue(s->getData(p), s->getSize(p), p, v);
    }
    CopyRangeToDsp(twin);
    twin.sysexPattern = automationSysex;
    twin.setAutomation(automation);
}

// --- IGuiHostParameter ---

int32_t PatchParameter_base::getIsAutomatable(bool& out)
{
    // The calls in this group give their answer through out and return 0 in every case. Failure
    // shows only in the answer, such as a size of -1 or an empty value.
    out = reportsToHost() && !isPrivate();
    return 0;
}
int32_t PatchParameter_base::getIsPolyphonic(bool& out)
{
    out = isPolyphonic != 0;
    return 0;
}
int32_t PatchParameter_base::getReportsHostSetChanges(bool& out)
{
    out = reportsHostSetChanges();
    return 0;
}
int32_t PatchParameter_base::getIsPrivate(bool& out)
{
    out = isPrivate();
    return 0;
}
int32_t PatchParameter_base::getStoredFlag(bool& out)
{
    out = storedInPatches != 0;
    return 0;
}
int32_t PatchParameter_base::getHandle(int32_t& out)
{
    out = ui_msg_target::getHandle();
    return 0;
}
int32_t PatchParameter_base::getFieldDatatype(int32_t field, int32_t& out)
{
    out = fieldDatatype(field);
    return 0;
}
// Here the voice comes before the data; in the five-argument overload it comes after the size. The
// -1 selects the current program.
int32_t PatchParameter_base::setValueRaw(int32_t field, int32_t voice, const void* data,
                                         int32_t size)
{
    setValueRaw(field, data, size, voice, -1);
    return 0;
}
int32_t PatchParameter_base::getSize(int32_t field, int32_t voice, int32_t& out)
{
    out = getSize(field, voice, -1);
    return 0;
}
int32_t PatchParameter_base::getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out)
{
    getValueRaw(field, voice, -1, out);
    return 0;
}
// The same id can be in the list more than once. UnRegisterWatcher takes out one entry per call,
// so registrations and removals must pair up.
int32_t PatchParameter_base::RegisterWatcher(int32_t id)
{
    watchers_.push_back(id);
    return 0;
}
int32_t PatchParameter_base::UnRegisterWatcher(int32_t id)
{
    auto it = std::find(watchers_.begin(), watchers_.end(), id);
    if (it != watchers_.end())
        watchers_.erase(it);
    return 0;
}

// --- archive record ---

void PatchParameter_base::Serialize(Archive& ar, int32_t version)
{
    // Storing writes one fixed layout, while loading below accepts older ones by version. A field
    // added here needs a read at the same place below, behind a version test.
    if (ar.IsStoring())
    {
        ar << (int32_t)getHandle();
        ar.WriteObject(plug_);
        ar.WriteString(name_);
        ar << (bool)ignoreProgramChange << automation;
        ar.WriteString(automationSysex);
        ar << (bool)privateFlag << (bool)legacyChunkFlag << hostControl << hostAutomationIndex
           << (bool)storedInPatches;
        ar.WriteString(hostControlName);
        ar << legacyHandle;
        ar.WriteObject(owner_);
        ar << parameterId << (bool)isPolyphonic << (bool)isPolyphonicGate;
        // The counts are written even when no values follow, because the loader sizes its stores
        // from them.
        ar << getStoreCount() << getProgramCount();
        if (storedInPatches)
            for (int32_t v = 0; v < getStoreCount(); ++v)
                for (int32_t p = 0; p < getProgramCount(); ++p)
                {
                    const PatchStorageBase* s = getStore(v);
                    const int32_t n = s->getSize(p);
                    // Fixed-size values carry their size as well, so the loader can treat all
                    // types alike.
                    ar << n;
                    if (n > 0)
                        ar.Write(s->getData(p), (size_t)n);
                }
        return;
    }

    // The fields are bytes but the record holds bools, so each one is read through a bool.
    auto readFlag = [&ar](uint8_t& field) {
        bool b = false;
        ar >> b;
        field = b ? 1 : 0;
    };
    int32_t handle = -1;
    ar >> handle;
    setHandle(handle);
    // These records have no legacy handle of their own; the handle just read serves as it.
    if (version < 111000)
        legacyHandle = handle;
    // The tests build on each other, one for each field that was added. A record of version 95391
    // has the object and the name but no flags or automation, and those keep the values they had.
    if (version >= 95311)
        plug_ = ar.ReadObject();
    if (version >= 95391)
        name_ = ar.ReadString();
    if (version >= 95401)
    {
        readFlag(ignoreProgramChange);
        ar >> automation;
        if (version >= 111000)
            automationSysex = ar.ReadString();
    }
    if (version >= 95601)
        readFlag(privateFlag);
    // The oldest layouts end here. No stores are made on this path, and the derived Serialize
    // stops at the same version without reading metadata.
    if (version < 111000)
    {
        parameterId = -1;
        return;
    }
    if (version >= 111360)
        readFlag(legacyChunkFlag);
    // Records of this one version carry an extra bool. It is read and thrown away so that the next
    // field starts at the right place.
    if (version == 120242)
    {
        bool discarded = false;
        ar >> discarded;
    }
    if (version >= 120243)
        ar >> hostControl;
    if (version >= 120244)
        ar >> hostAutomationIndex;
    if (version >= 120290)
        readFlag(storedInPatches);
    hostControlName = ar.ReadString();
    ar >> legacyHandle;
    // A null object or one of another class leaves the parameter without an owner.
    owner_ = dynamic_cast<CUG*>(ar.ReadObject());
    ar >> parameterId;
    readFlag(isPolyphonic);
    readFlag(isPolyphonicGate);
    int32_t voices = 0, programs = 0;
    ar >> voices >> programs;
    // Counts the stores cannot take are damaged data, not a reason to
    // allocate what they say.
    if (voices < 0 || voices > kParameterVoiceCount || programs < 1 ||
        programs > kParameterProgramCount)
        throw ArchiveException(ArchiveException::Cause::BadData,
                               "patch parameter: voice or program count out of range");
    // Defaults are filled in only when no values follow in the record. How many voices get a store
    // comes from isPolyphonic, read just above, and not from the voice count in the record.
    CreateStores(!storedInPatches, programs);
    if (storedInPatches)
    {
        std::vector<uint8_t> bytes;
        for (int32_t v = 0; v < voices; ++v)
            for (int32_t p = 0; p < programs; ++p)
            {
                const uint32_t n = ar.ReadInt32Count(1, "patch parameter: negative value size");
                bytes.resize((size_t)n);
                if (n > 0)
                    ar.Read(bytes.data(), (size_t)n);
                // A value for a voice without a store is still read and then dropped. Skipping the
                // read would leave the archive in the middle of the record.
                if (PatchStorageBase* s = getStore(v))
                    s->SetValue(bytes.data(), (int32_t)n, p);
            }
    }
    if (!isPolyphonic && !ignoreProgramChange && programs < kParameterProgramCount)
    {
        // Programs P..127 take program 0's value; the ones read keep theirs.
        PatchStorageBase* s = getStore(0);
        // Programs 1 up to P-1 are copied out before the resize and put back after it. Program 0
        // is the source for the rest and needs no copy, so its slot stays empty. With 3 stored
        // programs, 1 and 2 are put back and 3 to 127 repeat program 0.
        std::vector<std::vector<uint8_t>> kept((size_t)programs);
        for (int32_t p = 1; p < programs; ++p)
            readStore(0, p, kept[(size_t)p]);
        s->setPatchCount(kParameterProgramCount);
        for (int32_t p = 1; p < programs; ++p)
            s->SetValue(kept[(size_t)p].data(), (int32_t)kept[(size_t)p].size(), p);
    }
}

// --- host chunk values ---

void PatchParameter_base::chunkRange(int32_t program, int32_t& first, int32_t& last) const
{
    // Both ends are included. Here -1 means the whole bank, not the current program as in
    // effectiveProgram. A parameter that ignores program changes has just its one value at 0,
    // whatever was asked for.
    if (ignoresProgramChange())
        first = last = 0;
    else if (program == -1)
    {
        first = 0;
        last = kParameterProgramCount - 1;
    }
    else
        first = last = program;
}

// Writes a count, that many values of voice 0 and, if wanted, the automation settings. The count
// is 1 for a single program or an ignoring parameter, and the full bank for -1.
void PatchParameter_base::SerializeValues(Archive& ar, int32_t program, bool withAutomation) const
{
    int32_t first = 0, last = 0;
    chunkRange(program, first, last);
    ar << (int32_t)(last - first + 1);
    std::vector<uint8_t> bytes;
    for (int32_t p = first; p <= last; ++p)
    {
        // The default stands in for a program without a store, so the number of values written
        // always matches the count.
        if (!readStore(0, p, bytes))
            bytes = getDefaultBytes();
        WriteChunkValue(ar, getDatatype(), bytes);
    }
    if (withAutomation)
    {
        ar << automation;
        ar.WriteString(automationSysex);
    }
}

// Puts values that were already read from a chunk into the stores, in order from the first program
// of the range. Without notify the stores and the automation fields change silently, and neither
// the DSP nor the watchers are told.
void PatchParameter_base::ApplyChunkValues(const std::vector<std::vector<uint8_t>>& values,
                                           int32_t program, bool withAutomation,
                                           int32_t automationId, const std::wstring& sysex,
                                           bool notify)
{
    int32_t first = 0, last = 0;
    chunkRange(program, first, last);
    const int32_t sendLimit = ignoresProgramChange() ? 1 : kParameterProgramCount;
    PatchStorageBase* s = getStore(0);
    const int32_t count = getProgramCount();
    // Sends what the store now holds, not the chunk's bytes. The message carries flag 1, the same
    // leading byte that ReadValues takes as suppressHostReport, and the local flag covers the send
    // itself.
    auto sendValue = [&](int32_t p) {
        if (!notify || p >= sendLimit || !s)
            return;
        suppressHostReport = 1;
        SendPpc(1, p, 0, s->getData(p), s->getSize(p));
        suppressHostReport = 0;
    };
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Counted in 64 bits so that a very long list cannot wrap round; values beyond the end of
        // the store are passed over.
        const int64_t p = (int64_t)first + (int64_t)i;
        if (!s || p >= count)
            continue;
        s->SetValue(values[i].data(), (int32_t)values[i].size(), (int32_t)p);
        sendValue((int32_t)p);
    }
    if (program == -1 && !ignoresProgramChange() && s && (int64_t)values.size() < count)
    {
        // A short bank: the programs it does not cover take program 0's
        // value; the ones it covers keep what was just read.
        std::vector<uint8_t> zero;
        readStore(0, 0, zero);
        // Starts at 1 or later even for an empty list, because program 0 is the source. With 3
        // values read, programs 3 to the end are filled.
        for (int32_t p = std::max<int32_t>(1, (int32_t)values.size()); p < count; ++p)
        {
            s->SetValue(zero.data(), (int32_t)zero.size(), p);
            sendValue(p);
        }
    }
    if (withAutomation)
    {
        automation = automationId;
        automationSysex = sysex;
        if (notify)
        {
            SendAutomation();
            SendAutomationSysex();
        }
    }
    const int32_t current = getCurrentProgram();
    // A load into a program that is not current changes nothing on show, so watchers are left
    // alone. An ignoring parameter shows program 0 always and is refreshed in any case.
    if (notify && (ignoresProgramChange() || (current >= first && current <= last)))
    {
        NotifyValueChanged(PF_VALUE, 0);
        NotifyValueChanged(PF_NORMALIZED, 0);
        NotifyValueChanged(PF_AUTOMATION, 0);
        NotifyValueChanged(PF_AUTOMATION_SYSEX, 0);
    }
}

// --- PatchParameter<T, MetaData> ----------------------------------------------

namespace {

// Both ranged kinds start at 0 to 10, so a parameter that has not been given a range still has a
// width to normalise over.
template <typename M> M DefaultMetaData()
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        return M(0.0f, 10.0f);
    else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        return M(0, 10);
    else
        return M();
}

template <typename M> constexpr bool kRanged =
    std::is_same_v<M, MetaData_ranged<float>> || std::is_same_v<M, MetaData_ranged<int32_t>>;

// Prefers the short %g form and falls back to plain decimals when that would give an exponent.
// With the default precision of 6, 1234567 would read 1.23457e+06 and becomes 1234567.000000. A
// negative precision asks for the default.
std::string FormatValueText(float v, int32_t precision)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*g", precision < 0 ? 6 : precision, (double)v);
    if (std::strchr(buf, 'e') || std::strchr(buf, 'E'))
        std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, (double)v);
    return buf;
}

} // namespace

template <typename T, typename M>
PatchParameter<T, M>::PatchParameter() : PatchParameter_base(), M(DefaultMetaData<M>())
{
}

// Takes over the default only. The description's metadata text is applied later by
// CreatePatchParameter, so until then an enum has no items.
template <typename T, typename M>
PatchParameter<T, M>::PatchParameter(CUG* owner, const ParameterDescription& d)
    : PatchParameter_base(owner, d), M(DefaultMetaData<M>()),
      default_(ParameterValueTraits<T>::parse(d.defaultText))
{
}

// The numbers must equal the DT_ constants, which other code compares them with. Integer and enum
// parameters share int32_t, so the metadata type has to tell them apart.
template <typename T, typename M> int32_t PatchParameter<T, M>::getDatatype() const
{
    if constexpr (std::is_same_v<T, float>)
        return 6;
    else if constexpr (std::is_same_v<T, bool>)
        return 4;
    else if constexpr (std::is_same_v<T, std::wstring>)
        return 1;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return 10;
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return 0;
    else
        return 8;
}

template <typename T, typename M> int32_t PatchParameter<T, M>::getFieldCount() const
{
    switch (getDatatype())
    {
    case DT_INT: return 24;
    case DT_ENUM: return 21;
    case DT_FLOAT: return 22;
    case DT_BOOL: return 23;
    case DT_TEXT: return 20;
    default: return 28;
    }
}

template <typename T, typename M> bool PatchParameter<T, M>::isVariableSize() const
{
    return std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>;
}

// The -1 must go with isVariableSize: it tells callers that the size has to come from the data
// itself.
template <typename T, typename M> int32_t PatchParameter<T, M>::getFixedValueSize() const
{
    if constexpr (std::is_same_v<T, bool>)
        return 1;
    else if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>)
        return -1;
    else
        return 4;
}

template <typename T, typename M> std::vector<uint8_t> PatchParameter<T, M>::getDefaultBytes() const
{
    return ParameterValueTraits<T>::bytes(default_);
}

// Works on the bytes in place and leaves types without a range alone. The ends may be given in
// either order, as for a control that runs backwards, so they are sorted first; std::clamp needs
// the lower one first. For a range of 10 to 0, the value 12 becomes 10.
template <typename T, typename M>
void PatchParameter<T, M>::LimitToRange(std::vector<uint8_t>& bytes) const
{
    if constexpr (kRanged<M>)
    {
        if (bytes.size() < 4)
            return;
        const T lo = std::min(this->minimum, this->maximum);
        const T hi = std::max(this->minimum, this->maximum);
        T v = ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
        // Comparisons with not-a-number are false, so std::clamp would let it through.
        if constexpr (std::is_same_v<T, float>)
            if (std::isnan(v))
                v = lo;
        bytes = ParameterValueTraits<T>::bytes(std::clamp(v, lo, hi));
    }
}

template <typename T, typename M> int32_t PatchParameter<T, M>::fieldDatatype(int32_t field) const
{
    // An enum's value is reported as a plain integer although getDatatype says enum, since what is
    // read or written is the number and not the item text.
    if (field == PF_VALUE || field == PF_DEFAULT)
        return std::is_same_v<M, MetaData_enum> ? DT_INT : getDatatype();
    if (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION)
        return M::getFieldType(field);
    return ParameterFieldDatatype(field);
}

template <typename T, typename M>
void PatchParameter<T, M>::setValueRaw(int32_t field, const void* data, int32_t size,
                                       int32_t voice, int32_t program)
{
    // Only the metadata fields and the default are handled here, and everything else belongs to
    // the base. PF_DEFAULT lies outside the metadata range and so needs its own test.
    if (field < PF_RANGE_MINIMUM || (field > PF_FILE_EXTENSION && field != PF_DEFAULT))
    {
        PatchParameter_base::setValueRaw(field, data, size, voice, program);
        return;
    }
    if (size < 0 || (size > 0 && !data))
        return;
    if (field == PF_DEFAULT)
    {
        // A fixed-size type takes a default of exactly its own width. Values already in the stores
        // stay as they are.
        if (getFixedValueSize() < 0 || size == getFixedValueSize())
            default_ = ParameterValueTraits<T>::from(data, size);
    }
    else
    {
        if constexpr (kRanged<M>)
        {
            if (size >= 4 && (field == PF_RANGE_MINIMUM || field == PF_RANGE_MAXIMUM))
            {
                using V = decltype(M::minimum);
                // The two ends are set one at a time and not compared, so the minimum may be above
                // the maximum for a while or for good. LimitToRange and getNormalized cope with
                // that.
                V v;
                std::memcpy(&v, data, 4);
                (field == PF_RANGE_MINIMUM ? M::minimum : M::maximum) = v;
            }
        }
        else if constexpr (std::is_same_v<M, MetaData_enum> || std::is_same_v<M, MetaData_filename>)
            M::SetFieldRaw(field, data, size);
        // Sent after the field is stored, since SendMetaData builds its message from the metadata
        // and not from the data passed in.
        SendMetaData();
        NotifyValueChanged(field, 0);
    }
    if (getHost() && (program == -1 || program == effectiveProgram(-1)))
        getHost()->FanOut(*this, field, voice, data, size);
}

template <typename T, typename M>
bool PatchParameter<T, M>::getValueRaw(int32_t field, int32_t voice, int32_t program,
                                       std::vector<uint8_t>& out) const
{
    out.clear();
    if (field == PF_DEFAULT)
    {
        out = getDefaultBytes();
        return true;
    }
    if (field < PF_RANGE_MINIMUM || field > PF_FILE_EXTENSION)
        return PatchParameter_base::getValueRaw(field, voice, program, out);
    if constexpr (kRanged<M>)
    {
        if (field == PF_RANGE_MINIMUM || field == PF_RANGE_MAXIMUM)
        {
            const auto v = field == PF_RANGE_MINIMUM ? M::minimum : M::maximum;
            out.resize(4);
            std::memcpy(out.data(), &v, 4);
            return true;
        }
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        if (field == PF_ENUM_LIST)
        {
            out = TextBytes(M::getText());
            return true;
        }
    }
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        if (field == PF_FILE_EXTENSION)
        {
            out = TextBytes(M::getText());
            return true;
        }
    }
    // Reached for a metadata field that this kind of parameter lacks, such as the enum list of a
    // float.
    return false;
}

template <typename T, typename M>
int32_t PatchParameter<T, M>::getSize(int32_t field, int32_t voice, int32_t program) const
{
    // These fields are built and measured. A missing file extension counts as length 0, other
    // missing fields as -1.
    if (field == PF_DEFAULT || (field >= PF_RANGE_MINIMUM && field <= PF_FILE_EXTENSION))
    {
        std::vector<uint8_t> bytes;
        if (!getValueRaw(field, voice, program, bytes))
            return field == PF_FILE_EXTENSION ? 0 : -1;
        return (int32_t)bytes.size();
    }
    return PatchParameter_base::getSize(field, voice, program);
}

// A voice or program that does not exist reads as zero or empty, which looks the same as a stored
// zero.
template <typename T, typename M> T PatchParameter<T, M>::getValue(int32_t voice, int32_t program) const
{
    std::vector<uint8_t> bytes;
    if (!readStore(voice, effectiveProgram(program), bytes))
        return T{};
    return ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
}

// Passes through the virtual setValueRaw, so a typed change is sent and announced just like a raw
// one.
template <typename T, typename M>
void PatchParameter<T, M>::setValue(const T& value, int32_t voice, int32_t program)
{
    const std::vector<uint8_t> bytes = ParameterValueTraits<T>::bytes(value);
    setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), voice, program);
}

template <typename T, typename M> void PatchParameter<T, M>::WriteMetaData(my_output_stream& stream) const
{
    if constexpr (kRanged<M>)
    {
        stream.Write(&this->minimum, 4);
        stream.Write(&this->maximum, 4);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum> || std::is_same_v<M, MetaData_filename>)
        stream.WriteText(M::getText());
}

template <typename T, typename M> void PatchParameter<T, M>::SendMetaData()
{
    // The int range reaches the twin when it is configured; only float and
    // enum metadata follow a running DSP.
    if (!getHost())
        return;
    std::vector<uint8_t> payload;
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
    {
        // Both ends go out together, minimum first, even if only one changed: 8 bytes in all.
        payload = FloatBytes(this->minimum);
        const std::vector<uint8_t> hi = FloatBytes(this->maximum);
        payload.insert(payload.end(), hi.begin(), hi.end());
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        const std::vector<uint8_t> units = TextBytes(M::getText());
        // The length is in UTF-16 units, as in SendAutomationSysex.
        PutInt(payload, (int32_t)units.size() / 2);
        PutBytes(payload, units.data(), (int32_t)units.size());
    }
    else
        return;
    SendToDsp("meta", payload);
}

// Maps a fraction to a value of the parameter's type and stores it for voice 0 of the current
// program. The fraction is not limited here, so 1.5 on a range of 0 to 10 gives 15. Text and blobs
// have no such mapping and are left unchanged.
template <typename T, typename M> void PatchParameter<T, M>::setNormalized(float x)
{
    T v{};
    if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
    {
        // The cast below cuts off the fraction: 0.55 on a range of 0 to 10 is 5.5 and gives 5. The
        // tests are written in the negative so that not-a-number fails the first one and ends as
        // INT32_MIN. A float cannot hold INT32_MAX exactly, hence the comparison with 2147483648.
        const float f = (float)this->minimum + x * ((float)this->maximum - (float)this->minimum);
        // A value beyond int32 (or not a number) is clamped, not undefined.
        if (!(f > -2147483648.0f))
            v = INT32_MIN;
        else if (!(f < 2147483648.0f))
            v = INT32_MAX;
        else
            v = (int32_t)f;
    }
    else if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        // In double: a range wider than a float reaches (-3e38 .. 3e38) made
        // its span infinite and the bottom 0 * inf, not a number.
        v = (float)((double)this->minimum + (double)x * ((double)this->maximum - (double)this->minimum));
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        // An empty list has no item to choose, so the value stays and nobody is told.
        EnumListIterator it(M::getText());
        it.First();
        if (it.isDone())
            return;
        v = EnumValueFromNormalised(M::getText(), x);
    }
    else if constexpr (std::is_same_v<T, bool>)
        v = x >= 0.5f;
    else
        return;
    // The program is noted first because setValue calls out through the host, and another one may
    // be current afterwards. The closing notification would then describe the wrong program and is
    // skipped.
    const int32_t program = effectiveProgram(-1);
    setValue(v, 0, -1);
    if (effectiveProgram(-1) == program)
        NotifyValueChanged(PF_VALUE, 0);
}

// Works backwards ranges out correctly: for 10 to 0, the value 2 is (2 - 10) / (0 - 10) = 0.8.
// Values outside the range are limited to 0 or 1.
template <typename T, typename M> float PatchParameter<T, M>::getNormalized(int32_t program, int32_t voice) const
{
    const T v = getValue(voice, program);
    if constexpr (kRanged<M>)
    {
        const double lo = this->minimum, hi = this->maximum;
        // A range without width would divide by zero. Values above the single point count as full,
        // the rest as empty.
        if (hi == lo)
            return (double)v > lo ? 1.0f : 0.0f;
        return std::clamp((float)(((double)v - lo) / (hi - lo)), 0.0f, 1.0f);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return EnumValueToNormalised(M::getText(), v);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? 1.0f : 0.0f;
    else
        return 0.0f;
}

// Text for people to read: an enum shows the item's name, where getValueText gives its number.
// Blobs show nothing.
template <typename T, typename M> std::wstring PatchParameter<T, M>::getDisplayText() const
{
    const T v = getValue(0, -1);
    if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        return IntToString(v);
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        return EnumValueToText(M::getText(), v);
    else if constexpr (std::is_same_v<T, float>)
        return FloatToString(v, -1);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? L"true" : L"false";
    else if constexpr (std::is_same_v<T, std::wstring>)
        return v;
    else
        return {};
}

template <typename T, typename M>
std::string PatchParameter<T, M>::getValueText(int32_t voice, int32_t program, int32_t precision) const
{
    std::vector<uint8_t> bytes;
    // Reads the store directly, without effectiveProgram, so -1 does not mean the current program
    // here. An index without a store gives the text of a zero or empty value.
    readStore(voice, program, bytes);
    const T v = ParameterValueTraits<T>::from(bytes.data(), (int32_t)bytes.size());
    if constexpr (std::is_same_v<T, int32_t>)
        return std::to_string(v);
    else if constexpr (std::is_same_v<T, float>)
        return FormatValueText(v, precision);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "1" : "0";
    else if constexpr (std::is_same_v<T, std::wstring>)
    {
        const std::string text = ValueToNarrowText(v);
        // Quotes keep a text with spaces together as one piece: a b becomes 'a b'.
        return text.find(' ') != std::string::npos ? "'" + text + "'" : text;
    }
    else
        return v.getSize() > 0 ? ValueToNarrowText(v) : "''";
}

// Changes the default and not the value of a program; existing stores keep their contents. A blob
// cannot be parsed from text, so its default stays, though watchers are still notified.
template <typename T, typename M> void PatchParameter<T, M>::setValueFromText(const std::wstring& text)
{
    if constexpr (!std::is_same_v<T, MpBlob>)
        default_ = ParameterValueTraits<T>::parse(text);
    NotifyValueChanged(PF_DEFAULT, 0);
}

template <typename T, typename M> void PatchParameter<T, M>::CopyRangeToDsp(dsp_patch_parameter_base& twin) const
{
    if constexpr (kRanged<M>)
    {
        // A double holds both int32 and float ends exactly, so one pair of calls serves both
        // kinds.
        twin.setRangeMinimum((double)this->minimum);
        twin.setRangeMaximum((double)this->maximum);
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
        twin.setEnumList(M::getText());
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        // The twin is known only by its base class. If it carries no file metadata the extension
        // is left out.
        if (auto* f = dynamic_cast<MetaData_filename*>(&twin))
            f->setExtension(M::getText());
    }
}

// The metadata follows directly after the base record, so the base has to run first in both
// directions.
template <typename T, typename M> void PatchParameter<T, M>::Serialize(Archive& ar, int32_t version)
{
    PatchParameter_base::Serialize(ar, version);
    // The base stops early for these versions and no metadata is read, so the range or list stays
    // as it was.
    if (ar.IsLoading() && version < 111000)
        return;
    if constexpr (kRanged<M>)
    {
        if (ar.IsStoring())
            ar << this->minimum << this->maximum;
        else
            ar >> this->minimum >> this->maximum;
    }
    else if constexpr (std::is_same_v<M, MetaData_enum>)
    {
        if (ar.IsStoring())
            ar.WriteString(M::getText());
        else
            this->enumList = ar.ReadString();
    }
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        if (ar.IsStoring())
            ar.WriteString(M::getText());
        else
            this->extension = ar.ReadString();
    }
}

// The member bodies live in this source file, so other files can link only against the
// combinations named here. A new pairing of value and metadata needs its own line.
template class PatchParameter<int32_t, MetaData_ranged<int32_t>>;
template class PatchParameter<int32_t, MetaData_enum>;
template class PatchParameter<float, MetaData_ranged<float>>;
template class PatchParameter<bool, MetaData_none>;
template class PatchParameter<std::wstring, MetaData_filename>;
template class PatchParameter<MpBlob, MetaData_none>;

// --- registry -------------------------------------------------------------------

bool PatchParameterRegistry::Register(int32_t id, Factory factory)
{
    // emplace does not overwrite: a second registration for an id returns false and the first
    // factory stays.
    return Registry().emplace(id, factory).second;
}

// The caller owns the result, or gets null for an unknown id. It comes from the default
// constructor, so it has no owner and no stores until it is loaded or set up.
std::unique_ptr<PatchParameter_base> PatchParameterRegistry::Create(int32_t id)
{
    auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : std::unique_ptr<PatchParameter_base>(it->second());
}

namespace {
template <typename P> PatchParameter_base* Make() { return new P(); }
// Nothing reads this constant; its initialiser does the registering before it is used. The chain
// stops at the first false, so an id that was already taken would keep the types after it from
// being registered.
[[maybe_unused]] const bool kRegistered =
                         PatchParameterRegistry::Register(DT_INT, &Make<PatchParameter_int>) &&
                         PatchParameterRegistry::Register(DT_ENUM, &Make<PatchParameter_enum>) &&
                         PatchParameterRegistry::Register(DT_FLOAT, &Make<PatchParameter_float>) &&
                         PatchParameterRegistry::Register(DT_BOOL, &Make<PatchParameter_bool>) &&
                         PatchParameterRegistry::Register(DT_TEXT, &Make<PatchParameter_text>) &&
                         PatchParameterRegistry::Register(DT_BLOB, &Make<PatchParameter_blob>);
} // namespace

// Returns null for an unknown datatype. The parameter has no stores yet, so CreateStores must run
// before it can hold a value.
std::unique_ptr<PatchParameter_base> CreatePatchParameter(CUG* owner, const ParameterDescription& d)
{
    std::unique_ptr<PatchParameter_base> p;
    switch (d.datatype)
    {
    case DT_INT: p = std::make_unique<PatchParameter_int>(owner, d); break;
    case DT_ENUM: p = std::make_unique<PatchParameter_enum>(owner, d); break;
    case DT_FLOAT: p = std::make_unique<PatchParameter_float>(owner, d); break;
    case DT_BOOL: p = std::make_unique<PatchParameter_bool>(owner, d); break;
    case DT_TEXT: p = std::make_unique<PatchParameter_text>(owner, d); break;
    case DT_BLOB: p = std::make_unique<PatchParameter_blob>(owner, d); break;
    default: return nullptr;
    }
    // Set on the metadata directly, as there is no host yet to send to or notify. Only enums and
    // texts use the string; a ranged parameter keeps 0 to 10 until its ends are set.
    if (!d.metadata.empty())
    {
        if (auto* e = dynamic_cast<PatchParameter_enum*>(p.get()))
            e->metadata().setText(d.metadata);
        else if (auto* t = dynamic_cast<PatchParameter_text*>(p.get()))
            t->metadata().setExtension(d.metadata);
    }
    return p;
}

} // namespace qx
