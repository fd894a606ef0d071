#pragma once
// Writing at a name a project or a user gave, where somebody's file may
// already be: a missing file is created (never its folder), an existing one
// is replaced only when it is empty or of the kind the writer makes, and
// nothing is written through a link at the name or into anything but a
// regular file. Given the data folder, a path below it never passes through
// a link at any folder under it either. What is made gets no group or other
// write bits, whatever the umask. Any thread but the audio thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::file_io {

// What a writer makes, told by a file's first bytes.
enum class FileKind
{
    Wave,         // "RIFF" ... "WAVE"
    StandardMidi, // "MThd"
    ProgramFile,  // "CcnK": a bank or a program
};

enum class WriteRefusal
{
    None,
    Link,         // the name is a symbolic link
    NotAFile,     // a folder, a device, a pipe ...
    OtherKind,    // a file that is not empty and not of the writer's kind
    NoFolder,     // the folder the name lies in does not exist
    Failed,       // any other system error (errno tells)
    LinkedFolder, // below the data folder, a folder on the way is a link
    LeavesFolder, // below the data folder, a ".." on the way
    TooLong,      // a component or the whole name is longer than the system takes
};

// True when the first n bytes of a file start as a file of that kind.
bool IsOfKind(FileKind kind, const uint8_t* head, size_t n);

// The file at `path` opened for writing from its start, its old content
// gone; a missing file is made. Null with the reason when it is refused or
// cannot be opened (errno set for Failed).
// `dataFolder` (may be empty) is the plug-in's data folder: when `path` lies
// below it, no link on the way from it is followed.
std::FILE* OpenToReplace(const std::string& path, FileKind kind, WriteRefusal& why,
                         const std::string& dataFolder = {});

// Whether a file of `kind` may be put at `path`: nothing there, or an empty
// regular file, or one of that kind.
WriteRefusal CheckReplaceable(const std::string& path, FileKind kind, const std::string& dataFolder = {});

// A new file at `path` opened for writing only when nothing of that name
// exists yet (not even a link). Null with the reason (errno EEXIST when the
// name is taken).
std::FILE* CreateNew(const std::string& path, WriteRefusal& why, const std::string& dataFolder = {});

// Moves the finished file `temp` (in the same folder) to `path` under the
// same rule; a name that is free when asked is taken only while it still is.
// On refusal `temp` is left for the caller to remove.
WriteRefusal MoveIntoPlace(const std::string& temp, const std::string& path, FileKind kind,
                           const std::string& dataFolder = {});

// The reason in the words of a message ("the file there is not a WAV file
// ..."); empty for None and Failed.
std::wstring RefusalText(WriteRefusal why, FileKind kind);

// Files the plug-in owns in a folder of its own (the embedded files in the
// data folder): `name` is one component right in `folder`.
//
// True when `name` (UTF-8) is one component this system can keep as a file
// of its own: not empty, "." or "..", no separator or zero; on Windows also
// none of <>:"|?*, no control character or trailing dot or space, and no
// device name (CON, NUL, COM1 ..., with any extension).
bool IsPlainFileName(const std::string& name);
// True when a regular file (not a link) there holds exactly `bytes`.
bool HoldsBytes(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);
// Writes `bytes` to a temporary of its own beside the name (a shorter one
// when the name leaves no room for its ending) and moves it over the name: a
// link there is replaced, never followed. errno set for Failed.
WriteRefusal PutFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace qx::file_io
