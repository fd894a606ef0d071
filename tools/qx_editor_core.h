#pragma once
// The editor side of the tools' host: a plug-in's panel painted off-screen
// through its private calls, or opened in a real top-level X11 window as a
// host opens it, with the window's pixels read back.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qx_host_core.h"

namespace qx::host {

struct PanelImage
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows top-down
};

// The size effEditGetRect answers; false when the plug-in has no editor or no rect.
bool EditorSize(vst2::AEffect* effect, int32_t& width, int32_t& height);

// Opens the editor off-screen, paints it, copies the image and closes it again.
bool RenderPanelOffscreen(vst2::AEffect* effect, PanelImage& image, std::string& error);
// The same, keeping the editor open (close it with effEditClose).
bool OpenPanelOffscreen(vst2::AEffect* effect, std::string& error);
bool ReadPanelOffscreen(vst2::AEffect* effect, PanelImage& image);

// A top-level window holding the plug-in's editor: an X11 window on
// Linux, a Win32 one on Windows (display() is then its HWND).
class X11EditorWindow
{
public:
    X11EditorWindow() = default;
    ~X11EditorWindow();
    X11EditorWindow(const X11EditorWindow&) = delete;
    X11EditorWindow& operator=(const X11EditorWindow&) = delete;

    // Opens `displayName` (empty: $DISPLAY), makes a window of the editor's
    // size, maps it and hands its id to effEditOpen.
    bool open(vst2::AEffect* effect, const std::string& displayName, std::string& error);
    // Drains the window's own events and calls effEditIdle.
    void idle();
    // The window's pixels, the editor's child window included.
    bool capture(PanelImage& image);
    // effEditClose, then the window and the display go.
    void close();

    bool isOpen() const { return display_ != nullptr; }
    uintptr_t windowId() const { return window_; }
    void* display() const { return display_; }

private:
    // The steps every system shares: the editor's size (after closing what
    // was open), effEditOpen with the window and the first idle, the plug-in's
    // dispatcher, and effEditClose when the editor is open.
    bool sizeEditor(vst2::AEffect* effect, std::string& error);
    bool openEditor(std::string& error);
    vst2::VstIntPtr dispatch(int32_t opcode) const;
    void closeEditor();

    vst2::AEffect* effect_ = nullptr;
    void* display_ = nullptr; // Display*
    uintptr_t window_ = 0;
    int32_t width_ = 0, height_ = 0;
    bool editorOpen_ = false;
};

} // namespace qx::host
