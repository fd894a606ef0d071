#pragma once
// The editor's window: Xlib, reached through the table of lazy_call.h.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "qx_vst/platform/gui_libraries/lazy_call.h"

namespace qx::platform::gui {

// Only functions with a fixed parameter list fit here: PlainFunction deduces R (*)(A...) and does
// not match a C function declared with an ellipsis. Macros of the X headers need no entry of their
// own, but a function that such a macro calls does.
#define QX_X11_FUNCTIONS(X)                                                                                  \
    X(XCloseDisplay)                                                                                         \
    X(XCreateColormap)                                                                                       \
    X(XCreateGC)                                                                                             \
    X(XCreateImage)                                                                                          \
    X(XCreateWindow)                                                                                         \
    X(XDestroyWindow)                                                                                        \
    X(XFree)                                                                                                 \
    X(XFreeColormap)                                                                                         \
    X(XFreeGC)                                                                                               \
    X(XGetImage)                                                                                             \
    X(XStoreName)                                                                                            \
    X(XWindowEvent)                                                                                          \
    X(XGetErrorText)                                                                                         \
    X(XGetWindowAttributes)                                                                                  \
    X(XGrabPointer)                                                                                          \
    X(XInitImage)                                                                                            \
    X(XListPixmapFormats)                                                                                    \
    X(XLookupKeysym)                                                                                         \
    X(XLookupString)                                                                                         \
    X(XMapRaised)                                                                                            \
    X(XMapWindow)                                                                                            \
    X(XMatchVisualInfo)                                                                                      \
    X(XMoveResizeWindow)                                                                                     \
    X(XNextEvent)                                                                                            \
    X(XOpenDisplay)                                                                                          \
    X(XPending)                                                                                              \
    X(XPutImage)                                                                                             \
    X(XQueryTree)                                                                                            \
    X(XScreenNumberOfScreen)                                                                                 \
    X(XSetErrorHandler)                                                                                      \
    X(XSetInputFocus)                                                                                        \
    X(XSync)                                                                                                 \
    X(XUngrabPointer)                                                                                        \
    X(XUnmapWindow)                                                                                          \
    X(XkbSetDetectableAutoRepeat)

struct X11Api
{
    using Self = X11Api;
    QX_X11_FUNCTIONS(QX_GUI_SLOT)
    static X11Api& table();
};

inline constinit X11Api x11Api;
// StandIn knows only a pointer to member; it derives the struct from that and calls this to get
// the object to apply it to.
inline X11Api& X11Api::table() { return x11Api; }

} // namespace qx::platform::gui

// Every call below goes through the table (gui_libraries_posix.cpp loads it).
#ifndef QX_GUI_LIBRARIES_LOADER
#define XCloseDisplay QX_GUI_CALL(X11Api, XCloseDisplay)
// From here on the preprocessor replaces the bare name wherever it appears, even as a member or a
// local variable, so other code cannot reuse these names after the include.
#define XCreateColormap QX_GUI_CALL(X11Api, XCreateColormap)
#define XCreateGC QX_GUI_CALL(X11Api, XCreateGC)
// An XImage carries pointers to its own functions, and Xutil.h macros such as XDestroyImage call
// through those, so they need no slot.
#define XCreateImage QX_GUI_CALL(X11Api, XCreateImage)
#define XCreateWindow QX_GUI_CALL(X11Api, XCreateWindow)
#define XDestroyWindow QX_GUI_CALL(X11Api, XDestroyWindow)
// For memory that Xlib allocated and returned, such as the array from XListPixmapFormats or the
// child list from XQueryTree.
#define XFree QX_GUI_CALL(X11Api, XFree)
#define XFreeColormap QX_GUI_CALL(X11Api, XFreeColormap)
#define XFreeGC QX_GUI_CALL(X11Api, XFreeGC)
#define XGetImage QX_GUI_CALL(X11Api, XGetImage)
#define XStoreName QX_GUI_CALL(X11Api, XStoreName)
#define XWindowEvent QX_GUI_CALL(X11Api, XWindowEvent)
#define XGetErrorText QX_GUI_CALL(X11Api, XGetErrorText)
#define XGetWindowAttributes QX_GUI_CALL(X11Api, XGetWindowAttributes)
#define XGrabPointer QX_GUI_CALL(X11Api, XGrabPointer)
#define XInitImage QX_GUI_CALL(X11Api, XInitImage)
#define XListPixmapFormats QX_GUI_CALL(X11Api, XListPixmapFormats)
#define XLookupKeysym QX_GUI_CALL(X11Api, XLookupKeysym)
#define XLookupString QX_GUI_CALL(X11Api, XLookupString)
#define XMapRaised QX_GUI_CALL(X11Api, XMapRaised)
#define XMapWindow QX_GUI_CALL(X11Api, XMapWindow)
#define XMatchVisualInfo QX_GUI_CALL(X11Api, XMatchVisualInfo)
#define XMoveResizeWindow QX_GUI_CALL(X11Api, XMoveResizeWindow)
#define XNextEvent QX_GUI_CALL(X11Api, XNextEvent)
#define XOpenDisplay QX_GUI_CALL(X11Api, XOpenDisplay)
#define XPending QX_GUI_CALL(X11Api, XPending)
#define XPutImage QX_GUI_CALL(X11Api, XPutImage)
#define XQueryTree QX_GUI_CALL(X11Api, XQueryTree)
#define XScreenNumberOfScreen QX_GUI_CALL(X11Api, XScreenNumberOfScreen)
// The handler is one for the whole process, shared with the host and other plug-ins. The call
// returns the previous one, which lets a caller put it back.
#define XSetErrorHandler QX_GUI_CALL(X11Api, XSetErrorHandler)
#define XSetInputFocus QX_GUI_CALL(X11Api, XSetInputFocus)
// Errors of earlier requests arrive asynchronously; this waits until the server has handled them,
// so they reach the handler that is set at that time.
#define XSync QX_GUI_CALL(X11Api, XSync)
#define XUngrabPointer QX_GUI_CALL(X11Api, XUngrabPointer)
#define XUnmapWindow QX_GUI_CALL(X11Api, XUnmapWindow)
// Declared in XKBlib.h but part of libX11 itself, so it is looked up there with the rest.
#define XkbSetDetectableAutoRepeat QX_GUI_CALL(X11Api, XkbSetDetectableAutoRepeat)
#endif
