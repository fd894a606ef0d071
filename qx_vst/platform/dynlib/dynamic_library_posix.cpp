/*
 * Loads a shared object, looks up its symbols and closes it. open and openSystem both drop the
 * earlier library and hand over to openAs; only open keeps a bare name off the loader's search
 * path. symbol works on the handle openAs left, and failures leave their text in error_ until the
 * next open or lookup.
 */
#include "qx_vst/platform/dynlib/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

namespace qx {

namespace {
// Reading dlerror also clears it, so it is called once and its text copied.
std::string takeDlError(const std::string& fallback)
{
    const char* e = dlerror();
    return e ? std::string(e) : fallback;
}
} // namespace

bool DynamicLibrary::open(const std::string& path)
{
    close();
    error_.clear();
    if (path.empty())
    {
        error_ = "no library path given";
        return false;
    }
    return openAs(path.find('/') == std::string::npos ? "./" + path : path);
}

bool DynamicLibrary::openSystem(const std::string& name)
{
    close();
    error_.clear();
    if (name.empty())
    {
        error_ = "no library name given";
        return false;
    }
    return openAs(name);
}

bool DynamicLibrary::openAs(const std::string& path)
{
    // Set before the attempt, so path() names the library even after a failure.
    path_ = path;
    dlerror();
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
    {
        error_ = takeDlError("cannot load " + path_);
        return false;
    }
    return true;
}

void DynamicLibrary::close()
{
    if (handle_)
    {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name)
{
    error_.clear();
    if (!handle_ || !name)
    {
        error_ = "no library is open";
        return nullptr;
    }
    // Drops any older error, so a failed lookup reports its own.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address)
    {
        error_ = takeDlError(std::string("symbol ") + name + " not found");
        return nullptr;
    }
    // dlsym also searches the object's dependencies: keep only what this
    // object defines, by comparing the loader's record of both objects.
    Dl_info info{};
    // The loader keeps one link_map per loaded object, so equal pointers mean the same object.
    link_map* owner = nullptr;
    link_map* self = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        dlinfo(handle_, RTLD_DI_LINKMAP, &self) != 0 || !owner || owner != self)
    {
        error_ = std::string("symbol ") + name + " is not defined in " + path_;
        return nullptr;
    }
    return address;
}

} // namespace qx
