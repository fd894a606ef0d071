#pragma once
// The plug-in's string table: the texts module descriptions name by id.
// Pure lookup, any thread.
#include <cstdint>
#include <string>

namespace qx {

// The string of that id, at most 100 characters; empty when the table has none.
std::wstring LoadResourceString(int32_t id);

} // namespace qx
