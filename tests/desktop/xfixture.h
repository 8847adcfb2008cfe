// Helpers for tests against a private X server: a known pattern on the root
// window and plain Xlib client windows.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/process.h"

namespace xtest {

// The colour the root shows at (x, y): different in every pixel of a
// neighbourhood and across the screen.
inline std::array<uint8_t, 3> Pattern(int64_t x, int64_t y) {
  return {static_cast<uint8_t>(x % 251), static_cast<uint8_t>(y % 241),
          static_cast<uint8_t>((x * 7 + y * 13) % 256)};
}

struct Conn {
  Display* dpy = nullptr;
  Conn() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) throw std::runtime_error("XOpenDisplay failed in the test");
  }
  ~Conn() { XCloseDisplay(dpy); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Window root() const { return DefaultRootWindow(dpy); }
  Atom atom(const char* n) const { return XInternAtom(dpy, n, False); }
};

// Paints Pattern() over the whole root background.
inline void PaintRoot(Conn& c) {
  Screen* s = DefaultScreenOfDisplay(c.dpy);
  int w = WidthOfScreen(s), h = HeightOfScreen(s);
  Pixmap pm = XCreatePixmap(c.dpy, c.root(), w, h, DefaultDepthOfScreen(s));
  char* data = static_cast<char*>(malloc(static_cast<size_t>(w) * h * 4));
  XImage* img = XCreateImage(c.dpy, DefaultVisualOfScreen(s), DefaultDepthOfScreen(s), ZPixmap, 0,
                             data, w, h, 32, 0);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      auto p = Pattern(x, y);
      XPutPixel(img, x, y, (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
    }
  }
  GC gc = XCreateGC(c.dpy, pm, 0, nullptr);
  XPutImage(c.dpy, pm, gc, img, 0, 0, 0, 0, w, h);
  XFreeGC(c.dpy, gc);
  XDestroyImage(img);
  XSetWindowBackgroundPixmap(c.dpy, c.root(), pm);
  XClearWindow(c.dpy, c.root());
  XFreePixmap(c.dpy, pm);
  XSync(c.dpy, False);
}

// A plain top-level window; `overrideRedirect` keeps a window manager away.
inline Window MakeWindow(Conn& c, int x, int y, int w, int h, unsigned long colour,
                         bool overrideRedirect = false) {
  XSetWindowAttributes a{};
  a.background_pixel = colour;
  a.override_redirect = overrideRedirect;
  Window win = XCreateWindow(c.dpy, c.root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
  // Keep the manager from choosing a position of its own.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = w;
  hints.height = h;
  XSetWMNormalHints(c.dpy, win, &hints);
  XSync(c.dpy, False);
  return win;
}

inline void SetNetName(Conn& c, Window w, const std::string& title) {
  XChangeProperty(c.dpy, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XSync(c.dpy, False);
}

// WM_NAME only, as COMPOUND_TEXT (what Qt writes for non-Latin-1 titles).
inline void SetCompoundName(Conn& c, Window w, const std::string& title) {
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty prop{};
  if (Xutf8TextListToTextProperty(c.dpy, list, 1, XCompoundTextStyle, &prop) != Success) {
    throw std::runtime_error("Xutf8TextListToTextProperty failed");
  }
  XSetWMName(c.dpy, w, &prop);
  XFree(prop.value);
  XSync(c.dpy, False);
}

inline bool HasState(Conn& c, Window w, const char* state) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.dpy, w, c.atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                         &n, &after, &data) != Success ||
      !data) {
    return false;
  }
  bool found = false;
  Atom want = c.atom(state);
  for (unsigned long i = 0; i < n; i++) found |= reinterpret_cast<Atom*>(data)[i] == want;
  XFree(data);
  return found;
}

inline bool Managed(Conn& c, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(c.dpy, w, c.atom("WM_STATE"), 0, 2, False, AnyPropertyType, &type, &format, &n,
                     &after, &data);
  bool ok = data && n > 0 && reinterpret_cast<long*>(data)[0] == NormalState;
  if (data) XFree(data);
  return ok;
}

// Maps `w` and waits until the window manager manages it (frame extents set).
inline bool MapManaged(Conn& c, Window w) {
  XMapWindow(c.dpy, w);
  XSync(c.dpy, False);
  return testsupport::WaitUntil(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(c.dpy, w, c.atom("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data);
        if (data) XFree(data);
        return n == 4 && Managed(c, w);
      },
      std::chrono::seconds(5));
}

// openbox names itself in _NET_SUPPORTING_WM_CHECK before it handles map
// requests, and drops the ones that arrive in between. Waits until a probe
// window really gets managed, mapping it again until it does.
inline bool WaitForWindowManager(Conn& c) {
  Window probe = MakeWindow(c, 0, 0, 10, 10, 0);
  bool ok = false;
  for (int i = 0; i < 40 && !ok; i++) {
    XMapWindow(c.dpy, probe);
    XSync(c.dpy, False);
    ok = testsupport::WaitUntil([&] { return Managed(c, probe); }, std::chrono::milliseconds(250));
  }
  XDestroyWindow(c.dpy, probe);
  XSync(c.dpy, False);
  return ok;
}

}  // namespace xtest
