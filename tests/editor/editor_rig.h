#pragma once
// What the editor tests share: the fixture's Xvfb display, input through
// XTest at window points, idling the editor until something shows, and the
// plug-in's messages caught on stderr (a packed plug-in has its own copy of
// the message service, which writes there).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qx_vst/platform/vst2/vst2_abi.h"
#include "support/xvfb_display.h"
#include "tools/qx_editor_core.h"

namespace qx::test {

// The fixture's display, also made the process's DISPLAY so that the
// plug-in's own connection reaches the same server.
inline std::string UseFixtureDisplay()
{
    const std::string d = XvfbDisplay();
    if (!d.empty())
        ::setenv("DISPLAY", d.c_str(), 1);
    return d;
}

// A connection of the test's own, for input and for reading the screen.
class TestDisplay
{
public:
    TestDisplay()
    {
        const std::string name = UseFixtureDisplay();
        display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    }
    ~TestDisplay()
    {
        if (display)
            XCloseDisplay(display);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    void move(int x, int y)
    {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XSync(display, False);
    }
    void button(int b, bool press)
    {
        XTestFakeButtonEvent(display, static_cast<unsigned>(b), press ? True : False, CurrentTime);
        XSync(display, False);
    }
    void click(int x, int y, int b = 1)
    {
        move(x, y);
        button(b, true);
        button(b, false);
    }
    void key(KeySym sym, bool press)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), press ? True : False, CurrentTime);
        XSync(display, False);
    }
    void tap(KeySym sym)
    {
        key(sym, true);
        key(sym, false);
    }
    // Types text of lower-case letters, digits and "/.-" (keys without shift).
    void type(const std::string& text)
    {
        for (char c : text)
        {
            const KeySym sym = c == '/'   ? XK_slash
                               : c == '.' ? XK_period
                               : c == '-' ? XK_minus
                                          : XStringToKeysym(std::string(1, c).c_str());
            tap(sym);
        }
    }
    // A window's pixels (0x00RRGGBB, rows top-down); empty when unreadable.
    std::vector<uint32_t> capture(Window w, int width, int height)
    {
        std::vector<uint32_t> px;
        XImage* im = XGetImage(display, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (!im)
            return px;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                px.push_back((uint32_t)im->f.get_pixel(im, x, y) & 0xFFFFFFu);
        im->f.destroy_image(im);
        return px;
    }
    // A mapped top-level window of the host's own, at (0, 0).
    Window makeParent(unsigned width, unsigned height)
    {
        const Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        return w;
    }
    // The children of a window, 0 when it has none.
    int childCount(Window w)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &n))
            return -1;
        if (children)
            XFree(children);
        return static_cast<int>(n);
    }
    // The windows below `w` on the server, depth first.
    void windowsUnder(Window w, std::vector<Window>& out)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &n))
            return;
        for (unsigned i = 0; i < n; ++i)
        {
            out.push_back(children[i]);
            windowsUnder(children[i], out);
        }
        if (children)
            XFree(children);
    }
    Window firstChild(Window w)
    {
        Window root = 0, parent = 0, *children = nullptr, first = 0;
        unsigned n = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &n) && n > 0)
            first = children[0];
        if (children)
            XFree(children);
        return first;
    }

    Display* display = nullptr;
};

// Idles the editor (effEditIdle, as a host's GUI thread does) until `done`
// holds or five seconds passed (a loaded machine is slow to answer).
inline bool IdleUntil(vst2::AEffect* effect, const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        effect->dispatcher(effect, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return done();
}

// Collects what is written to stderr (fd 2) while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        if (::pipe(pipe_) == 0)
        {
            ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
            ::dup2(pipe_[1], 2);
        }
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    // Everything written so far.
    const std::string& text()
    {
        std::fflush(stderr);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0)
            text_.append(buf, static_cast<size_t>(n));
        return text_;
    }

private:
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
    std::string text_;
};

inline size_t CountNot(const host::PanelImage& image, uint32_t colour)
{
    size_t n = 0;
    for (uint32_t p : image.pixels)
        n += p != colour;
    return n;
}

} // namespace qx::test
