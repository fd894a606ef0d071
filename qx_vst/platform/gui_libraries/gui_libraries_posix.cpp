/*
 * Opens cairo, fontconfig, libpng and libX11 together and points the slots of cairoApi, pngApi and
 * x11Api at their functions. LoadLibraries runs Load once and answers later callers from the
 * stored message, which ThrowMissing turns into an exception. Load opens the libraries, looks up
 * each listed name, and only then stores addresses. The define must precede the includes: it keeps
 * the PNG and X11 call macros out, so the function lists here yield plain names to look up.
 */
#define QX_GUI_LIBRARIES_LOADER
#include "qx_vst/platform/gui_libraries/cairo_api_posix.h"
#include "qx_vst/platform/gui_libraries/png_api_posix.h"
#include "qx_vst/platform/gui_libraries/x11_api_posix.h"

#include <stdexcept>

#include "qx_vst/platform/dynlib/dynamic_library.h"

namespace qx::platform::gui {

namespace {

// By the names the libraries' packages install for programs built against
// them, so the versions match the headers the platform was built with.
constexpr const char* kCairo = "libcairo.so.2";
constexpr const char* kFontconfig = "libfontconfig.so.1";
constexpr const char* kPng = "libpng16.so.16";
constexpr const char* kX11 = "libX11.so.6";

bool Open(DynamicLibrary& lib, const char* name, std::string& error)
{
    if (lib.openSystem(name))
        return true;
    error = std::string(name) + ": " + lib.error();
    return false;
}

// Every function looked up before any slot changes: a library without one
// leaves every slot at its stand-in.
template <class F> bool Find(DynamicLibrary& lib, const char* name, std::string& error)
{
    if (lib.symbol(name))
        return true;
    error = lib.error();
    return false;
}

template <class F> void Point(DynamicLibrary& lib, const char* name, std::atomic<F>& slot)
{
    // Release pairs with the acquire loads in StandIn::call and QX_GUI_CALL: a thread that sees
    // the new pointer also sees the writes made before it.
    slot.store(lib.function<F>(name), std::memory_order_release);
}

std::string Load()
{
    DynamicLibrary cairo, fontconfig, png, x11;
    std::string error;
    if (!Open(cairo, kCairo, error) || !Open(fontconfig, kFontconfig, error) || !Open(png, kPng, error) ||
        !Open(x11, kX11, error))
        return error;
    bool found = true;
// Once a lookup fails, && skips the rest, so error keeps the message of the first one that failed.
#define QX_FIND(lib, table, name) found = found && Find<decltype(&::name)>(lib, #name, error);
#define QX_FIND_CAIRO(name) QX_FIND(cairo, cairoApi, name)
#define QX_FIND_FONTCONFIG(name) QX_FIND(fontconfig, cairoApi, name)
#define QX_FIND_PNG(name) QX_FIND(png, pngApi, name)
#define QX_FIND_X11(name) QX_FIND(x11, x11Api, name)
    QX_CAIRO_FUNCTIONS(QX_FIND_CAIRO)
    QX_FONTCONFIG_FUNCTIONS(QX_FIND_FONTCONFIG)
    QX_PNG_FUNCTIONS(QX_FIND_PNG)
    QX_X11_FUNCTIONS(QX_FIND_X11)
    if (!found)
        return error;
#define QX_POINT(lib, table, name) Point(lib, #name, table.name);
#define QX_POINT_CAIRO(name) QX_POINT(cairo, cairoApi, name)
// Fontconfig's functions come from their own library, but their slots live in cairoApi.
#define QX_POINT_FONTCONFIG(name) QX_POINT(fontconfig, cairoApi, name)
#define QX_POINT_PNG(name) QX_POINT(png, pngApi, name)
#define QX_POINT_X11(name) QX_POINT(x11, x11Api, name)
    QX_CAIRO_FUNCTIONS(QX_POINT_CAIRO)
    QX_FONTCONFIG_FUNCTIONS(QX_POINT_FONTCONFIG)
    QX_PNG_FUNCTIONS(QX_POINT_PNG)
    QX_X11_FUNCTIONS(QX_POINT_X11)
    // Open for good: fonts, surfaces and windows may outlive anything here.
    for (DynamicLibrary* lib : {&cairo, &fontconfig, &png, &x11})
        lib->forget();
    return {};
}

} // namespace

bool LoadLibraries(std::string* error)
{
    // A static local is initialised once even when threads race; the others wait for it. A failure
    // is kept too, so nothing is retried.
    static const std::string failure = Load();
    if (error)
        *error = failure;
    return failure.empty();
}

void ThrowMissing()
{
    std::string error;
    LoadLibraries(&error);
    throw std::runtime_error("the editor's libraries cannot be opened: " + error);
}

} // namespace qx::platform::gui
