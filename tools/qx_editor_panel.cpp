// The editor's size, its off-screen panel and the steps of the editor window
// that are the same on every system.
#include <algorithm>

#include "qx_vst/shell/offscreen_editor.h"
#include "tools/qx_editor_core.h"

namespace qx::host {

namespace {
// A null effect gives 0, which the callers here take as failure because they test for a non-zero
// answer or for exactly 1.
vst2::VstIntPtr Dispatch(vst2::AEffect* e, int32_t opcode, int32_t index = 0, vst2::VstIntPtr value = 0,
                         void* ptr = nullptr)
{
    return e ? e->dispatcher(e, opcode, index, value, ptr, 0.0f) : 0;
}
} // namespace

// Both sizes are 0 whenever this returns false. An inverted rectangle counts as 0 wide or high and
// still succeeds; left 10 and right 810 give 800.
bool EditorSize(vst2::AEffect* e, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (!e || !(e->flags & vst2::effFlagsHasEditor))
        return false;
    vst2::ERect* rect = nullptr;
    if (!Dispatch(e, vst2::effEditGetRect, 0, 0, &rect) || !rect)
        return false;
    width = std::max(0, rect->right - rect->left);
    height = std::max(0, rect->bottom - rect->top);
    return true;
}

bool OpenPanelOffscreen(vst2::AEffect* e, std::string& error)
{
    int32_t w = 0, h = 0;
    if (!EditorSize(e, w, h))
    {
        error = "the plug-in has no editor";
        return false;
    }
    if (Dispatch(e, vst2::effVendorSpecific, kVendorOpenOffscreenEditor) != 1)
    {
        error = "the plug-in did not open its editor off-screen";
        return false;
    }
    return true;
}

// The image is resized and zeroed before the plug-in draws into it, so after a failed read it has
// the editor's size but no promised content.
bool ReadPanelOffscreen(vst2::AEffect* e, PanelImage& image)
{
    int32_t w = 0, h = 0;
    if (!EditorSize(e, w, h))
        return false;
    image.width = w;
    image.height = h;
    image.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    OffscreenPixels out{w, h, w, image.pixels.data()};
    return Dispatch(e, vst2::effVendorSpecific, kVendorReadOffscreenEditor, 0, &out) == 1;
}

// Closes an earlier window first, so open() can be called again on the same object.
bool X11EditorWindow::sizeEditor(vst2::AEffect* effect, std::string& error)
{
    close();
    if (!EditorSize(effect, width_, height_))
    {
        error = "the plug-in has no editor";
        return false;
    }
    return true;
}

// Expects open() to have set effect_ and window_. A refusal goes through close(), which also takes
// down the window.
bool X11EditorWindow::openEditor(std::string& error)
{
    if (Dispatch(effect_, vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window_)) != 1)
    {
        error = "the plug-in did not open its editor";
        close();
        return false;
    }
    // Set before idle(), which sends effEditIdle only to an open editor.
    editorOpen_ = true;
    idle();
    return true;
}

vst2::VstIntPtr X11EditorWindow::dispatch(int32_t opcode) const { return Dispatch(effect_, opcode); }

// Must run while effect_ is still set, so close() calls it first; clearing the flag keeps a second
// call from sending effEditClose again.
void X11EditorWindow::closeEditor()
{
    if (editorOpen_ && effect_)
        Dispatch(effect_, vst2::effEditClose);
    editorOpen_ = false;
}

bool RenderPanelOffscreen(vst2::AEffect* e, PanelImage& image, std::string& error)
{
    if (!OpenPanelOffscreen(e, error))
        return false;
    const bool copied = ReadPanelOffscreen(e, image);
    // Sent whether or not the copy worked, because the editor is open by now.
    Dispatch(e, vst2::effEditClose);
    if (!copied)
        error = "the plug-in did not hand out its panel's pixels";
    return copied;
}

} // namespace qx::host
