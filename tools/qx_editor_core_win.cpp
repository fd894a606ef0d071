// The host's editor window on Windows: a Win32 top-level window of the
// editor's size whose HWND effEditOpen gets; idling runs this thread's
// message loop as a host's does, then effEditIdle; the pixels are read with
// PrintWindow into a 32-bit top-down DIB section. The plug-in's child window
// answers WM_PRINT's WM_PRINTCLIENT; the children are printed by this
// window's own WM_PRINT, at their places, for systems whose default handling
// leaves them out.
#include <windows.h>

#include <algorithm>

#include "qx_vst/platform/win32/system_error_win.h"
#include "tools/qx_editor_core.h"

namespace qx::host {

namespace {

constexpr wchar_t kClassName[] = L"qx_host_editor";


LRESULT CALLBACK TopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_ERASEBKGND:
    {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    case WM_PRINTCLIENT:
    {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 0;
    }
    case WM_PRINT:
    {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        if (lParam & PRF_CLIENT)
            SendMessageW(hwnd, WM_PRINTCLIENT, wParam, PRF_CLIENT);
        if (!(lParam & PRF_CHILDREN))
            return 0;
        // Bottom of the z-order first, so the top child ends up on top.
        for (HWND child = GetWindow(GetWindow(hwnd, GW_CHILD), GW_HWNDLAST); child;
             child = GetWindow(child, GW_HWNDPREV))
        {
            if (!IsWindowVisible(child))
                continue;
            RECT r;
            GetWindowRect(child, &r);
            MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&r), 2);
            const int saved = SaveDC(dc);
            POINT origin;
            GetViewportOrgEx(dc, &origin);
            SetViewportOrgEx(dc, origin.x + r.left, origin.y + r.top, nullptr);
            IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
            SendMessageW(child, WM_PRINT, wParam, PRF_CLIENT | PRF_CHILDREN | PRF_NONCLIENT);
            RestoreDC(dc, saved);
        }
        return 0;
    }
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

bool RegisterTopClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TopProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

X11EditorWindow::~X11EditorWindow() { close(); }

bool X11EditorWindow::open(vst2::AEffect* effect, const std::string&, std::string& error)
{
    if (!sizeEditor(effect, error))
        return false;
    if (!RegisterTopClass())
    {
        error = "cannot register the host's window class: " + win32::LastErrorText();
        return false;
    }
    // A popup window's client area is the whole window: the editor's size exactly.
    HWND hwnd = CreateWindowExW(0, kClassName, L"qx_host editor", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                std::max(1, width_), std::max(1, height_), nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
    {
        error = "cannot create the host's window: " + win32::LastErrorText();
        return false;
    }
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
    display_ = hwnd;
    window_ = reinterpret_cast<uintptr_t>(hwnd);
    effect_ = effect;
    return openEditor(error);
}

void X11EditorWindow::idle()
{
    if (!display_)
        return;
    // This thread's messages, the plug-in's windows' among them.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (editorOpen_)
        dispatch(vst2::effEditIdle);
}

bool X11EditorWindow::capture(PanelImage& image)
{
    if (!display_ || width_ <= 0 || height_ <= 0)
        return false;
    HWND hwnd = static_cast<HWND>(display_);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width_;
    bi.bmiHeader.biHeight = -height_; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    bool ok = false;
    if (dc && bitmap && bits)
    {
        HGDIOBJ old = SelectObject(dc, bitmap);
        ok = PrintWindow(hwnd, dc, PW_CLIENTONLY) != FALSE;
        GdiFlush();
        SelectObject(dc, old);
        if (ok)
        {
            const auto* p = static_cast<const uint32_t*>(bits);
            image.width = width_;
            image.height = height_;
            image.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
            std::transform(p, p + image.pixels.size(), image.pixels.begin(),
                           [](uint32_t v) { return v & 0x00FFFFFFu; });
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    return ok;
}

void X11EditorWindow::close()
{
    closeEditor();
    if (display_)
        DestroyWindow(static_cast<HWND>(display_));
    display_ = nullptr;
    window_ = 0;
    effect_ = nullptr;
}

} // namespace qx::host
