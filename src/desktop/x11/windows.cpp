// The program's own windows on X11: found by title, measured as the outer
// frame, kept above others and placed exactly.
//
// With a window manager (one that names itself in _NET_SUPPORTING_WM_CHECK)
// requests go through EWMH, since a reparenting manager owns the frame; without
// one every _NET_* request is silently ignored, so plain Xlib does the work.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/x11/xlib.h"

namespace desktop {
namespace x11 {
namespace {

base::Error xerror(const std::string& text) {
  return base::Error::New(text);
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME in whatever
// encoding it carries (Qt writes COMPOUND_TEXT), converted to UTF-8.
std::optional<std::string> windowTitle(Display* dpy, Window w) {
  auto net = GetProperty(dpy, w, Intern(dpy, "_NET_WM_NAME"), Intern(dpy, "UTF8_STRING"));
  if (net && net->format == 8) return std::string(net->bytes.begin(), net->bytes.end());
  XTextProperty prop{};
  if (!XGetWMName(dpy, w, &prop) || !prop.value) return std::nullopt;
  XPtr<unsigned char> value(prop.value);
  if (prop.encoding == XA_STRING || prop.encoding == Intern(dpy, "UTF8_STRING")) {
    // Latin-1 and UTF-8 need no locale; Latin-1 is widened by hand.
    std::string raw(reinterpret_cast<char*>(prop.value), prop.nitems);
    if (prop.encoding != XA_STRING) return raw;
    std::string out;
    for (unsigned char c : raw) base::AppendRune(out, c);
    return out;
  }
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) < Success || !list) {
    return std::nullopt;
  }
  std::string out;
  for (int i = 0; i < count; i++) out += list[i];
  XFreeStringList(list);
  return out;
}

struct Tree {
  Window parent = None;
  std::vector<Window> children;  // bottom to top
};

std::optional<Tree> queryTree(Display* dpy, Window w) {
  Window root = None, parent = None;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return std::nullopt;
  XPtr<Window> owned(kids);
  Tree t;
  t.parent = parent;
  if (kids) t.children.assign(kids, kids + n);
  return t;
}

// Depth-first from the top of the stacking order, like FindWindow: a managed
// client (WM_STATE) or a direct child of the root whose title is exactly
// `title`.
Window findByTitle(Display* dpy, Window w, bool rootChild, const std::string& title, Atom wmState,
                   int depth) {
  if (depth > 0) {
    bool candidate = rootChild || GetProperty(dpy, w, wmState, AnyPropertyType).has_value();
    if (candidate) {
      auto name = windowTitle(dpy, w);
      if (name && *name == title) return w;
    }
  }
  if (depth >= 4) return None;  // clients sit at most a few frames deep
  auto tree = queryTree(dpy, w);
  if (!tree) return None;
  for (auto it = tree->children.rbegin(); it != tree->children.rend(); ++it) {
    Window found = findByTitle(dpy, *it, depth == 0, title, wmState, depth + 1);
    if (found != None) return found;
  }
  return None;
}

struct Extents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<Extents> frameExtents(Display* dpy, Window w) {
  auto p = GetProperty(dpy, w, Intern(dpy, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
  if (!p || p->longs.size() < 4) return std::nullopt;
  return Extents{p->longs[0], p->longs[1], p->longs[2], p->longs[3]};
}

// The window's ancestor that is a child of the root: the frame under a
// reparenting window manager, the window itself otherwise.
std::optional<Window> topLevel(Display* dpy, Window w) {
  Window root = DefaultRootWindow(dpy);
  for (int i = 0; i < 16; i++) {
    auto tree = queryTree(dpy, w);
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == None) return w;
    w = tree->parent;
  }
  return w;
}

// The outer rectangle, or the X error text.
base::Result<Rect> outerRect(Display* dpy, Window w) {
  ErrorTrap trap(dpy);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a)) {
    return xerror(trap.Check().value_or("XGetWindowAttributes failed"));
  }
  auto ext = frameExtents(dpy, w);
  if (ext) {
    // The client's inside in root coordinates, widened by its border and the
    // frame's extents.
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) {
      return xerror(trap.Check().value_or("XTranslateCoordinates failed"));
    }
    int64_t left = int64_t{x} - a.border_width - ext->left;
    int64_t top = int64_t{y} - a.border_width - ext->top;
    return Rect{left, top, int64_t{x} + a.width + a.border_width + ext->right,
                int64_t{y} + a.height + a.border_width + ext->bottom};
  }
  auto frame = topLevel(dpy, w);
  if (!frame) return xerror(trap.Check().value_or("XQueryTree failed"));
  XWindowAttributes fa{};
  if (!XGetWindowAttributes(dpy, *frame, &fa)) {
    return xerror(trap.Check().value_or("XGetWindowAttributes failed"));
  }
  if (auto e = trap.Check()) return xerror(*e);
  return Rect{fa.x, fa.y, int64_t{fa.x} + fa.width + 2 * fa.border_width,
              int64_t{fa.y} + fa.height + 2 * fa.border_width};
}

void sendToRoot(Display* dpy, Window w, const char* type, long l0, long l1, long l2, long l3,
                long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.display = dpy;
  ev.xclient.window = w;
  ev.xclient.message_type = Intern(dpy, type);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
}

bool isManaged(Display* dpy, Window w) {
  auto s = GetProperty(dpy, w, Intern(dpy, "WM_STATE"), AnyPropertyType);
  return s && !s->longs.empty() && s->longs[0] != WithdrawnState;
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

base::Error notFound(const std::string& title, const base::Error& cause) {
  return base::Error::Wrap("未找到标题为 " + base::Quote(title) + " 的窗口: ", cause);
}

}  // namespace
}  // namespace x11

base::Result<WindowHandle> FindWindowByTitle(const std::string& title) {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return x11::notFound(title, base::Error::New("XOpenDisplay failed"));
  Window found = None;
  {
    // Windows may vanish during the walk; the errors that causes are
    // expected and dropped with the trap.
    x11::ErrorTrap trap(dpy.get());
    found = x11::findByTitle(dpy.get(), DefaultRootWindow(dpy.get()), false, title,
                             x11::Intern(dpy.get(), "WM_STATE"), 0);
  }
  if (found == None) {
    return x11::notFound(title, base::Error::New("no window has this title"));
  }
  return static_cast<WindowHandle>(found);
}

base::Result<Rect> WindowRect(WindowHandle w) {
  const std::string prefix = "GetWindowRect 失败: ";
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return base::Error::Wrap(prefix, base::Error::New("XOpenDisplay failed"));
  auto r = x11::outerRect(dpy.get(), static_cast<Window>(w));
  if (!r.ok()) return base::Error::Wrap(prefix, r.error());
  return r;
}

base::Error SetTopMost(WindowHandle handle) {
  const std::string prefix = "SetWindowPos(TOPMOST) 失败: ";
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return base::Error::Wrap(prefix, base::Error::New("XOpenDisplay failed"));
  Display* d = dpy.get();
  Window w = static_cast<Window>(handle);
  bool wm = x11::WindowManagerCheck(d) != None;
  x11::ErrorTrap trap(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) {
    return base::Error::Wrap(prefix, x11::xerror(trap.Check().value_or("BadWindow")));
  }
  if (wm) {
    Atom state = x11::Intern(d, "_NET_WM_STATE");
    Atom above = x11::Intern(d, "_NET_WM_STATE_ABOVE");
    if (x11::isManaged(d, w)) {
      // 1 = _NET_WM_STATE_ADD; source 1 = an application.
      x11::sendToRoot(d, w, "_NET_WM_STATE", 1, static_cast<long>(above), 0, 1, 0);
    } else {
      // A manager ignores messages about windows it does not manage yet; it
      // reads the initial state from the property when the window is mapped.
      auto cur = x11::GetProperty(d, w, state, XA_ATOM);
      bool has = cur && std::find(cur->longs.begin(), cur->longs.end(), static_cast<long>(above)) !=
                            cur->longs.end();
      if (!has) {
        unsigned long v = above;
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(&v), 1);
      }
    }
  } else {
    XRaiseWindow(d, w);
  }
  if (auto e = trap.Check()) return base::Error::Wrap(prefix, x11::xerror(*e));
  return {};
}

base::Error MoveTo(WindowHandle handle, Rect r) {
  const std::string prefix = "SetWindowPos(MoveTo) 失败: ";
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return base::Error::Wrap(prefix, base::Error::New("XOpenDisplay failed"));
  Display* d = dpy.get();
  Window w = static_cast<Window>(handle);
  bool wm = x11::WindowManagerCheck(d) != None;
  auto fail = [&](const std::string& text) { return base::Error::Wrap(prefix, x11::xerror(text)); };

  XWindowAttributes a{};
  {
    x11::ErrorTrap trap(d);
    if (!XGetWindowAttributes(d, w, &a)) return fail(trap.Check().value_or("BadWindow"));
  }
  if (!wm) {
    x11::ErrorTrap trap(d);
    int bw2 = 2 * a.border_width;
    XMoveResizeWindow(d, w, static_cast<int>(r.Left), static_cast<int>(r.Top),
                      static_cast<unsigned>(std::max<int64_t>(1, r.Width() - bw2)),
                      static_cast<unsigned>(std::max<int64_t>(1, r.Height() - bw2)));
    XMapWindow(d, w);
    if (auto e = trap.Check()) return fail(*e);
    return {};
  }

  if (a.map_state == IsUnmapped) {
    // Shown without taking the focus: a user time of 0 tells the manager
    // that no user action asked for this window.
    x11::ErrorTrap trap(d);
    unsigned long zero = 0;
    XChangeProperty(d, w, x11::Intern(d, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&zero), 1);
    XMapWindow(d, w);
    if (auto e = trap.Check()) return fail(*e);
    // The frame extents are known once the manager has taken the window.
    x11::waitFor([&] { return x11::isManaged(d, w) && x11::frameExtents(d, w).has_value(); },
                 std::chrono::milliseconds(1000));
  }
  x11::Extents ext = x11::frameExtents(d, w).value_or(x11::Extents{});
  int64_t cw = std::max<int64_t>(1, r.Width() - ext.left - ext.right - 2 * a.border_width);
  int64_t ch = std::max<int64_t>(1, r.Height() - ext.top - ext.bottom - 2 * a.border_width);
  {
    x11::ErrorTrap trap(d);
    // Gravity 1 (north-west): x and y are the outer frame's corner, whatever
    // gravity the window asked for. Bits 8-11: x, y, width and height given;
    // bits 12-13: source 2, a tool acting for the user, which managers obey.
    long flags = 1 | (0xF << 8) | (2 << 12);
    x11::sendToRoot(d, w, "_NET_MOVERESIZE_WINDOW", flags, static_cast<long>(r.Left),
                    static_cast<long>(r.Top), static_cast<long>(cw), static_cast<long>(ch));
    if (auto e = trap.Check()) return fail(*e);
  }
  // The manager applies the move asynchronously; wait until the frame is
  // where it was asked to be, so callers that read it back see the result.
  x11::waitFor(
      [&] {
        auto now = x11::outerRect(d, w);
        return now.ok() && *now == r;
      },
      std::chrono::milliseconds(500));
  return {};
}

}  // namespace desktop
