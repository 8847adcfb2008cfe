// Finding, measuring, raising and placing windows, with openbox (frames,
// EWMH) and without any window manager (plain Xlib).
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "support/xserver.h"
#include "xfixture.h"

namespace {

using desktop::Rect;

// One 1600x900 screen with no monitor split; `wm` decides whether the test server also runs a
// window manager, so the same tests can compare framed and unframed windows.
testsupport::XServerOptions options(bool wm) {
  testsupport::XServerOptions o;
  o.width = 1600;
  o.height = 900;
  o.windowManager = wm;
  return o;
}

// Field order follows _NET_FRAME_EXTENTS, which lists left, right, top, bottom.
struct Extents {
  long left, right, top, bottom;
};
// Returns all zeros when the property is missing or does not hold exactly four values, so an
// unframed window reads as having no border at all.
Extents frameExtents(xtest::Conn& c, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(c.dpy, w, c.atom("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                     &format, &n, &after, &data);
  Extents e{0, 0, 0, 0};
  if (data && n == 4) {
    // Xlib hands back 32-bit property items as an array of long, so reading them as long is the
    // matching layout.
    long* l = reinterpret_cast<long*>(data);
    e = {l[0], l[1], l[2], l[3]};
  }
  if (data) XFree(data);
  return e;
}

// The client's inside in root coordinates.
Rect clientRect(xtest::Conn& c, Window w) {
  // Size comes from the window's attributes, while the origin comes from translating its (0, 0) to
  // the root, which stays right after a manager reparents the client into a frame: a 300x200
  // client whose corner lands at (105, 145) gives {105, 145, 405, 345}.
  XWindowAttributes a{};
  XGetWindowAttributes(c.dpy, w, &a);
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(c.dpy, w, c.root(), 0, 0, &x, &y, &child);
  return Rect{x, y, x + a.width, y + a.height};
}

// Covers both title properties: _NET_WM_NAME as UTF-8 and WM_NAME as COMPOUND_TEXT, plus a window
// that was never mapped.
TEST(X11Windows, FindsByExactTitleInEitherEncoding) {
  testsupport::XServer x(options(true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  Window card = xtest::MakeWindow(c, 10, 10, 200, 100, 0xff0000);
  xtest::SetNetName(c, card, "marrowkite-card");
  Window other = xtest::MakeWindow(c, 300, 10, 200, 100, 0x00ff00);
  xtest::SetCompoundName(c, other, "答题卡 卡片");
  Window hidden = xtest::MakeWindow(c, 300, 300, 50, 50, 0x0000ff);
  xtest::SetNetName(c, hidden, "marrowkite-overlay");  // never mapped
  ASSERT_TRUE(xtest::MapManaged(c, card));
  ASSERT_TRUE(xtest::MapManaged(c, other));

  // Openbox wraps each mapped client in a frame, so a search that stopped at the root's direct
  // children would return the frame rather than `card`.
  auto found = desktop::FindWindowByTitle("marrowkite-card");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, card);  // the client, not openbox's frame
  found = desktop::FindWindowByTitle("答题卡 卡片");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, other);
  found = desktop::FindWindowByTitle("marrowkite-overlay");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, hidden);

  // Exact match only: neither a prefix nor a longer title.
  for (const char* title : {"marrowkite", "答题卡", "marrowkite-card ", ""}) {
    // rfind(want, 0) == 0 checks only that the message starts with the quoted title; the text
    // after ": " comes from the cause, which must also be set. The empty title has to miss as
    // well.
    auto miss = desktop::FindWindowByTitle(title);
    ASSERT_FALSE(miss.ok()) << title;
    std::string want = std::string("未找到标题为 \"") + title + "\" 的窗口: ";
    EXPECT_EQ(miss.error().message().rfind(want, 0), 0u) << miss.error().message();
    EXPECT_TRUE(miss.error().cause());
  }
}

TEST(X11Windows, RectIsTheOuterFrameUnderOpenbox) {
  testsupport::XServer x(options(true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  Window w = xtest::MakeWindow(c, 100, 120, 300, 200, 0xff0000);
  xtest::SetNetName(c, w, "frame-test");
  ASSERT_TRUE(xtest::MapManaged(c, w));
  Extents e = frameExtents(c, w);
  ASSERT_GT(e.top, 0);  // openbox draws a title bar

  auto r = desktop::WindowRect(w);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Rect in = clientRect(c, w);
  // The outer rectangle is the client grown by each extent: with, say, extents 1, 1, 22, 4, a
  // 300x200 client becomes 302x226.
  EXPECT_EQ(*r, (Rect{in.Left - e.left, in.Top - e.top, in.Right + e.right, in.Bottom + e.bottom}));
  EXPECT_EQ(r->Width(), 300 + e.left + e.right);
  EXPECT_EQ(r->Height(), 200 + e.top + e.bottom);
}

TEST(X11Windows, MoveToPlacesTheOuterFrameExactly) {
  testsupport::XServer x(options(true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  Window w = xtest::MakeWindow(c, 30, 30, 120, 80, 0xff0000);
  xtest::SetNetName(c, w, "move-test");
  ASSERT_TRUE(xtest::MapManaged(c, w));
  Extents e = frameExtents(c, w);

  const Rect target{100, 200, 500, 400};
  // MoveTo and SetTopMost return an error value that tests false when nothing failed, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(desktop::MoveTo(w, target));
  auto r = desktop::WindowRect(w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, target);
  // The client got the rest after the frame's borders.
  Rect in = clientRect(c, w);
  // Target 400x200 is the outer size, so the client keeps only what the frame leaves: 400 minus
  // the side borders, 200 minus title bar and bottom.
  EXPECT_EQ(in.Width(), 400 - e.left - e.right);
  EXPECT_EQ(in.Height(), 200 - e.top - e.bottom);

  // A second move with a different size (300x400) checks that a window already placed once can be
  // moved and resized again.
  const Rect second{700, 50, 1000, 450};
  ASSERT_FALSE(desktop::MoveTo(w, second));
  EXPECT_EQ(*desktop::WindowRect(w), second);
}

TEST(X11Windows, MoveToShowsAHiddenWindowWithoutFocus) {
  testsupport::XServer x(options(true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  Window focused = xtest::MakeWindow(c, 600, 600, 100, 100, 0x00ff00);
  ASSERT_TRUE(xtest::MapManaged(c, focused));
  // Focus goes to another window first, so the check at the end shows that MoveTo did not hand
  // focus to `w`.
  XSetInputFocus(c.dpy, focused, RevertToParent, CurrentTime);
  XSync(c.dpy, False);
  // `w` is never mapped here; MoveTo itself must make it viewable.
  Window w = xtest::MakeWindow(c, 0, 0, 50, 50, 0xff0000);

  const Rect target{100, 200, 500, 400};
  ASSERT_FALSE(desktop::MoveTo(w, target));
  XWindowAttributes a{};
  XGetWindowAttributes(c.dpy, w, &a);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_EQ(*desktop::WindowRect(w), target);
  Window now = None;
  int revert = 0;
  XGetInputFocus(c.dpy, &now, &revert);
  EXPECT_NE(now, w);
}

TEST(X11Windows, SetTopMostAddsStateAboveAndKeepsGeometry) {
  testsupport::XServer x(options(true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  Window w = xtest::MakeWindow(c, 200, 150, 300, 200, 0xff0000);
  ASSERT_TRUE(xtest::MapManaged(c, w));
  auto before = desktop::WindowRect(w);
  ASSERT_TRUE(before.ok());

  ASSERT_FALSE(desktop::SetTopMost(w));
  // The manager applies the state asynchronously, so the test polls for it instead of reading it
  // once.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return xtest::HasState(c, w, "_NET_WM_STATE_ABOVE"); },
                                     std::chrono::seconds(3)));
  EXPECT_EQ(*desktop::WindowRect(w), *before);

  // A window not mapped yet carries the state into its first mapping.
  Window later = xtest::MakeWindow(c, 50, 50, 100, 100, 0x0000ff);
  // SetTopMost runs before mapping, so the state must already be present when the manager first
  // manages the window.
  ASSERT_FALSE(desktop::SetTopMost(later));
  ASSERT_TRUE(xtest::MapManaged(c, later));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return xtest::HasState(c, later, "_NET_WM_STATE_ABOVE"); }, std::chrono::seconds(3)));
}

TEST(X11Windows, WithoutWindowManagerPlainXlib) {
  testsupport::XServer x(options(false));
  x.Activate();
  xtest::Conn c;
  Window low = xtest::MakeWindow(c, 10, 10, 100, 100, 0xff0000);
  xtest::SetNetName(c, low, "low");
  Window high = xtest::MakeWindow(c, 20, 20, 100, 100, 0x00ff00);
  XMapWindow(c.dpy, low);
  XMapWindow(c.dpy, high);
  XSync(c.dpy, False);

  auto found = desktop::FindWindowByTitle("low");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, low);
  EXPECT_EQ(*desktop::WindowRect(low), (Rect{10, 10, 110, 110}));

  ASSERT_FALSE(desktop::MoveTo(low, Rect{100, 200, 500, 400}));
  XSync(c.dpy, False);
  EXPECT_EQ(*desktop::WindowRect(low), (Rect{100, 200, 500, 400}));

  // Raised above its sibling: last in the stacking order.
  ASSERT_FALSE(desktop::SetTopMost(low));
  // XQueryTree lists children from bottom to top of the stacking order, so the last entry is the
  // window on top.
  Window root = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(c.dpy, c.root(), &root, &parent, &kids, &n);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(kids[n - 1], low);
  XFree(kids);
  // Raising must not undo the earlier move.
  EXPECT_EQ(*desktop::WindowRect(low), (Rect{100, 200, 500, 400}));
}

TEST(X11Windows, InvalidHandleGivesTheXErrorText) {
  testsupport::XServer x(options(false));
  x.Activate();
  // A window id the test never created, so every call gets a BadWindow error from the server and
  // passes its text on.
  const desktop::WindowHandle bogus = 0x3fffff1;
  auto r = desktop::WindowRect(bogus);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GetWindowRect 失败: BadWindow (invalid Window parameter)");
  EXPECT_EQ(desktop::SetTopMost(bogus).message(),
            "SetWindowPos(TOPMOST) 失败: BadWindow (invalid Window parameter)");
  EXPECT_EQ(desktop::MoveTo(bogus, Rect{0, 0, 10, 10}).message(),
            "SetWindowPos(MoveTo) 失败: BadWindow (invalid Window parameter)");
}

}  // namespace
