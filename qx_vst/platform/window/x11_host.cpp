// The editor's native window: an X11 child of the host's window on a
// display connection of its own. Events become the host's Inject* calls;
// finished rects of the back buffer go out with XPutImage. Xlib's default
// error handler ends the process, so every request of ours runs inside an
// ErrorTrap that records errors of our connection and restores the previous
// handler after an XSync. No thread is started and nothing blocks.
#include <X11/keysym.h>

#include "qx_vst/platform/gui_libraries/x11_api_posix.h"

#include <cstdio>
#include <vector>

#include "qx_vst/platform/window/host_internal.h"
#include "qx_vst/platform/window/window.h"

namespace qx::platform {
namespace {

// Records the errors of one connection while it lives. Errors of our
// requests can only arrive inside our own calls on our own connection, and
// every trap ends with an XSync, so none is left for the previous handler.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display)
        : display_(display), outer_(current_), previous_(XSetErrorHandler(&Handler))
    {
        current_ = this;
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(previous_);
        current_ = outer_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server's answer to everything sent; true when no error came.
    bool sync()
    {
        XSync(display_, False);
        return code_ == 0;
    }
    int code() const { return code_; }
    XID resource() const { return resource_; }
    std::string text() const
    {
        char name[128] = {};
        XGetErrorText(display_, code_, name, sizeof name);
        char out[256];
        std::snprintf(out, sizeof out, "%s (X error %d, request %d)", name, code_, request_);
        return out;
    }

private:
    static int Handler(Display* display, XErrorEvent* e)
    {
        for (ErrorTrap* t = current_; t; t = t->outer_)
        {
            if (t->display_ == display)
            {
                if (t->code_ == 0)
                {
                    t->code_ = e->error_code;
                    t->request_ = e->request_code;
                    t->resource_ = e->resourceid;
                }
                return 0;
            }
        }
        // Not ours: what would have happened without us (the handler the
        // outermost trap replaced; the inner ones replaced our own).
        ErrorTrap* outermost = current_;
        while (outermost && outermost->outer_)
            outermost = outermost->outer_;
        return outermost && outermost->previous_ ? outermost->previous_(display, e) : 0;
    }

    static inline ErrorTrap* current_ = nullptr;
    Display* display_;
    ErrorTrap* outer_;
    XErrorHandler previous_;
    int code_ = 0;
    int request_ = 0;
    XID resource_ = 0;
};

uint32_t Modifiers(unsigned int state)
{
    return ((state & ShiftMask) ? MK_SHIFT : 0) | ((state & ControlMask) ? MK_CONTROL : 0);
}

// One native event, read inside the trap and handed on after it.
class X11Host final : public WindowHost
{
public:
    X11Host(Display* display, ::Window window, GC gc, Colormap colormap, XImage* image,
            std::unique_ptr<uint32_t[]> pixels, Size size)
        : WindowHost(PixelSurface{pixels.get(), size.cx, size.cy, size.cx}), display_(display),
          window_(window), gc_(gc), colormap_(colormap), image_(image), pixels_(std::move(pixels))
    {
    }

    ~X11Host() override
    {
        DropNativeChildren(); // their windows live on this connection
        {
            ErrorTrap trap(display_);
            if (alive_)
            {
                if (grabbing_)
                    XUngrabPointer(display_, CurrentTime);
                XDestroyWindow(display_, window_);
            }
            XFreeGC(display_, gc_);
            XFreeColormap(display_, colormap_);
            trap.sync();
        }
        image_->data = nullptr; // the pixels are ours
        XDestroyImage(image_);
        ErrorTrap trap(display_);
        XCloseDisplay(display_);
    }

    uintptr_t nativeId() const override { return window_; }
    bool isAlive() const override { return alive_; }
    std::unique_ptr<NativeChildWindow> CreateNativeChild(const Window& follows) override;

protected:
    void DrainNativeEvents() override
    {
        std::vector<InputRecord> records;
        {
            ErrorTrap trap(display_);
            while (XPending(display_) > 0)
            {
                XEvent ev;
                XNextEvent(display_, &ev);
                read(ev, records);
            }
            noteError(trap);
        }
        for (const InputRecord& r : records)
        {
            if (r.kind == InputRecord::kCaptureLost)
                grabbing_ = false;
            DeliverInputRecord(*this, r);
        }
    }

    void PresentRect(const Rect& screen) override
    {
        const Rect r = screen.intersect({0, 0, surface_.width, surface_.height});
        if (!alive_ || r.isEmpty())
            return;
        ErrorTrap trap(display_);
        XPutImage(display_, window_, gc_, image_, r.left, r.top, r.left, r.top,
                  static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
        trap.sync();
        noteError(trap);
    }

    void TakeNativeFocus() override
    {
        if (!alive_ || nativeFocus_)
            return;
        ErrorTrap trap(display_);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Refused while the window is not viewable: the next click asks again.
        nativeFocus_ = trap.sync();
        noteError(trap);
    }

    void GrabPointer(bool on) override
    {
        if (!alive_ || on == grabbing_)
            return;
        ErrorTrap trap(display_);
        if (on)
            grabbing_ = XGrabPointer(display_, window_, False,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        else
        {
            XUngrabPointer(display_, CurrentTime);
            grabbing_ = false;
        }
        trap.sync();
        noteError(trap);
    }

private:
    // An error naming our window means it is gone: from then on no request touches it.
    void noteError(const ErrorTrap& trap)
    {
        if ((trap.code() == BadWindow || trap.code() == BadDrawable) && trap.resource() == window_)
            alive_ = false;
    }

    void read(XEvent& ev, std::vector<InputRecord>& out)
    {
        InputRecord r{};
        switch (ev.type)
        {
        case Expose:
            r.kind = InputRecord::kExpose;
            r.rect = {ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width,
                      ev.xexpose.y + ev.xexpose.height};
            break;
        case ButtonPress:
        case ButtonRelease:
            r.kind = InputRecord::kButton;
            r.press = ev.type == ButtonPress;
            r.button = static_cast<int32_t>(ev.xbutton.button);
            r.point = {ev.xbutton.x, ev.xbutton.y};
            r.modifiers = Modifiers(ev.xbutton.state);
            break;
        case MotionNotify:
            r.kind = InputRecord::kMotion;
            r.point = {ev.xmotion.x, ev.xmotion.y};
            r.modifiers = Modifiers(ev.xmotion.state);
            break;
        case KeyPress:
        case KeyRelease:
            r.kind = InputRecord::kKey;
            r.press = ev.type == KeyPress;
            r.modifiers = Modifiers(ev.xkey.state);
            readKey(ev.xkey, r);
            if (r.key == 0 && r.character == 0)
                return;
            break;
        case FocusIn:
            if (ev.xfocus.mode != NotifyGrab && ev.xfocus.mode != NotifyUngrab)
                nativeFocus_ = true;
            return;
        case FocusOut:
            if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab ||
                ev.xfocus.detail == NotifyInferior || ev.xfocus.detail == NotifyPointer)
                return;
            nativeFocus_ = false;
            r.kind = InputRecord::kFocusLost;
            break;
        case LeaveNotify:
            // A grab that ends with a button still down was broken (the
            // window hidden mid-press): the release will never come here.
            if (ev.xcrossing.mode == NotifyUngrab &&
                (ev.xcrossing.state & (Button1Mask | Button2Mask | Button3Mask)))
            {
                r.kind = InputRecord::kCaptureLost;
                break;
            }
            if (ev.xcrossing.mode != NotifyNormal)
                return;
            r.kind = InputRecord::kLeft;
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == window_)
            {
                alive_ = false;
                grabbing_ = false;
            }
            return;
        default: return;
        }
        AddInputRecord(out, r);
    }

    static void readKey(XKeyEvent& key, InputRecord& r)
    {
        char text[16] = {};
        KeySym keysym = NoSymbol;
        const int n = XLookupString(&key, text, sizeof text, &keysym, nullptr);
        r.key = VirtualKeyFromKeysym(keysym);
        if (r.key == 0) // a shifted digit or the like: the key's own symbol
            r.key = VirtualKeyFromKeysym(XLookupKeysym(&key, 0));
        if (!r.press)
            return;
        if (keysym == XK_ISO_Left_Tab)
            r.character = 9;
        else if (r.key == VK_DELETE)
            r.character = 0; // Delete types nothing
        else if (n > 0)
            r.character = static_cast<unsigned char>(text[0]); // Latin-1
        else if ((keysym & 0xFF000000) == 0x01000000 && (keysym & 0xFFFFFF) <= 0xFFFF)
            r.character = static_cast<char16_t>(keysym & 0xFFFF); // a Unicode keysym
    }

    Display* display_;
    ::Window window_;
    GC gc_;
    Colormap colormap_;
    XImage* image_;
    std::unique_ptr<uint32_t[]> pixels_;
    bool alive_ = true;
    bool grabbing_ = false;
    bool nativeFocus_ = false;
};

// A real child of the host's window; its contents are whoever draws in it.
class X11NativeChild final : public NativeChildWindow
{
public:
    X11NativeChild(WindowHost& host, const Window& follows, Display* display, ::Window id)
        : NativeChildWindow(host, follows, id), display_(display), window_(id)
    {
    }
    ~X11NativeChild() override
    {
        Unregister();
        destroy();
    }
    bool hasNativeChildren() const override
    {
        if (!window_)
            return false;
        ErrorTrap trap(display_);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        const bool listed = XQueryTree(display_, window_, &root, &parent, &children, &n) != 0;
        if (children)
            XFree(children);
        trap.sync();
        return listed && n > 0;
    }

protected:
    void NativeMove(const Rect& r) override
    {
        if (!window_)
            return;
        ErrorTrap trap(display_);
        XMoveResizeWindow(display_, window_, r.left, r.top, (unsigned)std::max(1, r.width()),
                          (unsigned)std::max(1, r.height()));
        trap.sync();
    }
    void NativeShow(bool on) override
    {
        if (!window_)
            return;
        ErrorTrap trap(display_);
        if (on)
            XMapRaised(display_, window_);
        else
            XUnmapWindow(display_, window_);
        trap.sync();
    }
    void HostGone() override
    {
        Unregister();
        destroy();
    }

private:
    void destroy()
    {
        if (!window_)
            return;
        ErrorTrap trap(display_);
        XDestroyWindow(display_, window_);
        trap.sync();
        window_ = 0;
    }
    Display* display_;
    ::Window window_;
};

std::unique_ptr<NativeChildWindow> X11Host::CreateNativeChild(const Window& follows)
{
    if (!alive_ || follows.getHost() != this)
        return nullptr;
    ErrorTrap trap(display_);
    XSetWindowAttributes a{};
    a.background_pixel = 0;
    // No input selected: what the module's own window does not take goes
    // up to the host's window as before.
    const ::Window id = XCreateWindow(display_, window_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel, &a);
    // Seen by the module's own display connection before it makes its window.
    if (!trap.sync() || !id)
        return nullptr;
    auto child = std::make_unique<X11NativeChild>(*this, follows, display_, id);
    child->Sync();
    return child;
}

std::string HexId(uintptr_t id)
{
    char out[32];
    std::snprintf(out, sizeof out, "0x%lx", static_cast<unsigned long>(id));
    return out;
}

} // namespace

std::unique_ptr<WindowHost> WindowHost::CreateX11Child(uintptr_t parent, Size size, std::string& error)
{
    error.clear();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        error = "no X display";
        return nullptr;
    }
    auto fail = [&](const std::string& text) -> std::unique_ptr<WindowHost> {
        error = text;
        ErrorTrap trap(display);
        XCloseDisplay(display);
        return nullptr;
    };
    if (parent == 0)
        return fail("invalid parent window 0x0");

    XWindowAttributes parentAttr{};
    {
        ErrorTrap trap(display);
        const Status ok = XGetWindowAttributes(display, static_cast<::Window>(parent), &parentAttr);
        if (!trap.sync() || ok == 0)
            return fail("invalid parent window " + HexId(parent) + ": " + trap.text());
    }
    const int screen = XScreenNumberOfScreen(parentAttr.screen);
    XVisualInfo visual{};
    if (!XMatchVisualInfo(display, screen, 24, TrueColor, &visual) || visual.red_mask != 0xFF0000 ||
        visual.green_mask != 0xFF00 || visual.blue_mask != 0xFF)
        return fail("the X display has no 24-bit TrueColor visual");
    bool thirtyTwo = false;
    int formats = 0;
    if (XPixmapFormatValues* f = XListPixmapFormats(display, &formats))
    {
        for (int i = 0; i < formats; ++i)
            thirtyTwo |= f[i].depth == 24 && f[i].bits_per_pixel == 32;
        XFree(f);
    }
    if (!thirtyTwo)
        return fail("the X display has no 32-bit pixels of depth 24");

    const Size s = ClampHostSize(size);
    auto pixels = AllocateBackBuffer(s);
    if (!pixels)
        return fail("the panel is too large for a window");

    ErrorTrap trap(display);
    const Colormap colormap = XCreateColormap(display, parentAttr.root, visual.visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None; // the project paints every pixel
    attrs.border_pixel = 0;
    attrs.colormap = colormap;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask |
                       LeaveWindowMask;
    const ::Window window =
        XCreateWindow(display, static_cast<::Window>(parent), 0, 0, static_cast<unsigned>(s.cx),
                      static_cast<unsigned>(s.cy), 0, 24, InputOutput, visual.visual,
                      CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attrs);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);
    // Held keys repeat as presses without releases, as the panel expects.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    if (!trap.sync())
    {
        const std::string text = "cannot create the editor window: " + trap.text();
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        XFreeColormap(display, colormap);
        trap.sync();
        return fail(text);
    }
    XImage* image = XCreateImage(display, visual.visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.get()),
                                 static_cast<unsigned>(s.cx), static_cast<unsigned>(s.cy), 32, s.cx * 4);
    if (image == nullptr)
    {
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        XFreeColormap(display, colormap);
        trap.sync();
        return fail("cannot create the editor window's image");
    }
    // The words lie in memory low byte first; Xlib converts for the server.
    image->byte_order = LSBFirst;
    XInitImage(image);
    return std::unique_ptr<WindowHost>(
        new X11Host(display, window, gc, colormap, image, std::move(pixels), s));
}

std::unique_ptr<WindowHost> WindowHost::CreateChild(uintptr_t parent, Size size, std::string& error)
{
    return CreateX11Child(parent, size, error);
}

} // namespace qx::platform
