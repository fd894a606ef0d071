// Popup menus in a real X11 child window: opened by a right click sent
// through XTest, chosen by a click and by keys, dismissed by a click
// outside, and read back from the server equal to the host's back buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "qx_vst/platform/menu/popup_menu.h"
#include "qx_vst/platform/window/window.h"
#include "support/xvfb_display.h"

// After the rest: Xlib's macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qx::platform {
namespace {

// Opens the menu at every context-menu message and records the commands.
class MenuOwner : public Window
{
public:
    void HandleMessage(WindowMessage& m) override
    {
        if (m.type == MessageType::Paint)
        {
            m.dc->fillRect(m.dc->getClipBox(), Rgb(0x10, 0x30, 0x50));
            return;
        }
        if (m.type == MessageType::ContextMenu)
        {
            ++contextMenus;
            TrackPopupMenu(menu, m.point, this);
        }
        if (m.type == MessageType::Command)
            commands.push_back(m.code);
        if (m.type == MessageType::LButtonDown)
            ++presses;
    }
    PopupMenu menu;
    std::vector<int32_t> commands;
    int32_t contextMenus = 0;
    int32_t presses = 0;
};

class X11PopupMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string name = test::XvfbDisplay();
        ASSERT_FALSE(name.empty()) << "no Xvfb display: run these tests through ctest";
        setenv("DISPLAY", name.c_str(), 1);
        dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr);
        parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), kX, kY, 400, 300, 0, 0, 0);
        XSelectInput(dpy, parent, StructureNotifyMask);
        XMapWindow(dpy, parent);
        XEvent e;
        do
            XNextEvent(dpy, &e);
        while (e.type != MapNotify || e.xmap.window != parent);
    }
    void TearDown() override
    {
        host.reset();
        if (dpy)
        {
            XDestroyWindow(dpy, parent);
            XCloseDisplay(dpy);
        }
    }

    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 400; ++i)
        {
            host->Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Pumps for a while so that whatever is under way arrives.
    void Settle()
    {
        for (int i = 0; i < 20; ++i)
        {
            host->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void moveTo(Point p)
    {
        XTestFakeMotionEvent(dpy, -1, kX + p.x, kY + p.y, CurrentTime);
        XSync(dpy, False);
    }
    void click(unsigned b)
    {
        XTestFakeButtonEvent(dpy, b, True, CurrentTime);
        XTestFakeButtonEvent(dpy, b, False, CurrentTime);
        XSync(dpy, False);
    }
    void key(KeySym sym)
    {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), True, CurrentTime);
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), False, CurrentTime);
        XSync(dpy, False);
    }
    // The server's pixels of a rect of the host window against the back buffer's.
    int32_t DifferingPixels(const Rect& r)
    {
        XImage* img = XGetImage(dpy, static_cast<::Window>(host->nativeId()), r.left, r.top, r.width(),
                                r.height(), AllPlanes, ZPixmap);
        if (img == nullptr)
            return -1;
        int32_t n = 0;
        for (int32_t y = 0; y < r.height(); ++y)
            for (int32_t x = 0; x < r.width(); ++x)
                n += (static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF) !=
                     (host->surface().row(r.top + y)[r.left + x] & 0xFFFFFF);
        XDestroyImage(img);
        return n;
    }
    Point itemCentre(const PopupMenu& menu, int32_t item)
    {
        const Rect level = getPopupMenuState(host.get()).levels.at(0);
        const Rect r = LayoutPopupMenu(menu).items[item].offset(level.left, level.top);
        return {r.left + r.width() / 2, r.top + r.height() / 2};
    }

    static constexpr int kX = 120, kY = 90;
    Display* dpy = nullptr;
    ::Window parent = 0;
    std::unique_ptr<WindowHost> host;
};

TEST_F(X11PopupMenuTest, ARightClickOpensTheMenuAndClicksAndKeysChoose)
{
    std::string error;
    host = WindowHost::CreateX11Child(parent, {300, 200}, error);
    ASSERT_TRUE(host) << error;
    MenuOwner owner;
    owner.menu.AppendItem(1, L"One");
    owner.menu.AppendItem(2, L"Two", MF_GRAYED);
    owner.menu.AppendItem(3, L"Three", MF_CHECKED);
    ASSERT_TRUE(owner.CreateTop(*host));
    host->Pump();

    // Opened near the bottom-right corner: flipped to stay inside.
    moveTo({290, 190});
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return isPopupMenuOpen(host.get()); }));
    const Rect level = getPopupMenuState(host.get()).levels.at(0);
    EXPECT_EQ((Point{level.right, level.bottom}), (Point{290, 190}));
    Settle();
    EXPECT_EQ(DifferingPixels(level), 0);

    moveTo(itemCentre(owner.menu, 2));
    click(1);
    ASSERT_TRUE(PumpUntil([&] { return !owner.commands.empty(); }));
    EXPECT_EQ(owner.commands, (std::vector<int32_t>{3}));
    EXPECT_FALSE(isPopupMenuOpen(host.get()));
    Settle();
    EXPECT_EQ(DifferingPixels(level), 0); // the window shows again where the menu was
    EXPECT_EQ(owner.presses, 0);

    // By keys: Down over the greyed item twice reaches "Three", then "One".
    moveTo({20, 20});
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return isPopupMenuOpen(host.get()); }));
    for (KeySym k : {XK_Down, XK_Down, XK_Down, XK_Return})
        key(k);
    ASSERT_TRUE(PumpUntil([&] { return owner.commands.size() == 2; }));
    EXPECT_EQ(owner.commands.back(), 1);

    // A click outside closes it and reaches no window, its release opens no menu.
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return isPopupMenuOpen(host.get()); }));
    moveTo({250, 20});
    click(1);
    ASSERT_TRUE(PumpUntil([&] { return !isPopupMenuOpen(host.get()); }));
    moveTo({200, 150});
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return isPopupMenuOpen(host.get()); }));
    moveTo({10, 10});
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return !isPopupMenuOpen(host.get()); }));
    Settle();
    EXPECT_EQ(owner.contextMenus, 4);
    EXPECT_EQ(owner.presses, 0);
    EXPECT_EQ(owner.commands.size(), 2u);

    // The host window going away with a menu open.
    click(3);
    ASSERT_TRUE(PumpUntil([&] { return isPopupMenuOpen(host.get()); }));
    WindowHost* gone = host.get();
    host.reset();
    EXPECT_FALSE(isPopupMenuOpen(gone));
    EXPECT_FALSE(owner.exists());
}

} // namespace
} // namespace qx::platform
