#include "qx_vst/platform/win32/system_error_win.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include <windows.h>

namespace qx::win32 {

std::string SystemErrorText(unsigned long code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    // Inserts are left as "%1" by FORMAT_MESSAGE_IGNORE_INSERTS; the caller
    // names the file itself.
    for (size_t at = message.find(L'%'); at != std::wstring::npos; at = message.find(L'%', at))
    {
        if (at + 1 < message.size() && message[at + 1] >= L'1' && message[at + 1] <= L'9')
        {
            message.replace(at, 2, L"the file");
            at += 8;
        }
        else
            ++at;
    }
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : EncodeUtf8(message) + " (" + number + ")";
}

std::string LastErrorText() { return SystemErrorText(GetLastError()); }

} // namespace qx::win32
