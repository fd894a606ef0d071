#include "qx_vst/platform/gui_libraries/lazy_call.h"

#include <stdexcept>

namespace qx::platform::gui {

// Windows draws through system DLLs the plug-in links directly: there is
// nothing to open.
bool LoadLibraries(std::string* error)
{
    if (error)
        error->clear();
    return true;
}

void ThrowMissing() { throw std::runtime_error("the editor's libraries cannot be opened"); }

} // namespace qx::platform::gui
