/*
 * Packs a source choice and its number into one automation id, with a SysEx string beside it, and
 * writes both to the parameter while the dialog is still open, so Cancel has to write the opening
 * values back. These writes go through Apply, which does nothing when the parameter cannot be
 * found. The patch copy holds only text until Copy checks it, looks the container up again and
 * splits the range around the current program. Once closed_ is set, the calls that write do
 * nothing.
 */
#include "qx_vst/controls/dialogs/dialogs.h"

#include <algorithm>
#include <cwctype>

#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/patch_parameter.h"

namespace qx {

// The index of a row is the list's selection, while its type goes into the top byte of the stored
// id. Rows may change places, but a type must keep its number or stored ids change meaning.
const AutomationSource dlg_assign_controller::kSources[kSourceCount] = {
    {L"<none>", -1},
    {L"CC", 2},
    {L"RPN", 3},
    {L"NRPN", 4},
    {L"SYSEX", 5},
    {L"Poly Trigger", 24},
    {L"Poly Gate", 20},
    {L"Poly Pitch", 19},
    {L"Poly Velocity Key On", 21},
    {L"Poly Velocity Key Off", 22},
    {L"Poly Aftertouch", 23},
    {L"Voice ID", 27},
    {L"Bender", 6},
    {L"Channel Pressure", 7},
};

namespace {
constexpr int32_t kNone = -1, kCC = 2, kRPN = 3, kNRPN = 4, kSysex = 5, kBender = 6, kChannelPressure = 7,
                  kVoiceId = 27;
// Covers the six Poly rows. Voice ID (27) lies outside, so it gets no number field.
bool isVoiceSource(int32_t type) { return type >= 19 && type <= 24; }
} // namespace

dlg_assign_controller::dlg_assign_controller(IGuiHost* host, int32_t handle)
    : host_(host), handle_(handle), automator_(host)
{
    AddPin(0, &automationPin_, false);
    AddPin(1, &sysexPin_, false);
    automator_.ConnectPin(handle, PF_AUTOMATION, &automationPin_, false);
    automator_.ConnectPin(handle, PF_AUTOMATION_SYSEX, &sysexPin_, false);
    savedAutomation_ = automationPin_.getValue();
    savedSysex_ = sysexPin_.getValue();

    const int32_t id = savedAutomation_;
    // The top byte is read as signed, so 0xFF becomes -1, the type of the first row. An id of
    // 0x02000007 gives type 2 and, below, number 7.
    const int32_t type = (int32_t)(int8_t)((uint32_t)id >> 24);
    // A type that is not in the table leaves the first row selected.
    selectedSource_ = 0;
    for (int32_t i = 0; i < kSourceCount; ++i)
        if (kSources[i].type == type)
            selectedSource_ = i;
    const int32_t selected = kSources[selectedSource_].type;
    if (selected == kCC)
        number_ = id & 0xFF;
    else if (selected == kRPN || selected == kNRPN)
        number_ = id & 0xFFFF;
    else if (isVoiceSource(selected))
        number_ = id & 0x7F;
    // The controller list takes the number whatever the source is, cut to its last row: an RPN
    // number of 300 gives 127.
    controller_ = std::min(number_, 127);
    sysexText_ = SpacedSysex(savedSysex_);
    // Opening counts as choosing the source: the fields follow it, and the
    // values are written in their normal form.
    SelectSource(selectedSource_);
}

bool dlg_assign_controller::numberShown() const
{
    const int32_t t = sourceType();
    return t == kRPN || t == kNRPN || isVoiceSource(t);
}

int32_t dlg_assign_controller::numberMaximum() const
{
    const int32_t t = sourceType();
    // 16383 is the largest 14-bit value, the range MIDI gives RPN and NRPN numbers.
    return t == kRPN || t == kNRPN ? 16383 : isVoiceSource(t) ? 127 : 0;
}

bool dlg_assign_controller::controllersShown() const { return sourceType() == kCC; }

bool dlg_assign_controller::sysexShown() const { return sourceType() == kSysex; }

void dlg_assign_controller::SelectSource(int32_t index)
{
    if (closed_ || index < 0 || index >= kSourceCount)
        return;
    selectedSource_ = index;
    const int32_t t = sourceType();
    if (t == kBender || t == kChannelPressure || t == kVoiceId || t == kSysex)
        number_ = 0;
    // Cuts the number to the new source's range: going from RPN 300 to Poly Gate gives 127. The
    // maximum is 0 for CC as well, whose value is kept in controller_ instead.
    number_ = std::clamp(number_, 0, std::max(numberMaximum(), 0));
    Apply();
}

void dlg_assign_controller::SetNumber(int32_t number)
{
    if (closed_ || !numberShown())
        return;
    number_ = std::clamp(number, 0, numberMaximum());
    Apply();
}

void dlg_assign_controller::SelectController(int32_t controller)
{
    if (closed_ || controller < 0 || controller > 127)
        return;
    // Kept even while another source is selected, so a later switch to CC starts from it.
    controller_ = controller;
    if (controllersShown())
        Apply();
}

int32_t dlg_assign_controller::MakeAutomationId() const
{
    const int32_t t = sourceType();
    int32_t n = 0;
    if (t == kCC)
        n = controller_ & 0xFF;
    else if (t == kSysex || isVoiceSource(t))
        n = number_ & 0xFF;
    else if (t == kRPN || t == kNRPN)
        n = number_ & 0xFFFF;
    else if (t == kNone || t == kBender || t == kChannelPressure || t == kVoiceId)
        n = 0;
    // Shifted as unsigned because the type can be -1; that gives 0xFF000000, which the constructor
    // reads back as -1. CC with controller 7 gives 0x02000007.
    return (int32_t)(((uint32_t)t << 24) + (uint32_t)n);
}

bool dlg_assign_controller::parameterExists() const
{
    IGuiHostParameter* parameter = nullptr;
    return host_ && host_->getHostParameter(handle_, parameter) == 0 && parameter;
}

void dlg_assign_controller::Apply()
{
    if (!parameterExists())
        return;
    // The text goes out with each write, whichever source is selected. "f0 7e" is stored as "F07E"
    // and shown again as "F0 7E ".
    const std::wstring sysex = NormaliseSysex(sysexText_);
    automationPin_.setValue(MakeAutomationId());
    sysexPin_.setValue(sysex);
    sysexText_ = SpacedSysex(sysex);
}

void dlg_assign_controller::Ok()
{
    if (closed_)
        return;
    Apply();
    closed_ = true;
}

void dlg_assign_controller::Cancel()
{
    if (closed_)
        return;
    if (parameterExists())
    {
        // These were read before the constructor's own first write, so the parameter gets back
        // exactly what it held, not the normal form.
        automationPin_.setValue(savedAutomation_);
        sysexPin_.setValue(savedSysex_);
    }
    closed_ = true;
}

std::wstring dlg_assign_controller::NormaliseSysex(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text)
    {
        if (c == L' ')
            continue;
        out.push_back(c >= L'a' && c <= L'f' ? (wchar_t)(c - L'a' + L'A') : c);
    }
    return out;
}

std::wstring dlg_assign_controller::SpacedSysex(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size(); ++i)
    {
        out.push_back(text[i]);
        // Text of even length ends in a space, which NormaliseSysex removes again.
        if (i % 2 == 1)
            out.push_back(L' ');
    }
    return out;
}

// --- "Patch Copy" ---

std::vector<std::pair<int32_t, int32_t>> PatchCopyRanges(int32_t current, int32_t from, int32_t to)
{
    std::vector<std::pair<int32_t, int32_t>> ranges;
    // With program 4 current and 1 to 10 typed, the range becomes 0 to 9 and is returned as 0 to 3
    // and 5 to 9.
    from -= 1;
    to -= 1;
    if (to < from)
        std::swap(from, to);
    // Trimming both ends first leaves the current program either outside the range or strictly
    // inside it. When it was the whole range, from ends up above to and nothing is returned.
    if (from == current)
        ++from;
    if (to == current)
        --to;
    if (from < current && current < to)
    {
        ranges.emplace_back(from, current - 1);
        from = current + 1;
    }
    if (from <= to)
        ranges.emplace_back(from, to);
    return ranges;
}

const wchar_t* const dlg_patch_mgr::kRangeMessage = L"Please enter an integer between 1 and 128.";

dlg_patch_mgr::dlg_patch_mgr(CUG_with_patches& container)
    : doc_(container.getDocument()), handle_(container.getHandle()), container_(&container)
{
    // One is added to count from 1 and one to reach the next program, so program 0 gives 2.
    // Program 127 would give 129 and is held at 128.
    from_ = to_ = std::clamp(container.getCurrentProgram() + 2, kFirst, kLast);
    fromText_ = toText_ = std::to_wstring(from_);
}

CUG_with_patches* dlg_patch_mgr::findContainer() const
{
    // Without a document the container cannot be looked up: trust the pointer.
    if (!doc_)
        return container_;
    return dynamic_cast<CUG_with_patches*>(doc_->getRegistry().findObject(handle_));
}

namespace {
bool ReadProgramNumber(const std::wstring& text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && text[i] == L' ')
        ++i;
    if (i == text.size())
        return false;
    int64_t v = 0;
    size_t digits = 0;
    // Giving up above 1000 keeps v far from overflow however many digits follow. Leading zeros do
    // no harm: "007" is 7.
    for (; i < text.size() && std::iswdigit(text[i]); ++i, ++digits)
        if ((v = v * 10 + (text[i] - L'0')) > 1000)
            return false;
    while (i < text.size() && text[i] == L' ')
        ++i;
    // Spaces may only surround the digits: " 12 " passes, while "1 2", "+5" and "0" do not.
    if (digits == 0 || i != text.size() || v < dlg_patch_mgr::kFirst || v > dlg_patch_mgr::kLast)
        return false;
    value = (int32_t)v;
    return true;
}
} // namespace

bool dlg_patch_mgr::Copy(std::wstring* message)
{
    if (closed_)
        return false;
    int32_t from = 0, to = 0;
    if (!ReadProgramNumber(fromText_, from) || !ReadProgramNumber(toText_, to))
    {
        if (message)
            *message = kRangeMessage;
        return false;
    }
    from_ = from;
    to_ = to;
    // Closed before the copying starts, so a second Copy arriving during it returns false. A
    // container that is gone still closes the dialog.
    closed_ = true;
    CUG_with_patches* container = findContainer();
    if (!container)
        return true;
    // The current program is read now, not at opening, because it may have changed while the
    // dialog was up.
    for (const auto& [first, last] : PatchCopyRanges(container->getCurrentProgram(), from, to))
        container->CopyProgram(first, last);
    return true;
}

} // namespace qx
