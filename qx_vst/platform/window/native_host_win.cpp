// The Windows build has no editor window yet: the native child host is the
// part still to come (a Win32 child of the host's HWND), so asking for one
// fails with a clear text and the plug-in tells the host it has no editor.
#include "qx_vst/platform/window/window.h"

namespace qx::platform {

std::unique_ptr<WindowHost> WindowHost::CreateX11Child(uintptr_t, Size, std::string& error)
{
    error = "no editor: this Windows build of the plug-in has no editor window yet";
    return nullptr;
}

} // namespace qx::platform
