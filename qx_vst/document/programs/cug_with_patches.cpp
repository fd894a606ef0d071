#include "qx_vst/document/programs/cug_with_patches.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

const ArchiveClass CUG_with_patches::kArchiveClass("CUG_with_patches", 1, &CUG_with_patches::CreateObject);

namespace {
// Asks for a program file without waiting (a drawn chooser answers when the
// user is done); `apply` gets the chosen name while the container is still
// in its document's registry (an answer given at once, without a drawn
// chooser, goes to it directly).
void BrowseThen(CUG_with_patches& container, bool forReading, const std::wstring& extension,
                const std::wstring& proposal,
                std::function<void(CUG_with_patches&, const std::wstring&)> apply)
{
    CQuillexDocBase* doc = container.getDocument();
    if (!doc)
        return;
    const int32_t handle = container.getHandle();
    const auto answering = std::make_shared<bool>(true);
    CUG_with_patches* direct = &container;
    doc->BrowseForFileLater(
        forReading, extension, proposal,
        [doc, handle, direct, answering, apply = std::move(apply)](bool chosen, const std::wstring& name) {
            if (!chosen || name.empty())
                return;
            CUG_with_patches* c =
                *answering ? direct : dynamic_cast<CUG_with_patches*>(doc->getRegistry().findObject(handle));
            if (c)
                apply(*c, name);
        });
    *answering = false;
}

// The chooser answers later: the file is loaded when one is chosen.
void LoadWithDialog(CUG_with_patches& container, bool isPreset)
{
    BrowseThen(
        container, true, isPreset ? L"fxp" : L"fxb", {},
        [isPreset](CUG_with_patches& c, const std::wstring& name) { c.LoadProgramFileCmd(isPreset, name); });
}
} // namespace

void CUG_with_patches::OnCommand(int32_t view, int32_t command, int32_t a, int32_t b)
{
    switch (command)
    {
    // The menu's program-file commands ask through the chooser as well.
    case CMD_LOAD_BANK:
    case CMD_LOAD_PRESET: LoadWithDialog(*this, command == CMD_LOAD_PRESET); return;
    case CMD_SAVE_BANK:
    case CMD_SAVE_PRESET: saveWithDialog(command == CMD_SAVE_PRESET, {}); return;
    default: break;
    }
    if (command >= CMD_SELECT_PROGRAM_0 && command < CMD_SELECT_PROGRAM_0 + 128)
        setProgram(command - CMD_SELECT_PROGRAM_0);
    else
        CUG::OnCommand(view, command, a, b);
}

void CUG_with_patches::OpenPanel()
{
    if (CQuillexDocBase* doc = getDocument())
        doc->OpenPanel(this, kViewPanel, getName(), getProgramCount());
}

int32_t CUG_with_patches::getChunkForHost(bool isPreset, const uint8_t** data)
{
    hostChunk_ = getChunk(isPreset);
    if (data)
        *data = hostChunk_.data();
    return (int32_t)hostChunk_.size();
}


void CUG_with_patches::OnPatchCommand(int32_t command)
{
    switch (command)
    {
    case 1: ShowPatchCopyDialog(); break;
    case 2:
    case 4: LoadWithDialog(*this, command == 2); break;
    case 3: saveWithDialog(true, getName() + L" - " + getProgramNameIndexed(getCurrentProgram())); break;
    case 5: saveWithDialog(false, getName()); break;
    default: break;
    }
}

void CUG_with_patches::saveWithDialog(bool isPreset, const std::wstring& proposal)
{
    BrowseThen(*this, false, isPreset ? L"fxp" : L"fxb", proposal,
               [isPreset](CUG_with_patches& c, const std::wstring& name) {
                   if (c.usesProgramFiles())
                       c.SaveProgramFile(isPreset, name);
                   else
                       c.SaveProgramFileOther(isPreset, name);
               });
}

void CUG_with_patches::ShowPatchCopyDialog()
{
    CQuillexDocBase* doc = getDocument();
    // The drawn dialog copies by itself when "Copy" is chosen.
    const DialogHooks& hooks = GetDialogHooks();
    if (doc && hooks.patchCopy && hooks.patchCopy(doc, *this))
        return;
    int32_t first = 0, last = 0;
    if (!doc || !doc->AskProgramCopyRange(first, last))
        return;
    // The dialog counts from 1; a range outside 1..128 copies nothing, and the
    // current program is never copied over itself (the ranges leave it out).
    if (first < 1 || last > 128 || first > 128 || last < 1 || !hooks.copyRanges)
        return;
    for (const auto& [from, to] : hooks.copyRanges(getCurrentProgram(), first, last))
        CopyProgram(from, to);
}

void CUG_with_patches::LoadProgramFileCmd(bool isPreset, const std::wstring& name)
{
    if (usesProgramFiles())
        LoadProgramFile(isPreset, name);
    else
        LoadProgramFileOther(isPreset, name);
    OnProgramNamesChanged();
}

std::wstring CUG_with_patches::OpenProgramFile(const std::wstring& extension, const std::wstring& name)
{
    // The name comes from the chooser (the menu commands ask through it
    // first) or from a caller that has one: nothing is asked here.
    if (name.empty())
        return {};
    CQuillexDocBase* doc = getDocument();
    return doc ? doc->ResolveFileName(name, extension) : CQuillexDocBase().ResolveFileName(name, extension);
}

bool CUG_with_patches::SaveProgramFile(bool isPreset, const std::wstring& name)
{
    const std::wstring path = OpenProgramFile(isPreset ? L"fxp" : L"fxb", name);
    CQuillexDocBase* doc = getDocument();
    return !path.empty() &&
           ProgramFiles::Save(*this, isPreset, WStringToUtf8(path),
                              doc ? WStringToUtf8(doc->getPluginDataFolder()) : std::string());
}

bool CUG_with_patches::LoadProgramFile(bool isPreset, const std::wstring& name)
{
    const std::wstring path = OpenProgramFile(isPreset ? L"fxp" : L"fxb", name);
    return !path.empty() && ProgramFiles::Load(*this, isPreset, WStringToUtf8(path));
}

std::wstring CUG_with_patches::getProgramNameList()
{
    std::wstring list;
    const int32_t n = getMaxPrograms();
    for (int32_t i = 0; i < n; ++i)
        list += getProgramNameIndexed(i) + L",";
    return list;
}

std::wstring CUG_with_patches::PresetNameShown(const std::wstring& name)
{
    // A stored or hosted name may hold anything: one line, a bounded length.
    std::wstring shown = name.substr(0, kPresetNameShown);
    for (wchar_t& c : shown)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = L' ';
    return shown;
}

std::wstring CUG_with_patches::getPresetPanelText()
{
    return IntToString(getCurrentProgram() + 1) + L" " + PresetNameShown(getProgramName());
}

void CUG_with_patches::setEditButtonSize(int32_t width, int32_t height)
{
    editRect_ = {126 - width, 20, 126, 20 + height};
}

std::vector<std::pair<int32_t, std::wstring>> CUG_with_patches::getProgramMenu()
{
    // One item per program name, taken one by one: a name holding a comma
    // (a hosted plug-in's) must not shift the numbers of those after it.
    // The menu commands reach 128 programs.
    std::vector<std::pair<int32_t, std::wstring>> items;
    const int32_t n = std::clamp(getMaxPrograms(), 0, kMenuPrograms);
    for (int32_t i = 0; i < n; ++i)
        items.emplace_back(CMD_SELECT_PROGRAM_0 + i,
                           IntToString(i + 1) + L":" + PresetNameShown(getProgramNameIndexed(i)));
    return items;
}

bool CUG_with_patches::OnPresetPanelClick(int32_t x, int32_t y)
{
    if (x >= editRect_[0] && x < editRect_[2] && y >= editRect_[1] && y < editRect_[3])
        OpenPanel();
    return x >= 118 && x <= 126 && y >= 2 && y <= 6;
}

} // namespace qx
