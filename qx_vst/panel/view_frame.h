#pragma once
// A view of one document object opened inside the editor's window: a
// window on top of the panel with a title bar (the object's name and a close
// box) over the object's own view, built as the document builds any view of
// it (a container's panel or structure view, a hosted plug-in's panel). It is
// the top of its own tree: its own view kind, pin map and automator. The
// close box only marks it closed (the owner deletes it after the click's
// dispatch); closing the editor closes it first. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/panel/views.h"

namespace qx {

class CQuillexViewFrame : public CQuillexViewBase
{
public:
    static constexpr int32_t kTitleHeight = 18;
    static constexpr int32_t kCloseBox = 14;
    static constexpr uint32_t kTitlePixel = 0x2B5797;
    static constexpr uint32_t kTitleTextPixel = 0xFFFFFF;

    // `kind` is 128 (panel view) or 256 (structure view) of `object`.
    CQuillexViewFrame(CDocOb* object, int32_t kind, std::wstring title);
    ~CQuillexViewFrame() override;

    // Builds the object's view and opens it in a child window of `parent`,
    // placed by the object's stored view rect, moved and cut to fit the
    // parent's client area (without one: the view's own size from the top
    // left). False when nothing could be shown (no view for that object, no
    // window).
    bool OpenIn(platform::Window& parent);
    const std::wstring& getTitle() const { return title_; }
    // The close box was clicked (or the window went): the owner deletes it.
    bool isClosed() const { return closed_; }
    // Where the close box lies in the window.
    Rect getCloseBoxRect();

    // --- CVisualOb ---
    platform::Window* getHostWnd() override { return this; }
    // The object going away closes its view and deletes its tree at once.
    void OnNotify(Notifier* source, int code, void* data) override;
    void Close() override;
    void setRect(const Rect& rect) override;

    // --- platform::Window ---
    void HandleMessage(platform::WindowMessage& msg) override;

private:
    bool build();
    void paintTitle(platform::DeviceContext& dc);

    std::wstring title_;
    bool closed_ = false;
};

} // namespace qx
