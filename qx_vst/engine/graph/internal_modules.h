#pragma once
// Factories of the modules a container makes by itself (adders, voice mutes,
// default setters and the like), looked up by module id. Filled by static
// registration before any graph is built; read while graphs are built.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class ug_base;
class Module_Info;
class InterfaceObject;
struct DspParameterDescription;

namespace InternalModules {
using Factory = ug_base* (*)();
// Keeps the first factory registered under an id; returns false for a duplicate.
bool Register(const std::wstring& id, Factory factory);
// A new module of that id, or null when none is registered. With a resolver
// installed, the resolver decides for every id it knows.
ug_base* Create(const std::wstring& id);
bool isRegistered(const std::wstring& id);
// The factory registered under an id (null when none), bypassing the resolver.
Factory getFactory(const std::wstring& id);

// The module registry sits above the engine; it installs these so that the
// engine creates modules through their descriptions without linking it.
// A resolver answers false for an id it does not know (Create then uses the
// factory registered here); when it answers true, `out` is the result, which
// may be null when the type cannot be created.
using Resolver = bool (*)(const std::wstring& id, ug_base*& out);
void setResolver(Resolver resolver);
// Display name of a module's description; empty when there is none.
using NameOfDescription = std::wstring (*)(const Module_Info* description);
void setNameOfDescription(NameOfDescription fn);
std::wstring NameOf(const Module_Info* description);
// The DSP pins a description lists itself (records, archives), in pin-id
// order and still owned by it. False when there is no description or it was
// made from an instance: then the module's own pin list describes it.
using PinsOfDescription = bool (*)(const Module_Info* description, std::vector<InterfaceObject*>& pins);
void setPinsOfDescription(PinsOfDescription fn);
bool PinsOf(const Module_Info* description, std::vector<InterfaceObject*>& pins);
// The parameter a description gives a parameter id, as the DSP patch manager
// makes it. False when there is no description or it has no such parameter.
using ParameterOfDescription = bool (*)(const Module_Info* description, int32_t parameterId,
                                        DspParameterDescription& out);
void setParameterOfDescription(ParameterOfDescription fn);
bool ParameterOf(const Module_Info* description, int32_t parameterId, DspParameterDescription& out);
} // namespace InternalModules

} // namespace qx
