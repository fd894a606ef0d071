#pragma once
// The window on a hosted plug-in module's panel that shows the plug-in's own
// editor: a real X11 child window of the editor's window at the visual's
// place, made when the visual opens, given to the plug-in as its editor's
// parent (effEditOpen with the X11 Window id), moved, shown and hidden with
// the visual, and closed (effEditClose) before that window goes. GUI thread
// only.
#include <cstdint>
#include <memory>

#include "qx_vst/panel/wnd_ob.h"

namespace qx {

class Ctl_VST_Plugin;
class VstEffectWrapper;

namespace platform {
class NativeChildWindow;
}

class CControlClient_vst2 : public WindowVisual<>
{
public:
    // The module's wrapper is not owned; the module's notices say when it goes.
    explicit CControlClient_vst2(Ctl_VST_Plugin* module);
    ~CControlClient_vst2() override;

    // Whether the plug-in's editor is open in this visual's window.
    bool isEditorShown() const { return editorShown_; }
    platform::NativeChildWindow* getNativeChild() const { return native_.get(); }

    // --- CVisualOb ---
    // Makes the window; when it exists opens, then opens the plug-in's
    // editor in a real child of it (not when the editor is open elsewhere,
    // without a native window, or when the plug-in opened nothing).
    void Open() override;
    void Close() override;
    void setRect(const Rect& rect) override;
    // The plug-in's editor rectangle.
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void OnNotify(Notifier* source, int code, void* data) override;
    bool wantsMouseClicks() override { return true; }

private:
    // effEditClose when the open editor is the one in this window, then the
    // real window goes.
    void CloseEditor();
    void Forget();

    Ctl_VST_Plugin* module_;
    VstEffectWrapper* wrapper_;
    std::unique_ptr<platform::NativeChildWindow> native_;
    bool editorShown_ = false;
};

} // namespace qx
