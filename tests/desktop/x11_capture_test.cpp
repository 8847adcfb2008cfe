// Pixels of the screen: a known pattern on the root, checked pixel for pixel,
// across the monitor boundary and where no monitor or no root is.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "support/xserver.h"
#include "xfixture.h"

namespace {

using desktop::Rect;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::XServerOptions o;
    o.width = 3200;
    o.height = 1080;
    o.monitors = {{"A", 1920, 1080, 0, 0}, {"B", 1280, 720, 1920, 0}};
    server_ = new testsupport::XServer(o);
    server_->Activate();
    conn_ = new xtest::Conn();
    xtest::PaintRoot(*conn_);
  }
  static void TearDownTestSuite() {
    delete conn_;
    delete server_;
  }

  // Every pixel of `img` (placed at r's corner) is the pattern where a
  // monitor shows the root, opaque black elsewhere.
  static void expectScreen(const base::Image& img, const Rect& r) {
    ASSERT_EQ(img.width, r.Width());
    ASSERT_EQ(img.height, r.Height());
    ASSERT_EQ(img.pix.size(), static_cast<size_t>(r.Width() * r.Height() * 4));
    const Rect a{0, 0, 1920, 1080}, b{1920, 0, 3200, 720};
    int bad = 0;
    for (int64_t y = 0; y < img.height && bad < 5; y++) {
      for (int64_t x = 0; x < img.width && bad < 5; x++) {
        int64_t sx = r.Left + x, sy = r.Top + y;
        std::array<uint8_t, 3> want{0, 0, 0};
        if (a.Contains(sx, sy) || b.Contains(sx, sy)) want = xtest::Pattern(sx, sy);
        const uint8_t* p = img.at(x, y);
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) {
          ADD_FAILURE() << "pixel (" << sx << "," << sy << ") is " << int(p[0]) << "," << int(p[1])
                        << "," << int(p[2]) << "," << int(p[3]) << " want " << int(want[0]) << ","
                        << int(want[1]) << "," << int(want[2]);
          bad++;
        }
      }
    }
  }

  static testsupport::XServer* server_;
  static xtest::Conn* conn_;
};
testsupport::XServer* X11Capture::server_ = nullptr;
xtest::Conn* X11Capture::conn_ = nullptr;

TEST_F(X11Capture, RectanglesPixelForPixel) {
  const Rect cases[] = {
      {100, 50, 164, 82},        // inside A
      {1900, 10, 1940, 30},      // across the boundary of A and B
      {0, 0, 1, 1},              // one pixel at the origin
      {3199, 719, 3200, 720},    // B's last pixel
      {-10, -20, 30, 15},        // partly left of and above the root
      {3100, 700, 3300, 760},    // past the root's right edge and under B
      {2000, 900, 2100, 1000},   // on no monitor at all
      {-1920, 300, -1280, 780},  // wholly outside the root
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(testing::Message() << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom);
    auto img = desktop::CaptureRect(r);
    ASSERT_TRUE(img.ok()) << img.error().message();
    expectScreen(*img, r);
  }
}

TEST_F(X11Capture, WholeScreenAndNewImagePerCall) {
  const Rect all{0, 0, 3200, 1080};
  auto first = desktop::CaptureRect(all);
  ASSERT_TRUE(first.ok());
  expectScreen(*first, all);
  auto second = desktop::CaptureRect(all);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->pix.data(), second->pix.data());
  EXPECT_EQ(first->pix, second->pix);
}

TEST_F(X11Capture, SeesWindowsOnTop) {
  Window w = xtest::MakeWindow(*conn_, 1910, 100, 20, 10, 0x123456, true);
  XMapWindow(conn_->dpy, w);
  XSync(conn_->dpy, False);
  auto img = desktop::CaptureRect(Rect{1905, 100, 1935, 110});
  XDestroyWindow(conn_->dpy, w);
  XSync(conn_->dpy, False);
  ASSERT_TRUE(img.ok());
  for (int64_t x = 0; x < 30; x++) {
    const uint8_t* p = img->at(x, 5);
    bool inWindow = x >= 5 && x < 25;
    auto want = inWindow ? std::array<uint8_t, 3>{0x12, 0x34, 0x56} : xtest::Pattern(1905 + x, 105);
    EXPECT_EQ(p[0], want[0]) << x;
    EXPECT_EQ(p[1], want[1]) << x;
    EXPECT_EQ(p[2], want[2]) << x;
  }
}

TEST_F(X11Capture, ConcurrentGrabsAndEnumerations) {
  // Grabs share one connection and segment; monitors are enumerated on
  // connections of their own. Neither may mix up the other's results.
  const Rect rects[] = {
      {0, 0, 1920, 1080}, {1900, 10, 1940, 30}, {3100, 700, 3300, 760}, {-10, -20, 30, 15}};
  std::vector<std::thread> threads;
  std::atomic<int> wrongMonitors{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; i++) {
        const Rect& r = rects[(t + i) % 4];
        auto img = desktop::CaptureRect(r);
        ASSERT_TRUE(img.ok()) << img.error().message();
        expectScreen(*img, r);
        if (desktop::Monitors().size() != 2) wrongMonitors++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrongMonitors, 0);
}

TEST(X11CaptureNoServer, FailsWithoutDisplay) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  auto img = desktop::CaptureRect(Rect{0, 0, 10, 10});
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().message(), "XOpenDisplay failed");
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
