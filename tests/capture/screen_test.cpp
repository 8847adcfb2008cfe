// Screen: its messages, what it asks of the platform, and (under Xvfb) a
// real grab of the desktop.
#include "capture/screen.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/xserver.h"

namespace {

using capture::Region;
using desktop::Rect;

// A platform that records what it is asked and answers as told.
struct Fake {
  // Every rectangle CaptureRect receives, in call order, so a test can see what reached the
  // platform.
  std::vector<Rect> asked;
  int virtualCalls = 0;
  Rect virtualScreen;
  // When set, CaptureRect returns this error instead of an image.
  base::Error failure;

  capture::Platform platform() {
    capture::Platform p;
    p.CaptureRect = [this](Rect r) -> base::Result<base::Image> {
      asked.push_back(r);
      if (failure) return failure;
      base::Image img(r.Width(), r.Height());
      // Sets the fourth byte of each four-byte pixel to 255, the byte the X11 test reads as
      // opacity, leaving the colour bytes zero.
      for (size_t i = 3; i < img.pix.size(); i += 4) img.pix[i] = 255;
      return img;
    };
    p.VirtualScreen = [this] {
      virtualCalls++;
      return virtualScreen;
    };
    p.Monitors = [] { return std::vector<desktop::Monitor>{}; };
    return p;
  }
};

TEST(Screen, InvalidRegionNeverReachesThePlatform) {
  Fake fake;
  capture::Screen s(fake.platform());
  struct Case {
    Region r;
    const char* message;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "抓屏区域无效: 0x0@(0,0)"},
      {{10, 10, -5, 4}, "抓屏区域无效: -5x4@(10,10)"},
      {{-1920, 0, 640, 0}, "抓屏区域无效: 640x0@(-1920,0)"},
  };
  for (const auto& c : cases) {
    // Grab rejects these with the region's text form in the message and no cause, before the
    // platform is asked.
    auto img = s.Grab(c.r);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error().message(), c.message);
    EXPECT_FALSE(img.error().cause());
  }
  EXPECT_TRUE(fake.asked.empty());
}

TEST(Screen, GrabAsksForTheRegionsRectangle) {
  Fake fake;
  capture::Screen s(fake.platform());
  auto img = s.Grab(Region{-1920, 300, 640, 480});
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 640);
  EXPECT_EQ(img->height, 480);
  ASSERT_EQ(fake.asked.size(), 1u);
  // The platform gets left, top, right, bottom: -1920 + 640 = -1280 and 300 + 480 = 780.
  EXPECT_EQ(fake.asked[0], (Rect{-1920, 300, -1280, 780}));
}

TEST(Screen, PlatformFailureIsWrapped) {
  Fake fake;
  fake.failure = base::Error::New("XShmGetImage failed");
  capture::Screen s(fake.platform());
  auto img = s.Grab(Region{100, 200, 800, 600});
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().message(), "抓取区域 800x600@(100,200) 失败: XShmGetImage failed");
  // Grab's message puts the region's text form before the platform's text, and Is still finds the
  // platform's error through the wrap.
  EXPECT_TRUE(img.error().Is(fake.failure));
}

TEST(Screen, DesktopGrabsTheVirtualScreen) {
  Fake fake;
  fake.virtualScreen = Rect{-1920, -8, 1920, 1080};
  capture::Screen s(fake.platform());
  auto img = s.Desktop();
  ASSERT_TRUE(img.ok());
  // A virtual screen from x -1920 to 1920 and y -8 to 1080 is 3840 by 1088, and is passed to
  // CaptureRect unchanged.
  EXPECT_EQ(img->width, 3840);
  EXPECT_EQ(img->height, 1088);
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0], fake.virtualScreen);

  // The platform's failure comes through Grab's message.
  fake.failure = base::Error::New("XGetImage failed");
  img = s.Desktop();
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().message(), "抓取区域 3840x1088@(-1920,-8) 失败: XGetImage failed");
}

TEST(Screen, DesktopWithoutMonitorsFailsWithoutGrabbing) {
  // An empty rectangle, one of zero height and one whose right edge lies left of its left edge all
  // count as no desktop: VirtualScreen is asked once and no grab follows.
  for (Rect v : {Rect{}, Rect{0, 0, 1920, 0}, Rect{10, 0, 5, 100}}) {
    Fake fake;
    fake.virtualScreen = v;
    capture::Screen s(fake.platform());
    auto img = s.Desktop();
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error().message(), "获取虚拟桌面尺寸失败");
    EXPECT_FALSE(img.error().cause());
    EXPECT_EQ(fake.virtualCalls, 1);
    EXPECT_TRUE(fake.asked.empty());
  }
}

TEST(ScreenX11, DesktopIsTheWholeVirtualScreen) {
  testsupport::XServerOptions o;
  o.width = 1600;
  o.height = 900;
  o.monitors = {{"L", 1000, 900, 0, 0}, {"R", 600, 400, 1000, 0}};
  testsupport::XServer x(o);
  x.Activate();
  capture::Screen s;  // the real platform
  ASSERT_EQ(s.Monitors().size(), 2u);
  // Monitor L, 1000x900 at (0,0), and R, 600x400 at (1000,0), give a 1600 by 900 bounding box.
  EXPECT_EQ(s.VirtualScreen(), (Rect{0, 0, 1600, 900}));
  auto img = s.Desktop();
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_EQ(img->width, 1600);
  EXPECT_EQ(img->height, 900);
  // Opaque everywhere; the corner under R where no monitor is stays black.
  for (size_t i = 3; i < img->pix.size(); i += 4) ASSERT_EQ(img->pix[i], 255);
  const uint8_t* p = img->at(1599, 899);
  // Pixel (1599, 899) lies below R, which is only 400 high, so no monitor covers it and its colour
  // bytes read zero.
  EXPECT_EQ(p[0] | p[1] | p[2], 0);
}

}  // namespace
