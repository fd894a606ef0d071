#pragma once
// Reaching the folder a file is written into. Below the data folder every
// folder is opened from its parent without following a link, so a link
// planted anywhere there cannot carry a write outside; the data folder
// itself is opened as named (where the library was put, links and all).
// Elsewhere the folder is opened as named, as the user or project gave it.
// For this layer's writers; any thread but the audio thread.
#include <string>

#include "qx_vst/platform/file_io/guarded_write.h"

namespace qx::file_io {

// Bits a file the plug-in makes asks for (the umask takes its own away):
// nobody but the owner may write, whatever the umask.
constexpr unsigned kFileMode = 0644;
constexpr unsigned kFolderMode = 0755;

// The open folder that holds a path's last component, and that component.
class ParentFolder
{
public:
    ParentFolder() = default;
    ~ParentFolder();
    ParentFolder(const ParentFolder&) = delete;
    ParentFolder& operator=(const ParentFolder&) = delete;

    int fd() const { return fd_; }
    const std::string& leaf() const { return leaf_; }
    // The folder's text as given, ending with '/' ("" for a bare name).
    const std::string& folderText() const { return folder_; }

    // `dataFolder` empty or not a prefix of `path`: only the folder part of
    // the path is opened. Inside it: LinkedFolder when a folder on the way
    // is a link, LeavesFolder for a ".." there, NoFolder when one is
    // missing or no folder, TooLong for a component the system refuses by
    // its length. A last component of "", "." or ".." is NotAFile.
    WriteRefusal Open(const std::string& path, const std::string& dataFolder);

private:
    int fd_ = -1;
    std::string leaf_;
    std::string folder_;
};

// A refusal for an errno from an open, a stat or a move.
WriteRefusal RefusalOf(int e);

} // namespace qx::file_io
