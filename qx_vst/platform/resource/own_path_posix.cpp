/*
 * Asks the dynamic loader which object holds an address and returns that object's path, made
 * absolute with links resolved.
 */
#include "qx_vst/platform/resource/resource_directory.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace qx::resource {

std::string PathOfObjectContaining(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return resolved;
    // When realpath fails, the loader's own spelling is returned, which may be relative.
    return info.dli_fname;
}

} // namespace qx::resource
