#include "qx_vst/document/document_base.h"

namespace qx {

std::wstring CQuillexDocBase::ResolveFileName(const std::wstring& name, const std::wstring& extension)
{
    const size_t slash = name.find_last_of(L"/\\");
    const size_t dot = name.find_last_of(L'.');
    const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return hasExtension || extension.empty() ? name : name + L"." + extension;
}

} // namespace qx
