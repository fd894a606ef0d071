/*
 * Shows a plug-in's editor in a real X11 window, keeps it running and reads its pixels back.
 * open() takes the size from sizeEditor, maps a window and passes on to openEditor. The display,
 * window and size it stores serve idle() and capture(), which do nothing without a display.
 * close() takes it all down and also runs from the destructor.
 */
#include "tools/qx_editor_core.h"

#include "qx_vst/platform/gui_libraries/x11_api_posix.h"

#include <algorithm>


namespace qx::host {

X11EditorWindow::~X11EditorWindow() { close(); }

bool X11EditorWindow::open(vst2::AEffect* effect, const std::string& displayName, std::string& error)
{
    if (!sizeEditor(effect, error))
        return false;
    Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!d)
    {
        error = "cannot open the X display";
        return false;
    }
    // Stored before the later steps, so close() can release the display if openEditor fails.
    display_ = d;
    effect_ = effect;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen);
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    // X refuses a window with a zero side, hence the minimum of 1.
    window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(std::max(1, width_)),
                            static_cast<unsigned>(std::max(1, height_)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, window_, "qx_host editor");
    XMapWindow(d, window_);
    // Hosts hand over a mapped window: wait until the server says so.
    for (XEvent ev;;)
    {
        XWindowEvent(d, window_, StructureNotifyMask, &ev);
        if (ev.type == MapNotify)
            break;
    }
    return openEditor(error);
}

void X11EditorWindow::idle()
{
    if (!display_)
        return;
    Display* d = static_cast<Display*>(display_);
    // Events are read and dropped so the queue cannot grow.
    while (XPending(d) > 0)
    {
        XEvent ev;
        XNextEvent(d, &ev);
    }
    if (editorOpen_)
        dispatch(vst2::effEditIdle);
    XSync(d, False);
}

bool X11EditorWindow::capture(PanelImage& image)
{
    if (!display_ || width_ <= 0 || height_ <= 0)
        return false;
    Display* d = static_cast<Display*>(display_);
    XSync(d, False);
    XImage* x = XGetImage(d, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                          AllPlanes, ZPixmap);
    if (!x)
        return false;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t px = 0; px < width_; ++px)
            image.pixels[static_cast<size_t>(y) * width_ + px] =
                static_cast<uint32_t>(XGetPixel(x, px, y)) & 0x00FFFFFFu;
    XDestroyImage(x);
    return true;
}

void X11EditorWindow::close()
{
    // The editor goes first, while its parent window and the display still exist. The resets below
    // make a second close() harmless.
    closeEditor();
    if (display_)
    {
        Display* d = static_cast<Display*>(display_);
        if (window_)
            XDestroyWindow(d, window_);
        XCloseDisplay(d);
    }
    display_ = nullptr;
    window_ = 0;
    effect_ = nullptr;
}

} // namespace qx::host
