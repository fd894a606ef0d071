/*
 * Turns the field reads and writes of panel objects into calls on the hosted plug-in and its
 * module. A read builds its bytes afresh from the plug-in, so no copy of a value is kept here that
 * could go stale. A write goes to the owner or its wrapper, and the owner then passes the new
 * bytes to its watchers. A value set by MIDI takes another way: it only raises a flag, which the
 * module's idle pass later turns into NotifyValue.
 */
#include "qx_vst/document/vst_plugin/vst_host_parameters.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/engine/description/metadata.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {

constexpr int32_t kNotifyDspAutomationChanged = 8;
// Indexed by handle minus 10000, so the order must stay that of VstHostHandle.
const wchar_t* const kHostNames[] = {L"Program", L"ProgramName", L"ProgramNamesList", L"MidiChannelIn",
                                     L"PatchCommands"};
const wchar_t* const kPatchCommandList = L"Load Bank=1,Save Bank,Load Inst,Save Inst";
// The numbers count on from the first: "Edit..." is 1 and "Clear" is 2, as
// parameter_vst::setValueRaw tests them.
const wchar_t* const kRecordMenu = L"Edit...=1,Clear";

std::vector<uint8_t> IntBytes(int32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> FloatBytes(float v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// False for missing or short data, with the output left as it was; bytes past the fourth are
// ignored.
bool ReadInt(const void* data, int32_t size, int32_t& out)
{
    if (!data || size < 4)
        return false;
    std::memcpy(&out, data, 4);
    return true;
}

} // namespace

int32_t VstParameterBase::getSize(int32_t field, int32_t voice, int32_t& out)
{
    // The whole value is built just to be measured, so the size agrees with what getValueRaw
    // returns at that moment, but asking costs as much as reading.
    std::vector<uint8_t> bytes;
    getValueRaw(field, voice, bytes);
    out = (int32_t)bytes.size();
    return 0;
}

// --- VstHostParameter ---

const wchar_t* VstHostParameter::getName() const { return kHostNames[handle_ - kVstHostHandleFirst]; }

int32_t VstHostParameter::getFieldDatatype(int32_t field, int32_t& out)
{
    if (field == PF_VALUE)
        out = (handle_ == VST_HANDLE_PROGRAM_NAME || handle_ == VST_HANDLE_PROGRAM_NAMES_LIST) ? DT_TEXT
                                                                                               : DT_INT;
    else
        out = ParameterFieldDatatype(field);
    return 0;
}

int32_t VstHostParameter::getValueRaw(int32_t field, int32_t /*voice*/, std::vector<uint8_t>& out)
{
    // Cleared first, because the cases without data leave the buffer untouched and a caller may
    // pass one that was used before.
    out.clear();
    switch (field)
    {
    case PF_VALUE:
        switch (handle_)
        {
        case VST_HANDLE_PROGRAM: out = IntBytes(owner_->getCurrentProgram()); break;
        case VST_HANDLE_PROGRAM_NAME: out = ToUtf16LeBytes(owner_->getProgramName()); break;
        case VST_HANDLE_PROGRAM_NAMES_LIST: out = ToUtf16LeBytes(owner_->getProgramNameList()); break;
        default: break; // channel and commands carry no data
        }
        break;
    case PF_SHORT_NAME:
    case PF_LONG_NAME: out = ToUtf16LeBytes(getName()); break;
    case PF_ENUM_LIST: out = ToUtf16LeBytes(kPatchCommandList); break;
    // One UTF-16 zero unit, so the reader gets an empty text and not an empty buffer.
    case PF_FILE_EXTENSION: out.assign(2, 0); break;
    case PF_NORMALIZED: break;
    case PF_HOST_BOUND: out.assign(1, 1); break;
    default: break;
    }
    return 0;
}

int32_t VstHostParameter::setValueRaw(int32_t field, int32_t /*voice*/, const void* data, int32_t size)
{
    // PF_VALUE is the only field that can be written. Other writes are ignored but still return 0,
    // so the result does not tell a caller whether anything was set.
    if (field != PF_VALUE || size < 0 || (size > 0 && !data))
        return 0;
    int32_t n = 0;
    switch (handle_)
    {
    case VST_HANDLE_PROGRAM:
        if (ReadInt(data, size, n))
            owner_->setProgram(n);
        break;
    case VST_HANDLE_PROGRAM_NAME: owner_->setProgramName(FromUtf16LeBytes(data, (size_t)size)); break;
    case VST_HANDLE_PATCH_COMMANDS:
        // This list ("Load Bank=1,Save Bank,Load Inst,Save Inst") numbers the
        // commands otherwise than a container's, whose numbers OnPatchCommand
        // takes ("Copy Patch=1,Load Inst,Save Inst,Load Bank,Save Bank").
        if (ReadInt(data, size, n) && n >= 1 && n <= 4)
        {
            // Indexed by the menu number minus one: "Load Bank" is 1 here and 4 for a container,
            // "Load Inst" is 3 here and 2 there.
            static const int32_t kContainerCommand[] = {4, 5, 2, 3};
            owner_->OnPatchCommand(kContainerCommand[n - 1]);
        }
        break;
    default: break; // the names list and the channel cannot be written
    }
    return 0;
}

void VstHostParameter::TellWatchers(int32_t field)
{
    std::vector<uint8_t> bytes;
    getValueRaw(field, 0, bytes);
    owner_->TellWatchers(handle_, field, 0, bytes.data(), (int32_t)bytes.size());
}

// --- parameter_vst ---

int32_t parameter_vst::getIsAutomatable(bool& out)
{
    out = owner_->getWrapper().canBeAutomated(index_);
    return 0;
}

int32_t parameter_vst::getFieldDatatype(int32_t field, int32_t& out)
{
    // The value is the plug-in's display text; the number behind it travels as PF_NORMALIZED.
    out = field == PF_VALUE ? DT_TEXT : ParameterFieldDatatype(field);
    return 0;
}

int32_t parameter_vst::getValueRaw(int32_t field, int32_t /*voice*/, std::vector<uint8_t>& out)
{
    VstEffectWrapper& w = owner_->getWrapper();
    out.clear();
    switch (field)
    {
    case PF_VALUE: out = ToUtf16LeBytes(w.getParameterDisplay(index_)); break;
    case PF_SHORT_NAME:
    case PF_LONG_NAME: out = ToUtf16LeBytes(w.getParameterName(index_)); break;
    case PF_MENU_ITEMS: out = ToUtf16LeBytes(kRecordMenu); break;
    case PF_MENU_SELECTION: out = IntBytes(0); break;
    case PF_RANGE_MINIMUM: out = FloatBytes(0.0f); break;
    case PF_RANGE_MAXIMUM: out = FloatBytes(1.0f); break;
    case PF_ENUM_LIST:
    case PF_FILE_EXTENSION:
    case PF_AUTOMATION_SYSEX: break; // an empty text
    case PF_AUTOMATION: out = IntBytes(getAutomationSource()); break;
    case PF_DEFAULT: out = FloatBytes(0.5f); break;
    case PF_NORMALIZED: out = FloatBytes(w.getParameter(index_)); break;
    default: out.assign(1, 0); break;
    }
    return 0;
}

int32_t parameter_vst::setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size)
{
    if (size < 0 || (size > 0 && !data))
        return 0;
    int32_t n = 0;
    switch (field)
    {
    case PF_MENU_SELECTION:
        if (!ReadInt(data, size, n))
            return 0;
        // Clearing sets the source to -1, the same value a new record starts with. Other numbers
        // change nothing, but watchers are still told of the selection.
        if (n == 1)
            owner_->EditAutomation(*this);
        else if (n == 2)
            setAutomationSource(-1);
        break;
    case PF_AUTOMATION:
        if (!ReadInt(data, size, n))
            return 0;
        setAutomationSource(n);
        break;
    case PF_NORMALIZED:
    {
        if (size < 4)
            return 0;
        float v;
        std::memcpy(&v, data, 4);
        // The plug-in takes the value before its display text is read below, otherwise watchers
        // would get the new number with the old text. This case returns by itself because it has
        // already told both fields.
        owner_->getWrapper().setParameter(index_, v);
        owner_->TellWatchers(index_, field, -1, data, size);
        std::vector<uint8_t> display;
        getValueRaw(PF_VALUE, voice, display);
        owner_->TellWatchers(index_, PF_VALUE, -1, display.data(), (int32_t)display.size());
        return 0;
    }
    default: break;
    }
    owner_->TellWatchers(index_, field, -1, data, size);
    return 0;
}

void parameter_vst::setAutomationSource(int32_t source)
{
    // Stored before the notice goes out, so that the DSP side finds the new source when it reacts.
    automation_.store(source);
    // The DSP object rebuilds its controller lists.
    owner_->SendNotifyToDsp(kNotifyDspAutomationChanged, index_);
}

void parameter_vst::setValueText(const std::wstring& text)
{
    // Reads the leading number and ignores what follows it, as in "0.5 x"; a text that starts with
    // no number gives 0. Passing through PF_NORMALIZED also tells the watchers.
    const float v = (float)std::wcstod(text.c_str(), nullptr);
    setValueRaw(PF_NORMALIZED, -1, &v, 4);
}

void parameter_vst::NotifyValue()
{
    // Both fields are read back from the plug-in, so watchers see what it holds now even if it
    // rounded or changed the value it was given.
    std::vector<uint8_t> bytes;
    getValueRaw(PF_NORMALIZED, -1, bytes);
    owner_->TellWatchers(index_, PF_NORMALIZED, -1, bytes.data(), (int32_t)bytes.size());
    getValueRaw(PF_VALUE, -1, bytes);
    owner_->TellWatchers(index_, PF_VALUE, -1, bytes.data(), (int32_t)bytes.size());
}

void parameter_vst::ApplyMidiValue()
{
    // 127 coarse is 1.0; with fine bits on top (up to 16383 / 16256) the
    // value would pass the plug-in's range.
    owner_->getWrapper().setParameter(index_, std::min(1.0f, (float)midiValue_ / 16256.0f));
    // This runs on the audio thread, where watchers must not be called; the module's Refresh picks
    // the flag up on its next idle pass.
    markChanged();
}

// --- VstParameterIterator ---

int32_t VstParameterIterator::First()
{
    // -1 means both "before the first" and "done", so Next starts over from here.
    position_ = -1;
    return Next();
}

// Walks the plug-in's parameters and then the host handles. With two records the positions are 0,
// 1, 10000 to 10004, then -1; with no plug-in loaded the walk starts at 10000. The record count is
// read at each step, so a plug-in unloaded during the walk sends it on to the host handles.
int32_t VstParameterIterator::Next()
{
    if (position_ == -1)
        position_ = owner_->getParameterRecordCount() > 0 ? 0 : kVstHostHandleFirst;
    else if (position_ < kVstHostHandleFirst)
        position_ = position_ + 1 < owner_->getParameterRecordCount() ? position_ + 1 : kVstHostHandleFirst;
    else
        position_ = position_ < kVstHostHandleLast ? position_ + 1 : -1;
    return 0;
}

int32_t VstParameterIterator::getCurrent(IGuiHostParameter*& parameter)
{
    // Null is what the caller gets once the walk is done, or when the record at this position has
    // gone.
    parameter = nullptr;
    if (position_ != -1)
        owner_->getHostParameter(position_, parameter);
    return 0;
}

} // namespace qx
