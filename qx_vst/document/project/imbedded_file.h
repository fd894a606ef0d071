#pragma once
// One file a project carries inside its archive: its name as stored and its
// bytes. Read with the project header; most are then written into the
// folder beside the plug-in library, "mid", "wav" and "sf2" files are kept
// in memory and served from here. GUI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

class imbedded_file : public ArchiveObject
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new imbedded_file(); }

    imbedded_file() = default;
    imbedded_file(std::wstring name, std::vector<uint8_t> data)
        : name_(std::move(name)), data_(std::move(data))
    {
    }

    // Load only: name, uint32 length, the bytes. A length beyond the data
    // left throws before anything is allocated; storing throws WriteOnly.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    const std::wstring& getName() const { return name_; }
    const std::vector<uint8_t>& getData() const { return data_; }

    // The name the file is written under: the last component over both
    // separators. Empty when that is no plain file name ("", ".", "..", or
    // a ':' or zero character in it).
    std::wstring getFileName() const;
    // "mid", "wav" and "sf2" files are served from memory, never written.
    bool isKeptInMemory() const;
    // The same two rules for a stored name.
    static std::wstring FileNameOf(const std::wstring& name);
    static bool IsKeptInMemory(const std::wstring& name);

    // Writes the file into folder under getFileName and returns its path
    // there. Only a missing file, a link, or a file older than `library`
    // (the plug-in library carrying the project) whose content differs is
    // written (to a temporary file beside it, then renamed over it); a file
    // as new as the library may have been edited by the user and is left.
    // A module library is loaded as code: it is kept only when its bytes are
    // the embedded ones, whatever its time. On failure: an empty path, and
    // in *error the message that names the file and says why.
    std::wstring Extract(const std::wstring& folder, const std::wstring& library,
                         std::wstring* error = nullptr) const;

private:
    std::wstring name_;
    std::vector<uint8_t> data_;
};

} // namespace qx
