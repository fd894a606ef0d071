/*
 * Stores a project archive in a library as one scrambled resource and gets it back again. Packing
 * scrambles before writing and unpacking loads before descrambling, so both must use the same type
 * and id.
 */
#include "tools/qx_pack_core.h"

#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/resource/scramble.h"

namespace qx::pack {

void PackProject(const std::string& runtime, const std::vector<uint8_t>& archive, const std::string& output)
{
    resource::NewResource project{resource::kProjectResourceType, resource::kProjectResourceId, archive};
    // Scrambling works in place on the record's bytes.
    resource::Scramble(project.bytes.data(), project.bytes.size());
    resource::WriteResources(runtime, output, {project});
}

std::vector<uint8_t> UnpackProject(const std::string& library)
{
    const auto dir = resource::ResourceDirectory::read(library);
    auto bytes = dir.load(resource::kProjectResourceType, resource::kProjectResourceId);
    if (!bytes)
        return {};
    resource::Descramble(bytes->data(), bytes->size());
    return *bytes;
}

} // namespace qx::pack
