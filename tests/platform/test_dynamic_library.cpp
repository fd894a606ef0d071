#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "qx_vst/platform/dynlib/dynamic_library.h"

using qx::DynamicLibrary;

namespace {
// The full path of the C maths library, as the loader found it.
std::string libmPath()
{
    void* h = dlopen("libm.so.6", RTLD_NOW);
    if (!h)
        return {};
    Dl_info info{};
    void* cosAddress = dlsym(h, "cos");
    std::string path = cosAddress && dladdr(cosAddress, &info) ? info.dli_fname : "";
    dlclose(h);
    return path;
}
} // namespace

TEST(DynamicLibrary, FindsOnlySymbolsTheObjectDefines)
{
    const std::string path = libmPath();
    ASSERT_FALSE(path.empty());
    DynamicLibrary lib;
    ASSERT_TRUE(lib.open(path)) << lib.error();
    using Cos = double (*)(double);
    Cos f = lib.function<Cos>("cos");
    ASSERT_NE(f, nullptr) << lib.error();
    EXPECT_DOUBLE_EQ(f(0.0), 1.0);
    // libm depends on libc, so dlsym finds malloc through it: not libm's own.
    EXPECT_EQ(lib.symbol("malloc"), nullptr);
    EXPECT_NE(lib.error().find("not defined in"), std::string::npos) << lib.error();
    EXPECT_EQ(lib.symbol("no_such_symbol_here"), nullptr);
    EXPECT_NE(lib.error().find("no_such_symbol_here"), std::string::npos) << lib.error();

    DynamicLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_NE(moved.symbol("sin"), nullptr);
    moved.close();
    EXPECT_EQ(moved.symbol("sin"), nullptr);
}

TEST(DynamicLibrary, LoadFailuresCarryTheLoaderText)
{
    DynamicLibrary lib;
    EXPECT_FALSE(lib.open("/nonexistent/dir/lib.so"));
    EXPECT_NE(lib.error().find("/nonexistent/dir/lib.so"), std::string::npos) << lib.error();
    // A bare name is looked for in the current folder, not on the search path.
    EXPECT_FALSE(lib.open("libm.so.6"));
    EXPECT_NE(lib.error().find("./libm.so.6"), std::string::npos) << lib.error();
    EXPECT_FALSE(lib.open(""));
    EXPECT_FALSE(lib.error().empty());
    EXPECT_FALSE(lib.open("/etc/passwd")); // not a shared object
    EXPECT_FALSE(lib.isOpen());
}
