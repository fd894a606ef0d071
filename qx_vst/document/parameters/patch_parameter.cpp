// The patch parameter's base: its stores per program and voice, the messages
// to and from its DSP twin, the field protocol, MIDI learn and its menu, and
// what the host's GUI side asks of it.
#include "qx_vst/document/parameters/patch_parameter.h"

#include <algorithm>
#include <cstring>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/parameters/patch_parameter_bytes.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx {

using namespace parameter_bytes;

namespace {

constexpr int32_t kIdPpc = FourCC("ppc");
constexpr int32_t kIdPpca = FourCC("ppca");
constexpr int32_t kIdLern = FourCC("lern");
// Numbering runs on from 1, so UnLearn is 2 and Edit... is 3, the numbers RunMenuCommand switches
// on; keep the two in step.
const wchar_t* const kMenuItems = L"Learn=1, UnLearn, Edit...";

} // namespace

// --- PatchParameter_base ------------------------------------------------------

PatchParameter_base::PatchParameter_base() = default;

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

bool PatchParameter_base::ignoresProgramChange() const
{
    return ignoreProgramChange || (host_ && host_->isProgramChangeIgnored(owner_));
}

int32_t PatchParameter_base::getCurrentProgram() const { return host_ ? host_->getCurrentProgram() : 0; }

// Turns a caller's program into the slot used: with program 5 current, -1 gives 5 and 3 gives 3,
// while a parameter that ignores program changes gives 0 for both. Explicit numbers pass
// unchecked, so readStore and getSize test the range themselves.
int32_t PatchParameter_base::effectiveProgram(int32_t program) const
{
    if (ignoresProgramChange())
        return 0;
    return program == -1 ? getCurrentProgram() : program;
}

PatchStorageBase* PatchParameter_base::getStore(int32_t voice) const
{
    return voice >= 0 && voice < (int32_t)stores_.size() ? stores_[(size_t)voice].get() : nullptr;
}

int32_t PatchParameter_base::getProgramCount() const
{
    return stores_.empty() ? 0 : stores_[0]->getPatchCount();
}

// Rebuilds the stores and drops the values they held. A negative count picks 1 or
// kParameterProgramCount; others are clamped, so 0 becomes 1. The default is fetched even when
// nothing is filled, because its length sets the slot size of fixed-size values.
void PatchParameter_base::CreateStores(bool fillWithDefault, int32_t programCount)
{
    stores_.clear();
    if (programCount < 0)
        programCount = ignoresProgramChange() ? 1 : kParameterProgramCount;
    programCount = std::clamp(programCount, 1, kParameterProgramCount);
    const int32_t voices = isPolyphonic ? kParameterVoiceCount : 1;
    const std::vector<uint8_t> def = getDefaultBytes();
    // The voices of a fixed-size parameter share these rows, each store being given its own voice
    // index; variable-size stores are made without them.
    const auto rows = isVariableSize()
                          ? nullptr
                          : PatchStorageFixedSize::MakeRows(programCount, (int32_t)def.size(), voices);
    for (int32_t v = 0; v < voices; ++v)
    {
        std::unique_ptr<PatchStorageBase> s;
        if (isVariableSize())
            s = std::make_unique<PatchStorageVariableSize>(programCount);
        else
            s = std::make_unique<PatchStorageFixedSize>(programCount, (int32_t)def.size(), rows, v, voices);
        if (fillWithDefault)
            for (int32_t p = 0; p < programCount; ++p)
                s->SetValue(def.data(), (int32_t)def.size(), p);
        stores_.push_back(std::move(s));
    }
}

// False, with out empty, for a missing store or program; an empty stored value still returns true.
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

void PatchParameter_base::SendToDsp(const char (&id)[5], const std::vector<uint8_t>& payload) const
{
    if (host_)
        host_->SendToDsp(getHandle(), FourCC(id), payload.data(), (int32_t)payload.size());
}

// The payload is the flag byte, the program, the voice if polyphonic, the size if variable, then
// the value. A monophonic 4-byte value takes 1 + 4 + 4 = 9 bytes, a polyphonic one 13. ReadValues
// expects another layout: voice before program, and the voice present even for monophonic
// parameters.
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
    payload.reserve(4 + units.size());
    // The count is in two-byte text units, not bytes: 6 bytes of text are announced as 3.
    PutInt(payload, (int32_t)units.size() / 2);
    PutBytes(payload, units.data(), (int32_t)units.size());
    SendToDsp("CCSX", payload);
}

// Stores one field, then passes the news on. Null data is accepted only with size 0, which lets a
// text or blob be emptied. Number and flag fields given too few bytes keep their old value.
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
            // Values that came from the DSP twin through ReadValues must not be sent back to it.
            if (!applyingDspValues)
                SendPpc(0, p, voice, data, size);
            // p is already resolved, so -1 and the current program's own number both match here;
            // edits to other programs raise no notification.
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
        // Neither voice nor program is handed on, so a normalized write cannot address another
        // program.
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
    default: break;
    }
    // Clients get the bytes as they were passed in, and only for the program on show: with program
    // 3 current, a value written to program 7 is stored without being announced. Fields whose case
    // does not notify, such as the sysex text, reach clients only through this call.
    if (host_ && (program == -1 || program == effectiveProgram(-1)))
        host_->FanOut(*this, field, voice, data, size);
}

// Voice and program matter to PF_VALUE alone; the normalized value is read for the current program
// and voice 0. The menu selection reads as -1 because a chosen command is run, not kept.
bool PatchParameter_base::getValueRaw(int32_t field, int32_t voice, int32_t program,
                                      std::vector<uint8_t>& out) const
{
    out.clear();
    switch (field)
    {
    case PF_VALUE: return readStore(voice, effectiveProgram(program), out);
    case PF_SHORT_NAME: out = TextBytes(name_); return true;
    case PF_LONG_NAME:
        out = TextBytes((owner_ ? owner_->getPathName() : std::wstring()) + L"/" + name_);
        return true;
    case PF_MENU_ITEMS: out = TextBytes(kMenuItems); return true;
    case PF_MENU_SELECTION: out = IntBytes(-1); return true;
    case PF_IGNORE_PROGRAM_CHANGE: out = {ignoreProgramChange}; return true;
    case PF_PRIVATE: out = {privateFlag}; return true;
    case PF_AUTOMATION: out = IntBytes(automation); return true;
    case PF_AUTOMATION_SYSEX: out = TextBytes(automationSysex); return true;
    case PF_GRAB: out = {grab}; return true;
    case PF_NORMALIZED: out = FloatBytes(getNormalized(-1, 0)); return true;
    case PF_HOST_BOUND: out = {0}; return true;
    case PF_HOST_AUTOMATION_INDEX: out = IntBytes(hostAutomationIndex); return true;
    default: return false;
    }
}

// A value's size comes from its store, -1 if there is none. Texts are built in full just to be
// measured, and other fields have a fixed size. Menu items count as 0 for text and blob
// parameters, although getValueRaw still returns the list.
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
    case PF_SHORT_NAME:
    case PF_LONG_NAME:
    case PF_AUTOMATION_SYSEX: getValueRaw(field, voice, program, bytes); return (int32_t)bytes.size();
    default: return ParameterFieldSdk2Size(field);
    }
}

// Reads the field back before sending it, so clients see what was kept rather than what a caller
// passed.
void PatchParameter_base::NotifyValueChanged(int32_t field, int32_t voice)
{
    if (!host_)
        return;
    std::vector<uint8_t> bytes;
    getValueRaw(field, voice, -1, bytes);
    host_->FanOut(*this, field, voice, bytes.data(), (int32_t)bytes.size());
}

void PatchParameter_base::RunMenuCommand(int32_t command)
{
    switch (command)
    {
    case 1:
    case 2:
    {
        // Learn writes -2 as the automation number and UnLearn writes -1. Going through
        // setValueRaw also tells the DSP twin and the clients; a "lern" message later replaces the
        // number.
        const int32_t id = command == 1 ? -2 : -1;
        setValueRaw(PF_AUTOMATION, &id, 4, 0, -1);
        break;
    }
    case 3:
        if (host_)
            host_->EditAutomation(*this);
        break;
    default: break;
    }
}

// Resizes the stores to 1 program or kParameterProgramCount. The host's rule counts too, so
// clearing the flag may still leave 1. Notifications come after the resize because the effective
// program may have moved, say from 5 to 0, and clients must show the value found there.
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

void PatchParameter_base::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id == kIdLern)
    {
        if (!payload.canRead(4))
            return;
        int32_t a = -1;
        payload >> a;
        // Assigned directly rather than through setValueRaw, so no CCID message goes back to the
        // DSP twin.
        automation = a;
        NotifyValueChanged(PF_AUTOMATION, 0);
    }
    else if (id == kIdPpca)
    {
        if (!payload.canRead(4))
            return;
        float x = 0.0f;
        payload >> x;
        setNormalized(x);
    }
    else if (id == kIdPpc)
        ReadValues(payload);
}

// Reads a flag byte, then records of voice, program, size (variable-size values only) and value,
// until voice -1 or the data runs out. Two records of a 4-byte value with the end mark take 1 + 2
// * 12 + 4 = 29 bytes. Records stored before a broken one stay stored.
void PatchParameter_base::ReadValues(my_input_stream& stream)
{
    if (!stream.canRead(1))
        return;
    uint8_t flag = 0;
    stream.Read(&flag, 1);
    suppressHostReport = flag;
    std::vector<uint8_t> bytes;
    while (stream.canRead(4))
    {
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
        // Raised around the store call alone, so that setValueRaw skips SendPpc for this value.
        applyingDspValues = 1;
        setValueRaw(PF_VALUE, bytes.data(), size, voice, program);
        applyingDspValues = 0;
    }
    // Each break above leads here; left raised, the flag would keep mayReportToHost false for
    // later changes.
    suppressHostReport = 0;
}

// A parameter that ignores program changes stays on program 0, so its clients have nothing new to
// show.
void PatchParameter_base::OnProgramChanged()
{
    if (ignoresProgramChange())
        return;
    NotifyValueChanged(PF_VALUE, 0);
    NotifyValueChanged(PF_NORMALIZED, 0);
}

// Copies voice 0 of the current program into programs first to last, both included and cut to the
// valid range: -3 to 2 writes 0, 1 and 2. Parameters that ignore program changes are skipped,
// since each write would land in program 0.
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

// Writes voice 0 of the current program. Fixed-size values carry no length, so a reader must know
// it from the type.
void PatchParameter_base::WriteValue(Archive& ar) const
{
    std::vector<uint8_t> bytes;
    getValueRaw(PF_VALUE, 0, -1, bytes);
    if (isVariableSize())
        ar << (int32_t)bytes.size();
    if (!bytes.empty())
        ar.Write(bytes.data(), bytes.size());
}

int32_t PatchParameter_base::getValueAsInt(int32_t field, int32_t voice, int32_t program) const
{
    const int32_t dt = fieldDatatype(field);
    if (dt != DT_ENUM && dt != DT_BOOL && dt != DT_INT)
        return 0;
    if (ignoresProgramChange())
        program = 0;
    std::vector<uint8_t> bytes;
    getValueRaw(field, voice, program, bytes);
    if (bytes.size() == 1)
        return bytes[0];
    return IntFrom(bytes.data(), (int32_t)bytes.size());
}

// Private parameters and values under a raised suppressHostReport are held back. Otherwise
// reportsHostSetChanges lets every change out, while reportsToHost alone lets out only those the
// host did not make itself.
bool PatchParameter_base::mayReportToHost(bool hostSetIt) const
{
    return !suppressHostReport && !isPrivate() && (reportsHostSetChanges() || (!hostSetIt && reportsToHost()));
}

// Copies the state straight into the twin instead of sending messages. Its stores must exist
// before values are set, and it gets at least one voice even when this side has no stores yet.
void PatchParameter_base::ConfigureDspTwin(dsp_patch_parameter_base& twin) const
{
    twin.RegisterHandle(getHandle());
    twin.isPolyphonic = isPolyphonic;
    twin.isPolyphonicGate = isPolyphonicGate;
    twin.hostControl = hostControl;
    const int32_t programs = ignoresProgramChange() ? 1 : kParameterProgramCount;
    twin.CreateStores(programs, std::max(1, getStoreCount()));
    for (int32_t v = 0; v < getStoreCount(); ++v)
    {
        const PatchStorageBase* s = getStore(v);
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
int32_t PatchParameter_base::setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size)
{
    setValueRaw(field, data, size, voice, -1);
    return 0;
}
int32_t PatchParameter_base::getSize(int32_t field, int32_t voice, int32_t& out)
{
    // The literal -1 cannot bind to int32_t&, so it selects the overload taking a program; an
    // int32_t variable here would call this method again.
    out = getSize(field, voice, -1);
    return 0;
}
int32_t PatchParameter_base::getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out)
{
    // Answers 0 even when the read fails; a caller recognizes that only by out being empty, as an
    // empty value also is.
    getValueRaw(field, voice, -1, out);
    return 0;
}
int32_t PatchParameter_base::RegisterWatcher(int32_t id)
{
    watchers_.push_back(id);
    return 0;
}
// Removes one entry: an id registered twice must be unregistered twice, and an unknown id is
// ignored.
int32_t PatchParameter_base::UnRegisterWatcher(int32_t id)
{
    auto it = std::find(watchers_.begin(), watchers_.end(), id);
    if (it != watchers_.end())
        watchers_.erase(it);
    return 0;
}

} // namespace qx
