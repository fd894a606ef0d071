// What every system's form shares; opening and looking up are in
// dynamic_library_posix.cpp and dynamic_library_win.cpp.
#include "qx_vst/platform/dynlib/dynamic_library.h"

#include <utility>

namespace qx {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      error_(std::move(other.error_))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

} // namespace qx
