// Region and Mapping: the text form, validity, rectangles, insets and the
// conversion between logical units and physical pixels.
#include <gtest/gtest.h>

#include "capture/mapping.h"
#include "capture/region.h"

namespace {

using capture::Mapping;
using capture::Region;
using desktop::Rect;

TEST(Region, TextFormAndValidity) {
  struct Case {
    Region r;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "0x0@(0,0)", false},       {{-1920, -8, 10, 20}, "10x20@(-1920,-8)", true},
      {{10, 10, -5, 4}, "-5x4@(10,10)", false}, {{100, 200, 800, 600}, "800x600@(100,200)", true},
      {{0, 0, 1, 0}, "1x0@(0,0)", false},       {{5, 5, 1, 1}, "1x1@(5,5)", true},
  };
  for (const auto& c : cases) {
    // String is WxH@(X,Y) even for zero or negative sizes; Valid needs both width and height above
    // zero.
    EXPECT_EQ(c.r.String(), c.text);
    EXPECT_EQ(c.r.Valid(), c.valid) << c.text;
  }
}

TEST(Region, RectNeverInverted) {
  // Rect takes the corner and the corner plus size, then orders each axis, so a negative width
  // extends left: {10,10,-5,4} spans x from 5 to 10.
  EXPECT_EQ((Region{10, 10, -5, 4}.Rect()), (Rect{5, 10, 10, 14}));
  EXPECT_EQ((Region{100, 200, 800, 600}.Rect()), (Rect{100, 200, 900, 800}));
  EXPECT_EQ((Region{0, 0, -3, -4}.Rect()), (Rect{-3, -4, 0, 0}));
}

TEST(Region, Inset) {
  struct Case {
    Region r;
    int64_t n;
    Region want;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, 4, {4, 4, 2, 2}},
      {{0, 0, 10, 10}, 5, {0, 0, 10, 10}},  // 10 is not less than 10
      {{0, 0, 10, 30}, 5, {0, 0, 10, 30}},  // either side too small
      {{0, 0, 30, 10}, 5, {0, 0, 30, 10}},
      {{-20, 7, 11, 11}, 5, {-15, 12, 1, 1}},
      {{3, 3, 10, 10}, 0, {3, 3, 10, 10}},
  };
  // Inset shrinks each side by n only when both width and height exceed 2n; otherwise the region
  // comes back unchanged. With n 4, a width of 10 becomes 10 - 8 = 2.
  for (const auto& c : cases) EXPECT_EQ(c.r.Inset(c.n), c.want) << c.r.String() << " " << c.n;
}

TEST(Mapping, ToPhysicalRoundsEachPartHalfAwayFromZero) {
  struct Case {
    Mapping m;
    double x, y, w, h;
    Region want;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 2.5, -2.5, 0.5, 1.5, {3, -3, 1, 2}},
      {{0, 0, 1.25, 1.25}, 10, 20, 101, 99, {13, 25, 126, 124}},
      // A multiply-add fused into one rounding gives 76 and 301 here.
      {{-1920, 0, 1.5, 1.5}, 100.2, 50.5, 300.3, 200.1, {-1770, 76, 450, 300}},
      {{0, 0, 0, 0}, 10, 20, 30, 40, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Each part is scaled, offset and rounded half away from zero on its own: 2.5 gives 3, -2.5
    // gives -3, and with offset -1920 and scale 1.5, x 100.2 gives -1920 + 150.3, rounded to
    // -1770.
    EXPECT_EQ(c.m.ToPhysical(c.x, c.y, c.w, c.h), c.want) << c.want.String();
  }
}

TEST(Mapping, ToLogicalIsUnrounded) {
  Mapping m{0, 0, 1.5, 1.5};
  auto l = m.ToLogical(Region{-1920, 0, 4480, 1440});
  // ToLogical subtracts the offset and divides by the scale without rounding: -1920 / 1.5 = -1280,
  // while 4480 / 1.5 stays fractional rather than 2987.
  EXPECT_EQ(l.X, -1280.0);
  EXPECT_EQ(l.Y, 0.0);
  EXPECT_DOUBLE_EQ(l.W, 4480.0 / 1.5);
  EXPECT_NE(l.W, 2987.0);
  EXPECT_EQ(l.H, 960.0);

  Mapping off{100, -50, 2, 1.25};
  auto r = off.ToLogical(Region{300, 50, 10, 5});
  // With offset (100,-50) and scales 2 and 1.25: (300 - 100) / 2 = 100 and (50 + 50) / 1.25 = 80.
  EXPECT_EQ(r.X, 100.0);
  EXPECT_EQ(r.Y, 80.0);
  EXPECT_EQ(r.W, 5.0);
  EXPECT_EQ(r.H, 4.0);
}

}  // namespace
