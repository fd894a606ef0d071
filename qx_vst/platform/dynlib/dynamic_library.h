#pragma once
// A shared object opened with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is
// bound at load (a missing one fails the open, not a later call) and nothing
// it exports can capture symbols of other objects. Closed when destroyed.
#include <string>

namespace qx {

class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // False with error() set when the object cannot be loaded. A path without
    // '/' is made "./path", so the loader's search path is never used.
    bool open(const std::string& path);
#if !defined(_WIN32)
    // A system library by the name its package installs ("libcairo.so.2"),
    // found on the loader's own search path.
    bool openSystem(const std::string& name);
#endif
    void close();
    // Lets go of the handle without closing: the object stays loaded for the
    // rest of the process.
    void forget() { handle_ = nullptr; }
    bool isOpen() const { return handle_ != nullptr; }

    // The address of an exported symbol defined in this object itself; null
    // (error() set) when it is missing or the loader found it in another
    // object, as dlsym does for symbols of the object's dependencies.
    void* symbol(const char* name);
    template <class F> F function(const char* name) { return reinterpret_cast<F>(symbol(name)); }

    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    bool openAs(const std::string& path);

    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

} // namespace qx
