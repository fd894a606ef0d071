#pragma once
// Loads newer-interface module libraries and makes their objects: the
// Sdk3Hooks of the Module_Info3 descriptions, installed when this file's
// object is linked. GUI thread.
//
// A library is named by the project and is found only in the plug-in's data
// folder under its last path component. Everything a library hands back is
// checked before use and every reference taken is released on every path;
// a library that fails is closed again (unless objects of it still live)
// and its description marked unavailable, with a message naming the file.
// What runs inside a library is not contained: it shares the plug-in's fate
// (docs/module-interface-newer.md).
#include <functional>
#include <string>

namespace qx {

namespace gmpi {
struct IMpUnknown;
}
class Module_Info3_base;

class CVisualOb;
class Module_Info;

namespace sdk3 {

// The folder libraries are loaded from; empty (the default) means the
// plug-in's data folder (getOwnPathBase()). For tests and tools that run
// the registry outside a plug-in.
void SetLibraryFolder(const std::wstring& folder);
std::wstring LibraryFolder();

// The library name from a project as it is looked up: its last component
// ('\' and '/' both separate); empty when the name is empty, ".", "..",
// absolute or holds ':' or a zero character.
std::wstring ConfinedLibraryName(const std::wstring& name);

// The panel's "qxm_gui_placeholder" maker, installed by the panel layer.
using PlaceholderMaker = CVisualOb* (*)();
void SetPlaceholderMaker(PlaceholderMaker maker);

// The panel's GUI hosts (ui_plugin3, ui_plugin3_hwnd). The maker builds the
// host for the description, calls create with the host the module is to
// see, and takes over the one reference of the object create gives (null:
// none); it answers the host's visual, or null (everything released) when
// the module's object cannot be used.
using GuiObjectCreate = std::function<gmpi::IMpUnknown*(gmpi::IMpUnknown* host)>;
using GuiHostMaker = CVisualOb* (*)(Module_Info3_base& description, const GuiObjectCreate& create);
void SetGuiHostMaker(GuiHostMaker maker);

// Audio objects of a library's description that are alive.
int LiveObjects(const Module_Info* description);

} // namespace sdk3

// Bookkeeping of ug_plugin3: its audio object came from this description.
void Sdk3ObjectMade(const Module_Info* description);
void Sdk3ObjectGone(const Module_Info* description);

} // namespace qx
