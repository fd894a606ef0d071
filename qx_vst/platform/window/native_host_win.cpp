// The editor's native window on Windows: a Win32 child of the host's HWND.
// The host's message loop hands us its messages through the window
// procedure; each input message becomes a record, and the records become the
// host's Inject* calls in DrainNativeEvents, as on X11. Outside a pump an
// input message pumps at once, so a click is answered before the next
// message. Finished rects of the back buffer go out with StretchDIBits
// (32-bit, top-down); WM_PAINT and WM_PRINTCLIENT copy from the same buffer.
// A window timer pumps the plug-in's timers for hosts that idle the editor
// rarely. The window class is this module's own (its name carries the
// module handle, so two copies of the plug-in never share one) and goes when
// the module's last window does.
#include <windows.h>
// The panel's names of these codes are the system's own values, as
// constants of our namespace: the system's macros give way to them.
#undef MK_LBUTTON
#undef MK_RBUTTON
#undef MK_SHIFT
#undef MK_CONTROL
#undef MK_MBUTTON
#undef VK_BACK
#undef VK_TAB
#undef VK_RETURN
#undef VK_SHIFT
#undef VK_CONTROL
#undef VK_MENU
#undef VK_ESCAPE
#undef VK_SPACE
#undef VK_PRIOR
#undef VK_NEXT
#undef VK_END
#undef VK_HOME
#undef VK_LEFT
#undef VK_UP
#undef VK_RIGHT
#undef VK_DOWN
#undef VK_INSERT
#undef VK_DELETE
#undef VK_NUMPAD0
#undef VK_MULTIPLY
#undef VK_ADD
#undef VK_SUBTRACT
#undef VK_DECIMAL
#undef VK_DIVIDE
#undef VK_F1
#undef SB_LINEUP
#undef SB_LINEDOWN
#undef SB_PAGEUP
#undef SB_PAGEDOWN
#undef SB_THUMBPOSITION
#undef SB_THUMBTRACK
#undef SB_TOP
#undef SB_BOTTOM
#undef SB_ENDSCROLL
#undef SB_HORZ
#undef SB_VERT
#undef WS_HSCROLL
#undef WS_VSCROLL
#undef WS_CLIPCHILDREN
#undef WS_CLIPSIBLINGS
#undef WS_VISIBLE
#undef WS_CHILD

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "qx_vst/platform/timer/thread_timer.h"
#include "qx_vst/platform/win32/system_error_win.h"
#include "qx_vst/platform/window/host_internal.h"
#include "qx_vst/platform/window/window.h"

namespace qx::platform {
namespace {

constexpr UINT_PTR kTimerId = 1;
// About a frame at 60 Hz: the plug-in's own timer decides what is due.
constexpr UINT kTimerMs = 15;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

HINSTANCE OwnModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&HostProc), &module);
    return module;
}

// The module's window class, registered while any window of it lives.
class WindowClass
{
public:
    static WindowClass& instance()
    {
        static WindowClass c;
        return c;
    }
    // The class name, or null with `error` set.
    const wchar_t* acquire(std::string& error)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (users_ == 0)
        {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            // No CS_DBLCLKS: a second click is a press again, as the panel expects.
            wc.lpfnWndProc = &HostProc;
            wc.hInstance = module_;
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.hbrBackground = nullptr; // the panel paints every pixel
            wc.lpszClassName = name_;
            if (!RegisterClassExW(&wc))
            {
                error = "cannot register the editor's window class: " + win32::LastErrorText();
                return nullptr;
            }
        }
        ++users_;
        return name_;
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (users_ > 0 && --users_ == 0)
            UnregisterClassW(name_, module_);
    }
    HINSTANCE module() const { return module_; }

private:
    WindowClass() : module_(OwnModule())
    {
        std::swprintf(name_, sizeof name_ / sizeof name_[0], L"qx_editor_%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module_)));
    }
    std::mutex lock_;
    HINSTANCE module_;
    wchar_t name_[48] = {};
    int users_ = 0;
};

uint32_t Modifiers(WPARAM keyFlags) { return static_cast<uint32_t>(keyFlags) & (MK_SHIFT | MK_CONTROL); }

uint32_t KeyModifiers()
{
    return (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0);
}

Point ClientPoint(LPARAM lParam)
{
    return {static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
}

class Win32Host final : public WindowHost
{
public:
    Win32Host(std::unique_ptr<uint32_t[]> pixels, Size size)
        : WindowHost(PixelSurface{pixels.get(), size.cx, size.cy, size.cx}), pixels_(std::move(pixels))
    {
    }

    // Makes the window; false with `error` set.
    bool create(HWND parent, const wchar_t* className, std::string& error)
    {
        hwnd_ = CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                0, 0, surface_.width, surface_.height, parent, nullptr,
                                WindowClass::instance().module(), this);
        if (!hwnd_)
        {
            error = "cannot create the editor window: " + win32::LastErrorText();
            return false;
        }
        SetTimer(hwnd_, kTimerId, kTimerMs, nullptr);
        return true;
    }

    ~Win32Host() override
    {
        DropNativeChildren(); // children of our window
        if (hwnd_)
        {
            KillTimer(hwnd_, kTimerId);
            if (grabbing_)
            {
                grabbing_ = false;
                ReleaseCapture();
            }
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        WindowClass::instance().release();
    }

    uintptr_t nativeId() const override { return reinterpret_cast<uintptr_t>(hwnd_); }
    bool isAlive() const override { return hwnd_ != nullptr; }
    std::unique_ptr<NativeChildWindow> CreateNativeChild(const Window& follows) override;

    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message)
        {
        case WM_PAINT:
        {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            if (!pumping_)
                PaintInvalid();
            blit(dc, {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            if (!pumping_)
                PaintInvalid();
            blit(reinterpret_cast<HDC>(wParam), {0, 0, surface_.width, surface_.height});
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        {
            InputRecord r;
            r.kind = InputRecord::kButton;
            r.press = message == WM_LBUTTONDOWN || message == WM_MBUTTONDOWN || message == WM_RBUTTONDOWN;
            r.button = (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)   ? 1
                       : (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP) ? 2
                                                                                : 3;
            r.point = ClientPoint(lParam);
            r.modifiers = Modifiers(wParam);
            queue(r);
            return 0;
        }
        case WM_MOUSEMOVE:
        {
            if (!tracking_)
            {
                TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd_, 0};
                tracking_ = TrackMouseEvent(&t) != FALSE;
            }
            InputRecord r;
            r.kind = InputRecord::kMotion;
            r.point = ClientPoint(lParam);
            r.modifiers = Modifiers(wParam);
            queue(r);
            return 0;
        }
        case WM_MOUSELEAVE:
        {
            tracking_ = false;
            InputRecord r;
            r.kind = InputRecord::kLeft;
            queue(r);
            return 0;
        }
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
        {
            // The point comes in screen coordinates; each notch is a press of
            // the wheel's button, as the X server reports it.
            POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
            ScreenToClient(hwnd_, &p);
            wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam);
            const bool vertical = message == WM_MOUSEWHEEL;
            while (wheelRest_ >= WHEEL_DELTA || wheelRest_ <= -WHEEL_DELTA)
            {
                const bool positive = wheelRest_ > 0;
                wheelRest_ -= positive ? WHEEL_DELTA : -WHEEL_DELTA;
                InputRecord r;
                r.kind = InputRecord::kButton;
                r.press = true;
                r.button = vertical ? (positive ? 4 : 5) : (positive ? 7 : 6);
                r.point = {p.x, p.y};
                r.modifiers = Modifiers(GET_KEYSTATE_WPARAM(wParam));
                records_.push_back(r);
            }
            pumpNow();
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
        {
            InputRecord r;
            r.kind = InputRecord::kKey;
            r.press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            r.key = static_cast<uint32_t>(wParam) & 0xFF;
            r.modifiers = KeyModifiers();
            // The host's TranslateMessage queued the character the key
            // types, if any: it travels with the press, as on X11.
            MSG typed;
            if (r.press && PeekMessageW(&typed, hwnd_, WM_CHAR, WM_CHAR, PM_REMOVE))
                r.character = static_cast<char16_t>(typed.wParam);
            if (r.key == VK_DELETE)
                r.character = 0; // Delete types nothing
            queue(r);
            return 0;
        }
        case WM_CHAR:
        {
            // A character without its key (sent by another program, or the
            // second half of a surrogate pair).
            InputRecord r;
            r.kind = InputRecord::kKey;
            r.press = true;
            r.character = static_cast<char16_t>(wParam);
            r.modifiers = KeyModifiers();
            queue(r);
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
        case WM_MOUSEACTIVATE: return MA_ACTIVATE;
        case WM_SETFOCUS: nativeFocus_ = true; return 0;
        case WM_KILLFOCUS:
        {
            nativeFocus_ = false;
            InputRecord r;
            r.kind = InputRecord::kFocusLost;
            queue(r);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Taken away while we held it (a release of ours clears grabbing_ first).
            if (grabbing_ && reinterpret_cast<HWND>(lParam) != hwnd_)
            {
                grabbing_ = false;
                InputRecord r;
                r.kind = InputRecord::kCaptureLost;
                queue(r);
            }
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT)
            {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
                return TRUE;
            }
            break;
        case WM_TIMER:
            if (wParam == kTimerId)
            {
                // May close the editor and with it this host: nothing of
                // ours is touched after it.
                PumpThreadTimers();
                return 0;
            }
            break;
        case WM_DESTROY:
            // Destroyed with the host's window (our own destroy comes with
            // the link cut): from here on no call touches it.
            KillTimer(hwnd_, kTimerId);
            grabbing_ = false;
            hwnd_ = nullptr;
            return 0;
        default: break;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND hwnd() const { return hwnd_; }
    // Set by WM_NCCREATE before CreateWindowExW returns.
    void attach(HWND hwnd) { hwnd_ = hwnd; }

protected:
    void DrainNativeEvents() override
    {
        std::vector<InputRecord> records;
        records.swap(records_);
        for (const InputRecord& r : records)
            DeliverInputRecord(*this, r);
    }

    void PresentRect(const Rect& screen) override
    {
        if (!hwnd_)
            return;
        if (HDC dc = GetDC(hwnd_))
        {
            blit(dc, screen);
            ReleaseDC(hwnd_, dc);
        }
    }

    void TakeNativeFocus() override
    {
        if (hwnd_ && !nativeFocus_ && GetFocus() != hwnd_)
            ::SetFocus(hwnd_);
    }

    void GrabPointer(bool on) override
    {
        if (!hwnd_ || on == grabbing_)
            return;
        if (on)
        {
            SetCapture(hwnd_);
            grabbing_ = GetCapture() == hwnd_;
        }
        else
        {
            grabbing_ = false;
            if (GetCapture() == hwnd_)
                ReleaseCapture();
        }
    }

private:
    void queue(const InputRecord& r)
    {
        AddInputRecord(records_, r);
        pumpNow();
    }
    // Input is answered at once unless a pump of ours is under way (a
    // message sent by one of our own calls): that pump's successor takes it.
    void pumpNow()
    {
        if (pumping_ || !hwnd_)
            return;
        pumping_ = true;
        Pump();
        pumping_ = false;
    }

    // The back buffer's `r` (clipped) to the same place of `dc`.
    void blit(HDC dc, const Rect& r)
    {
        const Rect c = r.intersect({0, 0, surface_.width, surface_.height});
        if (c.isEmpty())
            return;
        // Whole rows from the clipped rect's top, so the bitmap's origin is
        // its first row whichever way the system counts rows.
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = surface_.stride;
        bi.bmiHeader.biHeight = -c.height(); // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, c.left, c.top, c.width(), c.height(), c.left, 0, c.width(), c.height(),
                      surface_.row(c.top), &bi, DIB_RGB_COLORS, SRCCOPY);
    }

    std::unique_ptr<uint32_t[]> pixels_;
    HWND hwnd_ = nullptr;
    std::vector<InputRecord> records_;
    int wheelRest_ = 0;
    bool pumping_ = false;
    bool grabbing_ = false;
    bool tracking_ = false;
    bool nativeFocus_ = false;
};

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
    {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        if (auto* host = static_cast<Win32Host*>(cs->lpCreateParams))
        {
            host->attach(hwnd);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
        }
    }
    if (auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    {
        if (message == WM_NCDESTROY)
        {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        if (host->hwnd() == hwnd)
            return host->handle(hwnd, message, wParam, lParam);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A real child of the editor's window; its contents are whoever draws in
// it. Of the same class, without a host: the system's defaults answer.
class Win32NativeChild final : public NativeChildWindow
{
public:
    Win32NativeChild(WindowHost& host, const Window& follows, HWND hwnd)
        : NativeChildWindow(host, follows, reinterpret_cast<uintptr_t>(hwnd)), hwnd_(hwnd)
    {
    }
    ~Win32NativeChild() override
    {
        Unregister();
        destroy();
    }
    bool hasNativeChildren() const override { return hwnd_ && GetWindow(hwnd_, GW_CHILD) != nullptr; }

protected:
    void NativeMove(const Rect& r) override
    {
        if (hwnd_)
            SetWindowPos(hwnd_, nullptr, r.left, r.top, std::max(1, r.width()), std::max(1, r.height()),
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void NativeShow(bool on) override
    {
        if (!hwnd_)
            return;
        if (on)
            SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        else
            ShowWindow(hwnd_, SW_HIDE);
    }
    void HostGone() override
    {
        Unregister();
        destroy();
    }

private:
    void destroy()
    {
        if (hwnd_ && IsWindow(hwnd_))
            DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    HWND hwnd_;
};

std::unique_ptr<NativeChildWindow> Win32Host::CreateNativeChild(const Window& follows)
{
    if (!hwnd_ || follows.getHost() != this)
        return nullptr;
    std::string error;
    const wchar_t* name = WindowClass::instance().acquire(error);
    if (!name)
        return nullptr;
    HWND child = CreateWindowExW(0, name, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 1, 1,
                                 hwnd_, nullptr, WindowClass::instance().module(), nullptr);
    // The class stays registered while the editor's own window lives.
    WindowClass::instance().release();
    if (!child)
        return nullptr;
    auto c = std::make_unique<Win32NativeChild>(*this, follows, child);
    c->Sync();
    return c;
}

} // namespace

std::unique_ptr<WindowHost> WindowHost::CreateChild(uintptr_t parent, Size size, std::string& error)
{
    error.clear();
    HWND parentWindow = reinterpret_cast<HWND>(parent);
    if (parentWindow == nullptr || !IsWindow(parentWindow))
    {
        char text[64];
        std::snprintf(text, sizeof text, "invalid parent window 0x%llx",
                      static_cast<unsigned long long>(parent));
        error = text;
        return nullptr;
    }
    const Size s = ClampHostSize(size);
    auto pixels = AllocateBackBuffer(s);
    if (!pixels)
    {
        error = "the panel is too large for a window";
        return nullptr;
    }
    const wchar_t* className = WindowClass::instance().acquire(error);
    if (!className)
        return nullptr;
    // From here the host gives the class back when it goes.
    auto host = std::make_unique<Win32Host>(std::move(pixels), s);
    if (!host->create(parentWindow, className, error))
        return nullptr;
    return host;
}

} // namespace qx::platform
