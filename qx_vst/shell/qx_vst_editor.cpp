/*
 * Shows the plug-in's panel in a host window or on an off-screen image and keeps it running until
 * it is closed. Both ways of opening meet in openOn, which builds the panel from the root
 * container, opens the window and only then starts the timer. From there idle calls and timer
 * ticks lead to pump, which handles window events, drops closed object views and closes the editor
 * if its window has died. Closing keeps the view object and its document object, so the editor can
 * be opened again.
 */
#include "qx_vst/shell/qx_vst_editor.h"

#include <algorithm>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/view_frame.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/gui_libraries/lazy_call.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/timer/thread_timer.h"

namespace qx {

namespace {

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A side cut to what the host's 16-bit rect can hold, never wrapped negative.
int16_t Side(int32_t v) { return static_cast<int16_t>(std::clamp(v, 0, 32767)); }

} // namespace

qx_vst_editor::qx_vst_editor(vst2::AudioEffect* effect, CContainer* root, int32_t panelWidth,
                             int32_t panelHeight)
    : AEffEditor(effect), view(std::make_unique<CQuillexViewVST>())
{
    view->setDocObject(root);
    // ERect runs top, left, bottom, right, so height comes before width: a panel 400 wide and 300
    // high gives {0, 0, 300, 400}.
    rect = {0, 0, Side(panelHeight), Side(panelWidth)};
    view->setRect({0, 0, rect.right, rect.bottom});
}

qx_vst_editor::~qx_vst_editor()
{
    StopTimer();
    closeFrames();
    view->Close();
    view.reset();
}

void qx_vst_editor::closeFrames()
{
    // Each goes with its window before the editor's window does.
    std::vector<std::unique_ptr<CQuillexViewFrame>> going;
    // The member list is already empty while the frames are destroyed, so code reached from their
    // destructors never walks a half-destroyed list.
    going.swap(frames);
    going.clear();
}

CQuillexViewFrame* qx_vst_editor::OpenObjectView(CDocOb* object, int32_t kind, const std::wstring& title)
{
    if (!object || !isOpen() || !view->exists())
        return nullptr;
    // A closed frame stays listed until the next pump, so it is skipped here and a new one is
    // opened instead.
    for (const auto& f : frames)
        if (!f->isClosed() && f->getDocObject() == object && f->getViewKind() == kind)
        {
            f->BringToTop();
            return f.get();
        }
    auto frame = std::make_unique<CQuillexViewFrame>(object, kind, title);
    if (!frame->OpenIn(*view))
        return nullptr;
    frames.push_back(std::move(frame));
    // The list keeps ownership; the pointer dies when a pump removes the closed frame or the
    // editor closes.
    return frames.back().get();
}

bool qx_vst_editor::getRect(vst2::ERect** out)
{
    *out = &rect;
    return true;
}

bool qx_vst_editor::isOpen() const { return view->getWindowHost() != nullptr; }

bool qx_vst_editor::openOn(uintptr_t parent, bool offscreen)
{
    // A second open without a close starts over in the new window.
    if (isOpen() || view->getPanelRoot())
        close();
    // The drawing and window libraries are opened now, not at load: a host
    // that only renders never maps them.
    std::string missing;
    if (!platform::gui::LoadLibraries(&missing))
    {
        MessageService::Show(L"The editor cannot open: " + widen(missing));
        return false;
    }
    systemWindow = reinterpret_cast<void*>(parent);
    view->setParentWindow(parent);
    view->setOffscreen(offscreen);
    if (auto* root = dynamic_cast<CContainer*>(view->getDocObject()))
        BuildContainerPanel(*root, *view);
    if (!view->OpenWindow())
    {
        MessageService::Show(L"The editor cannot open: " + widen(view->openError()));
        // The panel was built before the window failed to open, so it has to be undone here.
        view->DeleteOwnedChildren();
        view->getGuiPinMap().clear();
        systemWindow = nullptr;
        return false;
    }
    StartTimer();
    pump();
    return true;
}

bool qx_vst_editor::open(void* ptr)
{
    // Zero is the parent openOn gets for the off-screen panel, so a null window is refused here.
    if (!ptr)
        return false;
    return openOn(reinterpret_cast<uintptr_t>(ptr), false);
}

bool qx_vst_editor::openOffscreen() { return openOn(0, true); }

void qx_vst_editor::close()
{
    StopTimer();
    closeFrames();
    view->Close();
    view->DeleteOwnedChildren();
    systemWindow = nullptr;
}

void qx_vst_editor::pump()
{
    if (platform::WindowHost* host = view->getWindowHost())
    {
        host->Pump();
        // Views closed during the pump go now, their dispatch being over.
        frames.erase(std::remove_if(frames.begin(), frames.end(), [](const auto& f) { return f->isClosed(); }),
                     frames.end());
        // The host window went away behind our back: close quietly.
        if (!host->isAlive())
        {
            MessageService::Show(L"The editor's window was closed by the host.");
            close();
        }
    }
}

void qx_vst_editor::idle()
{
    platform::PumpThreadTimers();
    pump();
}

bool qx_vst_editor::OnTimer()
{
    pump();
    return true;
}

bool qx_vst_editor::readOffscreen(OffscreenPixels& out)
{
    platform::WindowHost* host = view->getWindowHost();
    if (!host || !out.pixels || out.width <= 0 || out.height <= 0 || out.stride < out.width)
        return false;
    host->Pump();
    const platform::PixelSurface& s = host->surface();
    // The smallest of buffer, surface and panel wins: 800, 640 and 400 copy 400 pixels a row.
    const int32_t w = std::min(out.width, std::min(s.width, static_cast<int32_t>(rect.right)));
    const int32_t h = std::min(out.height, std::min(s.height, static_cast<int32_t>(rect.bottom)));
    // Stride counts pixels, not bytes: with a stride of 512, row 2 starts at pixel 1024. Pixels
    // outside w by h keep their old contents.
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(s.row(y), w, out.pixels + static_cast<std::ptrdiff_t>(y) * out.stride);
    return true;
}

} // namespace qx
