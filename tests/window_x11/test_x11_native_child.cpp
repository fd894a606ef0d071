// Real X11 child windows inside the host's window, for code that draws by
// itself: one follows a virtual window as it moves and as it is clipped
// away or destroyed, and none outlives its host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qx_vst/platform/window/window.h"
#include "support/xvfb_display.h"

// After the rest: Xlib's macros clash with other headers.
#include <X11/Xlib.h>

namespace qx::platform {
namespace {

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

class Plain : public Window
{
};

class X11NativeChildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string name = test::XvfbDisplay();
        ASSERT_FALSE(name.empty()) << "no Xvfb display: run these tests through ctest";
        setenv("DISPLAY", name.c_str(), 1);
        dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr);
        parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0, 0);
        XMapWindow(dpy, parent);
        // The host works over its own connection, so the server must know the parent before its id
        // is handed over.
        XSync(dpy, False);
        std::string error;
        host = WindowHost::CreateX11Child(parent, {300, 200}, error);
        ASSERT_TRUE(host) << error;
    }
    void TearDown() override
    {
        // The host goes while its parent still exists, and before the connection that owns the
        // parent closes.
        host.reset();
        if (dpy)
        {
            XDestroyWindow(dpy, parent);
            XCloseDisplay(dpy);
        }
    }

    // The server's view: -1 when the window is gone.
    struct Seen
    {
        int x = 0, y = 0, w = 0, h = 0;
        // None of X's map states is negative, so -1 cannot be mistaken for an unmapped window,
        // which still exists.
        int mapState = -1;
        ::Window parent = 0;
    };
    // Asking about a destroyed window is an X error that would end the process by default, so a
    // silent handler is installed for the query. The sync before it lets errors of earlier
    // requests reach the usual handler, and the one after it collects late errors before that
    // handler returns.
    Seen seen(uintptr_t id)
    {
        XSync(dpy, False);
        Seen s;
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, (::Window)id, &a))
        {
            s = {a.x, a.y, a.width, a.height, a.map_state, 0};
            ::Window root = 0, *children = nullptr;
            unsigned n = 0;
            // The query is made for the parent alone; the list of children comes along and has to
            // be freed when there is one.
            if (XQueryTree(dpy, (::Window)id, &root, &s.parent, &children, &n) && children)
                XFree(children);
        }
        XSync(dpy, False);
        XSetErrorHandler(old);
        return s;
    }

    Display* dpy = nullptr;
    ::Window parent = 0;
    std::unique_ptr<WindowHost> host;
};

TEST_F(X11NativeChildTest, FollowsItsWindowAsItMovesIsClippedAwayAndIsDestroyed)
{
    Plain top, frame, face;
    ASSERT_TRUE(top.CreateTop(*host));
    ASSERT_TRUE(frame.Create(&top, {20, 10, 220, 150}, kChild, 1));
    ASSERT_TRUE(face.Create(&frame, {5, 6, 65, 36}, kChild, 2));
    std::unique_ptr<NativeChildWindow> child = host->CreateNativeChild(face);
    ASSERT_TRUE(child);
    const uintptr_t id = child->nativeId();
    Seen s = seen(id);
    EXPECT_EQ(s.parent, (::Window)host->nativeId()) << "a real child of the host's window";
    EXPECT_EQ(s.mapState, IsViewable);
    // The positions add up through the frame: 20 + 5 = 25 and 10 + 6 = 16. The size is the face's
    // own, 65 - 5 by 36 - 6.
    EXPECT_EQ(s.x, 25);
    EXPECT_EQ(s.y, 16);
    EXPECT_EQ(s.w, 60);
    EXPECT_EQ(s.h, 30);

    // The frame moves: the child goes with it on the next pump.
    frame.MoveWindow({100, 50, 300, 190});
    host->Pump();
    s = seen(id);
    EXPECT_EQ(s.x, 105);
    EXPECT_EQ(s.y, 56);
    EXPECT_EQ(s.mapState, IsViewable);

    // Moved out of its frame's client area: nothing of it shows, it hides.
    face.MoveWindow({500, 500, 560, 530});
    host->Pump();
    EXPECT_EQ(seen(id).mapState, IsUnmapped);
    EXPECT_FALSE(child->isShown());
    face.MoveWindow({0, 0, 60, 30});
    host->Pump();
    EXPECT_EQ(seen(id).mapState, IsViewable);

    // Its window destroyed: hidden; then it goes itself.
    face.Destroy();
    host->Pump();
    EXPECT_EQ(seen(id).mapState, IsUnmapped);
    child.reset();
    EXPECT_EQ(seen(id).mapState, -1) << "destroyed on the server";
}

TEST_F(X11NativeChildTest, HidesWhileACoveredRectOverlapsItSuchAsAnOpenDialog)
{
    Plain top, face;
    ASSERT_TRUE(top.CreateTop(*host));
    ASSERT_TRUE(face.Create(&top, {20, 10, 120, 70}, kChild, 1));
    std::unique_ptr<NativeChildWindow> child = host->CreateNativeChild(face);
    ASSERT_TRUE(child);
    const uintptr_t id = child->nativeId();
    ASSERT_EQ(seen(id).mapState, IsViewable);
    struct Case
    {
        const char* what;
        Rect covered;
        int mapState;
    };
    // The face spans 20 to 120 across and 10 to 70 down. A rect from (100, 60) overlaps one
    // corner, which is enough to hide it whole; one from x = 121 misses it. An empty rect covers
    // nothing.
    for (const Case& c : {Case{"a corner over it", {100, 60, 250, 180}, IsUnmapped},
                          Case{"beside it", {121, 10, 250, 180}, IsViewable},
                          Case{"all over it", {0, 0, 300, 200}, IsUnmapped}, Case{"cleared", {}, IsViewable}})
    {
        SCOPED_TRACE(c.what);
        host->setCoveredRect(c.covered);
        // Checked before the pump as well: the rect takes effect at once, and the pump that
        // repositions children must not undo it.
        EXPECT_EQ(seen(id).mapState, c.mapState);
        host->Pump();
        EXPECT_EQ(seen(id).mapState, c.mapState) << "kept on the next pump";
    }
}

TEST_F(X11NativeChildTest, AHostGoingFirstTakesItsChildWindowsWithIt)
{
    Plain top;
    ASSERT_TRUE(top.CreateTop(*host));
    std::unique_ptr<NativeChildWindow> child = host->CreateNativeChild(top);
    ASSERT_TRUE(child);
    const uintptr_t id = child->nativeId();
    // The child object is still held here, so Sync and its destructor must cope with a host that
    // no longer exists.
    host.reset();
    EXPECT_EQ(seen(id).mapState, -1);
    child->Sync(); // nothing left to reach
    child.reset();
}

// Needs no display, hence no fixture. Callers have to expect a null child from such a host.
TEST(NativeChildOffscreen, AnOffscreenHostHasNoNativeWindowsToGive)
{
    auto host = WindowHost::CreateOffscreen({100, 100});
    Plain top;
    ASSERT_TRUE(top.CreateTop(*host));
    EXPECT_EQ(host->CreateNativeChild(top), nullptr);
}

} // namespace
} // namespace qx::platform
