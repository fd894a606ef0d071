#include "qx_vst/document/document_base.h"

#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

std::wstring CQuillexDocBase::ResolveFileName(const std::wstring& name, const std::wstring& extension)
{
    const size_t slash = name.find_last_of(L"/\\");
    const size_t dot = name.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return hasExtension || extension.empty() ? name : name + L"." + extension;
}

void CQuillexDocBase::ShowAboutBox()
{
    // One text for the process, as the about box of any instance shows it.
    static std::wstring shown;
    shown = getAboutText();
    if (!shown.empty())
        MessageService::Show(shown, 0x40, L"About"); // information icon, OK
}

} // namespace qx
