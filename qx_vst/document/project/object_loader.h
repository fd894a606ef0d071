#pragma once
// Reads document objects from an archive and checks that they fit together
// before anyone uses them: every plug belongs to exactly one module, every
// wire has two plugs that both list it, boundary plug pairs name each other,
// and every description chain ends at a pin description without a cycle.
// Anything else is a load error (ArchiveException), after which every object
// the archive created has been deleted once. GUI thread only.
#include <memory>
#include <string>
#include <vector>

namespace qx {

class Archive;
class ArchiveObject;
class CContainer;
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
    // What this held goes with `other` (a plain move would drop it unfreed).
    LoadedDocumentObjects& operator=(LoadedDocumentObjects&& other) noexcept
    {
        modules_.swap(other.modules_);
        unowned_.swap(other.unowned_);
        return *this;
    }
    ~LoadedDocumentObjects();

    const std::vector<CUG*>& modules() const { return modules_; }
    // The one container a root load produced (null otherwise).
    CContainer* root() const;
    // Objects read on the way that someone else has taken over (the
    // registry keeps module descriptions a project lists again) are no
    // longer deleted here.
    template <typename Pred> void ReleaseUnowned(Pred takenOver) { std::erase_if(unowned_, takenOver); }

private:
    friend struct LoadedDocumentObjectsBuilder;
    std::vector<CUG*> modules_;
    std::vector<ArchiveObject*> unowned_;
};

// Reads a list of modules in the class library's list form (a count, then
// the object references). Containers among them bring their children, which
// are checked the same way: every object listed once, nowhere else.
LoadedDocumentObjects LoadDocumentObjects(Archive& ar);
// Reads the reference to a project's root container.
LoadedDocumentObjects LoadRootContainer(Archive& ar);

// Takes every wire whose two plugs have different datatypes out of the
// document below `top`, once the descriptions are resolved (a plug's
// datatype is its description's). An open container plug (neither it nor
// its pair wired yet, in document order) first takes the datatype of the
// plug its wire reaches, as wiring it by hand does. Returns one line per
// wire left out, naming both ends.
std::vector<std::wstring> DropWiresAcrossDatatypes(CContainer& top);
// The one message a load shows for those wires (empty for none): a line per
// wire, the first ten of them, then how many more.
std::wstring WiresLeftOutMessage(const std::vector<std::wstring>& lines);

} // namespace qx
