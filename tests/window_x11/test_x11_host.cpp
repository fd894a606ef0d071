// The X11 child-window host against a real server (the fixture's Xvfb): a
// top-level parent made here, input sent through XTest, pixels read back
// with XGetImage, and the parent's failures that must not end the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "qx_vst/platform/window/window.h"
#include "support/xvfb_display.h"

// After the rest: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qx::platform {
namespace {

// A copy of the message fields the tests compare, taken at delivery so that they can be checked
// after the pump has returned.
struct Logged
{
    MessageType type;
    Point point;
    uint32_t keyFlags;
    uint32_t key;
    int32_t delta;
};

// Paints a pattern of its own and logs every other message.
class Recorder : public Window
{
public:
    explicit Recorder(uint32_t colour) : colour_(colour) {}
    void HandleMessage(WindowMessage& m) override
    {
        if (m.type == MessageType::Paint)
        {
            // Painting covers the clip box and nothing else. The colour depends on x, y and their
            // product, so a picture that is shifted, mirrored or has swapped rows differs from the
            // expected one, which a flat fill would not show.
            const Rect c = m.dc->getClipBox();
            for (int32_t y = c.top; y < c.bottom; ++y)
                for (int32_t x = c.left; x < c.right; ++x)
                    m.dc->setPixel(x, y, colour_ ^ Rgb(x & 0xFF, y & 0xFF, (x * y) & 0xFF));
            return;
        }
        // Logged before the callback runs: a message that the callback itself triggers, for
        // example through SetFocus, lands after the one that caused it.
        log.push_back({m.type, m.point, m.keyFlags, m.key, m.delta});
        if (onMessage)
            onMessage(m);
    }
    size_t count(MessageType t) const
    {
        size_t n = 0;
        for (const Logged& l : log)
            n += l.type == t;
        return n;
    }
    // Searches from the newest entry backwards and gives nullptr when the type was not logged. The
    // pointer goes into the log's storage, so it must not be kept across another pump, which may
    // grow the vector.
    const Logged* last(MessageType t) const
    {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->type == t)
                return &*it;
        return nullptr;
    }
    std::vector<Logged> log;
    // An optional hook that lets a test act inside the delivery of a message, where capture and
    // focus are normally taken.
    std::function<void(WindowMessage&)> onMessage;

private:
    uint32_t colour_;
};

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

class X11HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string name = test::XvfbDisplay();
        ASSERT_FALSE(name.empty()) << "no Xvfb display: run these tests through ctest";
        setenv("DISPLAY", name.c_str(), 1); // the host opens the default display
        dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr);
        int ev = 0, err = 0, major = 0, minor = 0;
        // The input helpers below depend on the XTest extension, so a server without it fails here
        // and not later as a timeout.
        ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &err, &major, &minor));
        parent = makeParent(kParentX, kParentY, 400, 300);
    }

    void TearDown() override
    {
        // Hosts close before their parents. Destroying an X window destroys its subwindows too, so
        // in the other order the hosts would be closing windows already gone, which is a case with
        // a test of its own.
        hosts.clear();
        // TearDown also runs after a failed assertion in SetUp, when the display may not have been
        // opened.
        if (dpy)
        {
            for (::Window w : parents)
                XDestroyWindow(dpy, w);
            // A focus taken by a host reverts to its parent and, with the
            // parent gone, to none: give the next test the server's default.
            XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
            XCloseDisplay(dpy);
        }
    }

    ::Window makeParent(int x, int y, unsigned w, unsigned h)
    {
        const ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0x333333);
        // Selected before the map request: otherwise MapNotify would not be sent to this client
        // and the loop below would wait forever.
        XSelectInput(dpy, win, StructureNotifyMask);
        XMapWindow(dpy, win);
        XEvent e;
        // Blocks until the server reports this very window as mapped and drops other events on the
        // way. Input injected earlier could miss the window.
        do
            XNextEvent(dpy, &e);
        while (e.type != MapNotify || e.xmap.window != win);
        parents.push_back(win);
        return win;
    }

    // The reference stays good while more hosts are opened, because a growing vector moves the
    // owning pointers and not the hosts. It ends with hosts.clear().
    WindowHost& openHost(::Window in, Size size)
    {
        std::string error;
        auto h = WindowHost::CreateX11Child(in, size, error);
        EXPECT_TRUE(h) << error;
        hosts.push_back(std::move(h));
        return *hosts.back();
    }

    // Pumps the host until `done` holds (or two seconds pass).
    static bool PumpUntil(WindowHost& h, const std::function<bool()>& done)
    {
        // The condition is tested after a pump and before the sleep, so one that is met at once
        // costs no delay. 400 rounds of 5 ms give the limit.
        for (int i = 0; i < 400; ++i)
        {
            h.Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Host-window coordinates of a host at the parent's top-left.
    void moveTo(int x, int y)
    {
        // XTest takes root coordinates, hence the parent's origin: moveTo(60, 50) puts the pointer
        // at (160, 130) on the screen. The XSync makes the server handle the request before the
        // caller pumps.
        XTestFakeMotionEvent(dpy, -1, kParentX + x, kParentY + y, CurrentTime);
        XSync(dpy, False);
    }
    void button(unsigned b, bool press)
    {
        XTestFakeButtonEvent(dpy, b, press, CurrentTime);
        XSync(dpy, False);
    }
    void key(KeySym sym, bool press)
    {
        // A key code stands for a physical key, so no modifier comes with it: a shifted key needs
        // its own press and release of Shift around it.
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), press, CurrentTime);
        XSync(dpy, False);
    }

    // The window's pixels as the server holds them.
    std::vector<uint32_t> readBack(uintptr_t window, Size size)
    {
        // XGetImage fails for a window that is not viewable; the result is then empty and the
        // callers' comparisons fail.
        XImage* img = XGetImage(dpy, static_cast<::Window>(window), 0, 0, static_cast<unsigned>(size.cx),
                                static_cast<unsigned>(size.cy), AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (img == nullptr)
            return out;
        // Row by row, the same order as backBuffer, so index y * width + x means the same pixel in
        // both. The mask drops the top byte, which holds no colour.
        for (int32_t y = 0; y < size.cy; ++y)
            for (int32_t x = 0; x < size.cx; ++x)
                out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
        XDestroyImage(img);
        return out;
    }
    static std::vector<uint32_t> backBuffer(const WindowHost& h)
    {
        std::vector<uint32_t> out;
        const PixelSurface& s = h.surface();
        // Goes through row() because the surface's rows may be further apart than its width.
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                out.push_back(s.row(y)[x] & 0xFFFFFF);
        return out;
    }

    static constexpr int kParentX = 100, kParentY = 80;
    Display* dpy = nullptr;
    ::Window parent = 0;
    // The windows TearDown still has to destroy. A test that destroys a parent itself must take it
    // out of here, or the second XDestroyWindow raises an X error.
    std::vector<::Window> parents;
    std::vector<std::unique_ptr<WindowHost>> hosts;
};

TEST_F(X11HostTest, ClicksDragsWheelsAndKeysArriveAsMessages)
{
    WindowHost& host = openHost(parent, {200, 150});
    Recorder top(0x000000), a(0x804020);
    ASSERT_TRUE(top.CreateTop(host));
    ASSERT_TRUE(a.Create(&top, {50, 40, 150, 110}, kChild, 1));
    // The window takes capture and focus on the press and gives the capture back on the release,
    // as a dragged control would; the drag and key checks below rest on this.
    a.onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::LButtonDown)
        {
            a.SetCapture();
            a.SetFocus();
        }
        if (m.type == MessageType::LButtonUp)
            Window::ReleaseCapture(a.getHost());
    };
    host.Pump();

    moveTo(60, 50);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::MouseMove) > 0; }));
    // Mouse points are relative to the receiving window: its corner is at (50, 40), so (60, 50)
    // arrives as (10, 10).
    EXPECT_EQ(a.last(MessageType::MouseMove)->point, (Point{10, 10}));

    // A drag past the window's edge: the capture gets the moves and the release.
    button(1, true);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::LButtonDown) == 1; }));
    EXPECT_EQ(a.last(MessageType::LButtonDown)->point, (Point{10, 10}));
    EXPECT_EQ(a.last(MessageType::LButtonDown)->keyFlags, MK_LBUTTON);
    // Left of and below the 200 by 150 host. Relative to the window this is -30 - 50 = -80 and 170
    // - 40 = 130, so negative coordinates must survive the trip.
    moveTo(-30, 170);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.last(MessageType::MouseMove)->point == Point{-80, 130}; }));
    button(1, false);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::LButtonUp) == 1; }));
    EXPECT_EQ(a.last(MessageType::LButtonUp)->point, (Point{-80, 130}));
    EXPECT_EQ(host.capture(), nullptr);

    // The wheel, up then down.
    moveTo(60, 50);
    // X has no wheel event: a notch is a press and release of button 4 (up) or 5 (down). Four
    // button events must give two wheel messages.
    button(4, true);
    button(4, false);
    button(5, true);
    button(5, false);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::MouseWheel) == 2; }));
    // The second entry from the end is the upward notch, provided nothing is logged between or
    // after the two wheel messages.
    EXPECT_EQ(a.log[a.log.size() - 2].delta, 120);
    EXPECT_EQ(a.last(MessageType::MouseWheel)->delta, -120);
    // Wheel and menu points are in host coordinates, unlike those of moves and clicks: (60, 50)
    // here and not (10, 10).
    EXPECT_EQ(a.last(MessageType::MouseWheel)->point, (Point{60, 50}));

    // The right button and its menu message.
    button(3, true);
    button(3, false);
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::ContextMenu) == 1; }));
    EXPECT_EQ(a.last(MessageType::ContextMenu)->point, (Point{60, 50}));

    // Keys reach the focus window: the press took the native focus.
    ASSERT_TRUE(a.hasFocus());
    // Drops the mouse messages, as the whole log is compared with the expected sequence below.
    a.log.clear();
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Shift_L, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
    key(XK_Shift_L, false);
    key(XK_Return, true);
    key(XK_Return, false);
    // Three characters come from A, Tab and Return, since Shift gives none, while four keys are
    // released. Both waits are needed because the last KeyUp follows the last Char.
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::Char) == 3; }));
    ASSERT_TRUE(PumpUntil(host, [&] { return a.count(MessageType::KeyUp) == 4; }));
    std::vector<std::pair<MessageType, uint32_t>> got;
    for (const Logged& l : a.log)
        got.emplace_back(l.type, l.key);
    // KeyDown carries the key's code, 'A', and Char the character typed, 'a' without Shift. X
    // layouts commonly turn Shift+Tab into another keysym, yet it must still arrive as VK_TAB with
    // character 9.
    const std::vector<std::pair<MessageType, uint32_t>> want = {
        {MessageType::KeyDown, 'A'},      {MessageType::Char, 'a'},        {MessageType::KeyUp, 'A'},
        {MessageType::KeyDown, VK_SHIFT}, {MessageType::KeyDown, VK_TAB},  {MessageType::Char, 9},
        {MessageType::KeyUp, VK_TAB},     {MessageType::KeyUp, VK_SHIFT},  {MessageType::KeyDown, VK_RETURN},
        {MessageType::Char, 13},          {MessageType::KeyUp, VK_RETURN},
    };
    EXPECT_EQ(got, want);
}

TEST_F(X11HostTest, PaintedPixelsReadBackEqualToTheBackBuffer)
{
    WindowHost& host = openHost(parent, {180, 120});
    Recorder top(0x102030), a(0xF0A050);
    ASSERT_TRUE(top.CreateTop(host));
    // The scroll bar puts a part that Recorder does not paint itself into the comparison.
    ASSERT_TRUE(a.Create(&top, {20, 10, 120, 100}, kChild | WS_VSCROLL, 1));
    a.SetScrollInfo(SB_VERT, {0, 100, 20, 30});
    host.Pump();
    XSync(dpy, False);
    const std::vector<uint32_t> screen = readBack(host.nativeId(), host.size());
    const std::vector<uint32_t> buffer = backBuffer(host);
    ASSERT_EQ(screen.size(), buffer.size());
    // Counting keeps a failure readable: comparing the vectors directly could print thousands of
    // the 21600 pixels.
    size_t differ = 0;
    for (size_t i = 0; i < screen.size(); ++i)
        differ += screen[i] != buffer[i];
    EXPECT_EQ(differ, 0u);
    // Row 5, column 5 lies outside the child, which starts at (20, 10), so it shows the top
    // window's pattern with 5 * 5 = 25 as the last part. Without this, two equally blank pictures
    // would pass.
    EXPECT_EQ(buffer[5 * 180 + 5], 0x102030u ^ Rgb(5, 5, 25)); // the pattern, in place
}

// Xlib's default handler ends the process on a protocol error; this one ignores it and serves as a
// recognisable address.
int OwnErrorHandler(Display*, XErrorEvent*) { return 0; }

TEST_F(X11HostTest, AnInvalidParentGivesNoWindowAndAnError)
{
    // The application's own handler is back in place afterwards.
    const XErrorHandler before = XSetErrorHandler(&OwnErrorHandler);
    for (uintptr_t bad : {uintptr_t{0}, uintptr_t{0x3FFFFF}, ~uintptr_t{0} >> 4})
    {
        std::string error;
        auto h = WindowHost::CreateX11Child(bad, {100, 100}, error);
        EXPECT_FALSE(h) << bad;
        EXPECT_NE(error.find("invalid parent window"), std::string::npos) << error;
    }
    // The process goes on and the next open works.
    WindowHost& host = openHost(parent, {50, 50});
    EXPECT_TRUE(host.isAlive());
    host.Pump();
    // XSetErrorHandler returns the handler it replaces, so one call both restores the earlier
    // handler and shows that ours survived the failed opens and the good one.
    EXPECT_EQ(XSetErrorHandler(before), &OwnErrorHandler);
}

TEST_F(X11HostTest, AParentDestroyedFirstGivesAQuietClose)
{
    // Painted before the news arrives: the server's error is caught and the
    // host knows its window is gone.
    {
        WindowHost& host = openHost(parent, {100, 100});
        Recorder top(0);
        ASSERT_TRUE(top.CreateTop(host));
        host.Pump();
        EXPECT_TRUE(host.isAlive());
        // Takes the host's window with it, as that is a subwindow of the parent.
        XDestroyWindow(dpy, parent);
        parents.clear();
        // The destruction must have happened on the server before the host draws, or the paint
        // would still succeed.
        XSync(dpy, False);
        // Gives PaintInvalid something to draw: without a request to the dead window there would
        // be no error to notice.
        host.InvalidateScreen({0, 0, 100, 100});
        host.PaintInvalid(); // no events read yet
        EXPECT_FALSE(host.isAlive());
        // Once the host knows its window is gone, invalidating and pumping must still be harmless.
        host.InvalidateScreen({0, 0, 100, 100});
        host.Pump();
        hosts.clear();
    }
    // Not noticed before the close: the destruction is quiet as well.
    const ::Window other = makeParent(kParentX, kParentY, 200, 200);
    // Not pumped or painted afterwards, so this host reaches its destructor still believing that
    // its window exists.
    openHost(other, {100, 100});
    XDestroyWindow(dpy, other);
    parents.clear();
    XSync(dpy, False);
    hosts.clear();
    // Arriving here is the check: an X error left to the default handler would have ended the
    // process.
    SUCCEED();
}

TEST_F(X11HostTest, TwoHostsPaintAndTakeInputSideBySide)
{
    // Starts at x = 550, past the first parent's right edge at 500, so neither covers the other
    // and both can be read back.
    const ::Window second = makeParent(kParentX + 450, kParentY, 300, 200);
    WindowHost& one = openHost(parent, {120, 90});
    WindowHost& two = openHost(second, {120, 90});
    Recorder topOne(0x00FF00), topTwo(0xFF0000);
    ASSERT_TRUE(topOne.CreateTop(one));
    ASSERT_TRUE(topTwo.CreateTop(two));
    EXPECT_NE(one.nativeId(), two.nativeId());
    one.Pump();
    two.Pump();
    XSync(dpy, False);
    EXPECT_EQ(readBack(one.nativeId(), one.size()), backBuffer(one));
    EXPECT_EQ(readBack(two.nativeId(), two.size()), backBuffer(two));
    // The colours differ, so equal buffers would mean that the hosts share one.
    EXPECT_NE(backBuffer(one), backBuffer(two));

    moveTo(450 + 30, 20); // over the second host
    button(1, true);
    button(1, false);
    ASSERT_TRUE(PumpUntil(two, [&] { return topTwo.count(MessageType::LButtonUp) == 1; }));
    // Gives a wrongly routed press the chance to show up in the first host before its count is
    // checked.
    one.Pump();
    EXPECT_EQ(topTwo.last(MessageType::LButtonUp)->point, (Point{30, 20}));
    EXPECT_EQ(topOne.count(MessageType::LButtonDown), 0u);
}

TEST_F(X11HostTest, AnEmptyPanelGetsAOnePixelWindowAndAHugeOneIsClamped)
{
    struct Case
    {
        Size asked;
        int w, h;
    };
    // X refuses a window side of zero, and 32767 is the largest signed 16-bit value. The sides are
    // clamped separately: {-4, 7} becomes 1 by 7, so the valid height is kept.
    for (Case k : {Case{{0, 0}, 1, 1}, Case{{-4, 7}, 1, 7}, Case{{40000, 30}, 32767, 30}})
    {
        WindowHost& host = openHost(parent, k.asked);
        XWindowAttributes attr{};
        ASSERT_TRUE(XGetWindowAttributes(dpy, static_cast<::Window>(host.nativeId()), &attr));
        EXPECT_EQ(attr.width, k.w);
        EXPECT_EQ(attr.height, k.h);
        // The host reports the size it really got, not the one asked for.
        EXPECT_EQ(host.size(), (Size{k.w, k.h}));
        hosts.clear();
    }
}

} // namespace
} // namespace qx::platform
