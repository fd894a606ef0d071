#pragma once
// The built-in module-description XML document ("QX Structure Group").
namespace qx::catalogue {

extern const char* const kBuiltinModuleXml;

} // namespace qx::catalogue
