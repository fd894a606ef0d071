/*
 * Keeps a map from module id to factory, and function pointers through which a higher layer
 * answers for module descriptions. Create asks the resolver first and falls back to the map, while
 * the description queries answer empty or false until their pointer is set. Nothing here locks, so
 * registration and the setters must be done before other threads call in.
 */
#include "qx_vst/engine/graph/internal_modules.h"

#include <map>

namespace qx::InternalModules {

namespace {
std::map<std::wstring, Factory>& factories()
{
    static std::map<std::wstring, Factory> map; // made on first use, so static registration works
    return map;
}
// Plain pointers, constant-initialised: safe to set from static initialisers.
Resolver g_resolver = nullptr;
NameOfDescription g_nameOf = nullptr;
PinsOfDescription g_pinsOf = nullptr;
ParameterOfDescription g_parameterOf = nullptr;
} // namespace

bool Register(const std::wstring& id, Factory factory) { return factories().emplace(id, factory).second; }

ug_base* Create(const std::wstring& id)
{
    ug_base* made = nullptr;
    // A true answer is final even with a null module, so a refused type is not made by its factory
    // instead.
    if (g_resolver && g_resolver(id, made))
        return made;
    Factory f = getFactory(id);
    return f ? f() : nullptr;
}

Factory getFactory(const std::wstring& id)
{
    auto it = factories().find(id);
    return it == factories().end() ? nullptr : it->second;
}

void setResolver(Resolver resolver) { g_resolver = resolver; }

void setNameOfDescription(NameOfDescription fn) { g_nameOf = fn; }

std::wstring NameOf(const Module_Info* description)
{
    return description && g_nameOf ? g_nameOf(description) : std::wstring();
}

void setPinsOfDescription(PinsOfDescription fn) { g_pinsOf = fn; }

// Without a description or an installed function, pins is left untouched.
bool PinsOf(const Module_Info* description, std::vector<InterfaceObject*>& pins)
{
    return description && g_pinsOf && g_pinsOf(description, pins);
}

void setParameterOfDescription(ParameterOfDescription fn) { g_parameterOf = fn; }

bool ParameterOf(const Module_Info* description, int32_t parameterId, DspParameterDescription& out)
{
    return description && g_parameterOf && g_parameterOf(description, parameterId, out);
}

bool isRegistered(const std::wstring& id) { return factories().count(id) != 0; }

} // namespace qx::InternalModules
