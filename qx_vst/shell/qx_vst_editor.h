#pragma once
// The effect's editor: the panel's size for the host, and the panel itself
// opened inside the host's window (or off-screen) and closed again. The
// window's events are drained and its invalid areas painted on every editor
// idle call, every effIdle and every tick of the shared timer, all on the
// host's GUI thread; nothing here waits for the audio thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/vst2/audio_effect.h"
#include "qx_vst/shell/offscreen_editor.h"
#include "qx_vst/shell/timer_manager.h"

namespace qx {

class CContainer;
class CDocOb;
class CQuillexViewFrame;
class CQuillexViewVST;

class qx_vst_editor : public vst2::AEffEditor, public TimerClient
{
public:
    // `root` is the project's root container (may be null); the panel size
    // is cut to 0..32767 on each side.
    qx_vst_editor(vst2::AudioEffect* effect, CContainer* root, int32_t panelWidth, int32_t panelHeight);
    ~qx_vst_editor() override;

    bool getRect(vst2::ERect** rect) override;
    // `ptr` is the host's X11 window id. 0 when there is no display or the
    // window is not one (a message says why); the sound plays on.
    bool open(void* ptr) override;
    void close() override;
    void idle() override;

    // The same panel on an off-screen image.
    bool openOffscreen();
    bool readOffscreen(OffscreenPixels& out);

    bool isOpen() const;
    CQuillexViewVST& getView() { return *view; }

    // A view of a document object (kind 128 a panel view, 256 a structure
    // view) in a window over the panel, titled; a second one for an object
    // already shown in that kind brings that one to the front. Null while
    // the editor is closed or when the object has no such view. The views
    // go when their close box is clicked (on the next idle), when their
    // object goes, and with the editor.
    CQuillexViewFrame* OpenObjectView(CDocOb* object, int32_t kind, const std::wstring& title);
    const std::vector<std::unique_ptr<CQuillexViewFrame>>& getViewFrames() const { return frames; }

    // --- TimerClient ---
    bool OnTimer() override;

private:
    bool openOn(uintptr_t parent, bool offscreen);
    void pump();
    void closeFrames();

    vst2::ERect rect{};
    std::unique_ptr<CQuillexViewVST> view;
    std::vector<std::unique_ptr<CQuillexViewFrame>> frames;
};

} // namespace qx
