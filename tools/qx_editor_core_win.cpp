// The Windows build of the host has no editor window yet (the plug-in has
// none there either): --editor fails with a clear text.
#include "tools/qx_editor_core.h"

namespace qx::host {

X11EditorWindow::~X11EditorWindow() { close(); }

bool X11EditorWindow::open(vst2::AEffect*, const std::string&, std::string& error)
{
    error = "no editor window in the Windows build yet";
    return false;
}

void X11EditorWindow::idle() {}

bool X11EditorWindow::capture(PanelImage&) { return false; }

void X11EditorWindow::close() {}

} // namespace qx::host
