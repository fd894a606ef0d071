/*
 * Gives a document default ways to turn a name into a path, open it for reading, pick a file and
 * show its about text. OpenFile goes through the virtual ResolveFileName, so a derived class that
 * places names elsewhere also changes what is opened. Choosing a file and showing the text go to
 * the installed dialog hooks first and fall back when these decline.
 */
#include "qx_vst/document/project/document_base.h"

#include "qx_vst/document/gui/dialog_hooks.h"

#include <fstream>

#include "qx_vst/engine/text/text_util.h"

#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

std::wstring CQuillexDocBase::ResolveFileName(const std::wstring& name, const std::wstring& extension)
{
    const size_t slash = name.find_last_of(L"/\\");
    const size_t dot = name.find_last_of(L'.');
    // A dot before the last separator belongs to a folder: "v1.2/song" with "mid" becomes
    // "v1.2/song.mid".
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return hasExtension || extension.empty() ? name : name + L"." + extension;
}

std::unique_ptr<std::istream> CQuillexDocBase::OpenFile(const std::wstring& name,
                                                        const std::wstring& extension)
{
    const std::wstring path = ResolveFileName(name, extension);
    if (path.empty())
        return nullptr;
    auto file = std::make_unique<std::ifstream>(WStringToUtf8(path), std::ios::binary);
    if (!*file)
        return nullptr;
    return file;
}

void CQuillexDocBase::BrowseForFileLater(bool forReading, const std::wstring& extension,
                                         const std::wstring& name, BrowseDone done, bool newNames)
{
    const DialogHooks& hooks = GetDialogHooks();
    // A hook that returns true has taken over the answer, so done must not be run here as well.
    if (hooks.browse && hooks.browse(this, forReading, newNames, extension, name, done))
        return;
    std::wstring chosen = name;
    const bool ok = BrowseForFile(forReading, extension, chosen);
    if (done)
        done(ok, chosen);
}

void CQuillexDocBase::ShowAboutBox()
{
    // One text for the process, as the about box of any instance shows it.
    static std::wstring shown;
    shown = getAboutText();
    if (shown.empty())
        return;
    const DialogHooks& hooks = GetDialogHooks();
    if (hooks.about && hooks.about(this, shown))
        return;
    MessageService::Show(shown, kMsgInformation, L"About");
}

} // namespace qx
