#pragma once
// Windows only: GDI+ for the drawing and image layers, started once per
// process on first use (never from DllMain, where GdiplusStartup must not
// run) and never shut down: a shutdown at unload would run inside DllMain.
#include <cstddef>
#include <cstdint>
#include <string>

struct IStream;

namespace qx::win32 {

// True when GDI+ runs; safe from any thread, the first call starts it.
bool GdiplusReady();

// A read-only stream over a copy of the bytes, for GDI+'s decoders; the
// caller releases it. Null when out of memory or above 2 GiB.
IStream* MemoryStream(const uint8_t* data, size_t size);

// The status's name ("out of memory", "invalid parameter", ...).
std::string GdiplusStatusText(int status);

} // namespace qx::win32
