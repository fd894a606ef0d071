#pragma once
// Patch files: a project written as readable XML (modules by their registry
// ids, pins by their names, wires, panel places, parameters, programs and a
// skin), read with TinyXML-2 and written as a project file through the test
// project writer. Every plug, datatype and default comes from the module
// registry's descriptions. The format is described in docs/patch-files.md.
// Single-threaded: the registry is read, never changed.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/project_builder.h"

namespace qx::patch {

// A patch file refused: the line it names (1 for the file as a whole) and why.
class PatchError : public std::runtime_error
{
public:
    PatchError(int line, const std::string& message);
    // what() is "line N: message".
    int line() const { return line_; }

private:
    int line_;
};

struct PatchOptions
{
    // Where the skin's image files are looked up; names never leave it.
    std::string imageFolder = ".";
};

// What a patch file describes: the project header and the root container's
// contents, ready for test::WriteProjectFile.
struct Patch
{
    test::ProjectFileHeader header;
    test::ProjectBuilder body;
};

// Patch files larger than this are refused.
inline constexpr size_t kMaxPatchBytes = size_t{1} << 20;
// Longest name (modules, pins, parameters, programs, images, fonts) and value text.
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxValueLength = 16384;

// Throws PatchError on anything the file gets wrong; nothing is written then.
Patch ReadPatch(const std::string& text, const PatchOptions& options = {});
// ReadPatch, then the project file's bytes.
std::vector<uint8_t> PatchToProject(const std::string& text, const PatchOptions& options = {});

// The plugs a module of that type is written with, in the document's plug
// order: one per pin of its description but the copying spares, each record
// as the description gives it. Empty for an unknown id.
std::vector<test::PinRecord> ModulePlugs(const std::wstring& id);
// The archive class a module of that type is stored under ("CUG" for plain ones).
std::string DocumentClass(const std::wstring& id);

// Every module type the registry knows, one per line; and one type's pins
// (name, direction, datatype, default, and the values it takes). ListPins
// throws std::runtime_error for an unknown id.
std::string ListModules();
std::string ListPins(const std::string& id);

} // namespace qx::patch
