#pragma once
// Base of every class an archive stores by class tag and recreates by name.
namespace qx {

class Archive;
class ArchiveClass;

class ArchiveObject
{
public:
    virtual ~ArchiveObject() = default;
    // Reads or writes the object's body; the archive's mode says which.
    virtual void Serialize(Archive& ar) = 0;
    virtual const ArchiveClass& getArchiveClass() const = 0;
};

} // namespace qx
