// Monitors, the virtual screen and the cursor against a real Xvfb whose one
// screen is split into two monitors of different sizes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/desktop.h"
#include "desktop/x11/monitors.h"
#include "support/xserver.h"
#include "xfixture.h"

namespace {

using desktop::Rect;

// A: 1920x1080 at the origin; B: 1280x720 to its right, so that the root's
// bottom-right corner (x >= 1920, y >= 720) lies on no monitor.
testsupport::XServerOptions twoMonitors(int dpi = 0, bool wm = false) {
  testsupport::XServerOptions o;
  o.width = 3200;
  o.height = 1080;
  o.monitors = {{"A", 1920, 1080, 0, 0}, {"B", 1280, 720, 1920, 0}};
  o.dpi = dpi;
  o.windowManager = wm;
  return o;
}

class Environment {
 public:
  Environment() { unsetenv("QT_SCREEN_SCALE_FACTORS"); }
  ~Environment() { unsetenv("QT_SCREEN_SCALE_FACTORS"); }
};

TEST(X11Monitors, TwoMonitorsOfDifferentSizes) {
  Environment env;
  testsupport::XServer x(twoMonitors());
  x.Activate();
  auto ms = desktop::Monitors();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].Index, 0);
  EXPECT_EQ(ms[0].Rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(ms[0].Work, ms[0].Rect);  // no window manager: the whole monitor
  EXPECT_TRUE(ms[0].Primary);         // none is marked: the first one
  EXPECT_EQ(ms[0].Scale, 1.0);
  EXPECT_EQ(ms[1].Index, 1);
  EXPECT_EQ(ms[1].Rect, (Rect{1920, 0, 3200, 720}));
  EXPECT_EQ(ms[1].Work, ms[1].Rect);
  EXPECT_FALSE(ms[1].Primary);
  EXPECT_EQ(ms[1].Scale, 1.0);
  EXPECT_EQ(desktop::VirtualScreen(), (Rect{0, 0, 3200, 1080}));
}

TEST(X11Monitors, PrimaryComesFromRandR) {
  Environment env;
  testsupport::XServer x(twoMonitors());
  x.Activate();
  // "*NAME" declares the monitor as primary.
  auto r = x.Run({"xrandr", "--delmonitor", "B"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = x.Run({"xrandr", "--setmonitor", "*B", "1280/339x720/190+1920+0", "none"});
  ASSERT_EQ(r.status, 0) << r.output;
  auto ms = desktop::Monitors();
  ASSERT_EQ(ms.size(), 2u);
  for (const auto& m : ms) {
    EXPECT_EQ(m.Primary, m.Rect == (Rect{1920, 0, 3200, 720})) << m.Index;
  }
}

TEST(X11Monitors, ScaleFromXftDpiAndQtFactors) {
  Environment env;
  testsupport::XServer x(twoMonitors(144));
  x.Activate();
  auto ms = desktop::Monitors();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].Scale, 1.5);
  EXPECT_EQ(ms[1].Scale, 1.5);

  // The factors the program runs with take precedence, by name...
  setenv("QT_SCREEN_SCALE_FACTORS", "B=2", 1);
  ms = desktop::Monitors();
  EXPECT_EQ(ms[0].Scale, 1.5);  // not listed: Xft.dpi
  EXPECT_EQ(ms[1].Scale, 2.0);
  // ... or by position.
  setenv("QT_SCREEN_SCALE_FACTORS", "1.25;1", 1);
  ms = desktop::Monitors();
  EXPECT_EQ(ms[0].Scale, 1.25);
  EXPECT_EQ(ms[1].Scale, 1.0);
}

TEST(X11Monitors, QtFactorParsing) {
  struct Case {
    const char* env;
    const char* name;
    size_t index;
    std::optional<double> want;
  };
  const Case cases[] = {
      {nullptr, "A", 0, std::nullopt},
      {"", "A", 0, std::nullopt},
      {"1.5", "A", 0, 1.5},
      {"1.5", "B", 1, std::nullopt},  // shorter list than monitors
      {"1.5;2", "B", 1, 2.0},
      {"A=1.25;B=1.75", "B", 0, 1.75},  // by name, position ignored
      {"A=1.25", "B", 1, std::nullopt},
      {"abc;2", "A", 0, std::nullopt},
      {"-1;2", "A", 0, std::nullopt},
      {"1.5x", "A", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::x11::ScaleFromQtFactors(c.env, c.name, c.index), c.want)
        << (c.env ? c.env : "(unset)") << " " << c.name;
  }
}

TEST(X11Monitors, MonitorAtEdgesAndGaps) {
  Environment env;
  testsupport::XServer x(twoMonitors());
  x.Activate();
  struct Case {
    int64_t x, y;
    int64_t index;
    bool on;
  };
  const Case cases[] = {
      {0, 0, 0, true},      {1919, 1079, 0, true},
      {1920, 0, 1, true},                           // the right edge of A belongs to B
      {3199, 719, 1, true}, {2500, 720, 0, false},  // the gap under B
      {-1, 5, 0, false},    {3200, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto hit = desktop::MonitorAt(c.x, c.y);
    EXPECT_EQ(hit.Monitor.Index, c.index) << c.x << "," << c.y;
    EXPECT_EQ(hit.On, c.on) << c.x << "," << c.y;
  }
}

TEST(X11Monitors, CursorAndMonitorAtCursor) {
  Environment env;
  testsupport::XServer x(twoMonitors());
  x.Activate();
  xtest::Conn c;
  XWarpPointer(c.dpy, None, c.root(), 0, 0, 0, 0, 2500, 100);
  XSync(c.dpy, False);
  auto p = desktop::CursorPos();
  EXPECT_EQ(p.X, 2500);
  EXPECT_EQ(p.Y, 100);
  EXPECT_EQ(desktop::MonitorAtCursor().Index, 1);
}

TEST(X11Monitors, WorkAreaFromWindowManagerClippedPerMonitor) {
  Environment env;
  testsupport::XServer x(twoMonitors(0, true));
  x.Activate();
  xtest::Conn c;
  ASSERT_TRUE(xtest::WaitForWindowManager(c));
  // A dock along the top edge reserving 40 pixels: openbox shrinks the work
  // area and publishes it in _NET_WORKAREA.
  Window dock = xtest::MakeWindow(c, 0, 0, 3200, 40, 0x333333);
  Atom dockType = c.atom("_NET_WM_WINDOW_TYPE_DOCK");
  XChangeProperty(c.dpy, dock, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dockType), 1);
  long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 3199, 0, 0};
  XChangeProperty(c.dpy, dock, c.atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  XMapWindow(c.dpy, dock);
  XSync(c.dpy, False);
  bool shrunk = testsupport::WaitUntil(
      [] {
        auto ms = desktop::Monitors();
        return ms.size() == 2 && ms[0].Work.Top == 40;
      },
      std::chrono::seconds(5));
  ASSERT_TRUE(shrunk);
  auto ms = desktop::Monitors();
  EXPECT_EQ(ms[0].Work, (Rect{0, 40, 1920, 1080}));
  // The one work area of the screen, clipped to B.
  EXPECT_EQ(ms[1].Work, (Rect{1920, 40, 3200, 720}));
  EXPECT_EQ(ms[1].Rect, (Rect{1920, 0, 3200, 720}));
}

TEST(X11Monitors, NoDisplayMeansNoMonitors) {
  Environment env;
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_TRUE(desktop::Monitors().empty());
  EXPECT_EQ(desktop::VirtualScreen(), Rect{});
  auto hit = desktop::MonitorAt(10, 10);
  EXPECT_FALSE(hit.On);
  EXPECT_EQ(hit.Monitor.Scale, 0.0);
  EXPECT_EQ(hit.Monitor.Rect, Rect{});
  auto p = desktop::CursorPos();
  EXPECT_EQ(p.X, 0);
  EXPECT_EQ(p.Y, 0);
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
