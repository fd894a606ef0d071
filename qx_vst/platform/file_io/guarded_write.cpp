// What every system's form shares; the writing itself is in
// guarded_write_posix.cpp and guarded_write_win.cpp.
#include "qx_vst/platform/file_io/guarded_write.h"

#include "qx_vst/platform/file_io/guarded_write_names.h"

#include <cstring>

namespace qx::file_io {

#if defined(_WIN32)
namespace {
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the console's CONIN$ and CONOUT$)
// name devices in every folder, with any extension: "nul.wav" is no file.
bool IsDeviceName(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}
} // namespace
#endif

bool IsPlainName(const std::string& name)
{
#if defined(_WIN32)
    if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
        return false; // a folder or a stream of the file, not a name in the folder
    // Characters no Windows file name holds, and a trailing dot or space,
    // which the system drops (the name would reach another file).
    for (char c : name)
        if ((c > 0 && c < 32) || std::strchr("<>\"|?*", c))
            return false;
    if (!name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..")
        return false;
    if (IsDeviceName(name))
        return false;
#endif
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsPlainFileName(const std::string& name) { return IsPlainName(name); }

// Cut to at most n bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& s, size_t n)
{
    if (s.size() <= n)
        return s;
    while (n > 0 && ((uint8_t)s[n] & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

bool IsOfKind(FileKind kind, const uint8_t* head, size_t n)
{
    if (!head)
        return false;
    switch (kind)
    {
    case FileKind::Wave:
        return n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    case FileKind::StandardMidi: return n >= 4 && std::memcmp(head, "MThd", 4) == 0;
    case FileKind::ProgramFile: return n >= 4 && std::memcmp(head, "CcnK", 4) == 0;
    }
    return false;
}

std::wstring RefusalText(WriteRefusal why, FileKind kind)
{
    const wchar_t* what = kind == FileKind::Wave           ? L"a WAV file"
                          : kind == FileKind::StandardMidi ? L"a MIDI file"
                                                           : L"a bank or program file";
    switch (why)
    {
    case WriteRefusal::Link: return L"the name is a link, which is not written through";
    case WriteRefusal::NotAFile: return L"the name is not a file";
    case WriteRefusal::OtherKind:
        return std::wstring(L"the file there is not ") + what + L" and was left as it is";
    case WriteRefusal::NoFolder: return L"its folder does not exist";
    case WriteRefusal::LinkedFolder: return L"a folder in the name is a link, which is not followed";
    case WriteRefusal::LeavesFolder: return L"the name leaves the data folder";
    case WriteRefusal::TooLong: return L"the name is too long";
    default: return {};
    }
}

} // namespace qx::file_io
