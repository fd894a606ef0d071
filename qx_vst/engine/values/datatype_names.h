#pragma once
// The name tables of the module-description vocabulary: datatypes,
// automation sources, parameter fields, and the host-control names. Lookups
// are exact (case-sensitive); an empty name gives the table's default.
// Pure functions, any thread.
#include <cstdint>
#include <string>

namespace qx {

struct NameTableEntry
{
    const char* name;
    int32_t code;
};

// out := fallback, then the code of the first entry named name. True when the
// name is empty or found.
bool LookupNameInTable(const std::string& name, const NameTableEntry* table, int32_t count, int32_t fallback,
                       int32_t& out);
std::string NullToEmpty(const char* text);

bool DatatypeFromName(const std::string& name, int32_t& code);         // default DT_FLOAT
bool AutomationSourceFromName(const std::string& name, int32_t& code); // default -1
bool ParameterFieldFromName(const std::string& name, int32_t& code);   // default 0 ("Value")

// Host-control id (0 .. 24) of a name; -1 for an empty or unknown name.
int32_t HostControlFromName(const std::wstring& name);

} // namespace qx
