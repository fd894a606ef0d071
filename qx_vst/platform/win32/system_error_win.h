#pragma once
// Windows only: the system's text for an error code, as UTF-8.
#include <string>

namespace qx::win32 {

// "<text> (error <code>)", the text in the system's language; the code alone
// when the system has no text for it.
std::string SystemErrorText(unsigned long code);
// The same for GetLastError().
std::string LastErrorText();

} // namespace qx::win32
