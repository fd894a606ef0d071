#pragma once
// Packs a project archive into a copy of the runtime library as the
// scrambled resource "QX1" 165 (docs/resource.md).
#include <cstdint>
#include <string>
#include <vector>

namespace qx::pack {

// Throws qx::resource::ResourceError on a file error.
void PackProject(const std::string& runtime, const std::vector<uint8_t>& archive, const std::string& output);
// The project bytes of a packed library, descrambled; empty when it has none.
std::vector<uint8_t> UnpackProject(const std::string& library);

} // namespace qx::pack
