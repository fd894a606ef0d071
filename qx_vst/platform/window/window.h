#pragma once
// Windows of the editor. The host application gives the editor one native
// window (an X11 child of the host's window, or an off-screen image when
// there is no display); every window the panel uses is a virtual window
// inside it: position, z-order, focus, capture, scroll bars and invalid
// areas are kept here, and all pixels are drawn by the project into the
// host's back buffer. Input arrives as messages shaped after the system the
// panel code was written for: virtual-key codes, UTF-16 characters, key
// flags MK_*, scroll codes SB_*. GUI thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/draw/geometry.h"

namespace qx::platform {

class Window;
class WindowHost;

// Key flags of mouse messages.
constexpr uint32_t MK_LBUTTON = 0x1;
constexpr uint32_t MK_RBUTTON = 0x2;
constexpr uint32_t MK_SHIFT = 0x4;
constexpr uint32_t MK_CONTROL = 0x8;
constexpr uint32_t MK_MBUTTON = 0x10;

// Virtual-key codes used by the panel (the rest follow the same table:
// letters are their capitals, digits their characters).
enum VirtualKey : uint32_t
{
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70,
};

// Scroll-bar codes and bars.
enum ScrollCode : int32_t
{
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};
constexpr int32_t SB_HORZ = 0;
constexpr int32_t SB_VERT = 1;

// Window styles read here.
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CHILD = 0x40000000;

enum class MessageType
{
    Paint,       // dc: clip = the invalid part of the client area, origin = client (0,0)
    LButtonDown, // point (client), keyFlags
    LButtonUp,
    MouseMove,
    RButtonDown,
    RButtonUp,
    ContextMenu, // point in screen coordinates (the host's surface)
    KeyDown,     // key (virtual-key code), repeat, flags
    KeyUp,
    Char,        // key = UTF-16 code unit, repeat, flags
    MouseWheel,  // delta (+120 per notch away from the user), point (screen), keyFlags
    MouseHWheel, // delta (+120 per notch to the right)
    VScroll,     // code (SB_*), pos (thumb position); fromControl false for the own bar
    HScroll,
    Command,   // code = command id
    SetFocus,  // other = the window losing the focus, or null
    KillFocus, // other = the window getting the focus, or null
    CaptureChanged,
};

struct WindowMessage
{
    MessageType type = MessageType::Paint;
    Point point{};
    uint32_t keyFlags = 0;
    uint32_t key = 0;
    uint32_t repeat = 1;
    uint32_t flags = 0;
    int32_t delta = 0;
    int32_t code = 0;
    int32_t pos = 0;
    bool fromControl = false;
    DeviceContext* dc = nullptr;
    Window* other = nullptr;
};

struct ScrollInfo
{
    int32_t min = 0;
    int32_t max = 0;
    int32_t page = 0;
    int32_t pos = 0;
    bool operator==(const ScrollInfo&) const = default;
};

// What a window's tool hit test answers for the point under the mouse.
struct ToolInfo
{
    uint32_t flags = 0;
    Window* window = nullptr; // the window the rect is in
    Rect rect{};              // the tool's area in that window's client coordinates
    intptr_t id = 0;
    bool textCallback = true; // the text is asked for with ToolText
};

class Window
{
public:
    Window() = default;
    virtual ~Window(); // destroys the window when it exists
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A child of `parent` at `rect` (the parent's client coordinates; the
    // rect includes the scroll bars the style asks for). False when the
    // parent does not exist.
    bool Create(Window* parent, const Rect& rect, uint32_t style, int32_t id);
    // The top window of a host, covering its whole surface.
    bool CreateTop(WindowHost& host, uint32_t style = WS_VISIBLE);
    // Removes the window and its children from the screen; children become
    // window-less too. Focus and capture held inside are dropped.
    void Destroy();
    bool exists() const { return host_ != nullptr; }
    WindowHost* getHost() const { return host_; }
    Window* getParent() const { return parent_; }
    int32_t getId() const { return id_; }
    uint32_t getStyle() const { return style_; }

    // --- geometry ---
    // In the parent's client coordinates (screen for a top window), scroll bars included.
    Rect getWindowRect() const { return rect_; }
    // (0, 0, width, height) less the visible scroll bars.
    Rect getClientRect() const;
    Point clientToScreen(Point p) const;
    Point screenToClient(Point p) const;
    // Moves and sizes the window, keeping its z-order; repaints what it uncovers and covers.
    void MoveWindow(const Rect& rect);
    void OffsetWindow(int32_t dx, int32_t dy);
    // Z-order among the siblings; no move, no resize, no activation.
    void BringToTop();
    void SendToBottom();
    // The deepest visible window under a point of this window's client area (this one when none).
    Window* ChildWindowFromPoint(Point client);

    // --- painting ---
    // Null = the whole client area. Nothing is erased: the paint message
    // must cover the area.
    void InvalidateRect(const Rect* client, bool erase = false);
    // Paints this window's invalid area now.
    void UpdateWindow();
    // Moves the client area's content and the child windows by (dx, dy): the
    // children's rects move, the client area is repainted.
    void ScrollWindow(int32_t dx, int32_t dy);

    // --- focus and capture ---
    void SetFocus();
    bool hasFocus() const;
    void SetCapture();
    bool hasCapture() const;
    static void ReleaseCapture(WindowHost* host);

    // --- scroll bars (drawn by the host in the window's non-client area) ---
    void SetScrollInfo(int32_t bar, const ScrollInfo& info, bool redraw = true);
    ScrollInfo GetScrollInfo(int32_t bar) const;
    void SetScrollPos(int32_t bar, int32_t pos, bool redraw = true);
    int32_t GetScrollPos(int32_t bar) const;
    // max - page + 1 (at least min): the largest position the bar reaches.
    int32_t GetScrollLimit(int32_t bar) const;
    // A bar shows while the style asks for it and its range is not empty.
    bool isScrollBarVisible(int32_t bar) const;
    static int32_t VerticalScrollBarWidth() { return 16; }
    static int32_t HorizontalScrollBarHeight() { return 16; }

    // --- tool tips ---
    void EnableToolTips(bool on = true) { toolTips_ = on; }
    bool toolTipsEnabled() const { return toolTips_; }
    // -1: no tool at this client point.
    virtual intptr_t OnToolHitTest(Point /*client*/, ToolInfo& /*info*/) { return -1; }
    // The text of the tool under the mouse; false: not handled.
    virtual bool OnToolText(std::wstring& /*text*/) { return false; }

    // --- messages ---
    // The window procedure; the default is DefaultHandling.
    virtual void HandleMessage(WindowMessage& msg) { DefaultHandling(msg); }
    // What the system does with a message a window does not handle: nothing
    // for most; a wheel message goes to the parent.
    void DefaultHandling(WindowMessage& msg);
    // Delivered on the host's next pump.
    void PostCommand(int32_t id);

private:
    friend class WindowHost;
    void removeFromParent();
    // A visible bar's rect in window coordinates (the window rect's top-left at 0,0).
    Rect barRect(int32_t bar) const;

    WindowHost* host_ = nullptr;
    Window* parent_ = nullptr;
    std::vector<Window*> children_; // front (top of the z-order) first
    Rect rect_{};
    uint32_t style_ = 0;
    int32_t id_ = 0;
    bool toolTips_ = false;
    ScrollInfo bars_[2];
};

// Sees input before the windows do, while installed (an open popup menu).
class InputFilter
{
public:
    virtual ~InputFilter() = default;
    // `screen` is the point in host surface coordinates. True: swallowed.
    virtual bool FilterMouse(MessageType type, Point screen, uint32_t keyFlags) = 0;
    virtual bool FilterKey(MessageType type, uint32_t key, uint32_t flags) = 0;
    // Called when the host is going away or the filter is replaced.
    virtual void FilterCancelled() {}
};

// Something drawn above every window (popup menus, tool tips).
class Overlay
{
public:
    virtual ~Overlay() = default;
    virtual Rect OverlayRect() const = 0;             // screen coordinates
    virtual void PaintOverlay(DeviceContext& dc) = 0; // origin = the rect's top-left
};

// A real native window inside the host's native window, for code that
// draws by itself (a module's own window): the host never paints over it.
// It follows one virtual window: placed at that window's rect on the host
// surface and shown only while some of it is visible, brought up to date on
// every pump. Destroyed with this object; the followed window must outlive
// it. GUI thread.
class NativeChildWindow
{
public:
    NativeChildWindow(const NativeChildWindow&) = delete;
    NativeChildWindow& operator=(const NativeChildWindow&) = delete;
    virtual ~NativeChildWindow();

    uintptr_t nativeId() const { return id_; }
    // Where it is on the host surface, and whether it is mapped.
    Rect rect() const { return rect_; }
    bool isShown() const { return shown_; }
    const Window& follows() const { return follows_; }
    // Moves, shows or hides it after the followed window; the native calls
    // are made only for what changed.
    void Sync();
    // Whether another client made windows inside it (a plug-in that opened
    // its editor there); false once the native window is gone.
    virtual bool hasNativeChildren() const { return false; }

protected:
    NativeChildWindow(WindowHost& host, const Window& follows, uintptr_t id);
    virtual void NativeMove(const Rect& rect) = 0;
    virtual void NativeShow(bool on) = 0;
    // Detaches from the host: subclasses call it first in their destructor.
    void Unregister();
    // The host goes first: the native window goes with it, this stays empty.
    virtual void HostGone() { Unregister(); }
    friend class WindowHost;

private:
    WindowHost* host_;
    const Window& follows_;
    uintptr_t id_;
    Rect rect_{};
    bool shown_ = false;
    bool placed_ = false;
};

// One native window and the virtual windows inside it.
class WindowHost
{
public:
    // A native X11 window inside the X11 window `parent`, on a display
    // connection of its own. Null with `error` set when there is no display
    // or the parent is not a window; Xlib errors never end the process.
    static std::unique_ptr<WindowHost> CreateX11Child(uintptr_t parent, Size size, std::string& error);
    // The system's own child window of the host's window: the X11 child
    // above on Linux, a Win32 child of the HWND `parent` on Windows.
    static std::unique_ptr<WindowHost> CreateChild(uintptr_t parent, Size size, std::string& error);
    // An off-screen image (no display needed).
    static std::unique_ptr<WindowHost> CreateOffscreen(Size size);
    virtual ~WindowHost();

    Size size() const { return {surface_.width, surface_.height}; }
    // The back buffer every window is painted into.
    const PixelSurface& surface() const { return surface_; }
    // The native window's id (0 for an off-screen host).
    virtual uintptr_t nativeId() const { return 0; }
    // A real child window following `follows` (a window of this host); null
    // when the host has no native window (off-screen) or it cannot be made.
    virtual std::unique_ptr<NativeChildWindow> CreateNativeChild(const Window& /*follows*/)
    {
        return nullptr;
    }
    // Brings every native child up to date (part of Pump).
    void SyncNativeChildren();
    // A part of the surface (screen coordinates) drawn over everything, an
    // open dialog: a native child overlapping it hides until it is cleared
    // (an empty rect), as the host cannot paint over a native window.
    void setCoveredRect(const Rect& r);
    Rect coveredRect() const { return covered_; }
    // Native children still alive when a host goes are destroyed with it.
    void DropNativeChildren();
    // False once the native window was destroyed behind our back.
    virtual bool isAlive() const { return true; }

    Window* top() const { return top_; }
    Window* focus() const { return focus_; }
    Window* capture() const { return capture_; }
    bool isShiftDown() const { return (modifiers_ & MK_SHIFT) != 0; }
    bool isControlDown() const { return (modifiers_ & MK_CONTROL) != 0; }
    Point cursor() const { return cursor_; } // screen coordinates

    // Drains native events, delivers posted messages, shows and hides tool
    // tips, and paints every invalid area; the finished pixels go to the
    // native window. GUI thread.
    void Pump();
    // Paints every invalid area (part of Pump).
    void PaintInvalid();
    bool hasInvalidArea() const { return !invalid_.empty(); }
    // Screen coordinates.
    void InvalidateScreen(const Rect& r);

    // Input as the native layer delivers it (tests of the off-screen host
    // use the same calls): button 1 left, 2 middle, 3 right (context menu on
    // release), 4 to 7 wheels; modifiers MK_SHIFT | MK_CONTROL.
    void InjectButton(int32_t button, bool press, Point screen, uint32_t modifiers);
    void InjectMotion(Point screen, uint32_t modifiers);
    // A key with its virtual-key code and the character it types (0 for none).
    void InjectKey(bool press, uint32_t virtualKey, char16_t character, uint32_t modifiers);
    void InjectFocusLost();
    // The native pointer grab ended without a release reaching us (the
    // window was hidden mid-press): the capture goes, its holder is told.
    void InjectCaptureLost();
    // The pointer left the native window: the tool tip goes.
    void InjectPointerLeft();

    void setInputFilter(InputFilter* filter);
    InputFilter* inputFilter() const { return filter_; }
    void addOverlay(Overlay* overlay); // on top of the earlier ones
    void removeOverlay(Overlay* overlay);

    // A scroll-bar arrow held down steps again after this long, then at the
    // shorter interval, on the pumps that come due (UiTimeMs).
    static constexpr uint32_t kArrowFirstRepeatMs = 400;
    static constexpr uint32_t kArrowRepeatMs = 50;

    // Tool tips: the delay before a tip shows and the widest a tip's line gets.
    void setToolTipDelayMs(int32_t ms) { toolTipDelayMs_ = ms; }
    void setMaxTipWidth(int32_t pixels) { maxTipWidth_ = pixels; }
    int32_t maxTipWidth() const { return maxTipWidth_; }
    // The tip on screen now (empty when none), for tests.
    const std::wstring& shownTipText() const { return tipText_; }

protected:
    explicit WindowHost(const PixelSurface& surface);
    // Native side of Pump: reads pending events and turns them into Inject* calls.
    virtual void DrainNativeEvents() {}
    // Copies the finished screen rect of the back buffer to the native window.
    virtual void PresentRect(const Rect& /*screen*/) {}
    virtual void TakeNativeFocus() {}
    virtual void GrabPointer(bool /*on*/) {}

    PixelSurface surface_;

private:
    friend class Window;
    friend class NativeChildWindow;
    std::vector<NativeChildWindow*> nativeChildren_;
    Rect covered_{};
    void setFocusWindow(Window* w);
    void setCaptureWindow(Window* w);
    void forgetWindow(Window* w);
    void deliverMouse(MessageType type, Point screen, uint32_t keyFlags);
    void updateToolTip();
    void showDueToolTip();
    void showToolTip(const std::wstring& text);
    void hideToolTip();
    void cancelToolTip();
    void deliverWheel(int32_t button, Point screen);
    void send(Window* w, WindowMessage& m);
    void sendScroll(Window* w, int32_t bar, int32_t code, int32_t pos);
    void beginBarTracking(Window* w, Point screen);
    void trackBar(Point screen);
    void endBarTracking();
    // A held arrow's next step when it is due (part of Pump).
    void repeatBarArrow();
    // Geometry in screen coordinates; the visible parts are clipped by every ancestor.
    Point windowOrigin(const Window* w) const;
    Rect surfaceRect() const;
    Rect visibleClient(const Window* w) const;
    Rect visibleWindow(const Window* w) const;
    void invalidateWindow(const Window* w);
    void invalidateBar(const Window* w, int32_t bar);
    void paintWindow(Window* w, const Rect& dirty);
    void paintScrollBars(const Window& w, DeviceContext& dc);
    // The deepest visible window at a point; inClient false on its scroll bars.
    Window* windowAt(Point screen, bool& inClient) const;

    Window* top_ = nullptr;
    Window* focus_ = nullptr;
    Window* capture_ = nullptr;
    InputFilter* filter_ = nullptr;
    std::vector<Overlay*> overlays_;
    std::vector<Rect> invalid_; // screen coordinates, disjoint-ish
    std::deque<std::pair<Window*, int32_t>> posted_;
    uint32_t modifiers_ = 0;
    uint32_t buttons_ = 0;
    Point cursor_{};
    int32_t toolTipDelayMs_ = 500;
    int32_t maxTipWidth_ = 300;
    std::wstring tipText_;
    // scroll-bar tracking, tool-tip state and the like live in the .cpp
    struct State;
    std::unique_ptr<State> state_;
};

// Virtual-key code of an X11 keysym (0 when the panel has none for it).
uint32_t VirtualKeyFromKeysym(unsigned long keysym);

} // namespace qx::platform
