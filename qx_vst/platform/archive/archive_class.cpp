/*
 * Maps class names to their descriptions, so that a stored name leads to the factory for its
 * objects.
 */
#include "qx_vst/platform/archive/archive_class.h"

#include <map>

namespace qx {

namespace {
std::map<std::string, const ArchiveClass*>& registry()
{
    // Built on first use, so static initialisers in other source files can register in whatever
    // order they run.
    static std::map<std::string, const ArchiveClass*> classes;
    return classes;
}
} // namespace

ArchiveClass::ArchiveClass(const char* name, uint32_t schema, Factory factory)
    : name_(name ? name : ""), schema_(schema), factory_(factory)
{
    registry().emplace(name_, this);
}

bool ArchiveClass::acceptsSchema(uint16_t stored) const
{
    return (schema_ & kVersionableSchema) != 0 || stored == storedSchema();
}

const ArchiveClass* ArchiveClass::find(const std::string& name)
{
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

} // namespace qx
