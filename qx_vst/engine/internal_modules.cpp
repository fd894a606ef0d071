/*
 * Maps module ids to factory functions for the whole process; Create calls the stored function on
 * every request, so each call runs the factory again and no instance is kept here.
 */
#include "qx_vst/engine/internal_modules.h"

#include <map>

namespace qx::InternalModules {

namespace {
std::map<std::wstring, Factory>& factories()
{
    static std::map<std::wstring, Factory> map; // made on first use, so static registration works
    return map;
}
} // namespace

bool Register(const std::wstring& id, Factory factory)
{
    return factories().emplace(id, factory).second;
}

ug_base* Create(const std::wstring& id)
{
    auto it = factories().find(id);
    return it == factories().end() ? nullptr : it->second();
}

bool isRegistered(const std::wstring& id) { return factories().count(id) != 0; }

} // namespace qx::InternalModules
