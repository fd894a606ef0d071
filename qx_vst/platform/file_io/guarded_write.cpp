// What every system's form shares; the writing itself is in
// guarded_write_posix.cpp and guarded_write_win.cpp.
#include "qx_vst/platform/file_io/guarded_write.h"

#include "qx_vst/platform/file_io/guarded_write_names.h"

#include <cstring>

namespace qx::file_io {

bool IsPlainName(const std::string& name)
{
#if defined(_WIN32)
    if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
        return false; // a folder or a stream of the file, not a name in the folder
#endif
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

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
