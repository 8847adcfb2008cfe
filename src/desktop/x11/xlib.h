// Shared pieces of the X11 backend: owned connections, a scoped error trap,
// atoms and window properties.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace desktop::x11 {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to $DISPLAY, or null. Every operation opens its own so
// that callers on different threads never share Xlib state.
DisplayPtr OpenDisplay();

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Catches the X errors of one connection while it lives. Xlib's error
// handler is process-wide, so the swap is serialised by one mutex: only one
// trap is active at a time in the whole process, and errors of other
// connections that arrive meanwhile are ignored rather than ending the
// process (Xlib's default handler calls exit()).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for every request sent so far and returns the text of the first
  // error they caused ("BadWindow (invalid Window parameter)"), if any.
  std::optional<std::string> Check();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
  XErrorHandler previous_;
};

Atom Intern(Display* dpy, const char* name);

// A window property's items of `format` bits (8, 16 or 32; 32-bit items come
// as long, as Xlib delivers them). Empty when absent or of another type
// (AnyPropertyType accepts any).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<long> longs;           // format 32
};
std::optional<Property> GetProperty(Display* dpy, Window w, Atom prop, Atom type);

// The window that names the running window manager, or None without one.
Window WindowManagerCheck(Display* dpy);

}  // namespace desktop::x11
