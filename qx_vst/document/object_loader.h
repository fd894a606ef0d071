#pragma once
// Reads document objects from an archive and checks that they fit together
// before anyone uses them: every plug belongs to exactly one module, every
// wire has two plugs that both list it, boundary plug pairs name each other,
// and every description chain ends at a pin description without a cycle.
// Anything else is a load error (ArchiveException), after which every object
// the archive created has been deleted once. GUI thread only.
#include <memory>
#include <vector>

namespace qx {

class Archive;
class ArchiveObject;
class CUG;

// What one load produced. Owns the modules (which own their plugs, whose
// chains own their decorators) and the objects read on the way that no
// document object owns (pin descriptions and module descriptions stored
// inline rather than in the project's description list).
class LoadedDocumentObjects
{
public:
    LoadedDocumentObjects() = default;
    LoadedDocumentObjects(const LoadedDocumentObjects&) = delete;
    LoadedDocumentObjects& operator=(const LoadedDocumentObjects&) = delete;
    LoadedDocumentObjects(LoadedDocumentObjects&&) = default;
    LoadedDocumentObjects& operator=(LoadedDocumentObjects&&) = default;
    ~LoadedDocumentObjects();

    const std::vector<CUG*>& modules() const { return modules_; }

private:
    friend LoadedDocumentObjects LoadDocumentObjects(Archive& ar);
    std::vector<CUG*> modules_;
    std::vector<ArchiveObject*> unowned_;
};

// Reads a list of modules in the class library's list form (a count, then
// the object references) as a container lists its children.
LoadedDocumentObjects LoadDocumentObjects(Archive& ar);

} // namespace qx
