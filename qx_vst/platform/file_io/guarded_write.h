#pragma once
// Writing at a name a project or a user gave, where somebody's file may
// already be: a missing file is created (never its folder), an existing one
// is replaced only when it is empty or of the kind the writer makes, and
// nothing is written through a link at the name or into anything but a
// regular file. Any thread but the audio thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
    Link,      // the name is a symbolic link
    NotAFile,  // a folder, a device, a pipe ...
    OtherKind, // a file that is not empty and not of the writer's kind
    NoFolder,  // the folder the name lies in does not exist
    Failed,    // any other system error (errno tells)
};

// True when the first n bytes of a file start as a file of that kind.
bool IsOfKind(FileKind kind, const uint8_t* head, size_t n);

// The file at `path` opened for writing from its start, its old content
// gone; a missing file is made. Null with the reason when it is refused or
// cannot be opened (errno set for Failed).
std::FILE* OpenToReplace(const std::string& path, FileKind kind, WriteRefusal& why);

// Whether a file of `kind` may be put at `path`: nothing there, or an empty
// regular file, or one of that kind.
WriteRefusal CheckReplaceable(const std::string& path, FileKind kind);

// Moves the finished file `temp` (in the same folder) to `path` under the
// same rule; a name that is free when asked is taken only while it still is.
// On refusal `temp` is left for the caller to remove.
WriteRefusal MoveIntoPlace(const std::string& temp, const std::string& path, FileKind kind);

// The reason in the words of a message ("the file there is not a WAV file
// ..."); empty for None and Failed.
std::wstring RefusalText(WriteRefusal why, FileKind kind);

} // namespace qx::file_io
