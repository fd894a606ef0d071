#pragma once
// Factories of the modules a container makes by itself (adders, voice mutes,
// default setters and the like), looked up by module id. Filled by static
// registration before any graph is built; read while graphs are built.
#include <string>

namespace qx {

class ug_base;

namespace InternalModules {
using Factory = ug_base* (*)();
// Keeps the first factory registered under an id; returns false for a duplicate.
bool Register(const std::wstring& id, Factory factory);
// A new module of that id, or null when none is registered.
ug_base* Create(const std::wstring& id);
bool isRegistered(const std::wstring& id);
} // namespace InternalModules

} // namespace qx
