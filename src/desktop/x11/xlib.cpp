#include "desktop/x11/xlib.h"

#include <X11/Xatom.h>

namespace desktop::x11 {
namespace {

std::mutex g_trapMutex;
// Guarded by g_trapMutex: the connection whose errors the active trap
// collects, and the first one seen.
Display* g_trapDisplay = nullptr;
std::optional<std::string> g_trapError;

int onError(Display* dpy, XErrorEvent* ev) {
  if (dpy != g_trapDisplay || g_trapError) return 0;
  char text[256] = {};
  XGetErrorText(dpy, ev->error_code, text, sizeof text);
  g_trapError = text;
  return 0;
}

}  // namespace

DisplayPtr OpenDisplay() {
  return DisplayPtr(XOpenDisplay(nullptr));
}

ErrorTrap::ErrorTrap(Display* dpy) : lock_(g_trapMutex), dpy_(dpy) {
  // Errors of requests sent before the trap belong to no one here.
  XSync(dpy_, False);
  g_trapDisplay = dpy_;
  g_trapError.reset();
  previous_ = XSetErrorHandler(onError);
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  XSetErrorHandler(previous_);
  g_trapDisplay = nullptr;
  g_trapError.reset();
}

std::optional<std::string> ErrorTrap::Check() {
  XSync(dpy_, False);
  return g_trapError;
}

Atom Intern(Display* dpy, const char* name) {
  return XInternAtom(dpy, name, False);
}

std::optional<Property> GetProperty(Display* dpy, Window w, Atom prop, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy, w, prop, 0, 1 << 20, False, type, &actualType, &format, &count,
                              &after, &data);
  XPtr<unsigned char> owned(data);
  if (rc != Success || actualType == None) return std::nullopt;
  if (type != AnyPropertyType && actualType != type) return std::nullopt;
  Property p;
  p.type = actualType;
  p.format = format;
  if (format == 8) {
    p.bytes.assign(data, data + count);
  } else if (format == 32) {
    const long* l = reinterpret_cast<const long*>(data);
    p.longs.assign(l, l + count);
  } else if (format == 16) {
    const short* s = reinterpret_cast<const short*>(data);
    p.longs.assign(s, s + count);
  }
  return p;
}

Window WindowManagerCheck(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  Atom check = Intern(dpy, "_NET_SUPPORTING_WM_CHECK");
  auto p = GetProperty(dpy, root, check, XA_WINDOW);
  if (!p || p->longs.empty()) return None;
  Window w = static_cast<Window>(p->longs[0]);
  // A window manager that died leaves the property behind; its window is gone
  // then, and the child must name itself too.
  ErrorTrap trap(dpy);
  auto self = GetProperty(dpy, w, check, XA_WINDOW);
  if (trap.Check() || !self || self->longs.empty() || static_cast<Window>(self->longs[0]) != w) {
    return None;
  }
  return w;
}

}  // namespace desktop::x11
