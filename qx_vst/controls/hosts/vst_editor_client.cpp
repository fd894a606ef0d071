#include "qx_vst/controls/hosts/vst_editor_client.h"

#include <algorithm>

#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

namespace {
constexpr int32_t kLargestEditor = 32767;
}

CControlClient_vst2::CControlClient_vst2(Ctl_VST_Plugin* module)
    : module_(module), wrapper_(module ? &module->getWrapper() : nullptr)
{
    setFlag(VF_OWNED, true);
    if (module_)
        module_->Attach(this);
}

CControlClient_vst2::~CControlClient_vst2()
{
    // The plug-in's editor goes before the real window it lives in, and that
    // before this visual's window.
    CloseEditor();
    if (module_)
        module_->Detach(this);
}

void CControlClient_vst2::Forget()
{
    CloseEditor();
    if (module_)
        module_->Detach(this);
    module_ = nullptr;
    wrapper_ = nullptr;
}

void CControlClient_vst2::CloseEditor()
{
    if (editorShown_ && wrapper_ && native_ &&
        wrapper_->getEditorParent() == reinterpret_cast<void*>(native_->nativeId()))
        wrapper_->CloseEditor();
    editorShown_ = false;
    native_.reset();
}

void CControlClient_vst2::Open()
{
    if (isOpen())
        return;
    if (!hasWindow())
        if (CWndOb* parentWnd = findParentWnd(); parentWnd && parentWnd->hasWindow())
            Create(&parentWnd->getWnd(), getRectInHostWindow(), platform::WS_CHILD | platform::WS_VISIBLE, 0);
    if (!hasWindow())
        return; // no window: neither this nor the editor opens
    CWndOb::Open();
    if (!wrapper_ || !wrapper_->isLoaded() || wrapper_->isEditorOpen())
        return;
    platform::WindowHost* host = getWnd().getHost();
    native_ = host ? host->CreateNativeChild(getWnd()) : nullptr;
    if (!native_)
        return; // an off-screen editor has no real window to give
    native_->Sync();
    const auto answer = wrapper_->OpenEditor(reinterpret_cast<void*>(native_->nativeId()));
    editorShown_ = true;
    // Plug-ins built on the old editor base answer 0 although they opened:
    // what they made in the window counts. Nothing made and 0 is a failure.
    if (answer == 0 && !native_->hasNativeChildren())
        CloseEditor();
}

void CControlClient_vst2::Close()
{
    if (!isOpen())
        return;
    CloseEditor();
    CWndOb::Close();
}

void CControlClient_vst2::setRect(const Rect& rect)
{
    CWndOb::setRect(rect);
    if (native_)
        native_->Sync();
}

Size CControlClient_vst2::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    Size s{1, 1};
    // Only a tree with a real window can show the editor. Some plug-ins
    // (amsynth) start their toolkit on the first editor call and end the
    // process without a display: an off-screen tree asks nothing.
    platform::WindowHost* host = findWindowHost();
    if (wrapper_ && wrapper_->isLoaded() && host && host->nativeId() != 0)
    {
        const VstEditorRect r = wrapper_->getEditorRect();
        s = {std::clamp(r.right - r.left, 1, kLargestEditor), std::clamp(r.bottom - r.top, 1, kLargestEditor)};
    }
    storedSize_ = s;
    return storedSize_;
}

void CControlClient_vst2::OnNotify(Notifier* source, int code, void* data)
{
    const bool fromModule = module_ && source == static_cast<Notifier*>(module_);
    if (fromModule && (code == NOTIFY_VST_PLUGIN_CLOSING || code == NOTIFY_GOING_AWAY))
    {
        Forget();
        return;
    }
    // Nothing else concerns the window; the going-away notice of the
    // document object shown is the base's.
    if (code == NOTIFY_GOING_AWAY)
        CVisualOb::OnNotify(source, code, data);
}

} // namespace qx
