// The Windows desktop backend under Wine: monitors of the X server the test
// script started, grabs of a window painted with a known pattern, and the
// window services on a window of the test.
//
// The script describes the screen it set up in the environment:
//   MK_WINE_MONITORS  "L,T,R,B;L,T,R,B" (each display; the primary at 0,0)
//   MK_WINE_SCALE     the expected scale factor of every display ("1", "1.5")
// Without them the screen-dependent cases skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "desktop/desktop.h"
#include "win32/testwin.h"

namespace {

using desktop::Rect;
using wintest::Env;

// Parses MK_WINE_MONITORS into rectangles; entries without four integers are dropped, and an unset
// variable gives an empty list.
std::vector<Rect> expectedMonitors() {
  std::vector<Rect> out;
  std::stringstream all(Env("MK_WINE_MONITORS"));
  std::string one;
  while (std::getline(all, one, ';')) {
    long long l, t, r, b;
    if (std::sscanf(one.c_str(), "%lld,%lld,%lld,%lld", &l, &t, &r, &b) == 4) {
      out.push_back(Rect{l, t, r, b});
    }
  }
  return out;
}

// Formats a rectangle as (L,T)-(R,B) for failure messages.
std::string str(const Rect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" +
         std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ")";
}

// Declares expected in the calling test's scope and skips the test when no display is described,
// so it must come before any use of expected.
#define NEED_SCREEN()                                    \
  const std::vector<Rect> expected = expectedMonitors(); \
  if (expected.empty()) GTEST_SKIP() << "MK_WINE_MONITORS not set (run by scripts/test-win32)"

TEST(Win32Monitors, MatchTheServersDisplays) {
  NEED_SCREEN();
  // An unset MK_WINE_SCALE means 1.0; std::stod throws on text that is not a number.
  const double scale = Env("MK_WINE_SCALE").empty() ? 1.0 : std::stod(Env("MK_WINE_SCALE"));
  std::vector<desktop::Monitor> ms = desktop::Monitors();
  std::string found;
  for (const desktop::Monitor& m : ms) found += str(m.Rect) + " ";
  // The counts must match before the loop so that expected and ms pair up; found lists the
  // rectangles for the failure message.
  ASSERT_EQ(ms.size(), expected.size()) << "found " << found;
  int primaries = 0;
  for (size_t i = 0; i < ms.size(); ++i) {
    const desktop::Monitor& m = ms[i];
    SCOPED_TRACE("monitor " + std::to_string(i) + " " + str(m.Rect));
    // Monitors come back indexed from 0 in order, while their rectangles may appear in any order
    // relative to the environment.
    EXPECT_EQ(m.Index, static_cast<int64_t>(i));
    EXPECT_NE(std::find(expected.begin(), expected.end(), m.Rect), expected.end());
    // The work area lies inside the display.
    EXPECT_GE(m.Work.Left, m.Rect.Left);
    EXPECT_GE(m.Work.Top, m.Rect.Top);
    EXPECT_LE(m.Work.Right, m.Rect.Right);
    EXPECT_LE(m.Work.Bottom, m.Rect.Bottom);
    EXPECT_GT(m.Work.Width(), 0);
    // The primary display is the one at the origin, and exactly one may exist.
    EXPECT_EQ(m.Primary, m.Rect.Left == 0 && m.Rect.Top == 0);
    primaries += m.Primary;
    EXPECT_DOUBLE_EQ(m.Scale, scale);
  }
  EXPECT_EQ(primaries, 1);

  // The virtual screen is the bounding box of all displays: (0,0)-(1920,1080) beside
  // (-1280,0)-(0,1024) gives (-1280,0)-(1920,1080).
  Rect v = expected[0];
  for (const Rect& r : expected) {
    v = Rect{std::min(v.Left, r.Left), std::min(v.Top, r.Top), std::max(v.Right, r.Right),
             std::max(v.Bottom, r.Bottom)};
  }
  EXPECT_EQ(desktop::VirtualScreen(), v) << str(desktop::VirtualScreen());
}

TEST(Win32Monitors, DifferentScalePerDisplay) {
  GTEST_SKIP() << "Wine applies one DPI (LogPixels) to every display, so a scale that differs "
                  "per display cannot be shown here; the 144 DPI run checks 1.5 on all of them.";
}

TEST(Win32Monitors, MonitorAtFollowsTheRightEdgeAndGaps) {
  NEED_SCREEN();
  std::vector<desktop::Monitor> ms = desktop::Monitors();
  ASSERT_FALSE(ms.empty());
  for (const desktop::Monitor& m : ms) {
    // The top-left corner is inclusive and maps to its own monitor.
    desktop::MonitorHit inside = desktop::MonitorAt(m.Rect.Left, m.Rect.Top);
    EXPECT_TRUE(inside.On);
    EXPECT_EQ(inside.Monitor.Rect, m.Rect);
    EXPECT_EQ(inside.Monitor.Index, m.Index);
    // The right edge is exclusive: the point belongs to the display beside
    // it, or to none. Below a display that is lower than its neighbour lies
    // a gap that belongs to none.
    for (auto [x, y] :
         {std::pair{m.Rect.Right, m.Rect.Top}, std::pair{m.Rect.Left, m.Rect.Bottom}}) {
      SCOPED_TRACE("point " + std::to_string(x) + "," + std::to_string(y));
      // The expected owner is worked out from the listed rectangles, so the check does not depend
      // on a fixed layout.
      const auto owner = std::find_if(
          ms.begin(), ms.end(), [&](const desktop::Monitor& o) { return o.Rect.Contains(x, y); });
      desktop::MonitorHit hit = desktop::MonitorAt(x, y);
      // With no owner, MonitorAt reports On as false and falls back to monitor 0.
      if (owner == ms.end()) {
        EXPECT_FALSE(hit.On);
        EXPECT_EQ(hit.Monitor.Index, 0);
        EXPECT_EQ(hit.Monitor.Rect, ms[0].Rect);
      } else {
        EXPECT_TRUE(hit.On);
        EXPECT_EQ(hit.Monitor.Rect, owner->Rect);
        // A hit must be on another display, which shows that the right and bottom edges are
        // exclusive.
        EXPECT_NE(hit.Monitor.Rect, m.Rect);
      }
    }
  }
  const Rect v = desktop::VirtualScreen();
  // A point beyond the far corner of the virtual screen lies on no display.
  desktop::MonitorHit outside = desktop::MonitorAt(v.Right + 10, v.Bottom + 10);
  EXPECT_FALSE(outside.On);
  EXPECT_EQ(outside.Monitor.Index, 0);
  EXPECT_EQ(outside.Monitor.Rect, ms[0].Rect);
}

TEST(Win32Monitors, CursorPositionAndItsMonitor) {
  NEED_SCREEN();
  for (const Rect& r : expected) {
    // Offsets of 37 and 21 keep the point inside each display.
    const int x = static_cast<int>(r.Left + 37), y = static_cast<int>(r.Top + 21);
    ASSERT_TRUE(SetCursorPos(x, y));
    // The reported position may lag behind SetCursorPos, so the check polls until it matches.
    EXPECT_TRUE(wintest::WaitFor([&] {
      desktop::Point p = desktop::CursorPos();
      return p.X == x && p.Y == y;
    })) << "cursor "
        << desktop::CursorPos().X << "," << desktop::CursorPos().Y;
    EXPECT_EQ(desktop::MonitorAtCursor().Rect, r);
  }
}

// Grabs a pattern window on every display, the one at negative coordinates
// included, and compares every pixel, alpha included.
TEST(Win32Capture, GrabsKnownPixelsOnEveryDisplay) {
  NEED_SCREEN();
  int seed = 1;
  for (const Rect& m : expected) {
    SCOPED_TRACE("display " + str(m));
    // A 173x91 window 50,60 from each display's corner; the seed changes per display, so grabbing
    // another display's window cannot pass.
    const RECT at{static_cast<LONG>(m.Left + 50), static_cast<LONG>(m.Top + 60),
                  static_cast<LONG>(m.Left + 50 + 173), static_cast<LONG>(m.Top + 60 + 91)};
    wintest::TestWindow win(L"marrowkite-pattern", at, seed);
    ASSERT_NE(win.hwnd(), nullptr);
    // A rectangle that starts inside the window, so the offset matters too.
    const Rect r{at.left + 3, at.top + 5, at.right - 2, at.bottom - 1};
    // Holds an error until a grab succeeds.
    base::Result<base::Image> img = base::Error::New("not grabbed");
    auto matches = [&] {
      img = desktop::CaptureRect(r);
      if (!img.ok()) return false;
      for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
          auto c = wintest::PatternAt(x + 3, y + 5, seed);
          const uint8_t* p = img->at(x, y);
          if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != 255) return false;
        }
      }
      return true;
    };
    // Retried because the window may not yet be painted at the first grab.
    const bool ok = wintest::WaitFor(matches);
    ASSERT_TRUE(img.ok()) << img.error().message();
    EXPECT_EQ(img->width, r.Width());
    EXPECT_EQ(img->height, r.Height());
    // Only the first pixel is reported, which keeps the failure short.
    if (!ok) {
      const uint8_t* p = img->at(0, 0);
      auto c = wintest::PatternAt(3, 5, seed);
      ADD_FAILURE() << "pixel (0,0) is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                    << int(p[3]) << "; want " << int(c[0]) << "," << int(c[1]) << "," << int(c[2])
                    << ",255";
    }
    ++seed;
  }
}

TEST(Win32Capture, EveryGrabIsANewOpaqueImage) {
  NEED_SCREEN();
  const Rect r{expected[0].Left, expected[0].Top, expected[0].Left + 16, expected[0].Top + 9};
  auto a = desktop::CaptureRect(r);
  auto b = desktop::CaptureRect(r);
  ASSERT_TRUE(a.ok() && b.ok());
  // Distinct buffers show that each grab gets an image of its own.
  EXPECT_NE(a->pix.data(), b->pix.data());
  // Starts at 3, the alpha of the first pixel, then checks every fourth byte.
  for (size_t i = 3; i < a->pix.size(); i += 4) ASSERT_EQ(a->pix[i], 255);
}

class Win32Windows : public ::testing::Test {
 protected:
  // A title with Chinese and a quote, unique to this process.
  std::string title = "marrowkite 测试窗口 \"" + std::to_string(GetCurrentProcessId()) + "\"";
};

TEST_F(Win32Windows, FindMoveTopMost) {
  wintest::TestWindow win(wintest::Wide(title), RECT{20, 30, 220, 130}, 7);
  ASSERT_NE(win.hwnd(), nullptr);
  // Created topmost by the helper; take that away to see SetTopMost work.
  SetWindowPos(win.hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  ASSERT_EQ(GetWindowLongW(win.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  auto found = desktop::FindWindowByTitle(title);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, reinterpret_cast<desktop::WindowHandle>(win.hwnd()));

  ASSERT_TRUE(desktop::MoveTo(*found, Rect{100, 200, 500, 400}).ok());
  // Pending messages are pumped before the rectangle is read back.
  wintest::Pump();
  auto r = desktop::WindowRect(*found);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (Rect{100, 200, 500, 400})) << str(*r);

  const HWND focusBefore = GetForegroundWindow();
  ASSERT_TRUE(desktop::SetTopMost(*found).ok());
  wintest::Pump();
  EXPECT_NE(GetWindowLongW(win.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // Neither moved, resized nor focused.
  EXPECT_EQ(*desktop::WindowRect(*found), (Rect{100, 200, 500, 400}));
  EXPECT_EQ(GetForegroundWindow(), focusBefore);

  // A move keeps the window in the topmost band.
  ASSERT_TRUE(desktop::MoveTo(*found, Rect{-10, 5, 90, 55}).ok());
  // A negative left edge is kept as given, and the move does not drop the topmost style.
  EXPECT_EQ(*desktop::WindowRect(*found), (Rect{-10, 5, 90, 55}));
  EXPECT_NE(GetWindowLongW(win.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(Win32Windows, MoveToShowsAHiddenWindow) {
  wintest::TestWindow win(L"marrowkite-hidden", RECT{0, 0, 50, 50}, 3);
  ShowWindow(win.hwnd(), SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(win.hwnd()));
  // MoveTo must also make the window visible, not only place it.
  ASSERT_TRUE(
      desktop::MoveTo(reinterpret_cast<desktop::WindowHandle>(win.hwnd()), Rect{10, 20, 70, 100})
          .ok());
  EXPECT_TRUE(IsWindowVisible(win.hwnd()));
  EXPECT_EQ(*desktop::WindowRect(reinterpret_cast<desktop::WindowHandle>(win.hwnd())),
            (Rect{10, 20, 70, 100}));
}

TEST_F(Win32Windows, NotFoundNamesTheQuotedTitle) {
  // GetTickCount64 makes the title unique, so no real window matches it.
  const std::string missing = "marrowkite 不存在的窗口 \"x\" " + std::to_string(GetTickCount64());
  auto found = desktop::FindWindowByTitle(missing);
  ASSERT_FALSE(found.ok());
  // The title appears in double quotes, with its own quotes escaped by a backslash.
  const std::string prefix = "未找到标题为 \"marrowkite 不存在的窗口 \\\"x\\\" ";
  // rfind from position 0 only tests whether the message begins with prefix.
  EXPECT_EQ(found.error().message().rfind(prefix, 0), 0u) << found.error().message();
  EXPECT_NE(found.error().message().find(" 的窗口: "), std::string::npos);
  // The system's text follows the colon, without a trailing line break.
  ASSERT_TRUE(found.error().cause());
  EXPECT_FALSE(found.error().cause().message().empty());
  EXPECT_NE(found.error().message().back(), '\n');
  EXPECT_NE(found.error().message().back(), '\r');
}

TEST_F(Win32Windows, TitleWithNulIsTheConversionError) {
  // An embedded NUL makes the title fail before any window search.
  auto found = desktop::FindWindowByTitle(std::string("a\0b", 3));
  ASSERT_FALSE(found.ok());
  // Unwrapped: no window-search text around it.
  EXPECT_EQ(found.error().message().find("未找到"), std::string::npos);
  EXPECT_FALSE(found.error().cause());
}

TEST_F(Win32Windows, InvalidHandleGivesTheSystemsMessage) {
  // A handle value that names no window.
  const desktop::WindowHandle bogus = 0x7ff0;
  auto r = desktop::WindowRect(bogus);
  ASSERT_FALSE(r.ok());
  // The message is the call name and a fixed separator, followed by the system's text for the
  // error.
  EXPECT_EQ(r.error().message(), "GetWindowRect 失败: " + r.error().cause().message());
  EXPECT_EQ(r.error().cause().message(), "Invalid window handle.");

  base::Error top = desktop::SetTopMost(bogus);
  EXPECT_EQ(top.message(), "SetWindowPos(TOPMOST) 失败: Invalid window handle.");
  base::Error mv = desktop::MoveTo(bogus, Rect{0, 0, 10, 10});
  EXPECT_EQ(mv.message(), "SetWindowPos(MoveTo) 失败: Invalid window handle.");
}

}  // namespace
